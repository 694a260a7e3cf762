/*
 * Picks order statistics from small arrays. The median and second largest sort the caller's array
 * in place by adjacent exchanges, while the maximum only scans.
 */
#include "enhance/common/order_stats.h"

#include <utility>

namespace enhance {
namespace {

// Repeated passes over adjacent pairs until a pass exchanges nothing.
void sort_by_exchanges(int64_t* values, int count) {
    for (bool exchanged = true; exchanged;) {
        exchanged = false;
        for (int i = 0; i + 1 < count; ++i) {
            if (values[i] > values[i + 1]) {
                std::swap(values[i], values[i + 1]);
                exchanged = true;
            }
        }
    }
}

}  // namespace

int64_t values_median(int64_t* values, int count) {
    if (count <= 0) return 0;
    sort_by_exchanges(values, count);
    // For example, four values sorted as 1 3 5 9 give index 2, which is 5.
    return values[count / 2];
}

int64_t values_second_largest(int64_t* values, int count) {
    if (count <= 0) return 0;
    sort_by_exchanges(values, count);
    return values[count >= 2 ? count - 2 : 0];
}

int64_t values_max(const int64_t* values, int count) {
    int64_t largest = 0;
    for (int i = 0; i < count; ++i) {
        if (values[i] > largest) largest = values[i];
    }
    return largest;
}

}  // namespace enhance
