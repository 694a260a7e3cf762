// Small order statistics over arrays of signed 64-bit values, for the noise
// estimators that pick one block measure out of a few.
#pragma once

#include <cstdint>

namespace enhance {

// Sorts the array ascending in place by adjacent exchanges (the larger value
// moves right) and returns the value at index count / 2, the upper median for
// an even count. An empty array gives 0.
int64_t values_median(int64_t* values, int count);

// Sorts the same way and returns the value at index count - 2. One value gives
// that value; an empty array gives 0.
int64_t values_second_largest(int64_t* values, int count);

// The largest value, starting from 0: never below 0, and 0 for an empty array.
// The array is not reordered.
int64_t values_max(const int64_t* values, int count);

}  // namespace enhance
