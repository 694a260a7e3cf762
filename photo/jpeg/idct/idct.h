// Scaled inverse DCT stages: one block of quantised coefficients into 8 x 8,
// 4 x 4, 2 x 2 or 1 x 1 samples, that is a picture at 1/1, 1/2, 1/4 or 1/8 of
// its size. The decoder writes its output with them and the encoder its
// reduced reconstruction; both index the stages by the scale shift 0 to 3.
//
// Arithmetic (integer only): a dequantised input is
// x = (coefficient x table entry) >> 6, computed in 64 bits and saturated to
// 32 bits; the transforms then work in 32-bit arithmetic that wraps (only
// corrupt data comes near that) and an output sample is (sum + 0x40000) >> 11
// clamped to 0..255. The 8 x 8 stage is the Arai-Agui-Nakajima fast
// transform with 8-bit constants; sparse blocks take shortened paths chosen
// by the zigzag position of the last nonzero coefficient.
#pragma once

#include <cstdint>

#include "photo/jpeg/common/zigzag.h"

// Stage arguments, in order: destination of the block's top-left sample;
// coefficient block (64 int16, natural order; the stage clears every value
// it reads); pixel step (bytes between horizontally adjacent samples); row
// stride in bytes; dequantisation table (64 int32, natural order);
// duplicate flag (nonzero: every output row is also stored half a row stride
// further on); zigzag position of the last nonzero coefficient (0 when only
// the DC can be nonzero); work area of 64 int32.
typedef void (*JpegIdctStage)(uint8_t* dst, int16_t* coef, int pixel_step, int row_stride,
                              const int32_t* dequant, int duplicate, int last, int32_t* work);

void jpeg_idct_8x8(uint8_t* dst, int16_t* coef, int pixel_step, int row_stride, const int32_t* dequant,
                   int duplicate, int last, int32_t* work);
void jpeg_idct_4x4(uint8_t* dst, int16_t* coef, int pixel_step, int row_stride, const int32_t* dequant,
                   int duplicate, int last, int32_t* work);
void jpeg_idct_2x2(uint8_t* dst, int16_t* coef, int pixel_step, int row_stride, const int32_t* dequant,
                   int duplicate, int last, int32_t* work);
void jpeg_idct_1x1(uint8_t* dst, int16_t* coef, int pixel_step, int row_stride, const int32_t* dequant,
                   int duplicate, int last, int32_t* work);

// The stages by scale shift (0: 8 x 8 ... 3: 1 x 1).
extern const JpegIdctStage jpeg_idct_stages[4];

// The stage of a scale shift with its kernel chosen now (for a caller that
// runs it many times): for shift 0, the 8 x 8 stage of the vector level in use.
JpegIdctStage jpeg_idct_stage_for(int shift);

// Scale tables S_0 to S_3 (natural order) that the dequantisation tables fold
// in: S_0 is the fast transform's table round(16384 f(u) f(v)) with f(0) = 1,
// f(k) = sqrt(2) cos(k pi / 16); S_1 to S_3 hold only the entries their
// stages read (4 x 4, 2 x 2, 1 x 1), the others are 0.
extern const int16_t jpeg_idct_scale[4][64];

// dequant[k] = quant[k] x S_shift[k] for a quantisation table in natural order.
void jpeg_idct_prepare_dequant(const uint16_t quant[64], int shift, int32_t dequant[64]);

// Zigzag position of the last coefficient each stage reads: 63, 24, 4, 0.
inline int jpeg_idct_coefficient_limit(int shift) {
    static const int kLimit[4] = {63, 24, 4, 0};
    return kLimit[shift & 3];
}

// Whether the stage of a scale shift reads the coefficient at zigzag position
// k: the reduced stages read only the top-left (8 >> shift) square, which
// leaves out some positions before their limit, for example (4, 0) at
// position 10 for the 4 x 4 stage. A caller that reuses a block must store
// only what the stage reads, since only that is cleared.
inline bool jpeg_idct_reads(int shift, int k) {
    const int i = jpeg_zigzag[k & 63];
    const int n = 8 >> (shift & 3);
    return i / 8 < n && i % 8 < n;
}
