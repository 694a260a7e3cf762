// Texture measures of a block from vertical and horizontal central
// differences gv = |P(x, y-1) - P(x, y+1)| and gh = |P(x-1, y) - P(x+1, y)|
// on a sparse grid of its samples.
#pragma once

#include <cstdint>

namespace enhance {

// The texture threshold of the block matching: samples at rows
// y0 + 2 .. y0 + n and columns x0 + 1 + 3k (k < n - 1), S = sum of gv + gh,
// big = samples with gv or gh above 6; t = ((S + 98) / 196) >> 1 below
// S + 98 = 1568, else (S + 98) / 196 - 3; the result is max(t, 8) when big
// exceeds 24, else max(t, 3). The grid reaches past the block (45 columns and
// two rows for n = 16); every read is clamped into the width x height plane.
int32_t block_noise_threshold(const uint8_t* plane, int y0, int x0, int n, int stride,
                              int width, int height);

// The measures below sample rows y0 + o and columns x0 + p, o, p = 1, 4, 7...
// below n (a 5 x 5 grid for n = 16), the differences taken around
// (x0 + p, y0 + o + 1); they read up to one row and column past the block.

// ((S + 12) / 25) >> 1, limited to 3..25.
int32_t block_gradient_level(const uint8_t* plane, int y0, int x0, int n, int stride);

// t = ((S + 12) / 25) >> 1 below S + 12 = 200, else (S + 12) / 25 - 3;
// max(t, 8) when more than 3 samples are big, else max(t, 3).
int32_t block_noise_threshold_sparse(const uint8_t* plane, int y0, int x0, int n, int stride);

// (sum of the samples at the grid positions + 12) / 25.
int32_t block_mean_level(const uint8_t* plane, int y0, int x0, int n, int stride);

}  // namespace enhance
