/*
 * Makes test pictures with ffmpeg and measures luma PSNR. lavfi_frame renders one frame of a lavfi
 * source to a raw I420 file in `dir` and reads it back. luma_psnr compares two luma planes in
 * process. ffmpeg_luma_psnr writes both planes to files and lets ffmpeg's psnr filter compare
 * them.
 */
#include "tests/support/picture_util.h"

#include "tests/support/test_support.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace ts = testing_support;

namespace single_test {

std::vector<uint8_t> lavfi_frame(const std::string& dir, const std::string& source, int w, int h,
                                 const std::string& filter) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string out = dir + "/" + source + "_" + size + ".yuv";
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", source + "=s=" + size};
    if (!filter.empty()) {
        argv.push_back("-vf");
        argv.push_back(filter);
    }
    for (const char* a : {"-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", "-y"}) argv.push_back(a);
    argv.push_back(out);
    if (ts::run(argv).status != 0) return {};
    auto bytes = ts::read_file(out);
    // An I420 frame is a full luma plane plus two quarter-size chroma planes: 64x48 gives 3072 + 2
    // * 768 = 4608 bytes. Any other file size counts as a failure.
    if (bytes.size() != static_cast<size_t>(w) * h * 3 / 2) return {};
    return bytes;
}

double luma_psnr(const uint8_t* a, const uint8_t* b, int w, int h, const std::vector<uint8_t>& mask) {
    double sum = 0;
    size_t count = 0;
    const size_t n = static_cast<size_t>(w) * h;
    for (size_t i = 0; i < n; ++i) {
        if (!mask.empty() && mask[i] == 0) continue;
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
        ++count;
    }
    // A mask of all zeros leaves nothing to compare, and the result is 0.
    if (count == 0) return 0;
    const double mse = sum / count;
    if (mse == 0) return 100;
    // For example, an mse of 6.5025 gives 10 * log10(65025 / 6.5025) = 40 dB.
    return 10 * std::log10(255.0 * 255.0 / mse);
}

double ffmpeg_luma_psnr(const std::string& dir, const uint8_t* a, const uint8_t* b, int w, int h) {
    const size_t n = static_cast<size_t>(w) * h;
    ts::write_file(dir + "/psnr_a.gray", std::vector<uint8_t>(a, a + n));
    ts::write_file(dir + "/psnr_b.gray", std::vector<uint8_t>(b, b + n));
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    auto r = ts::run({"ffmpeg", "-v", "info", "-f", "rawvideo", "-pix_fmt", "gray", "-s", size, "-i",
                      dir + "/psnr_a.gray", "-f", "rawvideo", "-pix_fmt", "gray", "-s", size, "-i",
                      dir + "/psnr_b.gray", "-lavfi", "psnr", "-f", "null", "-"});
    if (r.status != 0) return -1;
    // The summary line reads "... PSNR y:NN.NN average:NN.NN ...".
    const auto at = r.err.find("PSNR y:");
    if (at == std::string::npos) return -1;
    // Adding 7 skips "PSNR y:", and strtod reads the number up to the space that follows it.
    return std::strtod(r.err.c_str() + at + 7, nullptr);
}

}  // namespace single_test
