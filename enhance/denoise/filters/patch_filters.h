// Patch-weighted filters. A 3 x 3 patch is a sample with its eight
// neighbours; the patch distance of two samples is the sum of the nine
// absolute differences between their patches.
#pragma once

#include <cstdint>

struct denoise_context;

namespace enhance {

// Mean over the (2 (b >> 1) + 1)^2 offsets around the int16 sample at
// `sample` of the samples whose patch distance to it is at most 8 (the sample
// itself always counts), each weighing 16: (sum + 8) / weight, truncated
// towards zero. Reads (b >> 1) + 1 samples around the sample.
int patch_mean_residual(const int16_t* sample, int stride, int b);

// Residual plane, strength c (c = 0 does nothing): for every sample two or
// more from each edge, neighbours with a patch distance above 9c (9 when c is
// negative) are excluded; with E excluded and W = 16 (9 - E), the sample
// becomes (16 (sample + included neighbours) + W / 2) / W, truncated towards
// zero. All values come from the plane as it was.
void patch_filter_residual(int16_t* residual, int width, int rows, int stride, int ignored,
                           int ignored2, int ignored3, int ignored4, int strength);

// 8-bit plane, strength t (t <= 0 does nothing: a negative strength could make
// a weight's divisor 0): neighbour weight (144 t) / (9 t + d), W = 16 + the
// weights, the sample becomes (16 sample + sum of weight x neighbour +
// (W >> 1)) / W, for samples two or more from each edge, from the old plane.
void patch_filter(uint8_t* plane, int width, int rows, int stride, int ignored, int ignored2,
                  int ignored3, int ignored4, int strength);

// The region rows max(y0 - 4, 0) .. r1 - 1 and columns max(x0 - 4, 0) ..
// c1 - 1 of a packed width x height plane, r1 = y0 + size when
// y0 + 2 size < height else height (c1 likewise); its samples two or more
// inside the region become (16 sample + sum of w x neighbour) / (16 + sum of
// w), w = 144 / (9 + d), from a copy of the region. The region is cut to the
// plane.
void patch_filter_region(uint8_t* plane, int y0, int x0, int size, int width, int height);

// The region on the Y plane, then on the U and V planes with every value
// halved.
void patch_filter_region_planes(uint8_t* y_plane, uint8_t* u_plane, uint8_t* v_plane, int y0,
                                int x0, int size, int width, int height);

// The same on a 4:2:0 frame of the context's size.
void patch_filter_region_frame(const denoise_context* ctx, uint8_t* frame, int ignored,
                               int ignored2, int y0, int x0, int size);

}  // namespace enhance
