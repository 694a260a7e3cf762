/*
 * Computes whole-plane statistics: the floored mean of an 8-bit plane, the extremes of an int32
 * array, and a noise estimate taken as the rounded, scaled median of nine block activities.
 */
#include "enhance/common/noise_level.h"
#include "enhance/common/order_stats.h"
#include "enhance/plane_utils.h"

namespace enhance {

int64_t plane_mean(const uint8_t* plane, int width, int stride, int height) {
    // 2^24 samples of at most 255 sum to below 2^32, so no run's uint32 partial sum can wrap.
    constexpr int kRun = 1 << 24;
    if (width <= 0 || height <= 0) return 0;
    uint64_t total = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = plane + static_cast<ptrdiff_t>(y) * stride;
        // 32-bit partial sums over runs short enough not to wrap.
        for (int x0 = 0; x0 < width; x0 += kRun) {
            const int end = width - x0 < kRun ? width : x0 + kRun;
            uint32_t part = 0;
            for (int x = x0; x < end; ++x) part += row[x];
            total += part;
        }
    }
    // The mean is floored; samples 1 and 2 give 3 / 2 = 1.
    return static_cast<int64_t>(total / (static_cast<uint64_t>(width) * static_cast<uint64_t>(height)));
}

int plane_mean_small(const uint8_t* plane, int64_t width, int64_t height, int64_t stride) {
    // The same 64-bit sum as plane_mean: a 32-bit one wraps above 8,421,504
    // samples.
    return static_cast<int>(plane_mean(plane, static_cast<int>(width), static_cast<int>(stride),
                                       static_cast<int>(height)));
}

// values[0] is read before the loop, so count must be at least 1; a count of 1 returns that value.
int32_t int_array_max(const int32_t* values, int count) {
    int32_t best = values[0];
    for (int i = 1; i < count; ++i) best = values[i] > best ? values[i] : best;
    return best;
}

int32_t int_array_min(const int32_t* values, int count) {
    int32_t best = values[0];
    for (int i = 1; i < count; ++i) best = values[i] < best ? values[i] : best;
    return best;
}

int64_t noise_level_luma_median(const uint8_t* plane, int width, int height) {
    int64_t activities[9];
    // Zero is returned when the activities cannot be computed.
    if (!luma_block_activities(plane, width, height, activities)) return 0;
    const int64_t s = values_median(activities, 9);
    // Adding 2154, half of 4308, rounds the quotient to nearest instead of down.
    return (s + 2154) / 4308;
}

}  // namespace enhance
