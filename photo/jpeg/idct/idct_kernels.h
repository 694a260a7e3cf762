// The 8 x 8 stage's kernels and the choice among them. The vector kernels do
// the full transform (blocks whose last nonzero coefficient lies at zigzag
// position 3 or beyond, where the shortened path equals the full one) for a
// pixel step of 1; everything else runs the scalar code.
#pragma once

#include <cstdint>

namespace jpeg_idct {

// The scalar 8 x 8 stage with every sparse path, and its full transform alone.
void idct_8x8_scalar(uint8_t* dst, int16_t* coef, int pixel_step, int row_stride, const int32_t* dequant,
                     int duplicate, int last, int32_t* work);
void idct_8x8_full_scalar(uint8_t* dst, int16_t* coef, int pixel_step, int row_stride,
                          const int32_t* dequant, int duplicate, int32_t* work);

// Vector full transforms for a pixel step of 1. A block with a dequantisation
// product that might not fit 32 bits is handed to idct_8x8_full_scalar, so
// every kernel gives the scalar result bit for bit.
void idct_8x8_full_sse2(uint8_t* dst, int16_t* coef, int row_stride, const int32_t* dequant, int duplicate,
                        int32_t* work);
void idct_8x8_full_avx2(uint8_t* dst, int16_t* coef, int row_stride, const int32_t* dequant, int duplicate,
                        int32_t* work);

enum class Simd { kScalar = 0, kSse2 = 1, kAvx2 = 2 };

// The best level this processor runs.
Simd simd_available();
// The level jpeg_idct_8x8 uses (the best available unless forced lower).
Simd simd_in_use();
// Forces a level for benchmarks and tests (clamped to what is available);
// not for use while other threads decode.
void force_simd(Simd level);

}  // namespace jpeg_idct
