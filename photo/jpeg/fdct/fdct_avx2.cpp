// The AVX2 forward transform: eight 32-bit lanes per vector, so that every
// product and shift is the scalar kernel's. The column pass works on the
// rows as vectors (lane = column); a transpose turns the columns into vectors
// for the row pass; a second transpose brings the results back to natural
// order for quantisation.
#include <immintrin.h>

#include "photo/jpeg/fdct/fdct_kernels.h"

namespace jpeg_fdct {
namespace {

inline __m256i mul_shift(__m256i x, int c, int shift) {
    return _mm256_srai_epi32(_mm256_mullo_epi32(x, _mm256_set1_epi32(c)), shift);
}

// One pass over eight vectors, in place; `bias` as in the scalar kernel.
inline void butterflies(__m256i v[8], __m256i bias) {
    const __m256i t0 = _mm256_sub_epi32(_mm256_add_epi32(v[0], v[7]), bias);
    const __m256i t1 = _mm256_sub_epi32(_mm256_add_epi32(v[1], v[6]), bias);
    const __m256i t2 = _mm256_sub_epi32(_mm256_add_epi32(v[2], v[5]), bias);
    const __m256i t3 = _mm256_sub_epi32(_mm256_add_epi32(v[3], v[4]), bias);
    const __m256i d7 = _mm256_sub_epi32(v[0], v[7]);
    const __m256i d6 = _mm256_sub_epi32(v[1], v[6]);
    const __m256i d5 = _mm256_sub_epi32(v[2], v[5]);
    const __m256i d4 = _mm256_sub_epi32(v[3], v[4]);

    const __m256i e10 = _mm256_add_epi32(t0, t3), e13 = _mm256_sub_epi32(t0, t3);
    const __m256i e11 = _mm256_add_epi32(t1, t2), e12 = _mm256_sub_epi32(t1, t2);
    v[0] = _mm256_add_epi32(e10, e11);
    v[4] = _mm256_sub_epi32(e10, e11);
    const __m256i z1 = mul_shift(_mm256_add_epi32(e12, e13), 45, 6);
    v[2] = _mm256_add_epi32(e13, z1);
    v[6] = _mm256_sub_epi32(e13, z1);

    const __m256i o10 = _mm256_add_epi32(d4, d5);
    const __m256i o11 = _mm256_add_epi32(d5, d6);
    const __m256i o12 = _mm256_add_epi32(d6, d7);
    const __m256i z5 = mul_shift(_mm256_sub_epi32(o10, o12), 3, 3);
    const __m256i z2 = _mm256_add_epi32(z5, mul_shift(o10, 17, 5));
    const __m256i z4 = _mm256_add_epi32(_mm256_add_epi32(o12, mul_shift(o12, 19, 6)), z5);
    const __m256i z3 = mul_shift(o11, 45, 6);
    const __m256i z11 = _mm256_add_epi32(d7, z3), z13 = _mm256_sub_epi32(d7, z3);
    v[5] = _mm256_add_epi32(z13, z2);
    v[3] = _mm256_sub_epi32(z13, z2);
    v[1] = _mm256_add_epi32(z11, z4);
    v[7] = _mm256_sub_epi32(z11, z4);
}

inline void transpose(__m256i v[8]) {
    const __m256i a0 = _mm256_unpacklo_epi32(v[0], v[1]), a1 = _mm256_unpackhi_epi32(v[0], v[1]);
    const __m256i a2 = _mm256_unpacklo_epi32(v[2], v[3]), a3 = _mm256_unpackhi_epi32(v[2], v[3]);
    const __m256i a4 = _mm256_unpacklo_epi32(v[4], v[5]), a5 = _mm256_unpackhi_epi32(v[4], v[5]);
    const __m256i a6 = _mm256_unpacklo_epi32(v[6], v[7]), a7 = _mm256_unpackhi_epi32(v[6], v[7]);
    const __m256i b0 = _mm256_unpacklo_epi64(a0, a2), b1 = _mm256_unpackhi_epi64(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi64(a1, a3), b3 = _mm256_unpackhi_epi64(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi64(a4, a6), b5 = _mm256_unpackhi_epi64(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi64(a5, a7), b7 = _mm256_unpackhi_epi64(a5, a7);
    v[0] = _mm256_permute2x128_si256(b0, b4, 0x20);
    v[1] = _mm256_permute2x128_si256(b1, b5, 0x20);
    v[2] = _mm256_permute2x128_si256(b2, b6, 0x20);
    v[3] = _mm256_permute2x128_si256(b3, b7, 0x20);
    v[4] = _mm256_permute2x128_si256(b0, b4, 0x31);
    v[5] = _mm256_permute2x128_si256(b1, b5, 0x31);
    v[6] = _mm256_permute2x128_si256(b2, b6, 0x31);
    v[7] = _mm256_permute2x128_si256(b3, b7, 0x31);
}

inline __m256i quantise(__m256i value, const uint16_t* multiplier, const uint16_t* rounding, bool round) {
    const __m256i m = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(multiplier)));
    const __m256i p = _mm256_mullo_epi32(value, m);
    __m256i magnitude = _mm256_abs_epi32(p);
    if (round) {
        const __m256i r = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rounding)));
        magnitude = _mm256_add_epi32(magnitude, r);
    }
    return _mm256_sign_epi32(_mm256_srli_epi32(magnitude, 15), p);
}

}  // namespace

void fdct_avx2(int16_t* coef, const uint8_t* first, int row_stride, const JpegFdctMultipliers* multipliers,
               bool rounding) {
    __m256i v[8];
    for (int r = 0; r < 8; ++r) {
        v[r] = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + static_cast<intptr_t>(r) * row_stride)));
    }
    butterflies(v, _mm256_set1_epi32(256));
    transpose(v);
    butterflies(v, _mm256_setzero_si256());
    transpose(v);
    for (int k = 0; k < 8; k += 2) {
        const __m256i q0 = quantise(v[k], multipliers->multiplier + 8 * k, multipliers->rounding + 8 * k, rounding);
        const __m256i q1 =
            quantise(v[k + 1], multipliers->multiplier + 8 * k + 8, multipliers->rounding + 8 * k + 8, rounding);
        // packs works per 128-bit half: (q0 lo, q1 lo, q0 hi, q1 hi) -> reorder.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(q0, q1), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + 8 * k), packed);
    }
}

}  // namespace jpeg_fdct
