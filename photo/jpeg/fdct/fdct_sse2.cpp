// The forward transform of one block in 16-bit lanes of 128-bit vectors: the
// column pass works on the rows as vectors (lane = column), a transpose turns
// the columns into vectors for the row pass, a second transpose brings the
// results back to natural order for quantisation.
#include <emmintrin.h>

#include "photo/jpeg/fdct/fdct_kernels.h"
#include "photo/jpeg/fdct/fdct_vector_arith.h"

namespace jpeg_fdct {
namespace {

struct Sse2Ops {
    using V = __m128i;
    static V add(V a, V b) { return _mm_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V band(V a, V b) { return _mm_and_si128(a, b); }
    static V bor(V a, V b) { return _mm_or_si128(a, b); }
    static V bxor(V a, V b) { return _mm_xor_si128(a, b); }
    static V andnot(V a, V b) { return _mm_andnot_si128(a, b); }
    static V mulhi(V a, V b) { return _mm_mulhi_epi16(a, b); }
    static V mulhi_unsigned(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V mullo(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V srai(V a, int n) { return _mm_srai_epi16(a, n); }
    static V srli(V a, int n) { return _mm_srli_epi16(a, n); }
    static V slli(V a, int n) { return _mm_slli_epi16(a, n); }
    static V set1(int16_t c) { return _mm_set1_epi16(c); }
    static V unpacklo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V unpackhi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V unpacklo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
    static V unpackhi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
    static V unpacklo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
    static V unpackhi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
};

// sign(v) x ((|v| x multiplier + rounding) >> 15) in 16-bit lanes: the 32-bit
// product is hi:lo, the rounding term is added to lo with its carry into hi,
// and bits 15 to 30 of the sum are the quotient. The scalar kernel keeps the
// low 16 bits of the same value.
template <bool kRounding>
inline __m128i quantise(__m128i value, __m128i multiplier, __m128i rounding) {
    using Ops = Sse2Ops;
    using V = __m128i;
    const V sign = Ops::srai(value, 15);
    const V magnitude = Ops::sub(Ops::bxor(value, sign), sign);
    V lo = Ops::mullo(magnitude, multiplier);
    V hi = Ops::mulhi_unsigned(magnitude, multiplier);
    if (kRounding) {
        const V sum = Ops::add(lo, rounding);
        // Carry out of bit 15: both top bits set, or one set and the sum's clear.
        const V carry = Ops::srli(Ops::bor(Ops::band(lo, rounding), Ops::andnot(sum, Ops::bor(lo, rounding))), 15);
        hi = Ops::add(hi, carry);
        lo = sum;
    }
    const V q = Ops::bor(Ops::slli(hi, 1), Ops::srli(lo, 15));
    return Ops::sub(Ops::bxor(q, sign), sign);
}

template <bool kRounding>
void run(int16_t* coef, const uint8_t* first, int row_stride, const JpegFdctMultipliers* m) {
    const __m128i zero = _mm_setzero_si128();
    __m128i v[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const __m128i row =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + static_cast<intptr_t>(r) * row_stride));
        v[r] = _mm_unpacklo_epi8(row, zero);
    }
    butterflies<Sse2Ops>(v, _mm_set1_epi16(256));
    transpose<Sse2Ops>(v);
    butterflies<Sse2Ops>(v, zero);
    transpose<Sse2Ops>(v);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const __m128i mult = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m->multiplier + 8 * k));
        const __m128i round = kRounding ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(m->rounding + 8 * k)) : zero;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coef + 8 * k), quantise<kRounding>(v[k], mult, round));
    }
}

}  // namespace

void fdct_sse2(int16_t* coef, const uint8_t* first, int row_stride, const JpegFdctMultipliers* multipliers,
               bool rounding) {
    if (rounding) run<true>(coef, first, row_stride, multipliers);
    else run<false>(coef, first, row_stride, multipliers);
}

}  // namespace jpeg_fdct
