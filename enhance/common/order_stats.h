// Order statistics of small arrays of signed 64-bit values.
#pragma once

#include <cstdint>

namespace enhance {

// Sorts the values ascending in place (repeated passes over adjacent pairs,
// the larger moving right) and returns the one at index count / 2 (the upper
// median for an even count); 0 for an empty array.
int64_t values_median(int64_t* values, int count);

}  // namespace enhance
