#include "enhance/common/tone_weights.h"

#include <cmath>

namespace enhance {

float start_weight(int mean, float dark, float bright) {
    if (mean < 25) return dark;
    if (mean > 89) return bright;
    // The result runs linearly from dark at mean 25 towards bright at mean 90; mean 57 with dark 1
    // and bright 0.35 gives 1 - 0.65 * 32 / 65 = 0.68.
    return (dark - bright) * static_cast<float>(mean - 25) / -65.0f + dark;
}

void falling_weights(float start, float at_89, float late_step, float out[256]) {
    const float fall = (start - at_89) / 65.0f;
    float g = start;
    for (int i = 0; i < 256; ++i) {
        // Level 25 already takes the first step, so 65 steps end at level 89 near at_89, apart
        // from rounding.
        if (i >= 25 && i <= 89) {
            g -= fall;
        } else if (i >= 90 && i <= 179) {
            g -= late_step;
        }
        out[i] = g;
    }
}

void black_fade_levels(int32_t out[256]) {
    for (int i = 0; i < 15; ++i) out[i] = 0;
    for (int i = 15; i < 60; ++i) out[i] = i - 14;
    float x = 14.0f;
    for (int i = 60; i < 256; ++i) {
        // At level 60 x is 14, so the value 46 continues i - 14; truncation floors here because i
        // - x stays positive.
        out[i] = static_cast<int32_t>(static_cast<float>(i) - x);
        x -= 0.071794875f;  // 14 / 195
    }
}

void log_target_levels(float first, float step, float out[256]) {
    out[0] = first;
    for (int i = 1; i < 180; ++i) out[i] = out[i - 1] + step;
    for (int i = 180; i < 256; ++i) out[i] = 5.5012584f;
}

void log_levels(float first, float out[256]) {
    out[0] = first;
    // Level 0 takes first because ln 0 is negative infinity.
    for (int i = 1; i < 256; ++i) out[i] = static_cast<float>(std::log(static_cast<double>(i)));
}

}  // namespace enhance
