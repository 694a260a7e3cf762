/*
 * Helpers that run external tools through ts::run to make and inspect test pictures: ffmpeg,
 * ffprobe, exiftool and the built make-camera-fixture program. They also hold two byte-level
 * parsers (calibration record items and JPEG quantisation tables) and a luma PSNR measure. Each
 * tool wrapper adds a gtest failure carrying the tool's stderr when the tool exits non-zero, then
 * returns false or an empty result so the caller can stop. Intermediate files go beside the given
 * path with an added suffix (.yuv, .raw, .i420). Callers check missing_tools first, since the tool
 * wrappers assume their program can be run.
 */
#include "tests/photo/converter/photo_test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tests/support/test_support.h"

namespace ts = testing_support;

namespace photo_test {

// Tools are checked in order and only the first missing one is reported; an empty string means all
// are available.
std::string missing_tools() {
    for (const char* tool : {"ffmpeg", "ffprobe", "exiftool"})
        if (!ts::have_program(tool)) return std::string(tool) + " is not installed";
    if (!std::filesystem::exists(ts::bin("make-camera-fixture"))) return "make-camera-fixture is not built";
    return "";
}

bool ffmpeg(const std::vector<std::string>& args) {
    // -v error keeps ffmpeg's stderr to real errors for the failure message, and -y lets it
    // overwrite outputs left from an earlier run.
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = ts::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
}

bool lavfi_picture(const std::string& source, const std::string& out,
                   const std::vector<std::string>& extra) {
    // Extra arguments are placed after the input and before the output path, so they act as output
    // options.
    std::vector<std::string> args = {"-f", "lavfi", "-i", source, "-frames:v", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out);
    return ffmpeg(args);
}

bool jpeg_of_i420(const std::vector<uint8_t>& i420, int w, int h, const std::string& out) {
    // The raw planes are written next to the output as out + ".yuv". -strict unofficial lets
    // ffmpeg's JPEG encoder take limited-range yuv420p as it stands; -q:v 1 with -qmin 1 asks for
    // its finest quantiser.
    const std::string raw = out + ".yuv";
    ts::write_file(raw, i420);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    return ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-i", raw, "-strict",
                   "unofficial", "-q:v", "1", "-qmin", "1", "-frames:v", "1", out});
}

