// Lens records and frames shared by the stitch tests and the stitch benchmark.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "calibration/calib_record.h"

namespace stitch_records {

// A landscape two-lens record: circles centred in their 960 x 960 lens areas
// (pixels of a 1920-wide frame), `pairs` seam pairs of constant azimuth that
// warp nothing when `identity` is set, and a gentle twist otherwise.
inline DualLensRecord make_record(float fov = 200.0f, int32_t model = 1300, int pairs = 12,
                                  bool identity = false, float seam = 0.985f) {
    DualLensRecord r;
    std::memset(&r, 0, sizeof r);
    r.fov = fov;
    r.lens_model = model;
    r.center_x1 = 480.0f;
    r.center_y1 = 480.0f;
    r.radius1 = 470.0f;
    r.center_x2 = 481.5f;
    r.center_y2 = 478.5f;
    r.radius2 = 471.0f;
    r.seam_value = seam;
    r.seam_count = pairs;
    for (int k = 0; k < pairs; ++k) {
        float x = (k + 0.5f) * 1920.0f / pairs;
        float twist = identity ? 0.0f : 4.0f * ((k % 3) - 1);
        // First set: where the ray lies; second set: where it is taken from.
        r.seam1[k] = SeamPair{x, 300.0f, x + twist, 200.0f};
        r.seam2[k] = SeamPair{x + twist, identity ? 200.0f : 198.0f, x, 300.0f};
    }
    return r;
}

// A random I420 or packed frame.
inline std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    std::mt19937 rng(seed);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

}  // namespace stitch_records
