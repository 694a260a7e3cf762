/*
 * Builds the base tone curve and the detail coefficient mapping. pyramid_base_tone takes the mean
 * of the coarsest level, builds a 256-entry table for that mean with pyramid_base_tone_table and
 * maps every sample through it. pyramid_detail_lut amplifies small coefficients through a 59-entry
 * signed table.
 */
#include <algorithm>
#include <cmath>

#include "enhance/common/tone_weights.h"
#include "enhance/pyramid_boost.h"

namespace enhance {
namespace {

constexpr float kLogTarget0 = 5.0106354f;        // ln 150
constexpr float kLogTargetStep = 0.0027256834f;  // (ln 245 - ln 150) / 180

}  // namespace

void pyramid_base_tone_table(int32_t variant, int mean, float strength, int32_t table[256]) {
    float target[256];
    log_target_levels(kLogTarget0, kLogTargetStep, target);
    float log_level[256];
    log_levels(-0.5f, log_level);
    int32_t index[256];
    // Variant 0 maps each level to itself; any other variant takes its indices from
    // black_fade_levels.
    if (variant == 0) {
        for (int i = 0; i < 256; ++i) index[i] = i;
    } else {
        black_fade_levels(index);
    }

    // The pull towards the target: 0.6 c for dark planes, 0.3 c for bright
    // ones, falling to 0.3 c at level 89 and to 0 at level 179.
    const float lo = 0.6f * strength;
    const float hi = 0.3f * strength;
    float weights[256];
    falling_weights(start_weight(mean, lo, hi), hi, hi / 90.0f, weights);
    for (int i = 0; i < 256; ++i) {
        const float w = weights[i];
        const int a = index[i];
        // The log level moves towards the target by the fraction w: w = 0 keeps the level, w = 1
        // lands on the target.
        const float e = log_level[a] - (log_level[a] - target[a]) * w;
        // Adding 0.5 before truncation rounds to nearest.
        double v = std::exp(static_cast<double>(e)) + 0.5;
        // Kept a level: strong strengths would otherwise leave 0..255.
        if (!(v >= 0.0)) v = 0.0;
        table[i] = static_cast<int32_t>(std::min(v, 255.0));
    }
}

void pyramid_base_tone(int16_t* plane, int32_t variant, int32_t width, int32_t stride,
                       int32_t height, float strength) {
    if (width < 1 || height < 1) return;
    int64_t total = 0;
    for (int y = 0; y < height; ++y) {
        const int16_t* row = plane + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) total += row[x];
    }
    // The mean is floored and covers only the visible width; stride padding is not counted.
    const int64_t mean = total / (static_cast<int64_t>(width) * height);
    int32_t table[256];
    pyramid_base_tone_table(variant, static_cast<int>(std::clamp<int64_t>(mean, -1, 256)), strength,
                            table);
    for (int y = 0; y < height; ++y) {
        int16_t* row = plane + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            // Samples are clamped into the table's 0..255 range before lookup.
            row[x] = static_cast<int16_t>(table[std::clamp<int>(row[x], 0, 255)]);
        }
    }
}

void pyramid_detail_lut(int16_t* plane, int32_t width, int32_t stride, int32_t rows, float gain) {
    if (gain == 0.0f) return;
    // Coefficient v below 30 becomes trunc(v l), at most 30, with its sign:
    // one table for -29..29, so that the pass has no branches.
    const float l = std::min(3.0f, gain + 1.0f);
    int16_t mapped[59];
    for (int v = 0; v < 30; ++v) {
        const float product = std::clamp(static_cast<float>(v) * l, -32768.0f, 32767.0f);
        const int m = std::min(static_cast<int>(product), 30);
        mapped[29 + v] = static_cast<int16_t>(m);
        mapped[29 - v] = static_cast<int16_t>(-m);
    }
    for (int y = 0; y < rows; ++y) {
        int16_t* row = plane + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const int s = row[x];
            // Casting to unsigned makes any s below -29 wrap to a large value, so one comparison
            // leaves every coefficient with |s| >= 30 unchanged.
            const unsigned at = static_cast<unsigned>(s + 29);
            row[x] = at <= 58 ? mapped[at] : static_cast<int16_t>(s);
        }
    }
}

}  // namespace enhance