Decoded decode(const std::string& path) {
    Decoded d;
    // csv=p=0 prints "width,height,pix_fmt" with no section prefix; only the first line (the first
    // stream) is parsed below.
    const auto probe = ts::run({"ffprobe", "-v", "error", "-show_entries", "stream=width,height,pix_fmt",
                                "-of", "csv=p=0", path});
    EXPECT_EQ(probe.status, 0) << probe.err;
    std::stringstream fields(probe.out);
    std::string w, h;
    std::getline(fields, w, ',');
    std::getline(fields, h, ',');
    std::getline(fields, d.pix_fmt);
    // Trailing whitespace such as the newline or a carriage return is stripped so pix_fmt can be
    // passed back to ffmpeg.
    while (!d.pix_fmt.empty() && std::isspace(static_cast<unsigned char>(d.pix_fmt.back())))
        d.pix_fmt.pop_back();
    // atoi yields 0 for a field that is missing or not a number.
    d.width = std::atoi(w.c_str());
    d.height = std::atoi(h.c_str());
    const std::string raw = path + ".raw";
    // Decoding to the probed pix_fmt keeps ffmpeg from converting the planes. On failure the sizes
    // and format are still returned, with empty bytes.
    if (!ffmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", d.pix_fmt, raw})) return d;
    d.bytes = ts::read_file(raw);
    return d;
}

std::vector<uint8_t> scene_i420(const std::string& path) {
    const std::string raw = path + ".i420";
    // Only the first frame is converted; an empty vector signals failure.
    if (!ffmpeg({"-i", path, "-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", raw})) return {};
    return ts::read_file(raw);
}

std::string panorama_tags(const std::string& path) {
    // -s3 prints bare values, one per line, in the order the tags are asked for; a tag that is
    // absent prints nothing, so fewer lines come back.
    const auto r = ts::run({"exiftool", "-s3", "-XMP-GPano:ProjectionType", "-XMP-GPano:UsePanoramaViewer", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

bool make_fixture(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"make-camera-fixture", "--key", kKey};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = ts::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
}

bool two_lens_photo(const std::string& scene, const std::string& out, int lens_model,
                    const std::string& record_out) {
    std::vector<std::string> args = {"--camera", "dual", "--scene", scene, "--out", out,
                                     "--lens-model", std::to_string(lens_model)};
    // --record-out is passed only when a path was given, leaving the fixture's default otherwise.
    if (!record_out.empty()) {
        args.push_back("--record-out");
        args.push_back(record_out);
    }
    return make_fixture(args);
}

bool dual_lens_of(const std::string& record_path, DualLensRecord* out) {
    const auto rec = ts::read_file(record_path);
    // Items start after the record header; each is a 2-byte little-endian type, a 2-byte
    // little-endian length and that many payload bytes, e.g. an item at 16 with length 1700 puts
    // the next at 1720.
    for (size_t at = kCalibHeaderSize; at + 4 <= rec.size();) {
        const size_t type = rec[at] | (rec[at + 1] << 8), length = rec[at + 2] | (rec[at + 3] << 8);
        // An item running past the file's end stops the walk with false, and `out` is left
        // untouched.
        if (at + 4 + length > rec.size()) return false;
        // The first lens item at least as long as the record wins; only sizeof(DualLensRecord)
        // bytes are copied, so longer payloads are cut.
        if (type == CALIB_ITEM_LENS && length >= sizeof(DualLensRecord)) {
            std::memcpy(out, &rec[at + 4], sizeof *out);
            return true;
        }
        at += 4 + length;
    }
    return false;
}

// Squared differences are summed over rows [row0, row1) of two planes sharing the stride w.
double psnr_rows(const uint8_t* a, const uint8_t* b, int w, int row0, int row1, int margin) {
    double se = 0;
    size_t n = 0;
    for (int y = row0; y < row1; ++y) {
        for (int x = 0; x < w; ++x) {
            // Excludes columns within margin of w/4 and 3w/4; e.g. w = 1920, margin 8 drops x
            // 473..487 and 1433..1447.
            if (margin > 0 && (std::abs(x - w / 4) < margin || std::abs(x - 3 * w / 4) < margin)) continue;
            const double d = double(a[size_t(y) * w + x]) - b[size_t(y) * w + x];
            se += d * d;
            ++n;
        }
    }
    // No compared samples gives 0 and identical samples give 100, avoiding a log of zero or a
    // division by zero.
    if (n == 0) return 0;
    if (se == 0) return 100;
    return 10 * std::log10(255.0 * 255.0 * n / se);
}

std::vector<std::vector<int>> quantisation_tables(const std::string& path) {
    const auto f = ts::read_file(path);
    // Four slots because ids above 3 are refused below; an id the file never defines stays an
    // empty vector.
    std::vector<std::vector<int>> tables(4);
    // Starts after the two start-of-image bytes and walks marker segments by their big-endian
    // lengths, which count their own two bytes.
    size_t at = 2;
    while (at + 4 <= f.size() && f[at] == 0xFF) {
        const int marker = f[at + 1];
        const size_t length = size_t(f[at + 2]) << 8 | f[at + 3];
        // Stops at start of scan, a byte that is not 0xFF, or a segment longer than the file, so
        // only tables before the scan are read.
        if (marker == 0xDA || at + 2 + length > f.size()) break;   // start of scan
        if (marker == 0xDB) {
            // One segment may hold several tables; each 8-bit table takes 65 bytes, the
            // precision/id byte and 64 values, and a 16-bit table makes the whole result empty.
            for (size_t p = at + 4; p + 65 <= at + 2 + length;) {
                const int precision = f[p] >> 4, id = f[p] & 15;
                if (precision != 0 || id > 3) return {};
                tables[id].assign(f.begin() + long(p) + 1, f.begin() + long(p) + 65);
                p += 65;
            }
        }
        at += 2 + length;
    }
    return tables;
}

}  // namespace photo_test
