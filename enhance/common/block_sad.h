// Sum of absolute differences of two small square blocks of 8-bit samples.
#pragma once

#include <cstdint>

namespace enhance {

// Sum of |a - b| over n rows of n bytes, both at the stride. Rows of 8 and 16
// use SSE2; block_sad_scalar is the plain reference.
uint32_t block_sad(const uint8_t* a, const uint8_t* b, int stride, int n);
uint32_t block_sad_scalar(const uint8_t* a, const uint8_t* b, int stride, int n);

}  // namespace enhance
