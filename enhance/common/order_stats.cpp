#include "enhance/common/order_stats.h"

#include <utility>

namespace enhance {

int64_t values_median(int64_t* values, int count) {
    if (count <= 0) return 0;
    for (int end = count - 1; end > 0; --end) {
        for (int i = 0; i < end; ++i) {
            if (values[i] > values[i + 1]) std::swap(values[i], values[i + 1]);
        }
    }
    return values[count / 2];
}

}  // namespace enhance
