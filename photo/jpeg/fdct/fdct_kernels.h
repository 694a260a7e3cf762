// The forward transform's kernels and the choice among them. The AVX2 kernel
// gives the scalar kernel's result bit for bit; it reads samples with a pixel
// step of 1 (other steps are gathered into a contiguous block first).
#pragma once

#include <cstdint>

#include "photo/jpeg/fdct/fdct.h"

namespace jpeg_fdct {

void fdct_scalar(int16_t* coef, const uint8_t* first, int pixel_step, int row_stride,
                 const JpegFdctMultipliers* multipliers, bool rounding);
void fdct_avx2(int16_t* coef, const uint8_t* first, int row_stride, const JpegFdctMultipliers* multipliers,
               bool rounding);

enum class Simd { kScalar = 0, kAvx2 = 1 };

// The best level this processor runs, and the level in use.
Simd simd_available();
Simd simd_in_use();
// Forces a level for benchmarks and tests (clamped to what is available);
// stage tables filled before keep their kernels.
void force_simd(Simd level);

}  // namespace jpeg_fdct
