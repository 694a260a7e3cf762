// Upsampling by two with the binomial kernel K = 1 4 6 4 1 in both
// directions: output (i, j) = (sum over u, v in -2..2 of K(u) K(v)
// source((i + u) >> 1, (j + v) >> 1)) >> 8, each source index clamped to the
// plane and the shift flooring. Folded over the halved indices, output 2m
// weighs source samples m - 1, m, m + 1 by 5, 10, 1 and output 2m + 1 by 1,
// 10, 5; summing those three taps per axis gives the same integer as the
// 25-tap rule at every position, the border included, because the clamp acts
// on each index alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace enhance {

// The clamped source indices of one output index and their weights.
struct Upsample2Taps {
    int32_t index[3];
    int32_t weight[3];
};
Upsample2Taps upsample2_taps(int output_index, int source_length);

// What the upsampled value does to the destination sample.
enum class Upsample2Combine { kStore, kAdd, kSubtract };

// Any output size (outputs past twice the source repeat its edge). `scratch`
// holds 3 x destination_width int32 values. Strides count samples. kAdd and
// kSubtract work in 16-bit arithmetic (the sum wraps).
void upsample2_binomial(const uint8_t* source, int source_width, ptrdiff_t source_stride,
                        int source_rows, uint8_t* destination, int destination_width,
                        ptrdiff_t destination_stride, int destination_rows, int32_t* scratch);
void upsample2_binomial(const int16_t* source, int source_width, ptrdiff_t source_stride,
                        int source_rows, int16_t* destination, int destination_width,
                        ptrdiff_t destination_stride, int destination_rows, int32_t* scratch,
                        Upsample2Combine combine = Upsample2Combine::kStore);

// Destination rows first_row .. end_row - 1 and columns first_column ..
// end_column - 1 of the doubling of the whole source, so that the edges of a
// part of a plane are not clamped as a smaller source would clamp them.
struct Upsample2Window {
    int first_row, end_row;
    int first_column, end_column;
};

// The 8-bit doubling of a window; `window` holds output (first_row,
// first_column) and its rows lie `window_stride` samples apart. Needs no
// scratch (it works in strips of columns on the stack) and allocates nothing.
void upsample2_binomial_window(const uint8_t* source, int source_width, ptrdiff_t source_stride,
                               int source_rows, uint8_t* window, ptrdiff_t window_stride,
                               const Upsample2Window& region);

}  // namespace enhance
