// The forward transform of two blocks at once: each 256-bit vector holds a
// row of the first block in its low half and the same row of the second in
// its high half, and every step (passes, transposes, quantisation) works on
// the halves independently. The two blocks may come from different planes
// and use different multiplier tables.
#include <immintrin.h>

#include "photo/jpeg/fdct/fdct_kernels.h"
#include "photo/jpeg/fdct/fdct_vector_arith.h"

namespace jpeg_fdct {
namespace {

struct Avx2Ops {
    using V = __m256i;
    static V add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V band(V a, V b) { return _mm256_and_si256(a, b); }
    static V bor(V a, V b) { return _mm256_or_si256(a, b); }
    static V bxor(V a, V b) { return _mm256_xor_si256(a, b); }
    static V andnot(V a, V b) { return _mm256_andnot_si256(a, b); }
    static V mulhi(V a, V b) { return _mm256_mulhi_epi16(a, b); }
    static V mulhi_unsigned(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V mullo(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V srai(V a, int n) { return _mm256_srai_epi16(a, n); }
    static V srli(V a, int n) { return _mm256_srli_epi16(a, n); }
    static V slli(V a, int n) { return _mm256_slli_epi16(a, n); }
    static V set1(int16_t c) { return _mm256_set1_epi16(c); }
    static V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static V unpacklo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
    static V unpackhi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
    static V unpacklo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    static V unpackhi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
};

// Eight table entries for each half; one load when both blocks share a table.
template <bool kSameTable>
inline __m256i halves(const uint16_t* low, const uint16_t* high) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
    if (kSameTable) return _mm256_broadcastsi128_si256(a);
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// sign(v) x ((|v| x multiplier + rounding) >> 15) with the terms the
// multiplier tables hold: truncating, the high half of 2|v| x m; rounding
// with q >= 2 (term 16384, m below 32768), the rounded high product of |v|
// and m; rounding with q = 1 (term m / 2 rounded down, m the forward scale),
// the high half of (2|v| + 1) x m, which is the same value because an odd m
// makes the product odd. No forward scale is 32768 or 32769, so a term of
// 16384 marks q >= 2. Every quotient stays below 2^15.
template <bool kRounding>
inline __m256i quantise(__m256i value, __m256i multiplier, __m256i rounding) {
    const __m256i x = _mm256_abs_epi16(value);
    const __m256i twice = _mm256_add_epi16(x, x);
    __m256i q;
    if (kRounding) {
        const __m256i fine = _mm256_mulhrs_epi16(x, multiplier);
        const __m256i one = _mm256_mulhi_epu16(_mm256_add_epi16(twice, _mm256_set1_epi16(1)), multiplier);
        const __m256i coarse = _mm256_cmpeq_epi16(rounding, _mm256_set1_epi16(16384));
        q = _mm256_blendv_epi8(one, fine, coarse);
    } else {
        q = _mm256_mulhi_epu16(twice, multiplier);
    }
    return _mm256_sign_epi16(q, value);
}

template <bool kRounding, bool kSameTable>
void run(int16_t* coef0, const uint8_t* first0, int stride0, const JpegFdctMultipliers* m0, int16_t* coef1,
         const uint8_t* first1, int stride1, const JpegFdctMultipliers* m1) {
    __m256i v[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const __m128i a =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first0 + static_cast<intptr_t>(r) * stride0));
        const __m128i b =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first1 + static_cast<intptr_t>(r) * stride1));
        v[r] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(a, b));
    }
    butterflies<Avx2Ops>(v, _mm256_set1_epi16(256));
    transpose<Avx2Ops>(v);
    butterflies<Avx2Ops>(v, _mm256_setzero_si256());
    transpose<Avx2Ops>(v);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const __m256i mult = halves<kSameTable>(m0->multiplier + 8 * k, m1->multiplier + 8 * k);
        const __m256i round =
            kRounding ? halves<kSameTable>(m0->rounding + 8 * k, m1->rounding + 8 * k) : _mm256_setzero_si256();
        const __m256i q = quantise<kRounding>(v[k], mult, round);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coef0 + 8 * k), _mm256_castsi256_si128(q));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coef1 + 8 * k), _mm256_extracti128_si256(q, 1));
    }
}

}  // namespace

void fdct_avx2_pair(int16_t* coef0, const uint8_t* first0, int row_stride0, const JpegFdctMultipliers* multipliers0,
                    int16_t* coef1, const uint8_t* first1, int row_stride1, const JpegFdctMultipliers* multipliers1,
                    bool rounding) {
    const bool same = multipliers0 == multipliers1;
    if (rounding && same)
        run<true, true>(coef0, first0, row_stride0, multipliers0, coef1, first1, row_stride1, multipliers1);
    else if (rounding)
        run<true, false>(coef0, first0, row_stride0, multipliers0, coef1, first1, row_stride1, multipliers1);
    else if (same) run<false, true>(coef0, first0, row_stride0, multipliers0, coef1, first1, row_stride1, multipliers1);
    else run<false, false>(coef0, first0, row_stride0, multipliers0, coef1, first1, row_stride1, multipliers1);
}

}  // namespace jpeg_fdct
