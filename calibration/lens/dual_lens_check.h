// Checks of a two-lens record's values before geometry is built from them,
// shared by the seam test, the viewer grids and the stitch maps.
#pragma once

#include <cmath>

#include "calibration/calib_record.h"

// Finite points in the first `count` pairs of a seam set.
inline bool seam_pairs_finite(const SeamPair* set, int count) {
    for (int k = 0; k < count; ++k) {
        const SeamPair& p = set[k];
        if (!std::isfinite(p.x1) || !std::isfinite(p.y1) || !std::isfinite(p.x2) ||
            !std::isfinite(p.y2)) {
            return false;
        }
    }
    return true;
}

// A lens circle whose scaled values fit an int: finite, positive radius.
inline bool lens_circle_usable(float cx, float cy, float r) {
    return std::isfinite(cx) && std::isfinite(cy) && std::isfinite(r) && std::fabs(cx) < 1e6f &&
           std::fabs(cy) < 1e6f && r > 0.0f && r < 1e6f;
}

// Both circles, the field of view and the seam pairs of a record.
inline bool dual_lens_values_usable(const DualLensRecord& r, int pair_count) {
    return std::isfinite(r.fov) && r.fov > 0.0f && r.fov < 360.0f &&
           lens_circle_usable(r.center_x1, r.center_y1, r.radius1) &&
           lens_circle_usable(r.center_x2, r.center_y2, r.radius2) &&
           seam_pairs_finite(r.seam1, pair_count) && seam_pairs_finite(r.seam2, pair_count);
}

// v limited to [lo, hi]; NaN lands on lo.
inline double clamp_low_first(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}
