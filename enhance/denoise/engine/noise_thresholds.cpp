/*
 * Turns the three noise levels into block-matching thresholds, with floors for very clean frames.
 */
#include "enhance/denoise/engine/noise_thresholds.h"

#include <algorithm>

namespace enhance {

NoiseThresholds noise_thresholds(int32_t noise_y, int32_t noise_u, int32_t noise_v) {
    NoiseThresholds t{};
    t.luma_threshold = std::max(3 * noise_y, 10);
    t.luma_limit = (3 * t.luma_threshold) >> 1;
    const int32_t chroma = 2 * std::max(noise_u, noise_v);
    // Chroma levels 0 to 3 give 6 or less, so 7; level 4 gives 8.
    t.chroma_threshold = chroma <= 6 ? 7 : chroma;
    return t;
}

}  // namespace enhance
