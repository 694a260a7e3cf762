/*
 * Estimates a plane's noise by measuring block activities at fixed positions, picking one by an
 * order statistic and dividing with rounding. Luma ranks nine grid blocks and takes the second
 * largest. The chroma and five-block estimates take the median of four corner blocks and one
 * centred block.
 */
#include "enhance/common/noise_level.h"

#include <cstdlib>

#include "enhance/common/order_stats.h"

namespace enhance {
namespace {

constexpr int64_t kLumaDivisor = 4308;    // 32 x 32 blocks
constexpr int64_t kChromaDivisor = 938;   // 16 x 16 blocks

// Rounds to the nearest whole level. For example, activity 6462 gives (6462 + 2154) / 4308 = 2.
int64_t rounded_level(int64_t activity, int64_t divisor) {
    return (activity + divisor / 2) / divisor;
}

// Both callers pass size equal to edge, so each corner block sits edge samples in from its two
// sides. values_median reorders this local array.
int64_t five_block_median(const uint8_t* plane, int width, int height, int size, int edge) {
    int64_t activities[5] = {
        block_activity(plane, width, edge, edge, size),
        block_activity(plane, width, width - 2 * edge, edge, size),
        block_activity(plane, width, (width >> 1) - size / 2, (height >> 1) - size / 2, size),
        block_activity(plane, width, edge, height - 2 * edge, size),
        block_activity(plane, width, width - 2 * edge, height - 2 * edge, size),
    };
    return values_median(activities, 5);
}

}  // namespace

int64_t block_activity(const uint8_t* plane, ptrdiff_t stride, int left, int top, int size) {
    // L(x, y) is the second difference of the column sums over rows y - 1 .. y + 1.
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

bool luma_block_activities(const uint8_t* plane, int width, int height, int64_t activities[9]) {
    // Under 100 x 100 the array is left untouched and false is returned, which noise_level_luma
    // turns into 0.
    if (width < 100 || height < 100) return false;
    const int mx = width >= 320 ? width / 10 : 32;
    const int my = height >= 320 ? height / 10 : 32;
    const int columns[3] = {mx, (width >> 1) - 16, width - mx - 32};
    const int rows[3] = {my, (height >> 1) - 16, height - my - 32};
    int k = 0;
    for (int top : rows) {
        for (int left : columns) activities[k++] = block_activity(plane, width, left, top, 32);
    }
    return true;
}

int64_t noise_level_luma(const uint8_t* plane, int width, int height) {
    int64_t activities[9];
    if (!luma_block_activities(plane, width, height, activities)) return 0;
    // The largest of the nine activities is set aside, so a single busy block does not decide the
    // level.
    return rounded_level(values_second_largest(activities, 9), kLumaDivisor);
}

int64_t noise_level_chroma(const uint8_t* plane, int width, int height) {
    // The 50 x 50 floor keeps the 16 x 16 blocks and their one-sample ring inside the plane.
    if (width < 50 || height < 50) return 0;
    return rounded_level(five_block_median(plane, width, height, 16, 16), kChromaDivisor);
}

int64_t noise_level_five_blocks(const uint8_t* plane, int width, int height) {
    if (width < 100 || height < 100) return 0;
    return rounded_level(five_block_median(plane, width, height, 32, 32), kLumaDivisor);
}

}  // namespace enhance
