// The 8 x 8 stage's choice of kernel, the stage table and the dequantisation
// tables.
#include <atomic>

#include "photo/jpeg/idct/idct.h"
#include "photo/jpeg/idct/idct_kernels.h"

namespace jpeg_idct {
namespace {

// Checks AVX2 before SSE2 so the widest level wins; any non-x86 build reports scalar.
Simd detect() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Simd::kAvx2;
    if (__builtin_cpu_supports("sse2")) return Simd::kSse2;
#endif
    return Simd::kScalar;
}

// Initialised once, on first call, from detect(); relaxed ordering is enough because only this one
// value is shared.
std::atomic<int>& chosen() {
    static std::atomic<int> level{static_cast<int>(detect())};
    return level;
}

}  // namespace

Simd simd_available() {
    static const Simd best = detect();
    return best;
}

Simd simd_in_use() {
    return static_cast<Simd>(chosen().load(std::memory_order_relaxed));
}

// Clamps by enum order (scalar < SSE2 < AVX2); for example, forcing AVX2 on an SSE2-only processor
// stores SSE2.
void force_simd(Simd level) {
    if (static_cast<int>(level) > static_cast<int>(simd_available())) level = simd_available();
    chosen().store(static_cast<int>(level), std::memory_order_relaxed);
}

}  // namespace jpeg_idct

namespace jpeg_idct {
namespace {

// The 8 x 8 stage with the kernel of one level: the vector kernel for the
// full transform at a pixel step of 1, the scalar code for everything else.
template <Simd kLevel>
void idct_8x8_at(uint8_t* dst, int16_t* coef, int pixel_step, int row_stride, const int32_t* dequant,
                 int duplicate, int last, int32_t* work) {
    // Only blocks with last >= 3 and contiguous samples go to the vector kernels, which store each
    // row as eight adjacent bytes.
    if (kLevel != Simd::kScalar && last >= 3 && pixel_step == 1) {
        if (kLevel == Simd::kAvx2) idct_8x8_full_avx2(dst, coef, row_stride, dequant, duplicate, work);
        else idct_8x8_full_sse2(dst, coef, row_stride, dequant, duplicate, work);
        return;
    }
    idct_8x8_scalar(dst, coef, pixel_step, row_stride, dequant, duplicate, last, work);
}

JpegIdctStage stage_8x8(Simd level) {
    switch (level) {
    case Simd::kAvx2: return idct_8x8_at<Simd::kAvx2>;
    case Simd::kSse2: return idct_8x8_at<Simd::kSse2>;
    case Simd::kScalar: break;
    }
    return idct_8x8_at<Simd::kScalar>;
}

}  // namespace
}  // namespace jpeg_idct

// Reads the level on every call, so a force_simd takes effect from the next block.
void jpeg_idct_8x8(uint8_t* dst, int16_t* coef, int pixel_step, int row_stride, const int32_t* dequant,
                   int duplicate, int last, int32_t* work) {
    jpeg_idct::stage_8x8(jpeg_idct::simd_in_use())(dst, coef, pixel_step, row_stride, dequant, duplicate, last,
                                                  work);
}

// Resolves the kernel once; a later force_simd does not change a pointer already returned.
JpegIdctStage jpeg_idct_stage_for(int shift) {
    if ((shift & 3) == 0) return jpeg_idct::stage_8x8(jpeg_idct::simd_in_use());
    return jpeg_idct_stages[shift & 3];
}

const JpegIdctStage jpeg_idct_stages[4] = {jpeg_idct_8x8, jpeg_idct_4x4, jpeg_idct_2x2, jpeg_idct_1x1};

// For example, quant 16 at (0,0), where S_0 is 16384, gives 262144; a uint16 times an int16 always
// fits 32 bits.
void jpeg_idct_prepare_dequant(const uint16_t quant[64], int shift, int32_t dequant[64]) {
    const int16_t* scale = jpeg_idct_scale[shift & 3];
    for (int k = 0; k < 64; ++k) dequant[k] = static_cast<int32_t>(quant[k]) * scale[k];
}
