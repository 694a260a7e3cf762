/*
 * Scales the chroma of an enhanced YUV frame about 128 by a gain that reflects how much the luma
 * rose. For each chroma sample, the rounded means of its 2x2 luma block before and after
 * enhancement index a 256x256 gain table in the delight_context. The gain picks a row of a 768x256
 * chroma table that maps the unenhanced U value; V uses the gain minus 10. fill_gain_table and
 * fill_chroma_table must fill the context's tables before any apply call. for_each_chroma_row
 * walks 4:2:0 planes row by row for a scalar, AVX2 or AVX-512 kernel chosen at run time; the 4:4:4
 * form works per pixel.
 */
#include "enhance/lowlight/chroma_gain.h"

#include <algorithm>

#include "enhance/common/cpu_features.h"
#include "enhance/lowlight/delight_context.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace enhance {
namespace {

// Rounded 2x2 mean: 10, 11, 12 and 13 give (46 + 2) >> 2 = 12.
inline int block_mean(const uint8_t* r0, const uint8_t* r1, int x) {
    return (r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) >> 2;
}

// Luma is read from both frames; U and V are read from the unenhanced frame and written to the
// enhanced one.
struct ChromaRows {
    const uint8_t* old_luma[2];
    const uint8_t* new_luma[2];
    const uint8_t* old_u;
    const uint8_t* old_v;
    uint8_t* new_u;
    uint8_t* new_v;
};

// x runs from `from` to `count`, so count is an end index and the vector kernels pass the first
// sample they left. Gains of 265..765 keep g and g - 10 inside the 768 chroma rows.
void chroma_row_scalar(const delight_context& ctx, const ChromaRows& r, int from, int count) {
    for (int x = from; x < count; ++x) {
        const int g = ctx.gain[block_mean(r.new_luma[0], r.new_luma[1], x)]
                              [block_mean(r.old_luma[0], r.old_luma[1], x)];
        r.new_u[x] = ctx.chroma[g][r.old_u[x]];
        r.new_v[x] = ctx.chroma[g - 10][r.old_v[x]];
    }
}

#if defined(__x86_64__)
// The chroma table's entry computed in place: clamp((g (c - 128) + 32896) >> 8).
__attribute__((target("avx2"))) inline __m256i scale_about_128(__m256i g, __m256i c) {
    // g = 256 returns c unchanged: for c = 200, (256 * 72 + 32896) >> 8 = 200. g = 512 gives 272,
    // clamped to 255.
    const __m256i v = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(g, _mm256_sub_epi32(c, _mm256_set1_epi32(128))),
                         _mm256_set1_epi32(32896)),
        8);
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Sixteen bytes of each luma row are widened to 16 bits and the rows are added; madd with ones
// then sums adjacent pairs into eight 2x2 block sums, rounded as in block_mean.
__attribute__((target("avx2"))) inline __m256i means8(const uint8_t* r0, const uint8_t* r1) {
    const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0)));
    const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r1)));
    const __m256i sums = _mm256_madd_epi16(_mm256_add_epi16(a, b), _mm256_set1_epi16(1));
    return _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(2)), 2);
}

__attribute__((target("avx2"))) inline void store8(uint8_t* dst, __m256i v) {
    const __m256i words = _mm256_packus_epi32(v, v);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                         bytes, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0))));
}

__attribute__((target("avx2"))) void chroma_row_avx2(const delight_context& ctx,
                                                     const ChromaRows& r, int count) {
    // new mean * 256 + old mean addresses the flattened [256][256] table at gain[new][old].
    const int* gain = &ctx.gain[0][0];
    const __m256i ten = _mm256_set1_epi32(10);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256i m_new = means8(r.new_luma[0] + 2 * x, r.new_luma[1] + 2 * x);
        const __m256i m_old = means8(r.old_luma[0] + 2 * x, r.old_luma[1] + 2 * x);
        const __m256i g =
            _mm256_i32gather_epi32(gain, _mm256_add_epi32(_mm256_slli_epi32(m_new, 8), m_old), 4);
        const __m256i u = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.old_u + x)));
        const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.old_v + x)));
        store8(r.new_u + x, scale_about_128(g, u));
        store8(r.new_v + x, scale_about_128(_mm256_sub_epi32(g, ten), v));
    }
    chroma_row_scalar(ctx, r, x, count);
}

