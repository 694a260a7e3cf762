// The forward transform's kernels and the choice among them. Every vector
// kernel gives the scalar kernel's result bit for bit: the values of both
// passes fit 16-bit lanes (the row pass stays below 21,000 in magnitude
// everywhere a product is formed), each product by a constant is a high-half
// multiplication that floors exactly as the scalar arithmetic shift does, and
// quantisation forms the full 32-bit product from its two halves. The vector
// kernels read samples with a pixel step of 1; the stages gather other steps
// into a contiguous block first.
#pragma once

#include <cstdint>

#include "photo/jpeg/common/simd_level.h"
#include "photo/jpeg/fdct/fdct.h"

namespace jpeg_fdct {

void fdct_scalar(int16_t* coef, const uint8_t* first, int pixel_step, int row_stride,
                 const JpegFdctMultipliers* multipliers, bool rounding);
// One block in 16-bit lanes of 128-bit vectors.
void fdct_sse2(int16_t* coef, const uint8_t* first, int row_stride, const JpegFdctMultipliers* multipliers,
               bool rounding);
// Two blocks at once, one in each half of 256-bit vectors.
void fdct_avx2_pair(int16_t* coef0, const uint8_t* first0, int row_stride0, const JpegFdctMultipliers* multipliers0,
                    int16_t* coef1, const uint8_t* first1, int row_stride1, const JpegFdctMultipliers* multipliers1,
                    bool rounding);

enum class Simd { kScalar = 0, kSse2 = 1, kAvx2 = 2 };

// The best level this processor runs and the level in use (forced lower by
// benchmarks and tests; stage tables filled before keep their kernels).
jpeg_simd::LevelChoice<Simd>& simd_level();

}  // namespace jpeg_fdct
