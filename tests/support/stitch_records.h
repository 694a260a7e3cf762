// Lens records and frames shared by the stitch tests and the stitch benchmark.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "calibration/calib_record.h"
#include "tests/support/lens_records.h"

namespace stitch_records {

// A landscape two-lens record: circles centred in their 960 x 960 lens areas
// (pixels of a 1920-wide frame), `pairs` seam pairs of constant azimuth that
// warp nothing when `identity` is set, and a gentle twist otherwise.
inline DualLensRecord make_record(float fov = 200.0f, int32_t model = 1300, int pairs = 12,
                                  bool identity = false, float seam = 0.985f) {
    DualLensRecord r = lens_records::dual_lens(fov, model, {480.0f, 480.0f, 470.0f}, {481.5f, 478.5f, 471.0f},
                                               seam, pairs);
    for (int k = 0; k < pairs; ++k) {
        float x = lens_records::seam_column(k, pairs);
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
