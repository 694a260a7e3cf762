// Small operations on 8-bit planes and planar YUV frames beside the engines'
// main paths: means and box means, extreme values, a noise level, 4:2:0 and
// 4:4:4 conversions, a split-screen overlay, samplers of integral images and
// planes, upscalers and resizes, a 3 x 3 smoothing and a row
// multiply-subtract. Frames are one contiguous buffer: Y (width x height),
// then U and V (each width/2 x height/2 for 4:2:0, width x height for 4:4:4),
// with even width and height. Nothing is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "enhance/common/integral_image.h"

namespace enhance {

// ---- Means and box means ----

// *mean = the integer mean of the plane; destination(x, y) = the mean of
// rows top+1..bottom and columns left+1..right, with top = max(y - size/2, 0)
// and bottom = min(y + k, height - 1), k = size/2 for an odd size and
// size/2 - 1 for an even one (columns likewise). An empty plane gives a mean
// of 0 and writes nothing.
void box_mean_plane(const uint8_t* source, uint8_t* destination, int* mean, int width,
                    int stride, int height, int size);
void box_mean_plane(const uint8_t* source, uint8_t* destination, int* mean, int width,
                    int stride, int height, int size, IntegralImage& integral);

// Integer means (64-bit sums); 0 for an empty plane.
int64_t plane_mean(const uint8_t* plane, int width, int stride, int height);
int plane_mean_small(const uint8_t* plane, int64_t width, int64_t height, int64_t stride);

// The largest / smallest of `count` values; the first value when the count
// is 1 or less.
int32_t int_array_max(const int32_t* values, int count);
int32_t int_array_min(const int32_t* values, int count);

// Noise level of a luma plane (the row stride is the width) from the median
// of nine 32 x 32 blocks' second-difference activity; 0 under 100 x 100.
int64_t noise_level_luma_median(const uint8_t* plane, int width, int height);

// ---- Frames ----

// U and V samples become 2 x 2 blocks, and back by taking each block's
// top-left sample (no averaging); Y is copied.
void planar_420_to_444(uint8_t* destination, int width, int height, const uint8_t* source);
void planar_444_to_420(uint8_t* destination, int width, int height, const uint8_t* source);

// 4:2:0 frames: the source's columns left of `split` are copied into the
// destination, which keeps its own picture to the right of a green line
// (Y, U, V) = (150, 21, 44) at column `split` (chroma column split/2). The
// split is clamped to 0..width-1. `split_view_overlay` splits at width/2.
void split_view_overlay(const uint8_t* source, uint8_t* destination, int width, int height);
void split_view_overlay_at(const uint8_t* source, uint8_t* destination, int width, int height,
                           int split);

// Copies the U and V planes of a 4:2:0 frame; the luma is not touched. The
// third argument is not read.
void chroma_copy_planes(const uint8_t* source, uint8_t* destination, int unused, int width,
                        int height);

// plane_resize_bilinear with the sizes given as width then height.
void plane_resize_bilinear_wh(const uint8_t* source, int source_width, int source_height,
                              int source_stride, int channels, uint8_t* destination,
                              int destination_width, int destination_height,
                              int destination_stride);

// Operations kept for their callers' tables; they do nothing.
int enhance_reserved_zero();
int enhance_reserved_one();
int enhance_reserved_one_b();

// ---- Histogram and windowed statistics ----

// Counts width x height samples (rows at the stride); the counts are zeroed
// first.
void plane_histogram(const uint8_t* plane, int width, int stride, int height, int32_t counts[256]);

// Mean and variance over a c x c window (from (c+2)/2 samples before the
// pixel to (c-1)/2 after) for the pixels of one tile of `tile` x `tile`
// whose window lies inside the plane: mean = S / c^2, variance = (Q - S^2 /
// c^2) / c^2, at most 6400. `mean` may be null. `squares` holds k * k at k.
struct VarianceTileScratch {
    IntegralImage sums;
    IntegralImage squares;
};
void local_variance_tile_any(const uint8_t* plane, uint8_t* mean, uint16_t* variance, int width,
                             int stride, int height, int window, int y0, int x0, int tile,
                             const int32_t* squares, VarianceTileScratch& scratch);

// ---- Samplers of integral images and planes ----
// A box on an integral image is given by the row and column it excludes
// (top, left) and the last ones it includes (bottom, right), as IntegralImage
// addresses it; positions outside the plane are clamped into it.

// Mean of the box around (x, y) of nominal size d (rows y-d/2+1 .. y+d/2
// for even d); 0 when less than a quarter of d x d lies inside.
int box_mean_at(const IntegralImage& integral, int x, int y, int d);
// Means of the four boxes of about c/2 around (x, y): upper-left,
// upper-right, lower-left, lower-right; 0 for a box mostly outside.
void quadrant_box_means(const IntegralImage& integral, int32_t out[4], int x, int y, int c);
// The integral values at (x -+ r, y -+ r), r = (c + 1) / 4.
void integral_corners(const IntegralImage& integral, int32_t out[4], int x, int y, int c);
// The samples at (x -+ 4, y -+ 4), clamped; returns the last.
int32_t plane_corners4(const uint8_t* plane, int32_t out[4], int width, int stride, int height,
                       int x, int y);
// The mean of those four samples when they lie within 20 levels of each
// other, else the sample at (x, y).
int corner_mean_or_centre(const uint8_t* plane, int width, int stride, int height, int x, int y);
// Widening rings of four corners (offsets 4, 8, 16, ...) on an int plane
// (rows of `width`); the corners' mean when exactly one ring agreed, else the
// value at (x, y). d at least 2.
int adaptive_corner_value(const int32_t* plane, int width, int height, int x, int y, int d);
// A box mean that widens while it stays within 20 levels of the first one.
int adaptive_box_mean(const IntegralImage& integral, int x, int y, int d);

// ---- Upscalers and resizes ----

// Bilinear upscale of a small plane (channels interleaved) by the upsampling
// table, horizontal values kept with 10 fractional bits and one rounding.
void upsample_bilinear(const uint8_t* small, int small_width, int small_stride, int small_height,
                       int channels, uint8_t* destination, int width, int destination_stride,
                       int height);

// plane_resize_bilinear on strided rows whose pairs of samples lie `step`
// bytes apart, the horizontal pass truncating.
void resize_bilinear_strided(const uint8_t* source, int source_width, int source_stride,
                             int source_height, int step, uint8_t* destination,
                             int destination_width, int destination_stride,
                             int destination_height);

// ---- Smoothing ----

// [1 2 1] x [1 2 1] / 16 inside the plane; the first and last rows and
// columns (and planes under 3 x 3) are copied.
void plane_smooth_121(const uint8_t* source, uint8_t* destination, int length, int count,
                      int stride);
// Samples within 1 to 3 levels of their smoothed value take it; larger
// differences (edges) stay.
void plane_snap_to_smooth(uint8_t* plane, int length, int count, int stride);

// target[r][k] -= source[r][k] * factor over `count` rows of `length` floats.
void rows_multiply_subtract(float* target, const float* source, int length, int count,
                            float factor);

}  // namespace enhance
