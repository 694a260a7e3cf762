/*
 * Bilateral smoothing of an 8-bit plane and blends with it. bilateral_window_filter fills a
 * spatial weight table for the window and a range weight table indexed by absolute sample
 * difference, then writes each output as the weighted mean of its clamped neighbourhood.
 * bilateral_blend smooths into a temporary plane and mixes source and smoothed by a factor.
 * bilateral_blend_in_place runs the blend into a second buffer and copies it back.
 */
#include "enhance/denoise/primitives/bilateral.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace enhance {

void bilateral_window_filter(const uint8_t* source, uint8_t* destination, int width,
                             int height, int window, int range_bits, double spatial_sigma,
                             double range_sigma) {
    // On rejection the destination is left untouched.
    if (window <= 2 || range_bits < 8 || range_bits > 16 || width <= 0 || height <= 0) return;
    // Even windows round up: window 4 gives r = 2 and a 5 x 5 window, the same as window 5.
    const int r = window >> 1;
    const int side = 2 * r + 1;
    std::vector<double> spatial(static_cast<size_t>(side) * side);
    // (s + s) * s is 2 sigma^2.
    const double spatial_scale = -1.0 / ((spatial_sigma + spatial_sigma) * spatial_sigma);
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            spatial[static_cast<size_t>(dy + r) * side + (dx + r)] =
                std::exp(spatial_scale * (dx * dx + dy * dy));
        }
    }
    // Indexed by |u - c|, at most 255 for 8-bit samples, so 8 bits already cover every difference.
    std::vector<double> range(size_t{1} << range_bits);
    const double range_scale = -1.0 / ((range_sigma + range_sigma) * range_sigma);
    range[0] = 1.0;
    for (size_t k = 1; k < range.size(); ++k) {
        range[k] = std::exp(range_scale * static_cast<double>(k * k));
    }

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int c = source[static_cast<size_t>(y) * width + x];
            double sum = 0, weights = 0;
            for (int dy = -r; dy <= r; ++dy) {
                const uint8_t* row =
                    source + static_cast<size_t>(std::clamp(y + dy, 0, height - 1)) * width;
                // Points at the window row's centre, so sw[dx] is valid for negative dx.
                const double* sw = &spatial[static_cast<size_t>(dy + r) * side + r];
                for (int dx = -r; dx <= r; ++dx) {
                    const int u = row[std::clamp(x + dx, 0, width - 1)];
                    const double weight = range[std::abs(u - c)] * sw[dx];
                    sum += weight * u;
                    weights += weight;
                }
            }
            // The centre sample always weighs 1 * 1, so the weight sum is positive; the mean is
            // truncated, not rounded.
            destination[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(std::min(sum / weights, 255.0));
        }
    }
}

void bilateral_blend(const uint8_t* source, uint8_t* destination, int width, int height,
                     int window, double factor) {
    if (width <= 0 || height <= 0) return;
    const size_t count = static_cast<size_t>(width) * height;
    // memmove tolerates overlapping buffers; when they are the same no copy is made.
    if (window < 3) {
        if (destination != source) std::memmove(destination, source, count);
        return;
    }
    std::vector<uint8_t> smoothed(count);
    // For window 5, sigma_s = 1.5; sigma_r is fixed at 25.5.
    bilateral_window_filter(source, smoothed.data(), width, height, window, 8, 0.3 * window,
                            25.5);
    for (size_t i = 0; i < count; ++i) {
        const double f = smoothed[i];
        // Source 100 and smoothed 90: factor 0.5 gives 95, factor 2 gives 110.
        const double v = (source[i] - f) * factor + f;
        destination[i] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
}

void bilateral_blend_in_place(uint8_t* plane, int width, int height, int window, double factor) {
    if (width <= 0 || height <= 0) return;
    std::vector<uint8_t> blended(static_cast<size_t>(width) * height);
    bilateral_blend(plane, blended.data(), width, height, window, factor);
    std::memcpy(plane, blended.data(), blended.size());
}

}  // namespace enhance
