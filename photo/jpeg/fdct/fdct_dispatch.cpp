// The choice of forward-transform kernel and the two mode entry points.
#include <atomic>

#include "photo/jpeg/fdct/fdct_kernels.h"

namespace jpeg_fdct {
namespace {

Simd detect() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Simd::kAvx2;
#endif
    return Simd::kScalar;
}

std::atomic<int>& chosen() {
    static std::atomic<int> level{static_cast<int>(detect())};
    return level;
}

// The vector kernel reads contiguous samples; other pixel steps are gathered
// into an 8 x 8 block first.
template <bool kRounding>
void fdct_vector(int16_t* coef, const uint8_t* first, int pixel_step, int row_stride,
                 const JpegFdctMultipliers* multipliers) {
    if (pixel_step == 1) {
        fdct_avx2(coef, first, row_stride, multipliers, kRounding);
        return;
    }
    alignas(16) uint8_t block[64];
    for (int r = 0; r < 8; ++r) {
        const uint8_t* row = first + static_cast<intptr_t>(r) * row_stride;
        for (int c = 0; c < 8; ++c) block[8 * r + c] = row[c * pixel_step];
    }
    fdct_avx2(coef, block, 8, multipliers, kRounding);
}

template <bool kRounding>
void fdct_plain(int16_t* coef, const uint8_t* first, int pixel_step, int row_stride,
                const JpegFdctMultipliers* multipliers) {
    fdct_scalar(coef, first, pixel_step, row_stride, multipliers, kRounding);
}

}  // namespace

Simd simd_available() {
    static const Simd best = detect();
    return best;
}

Simd simd_in_use() {
    return static_cast<Simd>(chosen().load(std::memory_order_relaxed));
}

void force_simd(Simd level) {
    if (static_cast<int>(level) > static_cast<int>(simd_available())) level = simd_available();
    chosen().store(static_cast<int>(level), std::memory_order_relaxed);
}

}  // namespace jpeg_fdct

JpegFdctStage jpeg_fdct_stage(int mode) {
    using namespace jpeg_fdct;
    const bool vector = simd_in_use() == Simd::kAvx2;
    if (mode == 1) return vector ? fdct_vector<true> : fdct_plain<true>;
    return vector ? fdct_vector<false> : fdct_plain<false>;
}

void jpeg_fdct_quant_trunc(int16_t* coef, const uint8_t* first, int pixel_step, int row_stride,
                           const JpegFdctMultipliers* multipliers) {
    jpeg_fdct_stage(0)(coef, first, pixel_step, row_stride, multipliers);
}

void jpeg_fdct_quant_round(int16_t* coef, const uint8_t* first, int pixel_step, int row_stride,
                           const JpegFdctMultipliers* multipliers) {
    jpeg_fdct_stage(1)(coef, first, pixel_step, row_stride, multipliers);
}