ENHANCE_AVX512_KERNELS_BEGIN

// Sixteen chroma samples at a time with the gain computed rather than looked
// up: for o >= 1, trunc(256 n / o) by single-precision division is exact
// (a non-integer quotient lies at least 1/255 from the next integer, far
// beyond the division's rounding), so no gather is needed.
__attribute__((target("avx512f,avx512bw"))) inline __m512i means16(const uint8_t* r0,
                                                                const uint8_t* r1) {
    const __m512i a = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0)));
    const __m512i b = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1)));
    const __m512i sums = _mm512_madd_epi16(_mm512_add_epi16(a, b), _mm512_set1_epi16(1));
    return _mm512_srai_epi32(_mm512_add_epi32(sums, _mm512_set1_epi32(2)), 2);
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i scale_about_128_16(__m512i g, __m512i c) {
    const __m512i v = _mm512_srai_epi32(
        _mm512_add_epi32(_mm512_mullo_epi32(g, _mm512_sub_epi32(c, _mm512_set1_epi32(128))),
                         _mm512_set1_epi32(32896)),
        8);
    return _mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), _mm512_set1_epi32(255));
}

// Lanes whose old mean is 0 divide by 1 instead, then take 256 n as gain[n][0] does. Other lanes
// add 10 to the quotient, and all lanes are clamped to 265..765 like the table.
__attribute__((target("avx512f,avx512bw"))) void chroma_row_avx512(const delight_context& ctx,
                                                                   const ChromaRows& r,
                                                                   int count) {
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m512i n = means16(r.new_luma[0] + 2 * x, r.new_luma[1] + 2 * x);
        const __m512i o = means16(r.old_luma[0] + 2 * x, r.old_luma[1] + 2 * x);
        const __m512i scaled = _mm512_slli_epi32(n, 8);
        const __mmask16 zero = _mm512_cmpeq_epi32_mask(o, _mm512_setzero_si512());
        const __m512 divisor = _mm512_cvtepi32_ps(_mm512_mask_mov_epi32(o, zero, _mm512_set1_epi32(1)));
        const __m512i quotient =
            _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(scaled), divisor));
        const __m512i raw = _mm512_mask_mov_epi32(_mm512_add_epi32(quotient, _mm512_set1_epi32(10)),
                                                  zero, scaled);
        const __m512i g = _mm512_min_epi32(_mm512_max_epi32(raw, _mm512_set1_epi32(265)),
                                           _mm512_set1_epi32(765));
        const __m512i u = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r.old_u + x)));
        const __m512i v = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r.old_v + x)));
        // Every value is already within 0..255, so the truncating narrow to bytes loses nothing.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.new_u + x), _mm512_cvtepi32_epi8(scale_about_128_16(g, u)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.new_v + x),
                         _mm512_cvtepi32_epi8(scale_about_128_16(_mm512_sub_epi32(g, _mm512_set1_epi32(10)), v)));
    }
    chroma_row_scalar(ctx, r, x, count);
}

ENHANCE_AVX512_KERNELS_END
#endif

template <typename RowKernel>
void for_each_chroma_row(const delight_context& ctx, const uint8_t* unenhanced,
                         uint8_t* enhanced, RowKernel kernel) {
    // The frame is a width x height luma plane followed by U and V planes of luma/4 bytes, each
    // row half the width. At 640x480, chroma rows hold 320 samples, U starts at 307200 and V at
    // 384000. Row count is (height - 1) / 2 + 1: 240 for height 480.
    const size_t w = static_cast<size_t>(ctx.width);
    const size_t luma = ctx.luma_size();
    const size_t cw = w / 2;
    const size_t quarter = luma / 4;
    const int rows = static_cast<int>((ctx.height - 1) / 2) + 1;
    for (int y = 0; y < rows; ++y) {
        const size_t l0 = 2 * static_cast<size_t>(y) * w;
        const size_t c = luma + static_cast<size_t>(y) * cw;
        ChromaRows r{{unenhanced + l0, unenhanced + l0 + w},
                     {enhanced + l0, enhanced + l0 + w},
                     unenhanced + c,
                     unenhanced + c + quarter,
                     enhanced + c,
                     enhanced + c + quarter};
        kernel(r, static_cast<int>(cw));
    }
}

}  // namespace

