// Rebuilding a plane from its Laplacian pyramid: each level is the doubled
// coarser level plus that level's residual, clamped to 0..255. Residuals are
// signed 16-bit planes, rows packed at their level's width unless stated.
#pragma once

#include <cstdint>

namespace enhance {

// residual = a - b over width x height samples.
void residual_subtract(const uint8_t* a, const uint8_t* b, int16_t* residual, int width,
                       int ignored, int height);

// plane = clamp(plane + residual, 0, 255) over width x height samples (none
// when that count is not positive).
void residual_add_clamp(uint8_t* plane, const int16_t* residual, int ignored, int width,
                        int height);

// Method 1: the binomial doubling; method 0: the bilinear resize (rows packed
// at their widths); other methods: nothing.
void plane_upsample_select(const uint8_t* source, int source_width, int source_stride,
                           int source_rows, uint8_t* destination, int destination_width,
                           int destination_stride, int destination_rows, int method);

// A band of n rows from its two-level pyramid. The quarter plane
// ((width >> 2) x (n >> 2)) is doubled into the half plane ((width >> 1) x
// (n >> 1)) and the level-1 residual added; then only the core rows, from
// row core_offset to n - tail, are rebuilt (at the output stride) as the
// doubled half plane plus the level-0 residual's rows. Method 1 takes them
// from the doubling of the whole half plane, so the core's first and last rows
// see the overlap beyond them; method 0 resizes the half-plane rows from
// core_offset >> 1 alone. Rows of the overlap are not written.
void pyramid_recombine2(uint8_t* output, const int16_t* residual0, const int16_t* residual1,
                        uint8_t* quarter, uint8_t* half, int width, int rows, int output_stride,
                        int method, int core_offset, int tail);

// A whole plane from four residual levels and the sixteenth-size base
// ((width >> 4) x (height >> 4)): doubled with residuals 3, 2 and 1 added into
// the eighth, quarter and half planes, then doubled into the output (at the
// stride) and the level-0 residual, laid out at the output stride, added over
// height x stride samples.
void pyramid_recombine4(uint8_t* output, const int16_t* residual0, const int16_t* residual1,
                        const int16_t* residual2, const int16_t* residual3,
                        const uint8_t* sixteenth, uint8_t* eighth, uint8_t* quarter,
                        uint8_t* half, int width, int height, int output_stride, int method);

// As pyramid_recombine4 down to the half plane; then only the core rows are
// rebuilt, as in pyramid_recombine2.
void pyramid_recombine4_core(uint8_t* output, const int16_t* residual0, const int16_t* residual1,
                             const int16_t* residual2, const int16_t* residual3,
                             const uint8_t* sixteenth, uint8_t* eighth, uint8_t* quarter,
                             uint8_t* half, int width, int height, int output_stride, int method,
                             int core_offset, int tail);

}  // namespace enhance
