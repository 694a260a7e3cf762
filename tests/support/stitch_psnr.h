// How close a stitched picture comes to the scene it was drawn from.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace stitch_records {

// Luma PSNR in dB of two w-wide pictures over rows [row0, row1), leaving out
// the columns closer than `seam_margin` to the two seams at a quarter and
// three quarters of the width (none for a margin of 0).
inline double psnr_off_seams(const uint8_t* out, const uint8_t* scene, int w, int row0, int row1,
                             int seam_margin) {
    double se = 0;
    size_t n = 0;
    for (int y = row0; y < row1; ++y) {
        for (int x = 0; x < w; ++x) {
            if (std::abs(x - w / 4) < seam_margin || std::abs(x - 3 * w / 4) < seam_margin) continue;
            double d = double(out[size_t(y) * w + x]) - scene[size_t(y) * w + x];
            se += d * d;
            ++n;
        }
    }
    return 10 * std::log10(255.0 * 255.0 * n / se);
}

}  // namespace stitch_records
