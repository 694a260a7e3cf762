// The block-matching thresholds that the target's noise levels set.
#pragma once

#include <cstdint>

namespace enhance {

struct NoiseThresholds {
    int32_t luma_threshold;    // max(3 * noise_y, 10)
    int32_t luma_limit;        // (3 * luma_threshold) >> 1
    int32_t chroma_threshold;  // 2 * max(noise_u, noise_v), at least 7
};

NoiseThresholds noise_thresholds(int32_t noise_y, int32_t noise_u, int32_t noise_v);

// The largest luma threshold any 8-bit plane can produce: the luma noise level
// of a block whose every activity term is 3 * 510.
constexpr int32_t kMaxLumaThreshold = 3 * ((1024 * 1530 + 2154) / 4308);

}  // namespace enhance
