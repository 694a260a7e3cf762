/*
 * Maps a plane through a tone curve looked up by its base plane, then adds back detail (the
 * source's difference from a base value) times a gain. tone_curve_apply_by_level picks one of five
 * curves and a per-output gain from *level. tone_curve_apply_gain takes a curve and derives a
 * single gain from *level. Both then overwrite *level with the source mean, so each frame's mean
 * picks the next frame's curve and gain. The local variants compare the source with a
 * neighbourhood value from corner_mean_or_centre and use a fixed gain of 0.8 or 0.4. All planes
 * share one stride.
 */
#include <algorithm>

#include "enhance/plane_utils.h"
#include "enhance/tone_curves.h"

namespace enhance {
namespace {

void build_curve_for_level(int64_t level, int32_t curve[256]) {
    // Levels up to 34 take curve a, 35..50 take b, 51..109 take c, 110..160 take d, and anything
    // above 160 takes e.
    if (level <= 34) {
        tone_curve_build_a(curve);
    } else if (level <= 50) {
        tone_curve_build_b(curve);
    } else if (level <= 109) {
        tone_curve_build_c(curve);
    } else if (level <= 160) {
        tone_curve_build_d(curve);
    } else {
        tone_curve_build_e(curve);
    }
}

// Detail gain by curve output: 1.2 for dark frames; for brighter ones 0.5 up
// to 179, rising by 0.025 per level to just under 1 at 199, then 1.
void build_detail_gain(int64_t level, float gain[256]) {
    if (level <= 50) {
        std::fill(gain, gain + 256, 1.2f);
        return;
    }
    std::fill(gain, gain + 180, 0.5f);
    float g = 0.5f;
    // The gain is summed in float: 0.525 at output 180, then 0.025 higher per level.
    for (int i = 180; i < 200; ++i) {
        g += 0.025f;
        gain[i] = g;
    }
    std::fill(gain + 200, gain + 256, 1.0f);
}

// T + k (s - g) in single precision, kept between T/2 and min(1.5 T, 255) in
// double precision, truncated.
inline uint8_t limited_detail(int t, float k, int detail) {
    // Example: t = 100, k = 2 and detail 40 give 180, held to 150; detail -80 gives -60, held to
    // 50. A t of 0 always yields 0.
    const float out = static_cast<float>(t) + k * static_cast<float>(detail);
    const double lo = t / 2.0;
    const double hi = std::min(1.5 * t, 255.0);
    return static_cast<uint8_t>(std::clamp(static_cast<double>(out), lo, hi));
}

int64_t source_mean(const uint8_t* source, int64_t width, int64_t height, int64_t stride) {
    return plane_mean(source, static_cast<int>(width), static_cast<int>(stride),
                      static_cast<int>(height));
}

void apply_local(const uint8_t* source, uint8_t* destination, const uint8_t* base,
                 const uint8_t curve[256], int64_t width, int64_t height, int64_t stride,
                 float k) {
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const int s = static_cast<int>(stride);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = source + static_cast<ptrdiff_t>(y) * stride;
        uint8_t* dst = destination + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < w; ++x) {
            // Here the detail is measured against this neighbourhood value, not against the base
            // pixel itself.
            const int g = corner_mean_or_centre(base, w, s, h, x, y);
            dst[x] = limited_detail(curve[src[x]], k, src[x] - g);
        }
    }
}

}  // namespace

void tone_curve_apply_by_level(const uint8_t* source, uint8_t* destination, const uint8_t* base,
                               int64_t* level, int64_t width, int64_t height, int64_t stride) {
    int32_t curve[256];
    float gain[256];
    build_curve_for_level(*level, curve);
    build_detail_gain(*level, gain);
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* src = source + y * stride;
        const uint8_t* b = base + y * stride;
        uint8_t* dst = destination + y * stride;
        for (int64_t x = 0; x < width; ++x) {
            const int32_t t = curve[b[x]];
            // The gain is looked up by the curve output t, not by the source level.
            const float out = static_cast<float>(src[x] - b[x]) * gain[t] + static_cast<float>(t);
            // Out-of-range values are clamped before truncation; 12.7 becomes 12.
            dst[x] = out < 0.0f ? 0 : out > 255.0f ? 255 : static_cast<uint8_t>(out);
        }
    }
    *level = source_mean(source, width, height, stride);
}

void tone_curve_apply_gain(const uint8_t* source, uint8_t* destination, const uint8_t* base,
                           int64_t* level, const uint8_t curve[256], int64_t width,
                           int64_t height, int64_t stride) {
    // Detail gain: 2 for bright frames, rising to 3 by level 80 and to 5 at
    // level 20 and below.
    const int64_t l = *level;
    float k;
    // Example: level 100 gives k = 2.5, level 81 gives 2.975, level 30 gives 4, and any level of
    // 20 or less gives 5.
    if (l >= 121) {
        k = 2.0f;
    } else if (l >= 81) {
        k = 2.0f + static_cast<float>(120 - l) / 40.0f;
    } else if (l >= 40) {
        k = 3.0f;
    } else {
        k = 3.0f + 2.0f * static_cast<float>(40 - std::max<int64_t>(l, 20)) / 20.0f;
    }
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* src = source + y * stride;
        const uint8_t* b = base + y * stride;
        uint8_t* dst = destination + y * stride;
        for (int64_t x = 0; x < width; ++x) dst[x] = limited_detail(curve[b[x]], k, src[x] - b[x]);
    }
    *level = source_mean(source, width, height, stride);
}

void tone_curve_apply_local(const uint8_t* source, uint8_t* destination, const uint8_t* base,
                            const void* /*unused*/, const uint8_t curve[256], int64_t width,
                            int64_t height, int64_t stride) {
    apply_local(source, destination, base, curve, width, height, stride, 0.8f);
}

void tone_curve_apply_local_soft(const uint8_t* source, uint8_t* destination,
                                 const uint8_t* base, const void* /*unused*/,
                                 const uint8_t curve[256], int64_t width, int64_t height,
                                 int64_t stride) {
    apply_local(source, destination, base, curve, width, height, stride, 0.4f);
}

}  // namespace enhance
