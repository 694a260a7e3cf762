/*
 * Computes a 5 x 5 local mean and variance of an 8-bit plane one tile at a time. For each
 * 220-sample tile plus a margin it rebuilds two integral images, one of the samples and one of the
 * values looked up in squares. The first three and the last two rows and columns of the plane are
 * not written.
 */
#include "enhance/common/window_sums.h"

#include <algorithm>

namespace enhance {
namespace {

constexpr int kTile = 220;

}  // namespace

void local_variance_tile(const uint8_t* plane, uint8_t* mean, uint16_t* variance, int width,
                         int stride, int height, int x0, int y0, const int32_t* squares,
                         WindowSumsScratch& scratch) {
    // The tile's integral images start three samples before the tile, so the
    // box that excludes its first row and column is the 5 x 5 window.
    const int ox = std::max(x0 - 3, 0);
    const int oy = std::max(y0 - 3, 0);
    // The tile's integral images span at most 3 + 220 + 2 samples, which fits the kTile + 5
    // reserved, and every corner index below stays inside them.
    const int tw = std::min(x0 + kTile + 2, width) - ox;
    const int th = std::min(y0 + kTile + 2, height) - oy;
    const uint8_t* origin = plane + static_cast<ptrdiff_t>(oy) * stride + ox;
    scratch.sums.build(origin, tw, stride, th);
    scratch.squares.build(origin, tw, stride, th, squares);

    const int x_end = std::min(x0 + kTile, width - 2);
    const int y_end = std::min(y0 + kTile, height - 2);
    for (int y = std::max(y0, 3); y < y_end; ++y) {
        const int top = y - 3 - oy;
        const int bottom = y + 2 - oy;
        for (int x = std::max(x0, 3); x < x_end; ++x) {
            const int left = x - 3 - ox;
            const int right = x + 2 - ox;
            const int64_t s = scratch.sums.box_sum(top, left, bottom, right);
            const int64_t q = scratch.squares.box_sum(top, left, bottom, right);
            const size_t at = static_cast<size_t>(y) * stride + x;
            // 163 / 4096 is close to 1 / 25, one over the window's sample count; the mean is
            // skipped when mean is null.
            if (mean) mean[at] = static_cast<uint8_t>((163 * s + 2048) >> 12);
            // 25 q - s * s is 625 times the window variance, and 104 / 65536 brings it back to
            // about the variance before the clamp at 6400.
            const int64_t v = ((25 * q - s * s) * 104 + 32768) >> 16;
            variance[at] = static_cast<uint16_t>(std::min<int64_t>(6400, v));
        }
    }
}

void local_variance_tiled(const uint8_t* plane, uint8_t* mean, uint16_t* variance, int width,
                          int stride, int height, int scratch_size, const int32_t* squares,
                          WindowSumsScratch& scratch) {
    // When scratch_size is below 5, nothing is written.
    if (scratch_size < 5) return;
    scratch.sums.reserve(kTile + 5, kTile + 5);
    scratch.squares.reserve(kTile + 5, kTile + 5);
    for (int y0 = 0; y0 < height; y0 += kTile) {
        for (int x0 = 0; x0 < width; x0 += kTile) {
            local_variance_tile(plane, mean, variance, width, stride, height, x0, y0, squares,
                                scratch);
        }
    }
}

}  // namespace enhance
