/*
 * Parses the tool's picture-size arguments and runs the grid call that matches the camera type,
 * printing its result code and then the lens circle or circles as name=value lines. For one lens
 * the circle comes from lens_circle_last after the call. For two lenses the circles come from the
 * record's dual-lens item, scaled from a 1920-based frame to the picture.
 */
#include "tools/panoview-calib/calib_grids.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/calib_entry.h"
#include "calibration/dual_grid.h"
#include "calibration/lens_circle_state.h"

namespace {

constexpr int kLargestSide = 16384;

void print_dual_circles(const CalibItem* item, const PictureSize& size) {
    DualLensRecord lens{};
    if (!calib_copy_dual_lens(item, &lens)) return;
    // The record's circles are scaled by the longer picture side over 1920. For 3840x1920, m = 2,
    // so a centre of 960 prints as 1920. Centres are truncated to int; radii keep full precision.
    const float m = static_cast<float>(std::max(size.width, size.height)) / 1920.0f;
    std::printf("circle1=%d,%d,%.9g\n", static_cast<int>(lens.center_x1 * m),
                static_cast<int>(lens.center_y1 * m), static_cast<double>(lens.radius1 * m));
    std::printf("circle2=%d,%d,%.9g\n", static_cast<int>(lens.center_x2 * m),
                static_cast<int>(lens.center_y2 * m), static_cast<double>(lens.radius2 * m));
}

}  // namespace

bool parse_dimension(const char* text, int* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // Rejects an empty string, trailing characters, zero or negative values, values over 16384 and
    // odd values. For example, "1921" and "12px" both fail.
    if (end == text || *end != '\0' || v <= 0 || v > kLargestSide || (v & 1)) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse_picture_size(const char* text, PictureSize* out) {
    // Splits at the first 'x', so "1920x" fails because the height is empty, and "x960" fails
    // because the width is empty.
    const char* x = std::strchr(text, 'x');
    if (x == nullptr) return false;
    const std::string width(text, x);
    return parse_dimension(width.c_str(), &out->width) && parse_dimension(x + 1, &out->height);
}

void print_grid_call(const char* path, bool image, int camera_type, const PictureSize& asked,
                     const CalibItem* lens) {
    PictureSize size = asked;
    if (camera_type == CALIB_CAMERA_SINGLE) {
        // A width of 0 means no --size was given, so the one-lens default frame is used.
        if (size.width == 0) size = {1920, 1080};
        std::vector<float> mark(2 * kSingleMarkColumns * kSingleMarkRows);
        const int result = image ? single_fisheye_fetch_image(path, size.width, size.height, mark.data())
                                 : single_fisheye_fetch_video(path, size.width, size.height, mark.data());
        std::fflush(stdout);
        std::printf("single_result=%d\n", result);
        // A circle is also printed when the call reports CALIB_ENTRY_CIRCLE_CHANGED, not only on
        // plain success.
        if (result == CALIB_ENTRY_OK || result == CALIB_ENTRY_CIRCLE_CHANGED) {
            const LensCircle c = lens_circle_last();
            std::printf("circle=%d,%d,%.9g\n", c.cx, c.cy, static_cast<double>(c.radius));
        }
        return;
    }
    if (size.width == 0) size = {1920, 960};
    std::vector<float> a(2 * kDualGridColumns * kDualGridRows), b(a.size());
    const int result = image ? double_fisheye_fetch_image(path, size.width, size.height, a.data(), b.data())
                             : double_fisheye_fetch_video(path, size.width, size.height, a.data(), b.data());
    std::printf("double_result=%d\n", result);
    // Circles are printed only for CALIB_ENTRY_OK, and only if the lens item copies as a dual-lens
    // record.
    if (result == CALIB_ENTRY_OK) print_dual_circles(lens, size);
}
