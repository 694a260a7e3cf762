// One-lens grid calls: the file's lens circle scaled to the picture, the last
// circle state and the mark data.
#include <cmath>
#include <cstdio>

#include "calibration/calib_entry.h"
#include "calibration/entry/calib_entry_read.h"
#include "calibration/grid/single_grid.h"
#include "calibration/jpeg_app1_reader.h"
#include "calibration/lens_circle_state.h"
#include "calibration/mp4_udta_reader.h"
#include "calibration/single_lens_frame.h"

namespace {

constexpr int kMarkColumnSteps = kSingleMarkColumns - 1;   // 2 degrees each
// Step counts are one less than point counts: a row of kSingleMarkColumns points has
// kMarkColumnSteps gaps.
constexpr int kMarkRowSteps = kSingleMarkRows - 1;
constexpr float kMarkLensFov = 192.0f;                     // not read by the grid builder
// Widths and heights up to 65536 are accepted.
constexpr int kLargestSide = 1 << 16;

// Rejects NaN, infinities and magnitudes of 1e6 or more, so the int casts in scaled_circle get
// values an int can hold.
bool usable(float v) {
    return std::isfinite(v) && std::fabs(v) < 1e6f;
}

// The grid takes the circle 10 pixels inside the recorded one.
LensCircle scaled_circle(const SingleLensRecord& lens, int w, int h) {
    const float s = single_lens_scale(h);
    LensCircle c;
    c.cx = single_lens_centre_x(static_cast<int>(lens.center_x), w, h);
    // center_y is cut to a whole pixel before scaling and cut again after: 960.7 at scale 0.5
    // gives 960, then 480.
    c.cy = static_cast<int>(static_cast<float>(static_cast<int>(lens.center_y)) * s);
    // Worked case: radius 910 at scale 0.5 gives (910 - 10) x 0.5 = 450.
    c.radius = (lens.radius - 10.0f) * s;
    return c;
}

// Unlike the two-lens fetch, the camera type's value is not checked, only that the item is
// present.
int single_fisheye_fetch(CalibRegionReader reader, const char* path, int w, int h, float* mark) {
    if (path == nullptr) return CALIB_ENTRY_NO_PATH;
    CalibDecoded decoded;
    const EntryRead read = entry_read_calibration(path, {reader}, false, decoded);
    if (read != EntryRead::ok) return entry_read_code(read);
    if (calib_find_item(&decoded.record, CALIB_ITEM_CAMERA_TYPE) == nullptr) {
        std::puts("could not find camera type");
        return CALIB_ENTRY_NO_CAMERA_TYPE;
    }
    SingleLensRecord lens{};
    if (!calib_copy_single_lens(calib_find_item(&decoded.record, CALIB_ITEM_LENS), &lens)) {
        return CALIB_ENTRY_NO_LENS;
    }
    if (w <= 0 || h <= 0 || w > kLargestSide || h > kLargestSide) return CALIB_ENTRY_BAD_FRAME;
    if (!usable(lens.center_x) || !usable(lens.center_y) || !usable(lens.radius)) {
        return CALIB_ENTRY_NO_LENS;   // a circle no picture can hold
    }
    const LensCircle circle = scaled_circle(lens, w, h);
    // The circle is stored even when mark is null, so lens_circle_last and the mesh operations see
    // it; the result is true when the centre or the whole-pixel radius differs from the previous
    // store.
    const bool changed = lens_circle_store(circle);
    if (mark != nullptr) {
        single_mark_grid(w, h, kMarkColumnSteps, kMarkRowSteps, circle.cx, circle.cy, kMarkLensFov,
                         circle.radius, mark);
    }
    // Because the stored state starts at 0, 0, 0, the first call reports a change unless that
    // circle is all zero.
    return changed ? CALIB_ENTRY_CIRCLE_CHANGED : CALIB_ENTRY_OK;
}

}  // namespace

int single_fisheye_fetch_video(const char* path, int w, int h, float* mark) {
    return single_fisheye_fetch(mp4_read_udta, path, w, h, mark);
}

int single_fisheye_fetch_image(const char* path, int w, int h, float* mark) {
    return single_fisheye_fetch(jpeg_read_exif_app1, path, w, h, mark);
}
