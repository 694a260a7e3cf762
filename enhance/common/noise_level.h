// Noise level of an 8-bit plane from local second differences on a few small
// blocks. The local activity of a pixel is the horizontal second difference
// p(x-1) - 2 p(x) + p(x+1) summed over its row and the rows above and below; a
// block's activity is the sum of its absolute values. On Gaussian noise of
// deviation sigma the mean absolute activity is about 3.39 sigma per pixel, so
// the divisors below give about 0.8 sigma (32 x 32 blocks) and 0.92 sigma
// (16 x 16 blocks). Rows are packed at the width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace enhance {

// Activity of the size x size block whose top-left pixel is (left, top); reads
// one pixel around the block, which must lie inside the plane. The stride
// counts samples.
int64_t block_activity(const uint8_t* plane, ptrdiff_t stride, int left, int top, int size);

// The nine 32 x 32 blocks of the luma estimate on a 3 x 3 grid: left columns
// mx, w/2 - 16, w - mx - 32 and top rows my, h/2 - 16, h - my - 32, with
// margins w/10 and h/10 from 320 up and 32 below. False (nothing written) for
// planes under 100 x 100.
bool luma_block_activities(const uint8_t* plane, int width, int height, int64_t activities[9]);

// Luma: (second largest of the nine activities + 2154) / 4308; 0 under 100 x 100.
int64_t noise_level_luma(const uint8_t* plane, int width, int height);

// Chroma: five 16 x 16 blocks (corners 16 from the edges, one centred), the
// median activity, (S + 469) / 938; 0 under 50 x 50.
int64_t noise_level_chroma(const uint8_t* plane, int width, int height);

// Five 32 x 32 blocks (corners 32 from the edges, one centred), the median
// activity, (S + 2154) / 4308; 0 under 100 x 100.
int64_t noise_level_five_blocks(const uint8_t* plane, int width, int height);

}  // namespace enhance
