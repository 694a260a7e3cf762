// The 8 x 8 full transform with SSE2 (every x86-64 processor has it): four
// 32-bit lanes hold half a row, so each pass runs twice, and 4 x 4
// transposes move between rows and columns. SSE2 has no 32-bit lane
// multiply; it is built from the two 32 x 32 -> 64 multiplies.
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "photo/jpeg/idct/idct_arith.h"
#include "photo/jpeg/idct/idct_kernels.h"

namespace jpeg_idct {
namespace {

// Low 32 bits of the lane products (what a 32-bit multiply keeps).
__m128i mullo(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

struct Sse2Ops {
    using V = __m128i;
    static V add(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
    template <int C>
    static V mulc(V x) {
        return _mm_srai_epi32(mullo(x, _mm_set1_epi32(C)), 8);
    }
};

void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
    const __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t2);
    b = _mm_unpackhi_epi64(t0, t2);
    c = _mm_unpacklo_epi64(t1, t3);
    d = _mm_unpackhi_epi64(t1, t3);
}

// Transposes the 8 x 8 matrix held as half-rows: in[h][r] holds row r,
// columns 4h..4h+3; out[g][c] holds column c, rows 4g..4g+3.
void transpose8(__m128i in[2][8], __m128i out[2][8]) {
    for (int g = 0; g < 2; ++g) {
        for (int h = 0; h < 2; ++h) {
            __m128i a = in[h][4 * g], b = in[h][4 * g + 1], c = in[h][4 * g + 2], d = in[h][4 * g + 3];
            transpose4(a, b, c, d);
            out[g][4 * h] = a;
            out[g][4 * h + 1] = b;
            out[g][4 * h + 2] = c;
            out[g][4 * h + 3] = d;
        }
    }
}

}  // namespace

void idct_8x8_full_sse2(uint8_t* dst, int16_t* coef, int row_stride, const int32_t* dequant, int duplicate,
                        int32_t* work) {
    // Dequantise, with the bound of idct_avx2.cpp: largest magnitude times
    // largest entry per column (magnitudes saturate at 32767, entries are
    // compared as floats).
    const __m128i zero = _mm_setzero_si128();
    __m128i max_c = zero;
    __m128 max_e[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
    __m128i half_rows[2][8];
    for (int r = 0; r < 8; ++r) {
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * r));
        max_c = _mm_max_epi16(max_c, _mm_max_epi16(packed, _mm_subs_epi16(zero, packed)));
        const __m128i wide[2] = {_mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16),
                                 _mm_srai_epi32(_mm_unpackhi_epi16(packed, packed), 16)};
        for (int h = 0; h < 2; ++h) {
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dequant + 8 * r + 4 * h));
            max_e[h] = _mm_max_ps(max_e[h], _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_cvtepi32_ps(e)));
            half_rows[h][r] = _mm_srai_epi32(mullo(wide[h], e), 6);
        }
    }
    const __m128 limit = _mm_set1_ps(2147483648.0f * 0.999f);
    const __m128 c_low = _mm_cvtepi32_ps(_mm_unpacklo_epi16(max_c, zero));
    const __m128 c_high = _mm_cvtepi32_ps(_mm_unpackhi_epi16(max_c, zero));
    if (_mm_movemask_ps(_mm_or_ps(_mm_cmpge_ps(_mm_mul_ps(c_low, max_e[0]), limit),
                                  _mm_cmpge_ps(_mm_mul_ps(c_high, max_e[1]), limit)))) {
        idct_8x8_full_scalar(dst, coef, 1, row_stride, dequant, duplicate, work);
        return;
    }
    idct_1d<Sse2Ops>(half_rows[0]);
    idct_1d<Sse2Ops>(half_rows[1]);
    __m128i columns[2][8];
    transpose8(half_rows, columns);
    idct_1d<Sse2Ops>(columns[0]);
    idct_1d<Sse2Ops>(columns[1]);
    const __m128i bias = _mm_set1_epi32(0x40000);
    for (auto& group : columns)
        for (__m128i& v : group) v = _mm_srai_epi32(_mm_add_epi32(v, bias), 11);
    transpose8(columns, half_rows);
    const int half = row_stride / 2;
    for (int r = 0; r < 8; r += 2) {
        const __m128i words0 = _mm_packs_epi32(half_rows[0][r], half_rows[1][r]);
        const __m128i words1 = _mm_packs_epi32(half_rows[0][r + 1], half_rows[1][r + 1]);
        const __m128i bytes = _mm_packus_epi16(words0, words1);
        uint8_t* p = dst + static_cast<ptrdiff_t>(r) * row_stride;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + row_stride), _mm_srli_si128(bytes, 8));
        if (duplicate) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p + half), bytes);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p + row_stride + half), _mm_srli_si128(bytes, 8));
        }
    }
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(coef + 8 * i), zero);
}

}  // namespace jpeg_idct
