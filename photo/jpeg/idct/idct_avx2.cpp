// The 8 x 8 full transform with AVX2: eight 32-bit lanes hold one row of
// eight columns, so the column pass runs on all columns at once; a transpose
// turns the work area so that the row pass runs on all rows at once, and a
// second transpose brings the samples back into rows. Built with -mavx2 and
// called only on processors that have it.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "photo/jpeg/idct/idct_arith.h"
#include "photo/jpeg/idct/idct_kernels.h"

namespace jpeg_idct {
namespace {

struct Avx2Ops {
    using V = __m256i;
    static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    template <int C>
    static V mulc(V x) {
        return _mm256_srai_epi32(_mm256_mullo_epi32(x, _mm256_set1_epi32(C)), 8);
    }
};

// 8 x 8 transpose of 32-bit lanes.
[[gnu::always_inline]] inline void transpose(__m256i m[8]) {
    const __m256i t0 = _mm256_unpacklo_epi32(m[0], m[1]), t1 = _mm256_unpackhi_epi32(m[0], m[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(m[2], m[3]), t3 = _mm256_unpackhi_epi32(m[2], m[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(m[4], m[5]), t5 = _mm256_unpackhi_epi32(m[4], m[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(m[6], m[7]), t7 = _mm256_unpackhi_epi32(m[6], m[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    // Low halves of u0..u3 with low halves of u4..u7, then the high halves
    // (insert and extract rather than a cross-lane permute, which some
    // processors split into many steps).
    m[0] = _mm256_inserti128_si256(u0, _mm256_castsi256_si128(u4), 1);
    m[1] = _mm256_inserti128_si256(u1, _mm256_castsi256_si128(u5), 1);
    m[2] = _mm256_inserti128_si256(u2, _mm256_castsi256_si128(u6), 1);
    m[3] = _mm256_inserti128_si256(u3, _mm256_castsi256_si128(u7), 1);
    m[4] = _mm256_inserti128_si256(u4, _mm256_extracti128_si256(u0, 1), 0);
    m[5] = _mm256_inserti128_si256(u5, _mm256_extracti128_si256(u1, 1), 0);
    m[6] = _mm256_inserti128_si256(u6, _mm256_extracti128_si256(u2, 1), 0);
    m[7] = _mm256_inserti128_si256(u7, _mm256_extracti128_si256(u3, 1), 0);
}

[[gnu::always_inline]] inline void store_row(uint8_t* p, int64_t bytes, int half, bool duplicate) {
    std::memcpy(p, &bytes, 8);
    if (duplicate) std::memcpy(p + half, &bytes, 8);
}

}  // namespace

void idct_8x8_full_avx2(uint8_t* dst, int16_t* coef, int row_stride, const int32_t* dequant, int duplicate,
                        int32_t* work) {
    // Dequantise. Per column, the largest coefficient magnitude times the
    // largest entry bounds every product; where that might not fit 32 bits
    // (only corrupt data comes near it), the block goes to the scalar code,
    // which saturates.
    __m128i max_c = _mm_setzero_si128();
    __m256i max_e = _mm256_setzero_si256();
    __m256i m[8];
    for (int r = 0; r < 8; ++r) {
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * r));
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dequant + 8 * r));
        max_c = _mm_max_epu16(max_c, _mm_abs_epi16(packed));
        max_e = _mm256_max_epu32(max_e, _mm256_abs_epi32(e));
        m[r] = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_cvtepi16_epi32(packed), e), 6);
    }
    const __m256 bound = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(max_c)),
                                       _mm256_cvtepi32_ps(_mm256_srli_epi32(max_e, 1)));
    if (_mm256_movemask_ps(_mm256_cmp_ps(bound, _mm256_set1_ps(1073741824.0f * 0.999f), _CMP_GE_OQ))) {
        idct_8x8_full_scalar(dst, coef, 1, row_stride, dequant, duplicate, work);
        return;
    }
    idct_1d<Avx2Ops>(m);  // columns: lane = column
    transpose(m);
    idct_1d<Avx2Ops>(m);  // rows: lane = row, m[c] = column c of the samples
    const __m256i bias = _mm256_set1_epi32(0x40000);
    for (__m256i& v : m) v = _mm256_srai_epi32(_mm256_add_epi32(v, bias), 11);
    transpose(m);
    // Pack four rows at a time to bytes (saturating to 0..255 on the way),
    // then bring each row's two halves together.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const int half = row_stride / 2;
    for (int g = 0; g < 2; ++g) {
        const __m256i a = _mm256_packs_epi32(m[4 * g], m[4 * g + 1]);
        const __m256i b = _mm256_packs_epi32(m[4 * g + 2], m[4 * g + 3]);
        const __m256i rows = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
        uint8_t* p = dst + static_cast<ptrdiff_t>(4 * g) * row_stride;
        store_row(p, _mm256_extract_epi64(rows, 0), half, duplicate);
        store_row(p + row_stride, _mm256_extract_epi64(rows, 1), half, duplicate);
        store_row(p + 2 * static_cast<ptrdiff_t>(row_stride), _mm256_extract_epi64(rows, 2), half, duplicate);
        store_row(p + 3 * static_cast<ptrdiff_t>(row_stride), _mm256_extract_epi64(rows, 3), half, duplicate);
    }
    const __m256i zero = _mm256_setzero_si256();
    for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + 16 * i), zero);
}

}  // namespace jpeg_idct
