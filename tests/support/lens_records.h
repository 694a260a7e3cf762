// Two-lens calibration records for the tests and benchmarks: the circles,
// field of view and seam value of a camera, and evenly spread seam pairs.
#pragma once

#include <cstdint>
#include <cstring>

#include "calibration/calib_record.h"

namespace lens_records {

// One lens circle: centre and radius in pixels of that lens's own area.
struct Circle {
    float x, y, radius;
};

// A record with every byte zero but the field of view, the lens model, both
// circles, the seam value and the seam count; the caller fills the pairs.
inline DualLensRecord dual_lens(float fov, int32_t model, Circle first, Circle second, float seam_value,
                                int32_t seam_count) {
    DualLensRecord r;
    std::memset(&r, 0, sizeof r);
    r.fov = fov;
    r.lens_model = model;
    r.center_x1 = first.x;
    r.center_y1 = first.y;
    r.radius1 = first.radius;
    r.center_x2 = second.x;
    r.center_y2 = second.y;
    r.radius2 = second.radius;
    r.seam_value = seam_value;
    r.seam_count = seam_count;
    return r;
}

// Column of seam pair k of `pairs` spread evenly across the 1920-wide picture.
inline float seam_column(int k, int pairs) {
    return (static_cast<float>(k) + 0.5f) * 1920.0f / static_cast<float>(pairs);
}

// `pairs` seam pairs of constant azimuth that warp nothing: the first set runs
// from row 440 to row 520, the second set back.
inline void straight_seams(DualLensRecord& r, int pairs) {
    for (int k = 0; k < pairs; ++k) {
        const float x = seam_column(k, pairs);
        r.seam1[k] = SeamPair{x, 440.0f, x, 520.0f};
        r.seam2[k] = SeamPair{x, 520.0f, x, 440.0f};
    }
}

}  // namespace lens_records
