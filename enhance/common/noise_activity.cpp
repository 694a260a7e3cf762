/*
 * Sums absolute horizontal second differences of three-row column sums over square blocks, and
 * samples nine 32 x 32 luma blocks on a 3 x 3 grid.
 */
#include "enhance/common/noise_activity.h"

#include <cstdlib>

namespace enhance {

int64_t block_activity(const uint8_t* plane, ptrdiff_t stride, int left, int top, int size) {
    int64_t total = 0;
    for (int y = top; y < top + size; ++y) {
        const uint8_t* above = plane + (y - 1) * stride;
        const uint8_t* row = above + stride;
        const uint8_t* below = row + stride;
        auto column = [&](int x) { return above[x] + row[x] + below[x]; };
        for (int x = left; x < left + size; ++x) {
            total += std::abs(column(x - 1) - 2 * column(x) + column(x + 1));
        }
    }
    return total;
}

void luma_grid_activities(const uint8_t* plane, int width, int height, int64_t out[9]) {
    constexpr int kBlock = 32;
    // The width also serves as the stride. For example, width 1920 gives mx 192 and left columns
    // 192, 944 and 1696.
    const int mx = width >= 320 ? width / 10 : 32;
    const int my = height >= 320 ? height / 10 : 32;
    const int lefts[3] = {mx, (width >> 1) - 16, width - mx - kBlock};
    const int tops[3] = {my, (height >> 1) - 16, height - my - kBlock};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[r * 3 + c] = block_activity(plane, width, lefts[c], tops[r], kBlock);
        }
    }
}

}  // namespace enhance
