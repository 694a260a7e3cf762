/*
 * Builds 256-entry byte lookup curves and maps planes through them. contrast_curve_build makes a
 * three-piece linear curve that takes 0..lo to 0..40, lo..hi to 40..215 and hi..255 to 215..255,
 * with lo and hi set by level. lut_apply_plane replaces each pixel with its curve entry.
 * histogram_curve_apply handles one plane per call, and its histogram, mean and curve carry over
 * to the next call, so planes must arrive in order.
 */
#include <algorithm>

#include "enhance/plane_utils.h"
#include "enhance/tone_curves.h"

namespace enhance {

void contrast_curve_build(uint8_t curve[256], float level) {
    // Example: level 35 gives a = 50, so lo = 90 and hi = 165; from level 100 on, a is fixed at
    // 20, giving lo 60 and hi 195.
    const float a = level < 100.0f ? 50.0f - 0.46153846f * (level - 35.0f) : 20.0f;
    const float lo = std::clamp(a + 40.0f, 0.0f, 255.0f);
    const float hi = std::clamp(215.0f - a, 0.0f, 255.0f);
    // Each value is rounded by adding 0.5 in double precision.
    auto store = [&](int i, float value) {
        const double rounded = static_cast<double>(value) + 0.5;
        curve[i] = static_cast<uint8_t>(std::clamp(rounded, 0.0, 255.0));
    };
    int i = 0;
    for (; i < 256 && static_cast<float>(i) < lo; ++i) {
        store(i, static_cast<float>(i) * (40.0f / lo));
    }
    for (; i < 256 && static_cast<float>(i) < hi; ++i) {
        store(i, (static_cast<float>(i) - lo) * (175.0f / (hi - lo)) + 40.0f);
    }
    for (; i < 256; ++i) {
        store(i, (static_cast<float>(i) - hi) * (40.0f / (255.0f - hi)) + 215.0f);
    }
}

void lut_apply_plane(const uint8_t* source, uint8_t* destination, const uint8_t curve[256],
                     int width, int stride, int height) {
    // Both planes step by the same stride; a width or height of 0 or less writes nothing.
    if (width <= 0) return;
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = source + static_cast<ptrdiff_t>(y) * stride;
        uint8_t* dst = destination + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) dst[x] = curve[src[x]];
    }
}

void histogram_curve_apply(const uint8_t* source, uint8_t* destination, int32_t histogram[256],
                           int* mean, uint8_t curve[256], int64_t width, int64_t height,
                           int64_t stride) {
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const int s = static_cast<int>(stride);
    // The curve comes from the previous plane's histogram; this plane's
    // counts replace it for the next call.
    histogram_tone_curve(histogram, mean, curve, w, h);
    plane_histogram(source, w, s, h, histogram);
    lut_apply_plane(source, destination, curve, w, s, h);
}

}  // namespace enhance
