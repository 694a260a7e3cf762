// Forward transform with quantisation of one 8 x 8 block of 8-bit samples.
//
// The transform is the Arai-Agui-Nakajima scaled DCT in two integer passes
// (columns, then rows), every product by a constant made of a small
// multiplication and an arithmetic right shift: 0.707106781 as 45/64,
// 0.382683433 as 3/8, 0.541196100 as 17/32, 1.306562965 as 1 + 19/64. The
// row pass multiplies each result p by the multiplier of its position
// (32-bit) and quantises: truncating, sign(p) x (|p| >> 15), or rounding,
// sign(p) x ((|p| + rounding term) >> 15). The quantised coefficients land in
// natural order (row = vertical frequency).
#pragma once

#include <array>
#include <cstdint>

// Forward multiplier table of one quantisation table: 64 multipliers, then 64
// rounding terms, natural order.
struct JpegFdctMultipliers {
    uint16_t multiplier[64];
    uint16_t rounding[64];
};

// Arguments: coefficient block (64 int16 out), first sample, pixel step (bytes
// between horizontally adjacent samples), row stride, multiplier table.
typedef void (*JpegFdctStage)(int16_t* coef, const uint8_t* first, int pixel_step, int row_stride,
                              const JpegFdctMultipliers* multipliers);

// Mode 0 (truncating) and mode 1 (rounding); each runs the best kernel of the
// processor.
void jpeg_fdct_quant_trunc(int16_t* coef, const uint8_t* first, int pixel_step, int row_stride,
                           const JpegFdctMultipliers* multipliers);
void jpeg_fdct_quant_round(int16_t* coef, const uint8_t* first, int pixel_step, int row_stride,
                           const JpegFdctMultipliers* multipliers);

// Two blocks in one call, each with its own samples and multiplier table:
// the same results as two calls of the single-block stage.
typedef void (*JpegFdctPairStage)(int16_t* coef0, const uint8_t* first0, int pixel_step0, int row_stride0,
                                  const JpegFdctMultipliers* multipliers0, int16_t* coef1, const uint8_t* first1,
                                  int pixel_step1, int row_stride1, const JpegFdctMultipliers* multipliers1);

// The kernels of a mode (0 or 1) at the level in use, for a stage table that
// is filled once.
JpegFdctStage jpeg_fdct_stage(int mode);
JpegFdctPairStage jpeg_fdct_pair_stage(int mode);

// Forward scales: round(4096 / (f(u) f(v))), f(0) = 1, f(k) = sqrt(2) cos(k pi / 16).
extern const uint16_t jpeg_fdct_scale[64];
// Reciprocals: entry 0 = 32768, entry n = round(32768 / n).
extern const std::array<uint16_t, 256> jpeg_fdct_reciprocal;

// multiplier[i] = (scale[i] x reciprocal[q[i]]) >> 15; rounding term 16384
// for q >= 2, scale[i] >> 1 for q = 1 (q in natural order, 1..255).
void jpeg_fdct_prepare_multipliers(const uint16_t quant[64], JpegFdctMultipliers* out);
