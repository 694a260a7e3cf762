/*
 * Runs ffmpeg and ffprobe as child processes through testing_support::run. It makes small clips,
 * reads durations, frame sizes, single frames and sound levels, and compares two BGRA frames by
 * PSNR. ffmpeg_make is the base that the clip makers and ffmpeg_frame_at build on. A failed tool
 * run is reported as a value: false, -1, a 0 x 0 size, an empty frame or NaN.
 */
#include "tests/app/support/media_fixtures.h"

#include "tests/support/test_support.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>

namespace media_fixtures {

using testing_support::run;

bool ffmpeg_make(const std::vector<std::string>& args, const std::string& out) {
    // -nostdin keeps ffmpeg from reading the terminal, -v error keeps its output short and -y
    // overwrites OUT. Success needs both a zero status and the file on disk.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out);
    const auto r = run(argv);
    return r.status == 0 && std::filesystem::exists(out);
}

bool make_colour_clip(const std::string& out, double seconds, bool tone) {
    const std::string d = std::to_string(seconds);
    // geq paints every pixel of frame N with one colour: frame 3 gets red 111, green (273 + 40)
    // mod 256 = 57 and blue 239.
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",
        "color=c=black:s=64x32:r=10:d=" + d +
            ",format=rgb24,geq=r='mod(N*37,256)':g='mod(N*91+40,256)':b='mod(N*53+80,256)'"};
    if (tone) {
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=" + d});
        args.insert(args.end(), {"-c:a", "aac", "-ac", "2", "-b:a", "128k"});
    }
    // -g 10 at 10 frames a second gives a key frame each second; -bf 2 allows B-frames, so decode
    // order can differ from display order.
    args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "10", "-bf", "2"});
    return ffmpeg_make(args, out);
}

bool make_tone_only(const std::string& out, double seconds) {
    return ffmpeg_make({"-f", "lavfi", "-i",
                        "sine=frequency=1000:sample_rate=48000:duration=" + std::to_string(seconds), "-c:a",
                        "aac", "-ac", "2"},
                       out);
}

double probe_duration(const std::string& path) {
    const auto r = run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    if (r.status != 0) return -1;
    try {
        // stod throws on text such as N/A, which gives -1 like a failed run.
        return std::stod(r.out);
    } catch (...) {
        return -1;
    }
}

Size probe_video_size(const std::string& path) {
    const auto r = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=width,height", "-of", "csv=p=0:s=x", path});
    Size s;
    // With csv s=x the line reads like 64x32; a failed or partial parse leaves the missing fields
    // at 0.
    if (r.status == 0) std::sscanf(r.out.c_str(), "%dx%d", &s.width, &s.height);
    return s;
}

std::vector<uint8_t> ffmpeg_frame_at(const std::string& path, double seconds) {
    // The reference frame is written beside the source as PATH.ref.bgra and read back whole.
    const std::string out = path + ".ref.bgra";
    std::ostringstream ss;
    // The stream's default precision writes 1.25 as 1.25 rather than to_string's 1.250000.
    ss << seconds;
    if (!ffmpeg_make({"-ss", ss.str(), "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra"}, out))
        return {};
    return testing_support::read_file(out);
}

double astats_rms_db(const std::vector<float>& samples, int rate, int channels, const std::string& scratch) {
    std::vector<uint8_t> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    testing_support::write_file(scratch, bytes);
    // -v info is needed because astats prints its figures at that level, on stderr.
    const auto r = run({"ffmpeg", "-nostdin", "-v", "info", "-f", "f32le", "-ar", std::to_string(rate), "-ac",
                        std::to_string(channels), "-i", scratch, "-af", "astats=measure_perchannel=none",
                        "-f", "null", "-"});
    if (r.status != 0) return std::numeric_limits<double>::quiet_NaN();
    // astats prints its overall figures after "Overall"; the line reads
    // "... RMS level dB: -9.031".
    const std::string key = "RMS level dB: ";
    // The last match is taken, the one in the Overall block.
    const size_t at = r.err.rfind(key);
    if (at == std::string::npos) return std::numeric_limits<double>::quiet_NaN();
    // When no newline follows, find gives npos and the length wraps to a huge value, which substr
    // clamps to the end of the text.
    const std::string value = r.err.substr(at + key.size(), r.err.find('\n', at) - at - key.size());
    // Silence is printed as -inf, which becomes minus infinity.
    if (value.find("inf") != std::string::npos) return -std::numeric_limits<double>::infinity();
    return std::stod(value);
}

// a is read through its stride, b as tightly packed rows of w x 4 bytes, and the byte at offset 3
// of each pixel is skipped. Every colour byte off by 1 gives an MSE of 1 and 10 log10(65025),
// about 48.1 dB.
double psnr_bgra(const uint8_t* a, int a_stride, const uint8_t* b, int w, int h) {
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(a[size_t(y) * size_t(a_stride) + size_t(x) * 4 + size_t(c)]) -
                                 double(b[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)]);
                sum += d * d;
            }
    const double mse = sum / (double(w) * h * 3);
    return mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace media_fixtures
