/*
 * Builds a 256-bin histogram of a plane. It also computes per-pixel box mean and variance over one
 * tile from integral images of the samples and of their squares, held in caller-owned scratch that
 * successive tiles reuse.
 */
#include <algorithm>

#include "enhance/common/histogram.h"
#include "enhance/plane_utils.h"

namespace enhance {

void plane_histogram(const uint8_t* plane, int width, int stride, int height,
                     int32_t counts[256]) {
    Histogram wide;
    histogram_count(plane, width, stride, height, wide);
    for (int v = 0; v < 256; ++v) {
        // Counts above INT32_MAX saturate rather than wrap.
        counts[v] = static_cast<int32_t>(std::min<uint64_t>(wide[v], INT32_MAX));
    }
}

void local_variance_tile_any(const uint8_t* plane, uint8_t* mean, uint16_t* variance, int width,
                             int stride, int height, int window, int y0, int x0, int tile,
                             const int32_t* squares, VarianceTileScratch& scratch) {
    // Sums of squares of a window up to 257 x 257 stay below 2^32, which the
    // integral images hold exactly.
    if (window < 1 || window > 257 || tile < 1) return;
    // before + after always equals window (4 gives 3 and 1, 5 gives 3 and 2), so each box's corner
    // rows and columns lie window apart and the box covers area samples.
    const int before = (window + 2) >> 1;
    const int after = (window - 1) >> 1;
    // The integral images cover the tile plus its window margin, clipped to the plane, with ox, oy
    // as their origin.
    const int ox = std::max(x0 - before, 0);
    const int oy = std::max(y0 - before, 0);
    const int tw = std::min(x0 + tile + after, width) - ox;
    const int th = std::min(y0 + tile + after, height) - oy;
    if (tw <= 0 || th <= 0) return;
    const uint8_t* origin = plane + static_cast<ptrdiff_t>(oy) * stride + ox;
    scratch.sums.build(origin, tw, stride, th);
    scratch.squares.build(origin, tw, stride, th, squares);

    const uint64_t area = static_cast<uint64_t>(window) * static_cast<uint64_t>(window);
    const int x_end = std::min(x0 + tile, width - after);
    const int y_end = std::min(y0 + tile, height - after);
    // Pixels whose window would leave the plane, with y below before or at height - after and
    // beyond, are skipped, and their mean and variance stay unwritten.
    for (int y = std::max(y0, before); y < y_end; ++y) {
        const int top = y - before - oy;
        const int bottom = y + after - oy;
        for (int x = std::max(x0, before); x < x_end; ++x) {
            const int left = x - before - ox;
            const int right = x + after - ox;
            const uint64_t s = scratch.sums.box_sum(top, left, bottom, right);
            const uint64_t q = scratch.squares.box_sum(top, left, bottom, right);
            const size_t at = static_cast<size_t>(y) * stride + x;
            if (mean) mean[at] = static_cast<uint8_t>(s / area);
            // Variance is (sum of squares - sum² / area) / area with floored divisions, capped at
            // 6400; window 3 over a flat 10 gives s = 90, q = 900, 8100 / 9 = 900 and v = 0.
            const uint64_t v = (q - s * s / area) / area;
            variance[at] = static_cast<uint16_t>(std::min<uint64_t>(v, 6400));
        }
    }
}

}  // namespace enhance
