// Operations on small square blocks of 8-bit samples (their sum of absolute
// differences is the shared one of enhance/common/block_sad.h).
#pragma once

#include <cstdint>

#include "enhance/common/block_sad.h"

namespace enhance {

// n rows of n bytes from the source (at the stride) into the packed destination.
void block_copy(uint8_t* destination, const uint8_t* source, int stride, int n);

// destination[j] = source[2j] for j < n, n rows; the source at the stride, the
// destination packed.
void block_take_even_columns(uint8_t* destination, const uint8_t* source, int n, int stride);

// Sum of |a[j] - b[2j]| over n rows of n samples.
uint32_t block_sad_even_columns(const uint8_t* a, const uint8_t* b, int stride_a, int stride_b,
                                int n);

// The (2n + 1) x (2n + 1) half-sample grid around the n x n block at `source`
// (rows packed in `grid`): even-even positions average the four samples around
// a corner, even-odd and odd-even positions two neighbours, odd-odd positions
// are the samples. Reads one row and column before the block.
void halfpel_grid_build(const uint8_t* source, uint8_t* grid, int stride, int n);

// n rows of n samples from every second grid sample (grid rows 2 (2n + 1)
// apart), starting next to the grid position g: type 1 left, 2 right, 3 above,
// 4 below, 5 above-left, 6 above-right, 7 below-left, others below-right.
void halfpel_block_pick(uint8_t* destination, const uint8_t* g, int ignored, int n, int type);

// For i = 0..3, the 8 bytes A at p + 4ki, B at p + 4ki + 2k + 8 and C at
// p + 4k(i + 1): the sums of |A - B| and |B - C|; the total >> 6.
int strip_difference_sum(const uint8_t* p, int k);

}  // namespace enhance
