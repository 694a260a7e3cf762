// The choice of forward-transform kernel and the two mode entry points.
#include "photo/jpeg/common/simd_level.h"
#include "photo/jpeg/fdct/fdct_kernels.h"

namespace jpeg_fdct {
namespace {

// The vector kernels read contiguous samples; other pixel steps are gathered
// into an 8 x 8 block first.
const uint8_t* contiguous(const uint8_t* first, int pixel_step, int& row_stride, uint8_t (&block)[64]) {
    // A pixel step of 1 is passed through untouched, with the caller's row stride.
    if (pixel_step == 1) return first;
    for (int r = 0; r < 8; ++r) {
        const uint8_t* row = first + static_cast<intptr_t>(r) * row_stride;
        for (int c = 0; c < 8; ++c) block[8 * r + c] = row[c * pixel_step];
    }
    // The gathered rows lie 8 bytes apart, so the stride is rewritten through the reference for
    // the kernel that reads the block.
    row_stride = 8;
    return block;
}

// Used for both the SSE2 and the AVX2 level, since jpeg_fdct_stage picks it for any non-scalar
// level. The gathered block lives on this frame and is used only within this call.
template <bool kRounding>
void single_vector(int16_t* coef, const uint8_t* first, int pixel_step, int row_stride,
                   const JpegFdctMultipliers* multipliers) {
    alignas(16) uint8_t block[64];
    const uint8_t* samples = contiguous(first, pixel_step, row_stride, block);
    fdct_sse2(coef, samples, row_stride, multipliers, kRounding);
}

// The scalar kernel reads any pixel step itself, so nothing is gathered.
template <bool kRounding>
void single_scalar(int16_t* coef, const uint8_t* first, int pixel_step, int row_stride,
                   const JpegFdctMultipliers* multipliers) {
    fdct_scalar(coef, first, pixel_step, row_stride, multipliers, kRounding);
}

// Each block is gathered on its own because the two may have different steps and strides.
// fdct_avx2_pair takes its shared-table path when m0 and m1 are the same pointer.
template <bool kRounding>
void pair_avx2(int16_t* coef0, const uint8_t* first0, int step0, int stride0, const JpegFdctMultipliers* m0,
               int16_t* coef1, const uint8_t* first1, int step1, int stride1, const JpegFdctMultipliers* m1) {
    alignas(16) uint8_t block0[64], block1[64];
    const uint8_t* samples0 = contiguous(first0, step0, stride0, block0);
    const uint8_t* samples1 = contiguous(first1, step1, stride1, block1);
    fdct_avx2_pair(coef0, samples0, stride0, m0, coef1, samples1, stride1, m1, kRounding);
}

// Below AVX2 a pair is two single-block calls, which gives the results the pair stage promises.
template <JpegFdctStage kSingle>
void pair_of_singles(int16_t* coef0, const uint8_t* first0, int step0, int stride0, const JpegFdctMultipliers* m0,
                     int16_t* coef1, const uint8_t* first1, int step1, int stride1, const JpegFdctMultipliers* m1) {
    kSingle(coef0, first0, step0, stride0, m0);
    kSingle(coef1, first1, step1, stride1, m1);
}

}  // namespace

// The function-local static picks the best level once, on the first call: AVX2 before SSE2 before
// scalar.
jpeg_simd::LevelChoice<Simd>& simd_level() {
    static jpeg_simd::LevelChoice<Simd> level(jpeg_simd::cpu().avx2   ? Simd::kAvx2
                                              : jpeg_simd::cpu().sse2 ? Simd::kSse2
                                                                      : Simd::kScalar);
    return level;
}

}  // namespace jpeg_fdct

JpegFdctStage jpeg_fdct_stage(int mode) {
    using namespace jpeg_fdct;
    // The level in use is read on each call, so a level forced lower changes what later calls
    // return.
    const bool vector = simd_level().in_use() != Simd::kScalar;
    // Mode 1 rounds. Any other mode value gets the truncating kernels.
    if (mode == 1) return vector ? single_vector<true> : single_scalar<true>;
    return vector ? single_vector<false> : single_scalar<false>;
}

JpegFdctPairStage jpeg_fdct_pair_stage(int mode) {
    using namespace jpeg_fdct;
    // The default case covers Simd::kScalar.
    switch (simd_level().in_use()) {
    case Simd::kAvx2:
        return mode == 1 ? pair_avx2<true> : pair_avx2<false>;
    case Simd::kSse2:
        return mode == 1 ? pair_of_singles<single_vector<true>> : pair_of_singles<single_vector<false>>;
    default:
        return mode == 1 ? pair_of_singles<single_scalar<true>> : pair_of_singles<single_scalar<false>>;
    }
}

void jpeg_fdct_quant_trunc(int16_t* coef, const uint8_t* first, int pixel_step, int row_stride,
                           const JpegFdctMultipliers* multipliers) {
    // The stage is looked up on every call, so these entry points follow the level in use at that
    // moment.
    jpeg_fdct_stage(0)(coef, first, pixel_step, row_stride, multipliers);
}

void jpeg_fdct_quant_round(int16_t* coef, const uint8_t* first, int pixel_step, int row_stride,
                           const JpegFdctMultipliers* multipliers) {
    jpeg_fdct_stage(1)(coef, first, pixel_step, row_stride, multipliers);
}