// gain[n][o] is 256 n / o + 10 truncated, then clamped to 265..765: n = 100, o = 50 gives 522, and
// n = o gives 266. A zero old mean takes 256 n, so n = 0 or 1 gives 265 and n of 3 or more gives
// 765.
void fill_gain_table(int32_t (&gain)[256][256]) {
    for (int n = 0; n < 256; ++n) {
        gain[n][0] = std::clamp(256 * n, 265, 765);
        for (int o = 1; o < 256; ++o) gain[n][o] = std::clamp(256 * n / o + 10, 265, 765);
    }
}

// Row g scales the offset of c from 128 by g / 256 with rounding and clamps it to a byte. The 768
// rows cover every gain the lookups form.
void fill_chroma_table(uint8_t (&chroma)[768][256]) {
    for (int g = 0; g < 768; ++g) {
        for (int c = 0; c < 256; ++c) {
            chroma[g][c] = static_cast<uint8_t>(std::clamp((g * (c - 128) + 32896) >> 8, 0, 255));
        }
    }
}

void chroma_gain_apply_scalar(const delight_context& ctx, const uint8_t* unenhanced,
                              uint8_t* enhanced) {
    for_each_chroma_row(ctx, unenhanced, enhanced,
                        [&](const ChromaRows& r, int count) { chroma_row_scalar(ctx, r, 0, count); });
}

// AVX-512BW is tried first, then AVX2, then scalar. chroma_gain_apply_avx2 itself falls back to
// scalar without AVX2, so either entry point can be called on any CPU.
void chroma_gain_apply(const delight_context& ctx, const uint8_t* unenhanced,
                       uint8_t* enhanced) {
#if defined(__x86_64__)
    if (cpu_has_avx512bw()) {
        for_each_chroma_row(ctx, unenhanced, enhanced,
                            [&](const ChromaRows& r, int count) { chroma_row_avx512(ctx, r, count); });
        return;
    }
#endif
    chroma_gain_apply_avx2(ctx, unenhanced, enhanced);
}

void chroma_gain_apply_avx2(const delight_context& ctx, const uint8_t* unenhanced,
                            uint8_t* enhanced) {
#if defined(__x86_64__)
    if (cpu_has_avx2()) {
        for_each_chroma_row(ctx, unenhanced, enhanced,
                            [&](const ChromaRows& r, int count) { chroma_row_avx2(ctx, r, count); });
        return;
    }
#endif
    chroma_gain_apply_scalar(ctx, unenhanced, enhanced);
}

// Planes are full size, so each pixel's own luma before and after picks the gain, without block
// means. V uses g - 15, which stays at 250 or more since gains start at 265.
void chroma_gain_apply_444(const delight_context& ctx, const uint8_t* unenhanced,
                           uint8_t* enhanced) {
    const size_t n = ctx.luma_size();
    const uint8_t* old_u = unenhanced + n;
    const uint8_t* old_v = unenhanced + 2 * n;
    uint8_t* new_u = enhanced + n;
    uint8_t* new_v = enhanced + 2 * n;
    for (size_t p = 0; p < n; ++p) {
        const int g = ctx.gain[enhanced[p]][unenhanced[p]];
        // Gains above 752 would address rows past the table's last.
        new_u[p] = ctx.chroma[std::min(g + 15, 767)][old_u[p]];
        new_v[p] = ctx.chroma[g - 15][old_v[p]];
    }
}

}  // namespace enhance
