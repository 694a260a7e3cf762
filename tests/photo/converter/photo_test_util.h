// Photos for the converter's tests, made with ffmpeg, cjpeg and
// make-camera-fixture in a temporary folder, and the peers' view of the
// converter's output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calibration/calib_record.h"

namespace photo_test {

inline constexpr char kKey[] = "TEST-KEY-0123456";

// Why the peers these tests need cannot run here, or "" when they can.
std::string missing_tools();

// Runs ffmpeg quietly with these arguments (overwriting outputs); true on
// success, else a test failure is added with ffmpeg's message.
bool ffmpeg(const std::vector<std::string>& args);

// One picture of a lavfi source ("testsrc2=s=960x480") into `out` (PNG, or
// a JPEG when out ends in .jpg) with extra output arguments.
bool lavfi_picture(const std::string& source, const std::string& out,
                   const std::vector<std::string>& extra = {});

// A JPEG of raw planar 4:2:0 bytes (w x h), the bytes kept as they are
// (no range conversion), at ffmpeg's best quality.
bool jpeg_of_i420(const std::vector<uint8_t>& i420, int w, int h, const std::string& out);

// A picture's planes as ffmpeg decodes them, with no conversion: `pix_fmt`
// receives the decoder's pixel format ("yuvj420p", "gray", ...).
struct Decoded {
    int width = 0, height = 0;
    std::string pix_fmt;
    std::vector<uint8_t> bytes;   // planes one after the other
};
Decoded decode(const std::string& path);

// A picture converted by ffmpeg to limited-range planar 4:2:0 (how the
// camera fixtures are drawn from a scene).
std::vector<uint8_t> scene_i420(const std::string& path);

// What exiftool reads of the panorama XMP: the projection type and the
// viewer flag, one per line.
std::string panorama_tags(const std::string& path);

// make-camera-fixture with these arguments (the key added); true on success.
bool make_fixture(const std::vector<std::string>& args);

// A two-lens camera photo drawn from an equirectangular scene picture, with
// the lens record written to record_out (the plaintext calibration record).
bool two_lens_photo(const std::string& scene, const std::string& out, int lens_model,
                    const std::string& record_out = "");

// The two-lens record inside a plaintext record written by make-camera-fixture.
bool dual_lens_of(const std::string& record_path, DualLensRecord* out);

// The luma PSNR of two w-wide planes over rows [row0, row1), columns closer
// than `margin` to a quarter and three quarters of the width left out.
double psnr_rows(const uint8_t* a, const uint8_t* b, int w, int row0, int row1, int margin = 0);

// The quantisation tables of a JPEG file by table id (64 values each, in
// the order the file stores them); empty when the file cannot be read.
std::vector<std::vector<int>> quantisation_tables(const std::string& path);

}  // namespace photo_test
