// Halving and doubling of 8-bit planes with small binomial kernels and integer
// weights whose sums are powers of two. The planes' rows lie at the given
// strides.
#pragma once

#include <cstdint>

namespace enhance {

// Destination (x, y) from source rows 2y-1, 2y, 2y+1 and columns 2x-1, 2x,
// 2x+1 with weights 1 2 1; the first and last destination rows and columns use
// only the two source samples 1 1 that exist on their side. The weighted sum
// is shifted by the base-2 logarithm of its total weight, rounding (+8) inside
// only. The destination is at least 2 x 2 (a smaller one is not written); the
// source covers columns 0 .. 2 * width - 2 and rows 0 .. 2 * rows - 2. The
// source width and rows are not read.
void plane_downsample2(const uint8_t* source, int source_width, int source_stride,
                       int source_rows, uint8_t* destination, int destination_width,
                       int destination_stride, int destination_rows);

// Destination (x, y) = the 3 x 3 binomial sum (1 2 1 / 2 4 2 / 1 2 1) around
// source (2x, 2y), each index clamped to the source, shifted right by 4.
void plane_downsample2_clamped(const uint8_t* source, int source_width, int source_stride,
                               int source_rows, uint8_t* destination, int destination_width,
                               int destination_stride, int destination_rows);

// Method 1: plane_downsample2; method 0: the bilinear plane resize (rows
// packed at their widths); other methods: nothing.
void plane_downsample_select(const uint8_t* source, int source_width, int source_stride,
                             int source_rows, uint8_t* destination, int destination_width,
                             int destination_stride, int destination_rows, int method);

// The doubling of enhance/common/upsample2.h, at int strides:
// destination (i, j) = (sum over u, v in -2..2 of K(u) K(v) source((i+u) >> 1,
// (j+v) >> 1)) >> 8 with K = 1 4 6 4 1 and indices clamped to the source. The
// destination is at least 2 * width - 2 wide and 2 * rows - 2 high (a smaller
// one is still filled by the clamped rule). Allocates nothing.
void plane_upsample2(const uint8_t* source, int source_width, int source_stride,
                     int source_rows, uint8_t* destination, int destination_width,
                     int destination_stride, int destination_rows);

// The same output by the same routine.
void plane_upsample2_inline(const uint8_t* source, int source_width, int source_stride,
                            int source_rows, uint8_t* destination, int destination_width,
                            int destination_stride, int destination_rows);

// Only the outputs of source rows 1 .. rows - 2 and columns 1 .. width - 2
// (count = width - 2, row limit = 2 * rows - 2), whose indices need no clamping.
void plane_upsample2_interior(const uint8_t* source, uint8_t* destination, int count,
                              int row_limit, int source_stride, int destination_stride);

}  // namespace enhance
