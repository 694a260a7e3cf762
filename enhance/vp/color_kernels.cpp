// The colour stage's loops. The chroma transform has an AVX2 form (eight
// pairs at a time, the same single-precision operations in the same order)
// beside the one-pair-at-a-time form.
#include "enhance/vp/color_kernels.h"

#include "enhance/common/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace enhance::vp {
namespace {

// The transformed value before truncation, held within +-1024 so that its
// conversion is defined; the nudge and the final clamp only look at values
// near 0..255, so the bound changes no result. NaN counts as -1024.
inline int32_t bounded_truncate(float x) {
    x = x > -1024.0f ? x : -1024.0f;
    x = x < 1024.0f ? x : 1024.0f;
    return static_cast<int32_t>(x);
}

inline void transform_pair(uint8_t u_in, uint8_t v_in, uint8_t* u_out, uint8_t* v_out,
                           ChromaCoefficients k) {
    const float u = static_cast<float>(u_in) - 128.0f;
    const float v = static_cast<float>(v_in) - 128.0f;
    int32_t uu = bounded_truncate(k.c * u + k.s * v + 128.5f);
    int32_t vv = bounded_truncate(k.c * v - k.s * u + 128.5f);
    const int32_t gap = vv - uu;
    const int32_t nudge = (vv >= 129 && uu <= 127 && gap >= 11 && gap <= 19) ? 2 : 0;
    uu -= nudge;
    vv += nudge;
    *u_out = static_cast<uint8_t>(uu < 0 ? 0 : (uu > 255 ? 255 : uu));
    *v_out = static_cast<uint8_t>(vv < 0 ? 0 : (vv > 255 ? 255 : vv));
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256 load8(const uint8_t* p) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// The bounded truncation above: max(x, lo) gives lo for NaN, as
// x > lo ? x : lo does.
__attribute__((target("avx2"))) inline __m256i bounded_truncate8(__m256 x) {
    return _mm256_cvttps_epi32(
        _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-1024.0f)), _mm256_set1_ps(1024.0f)));
}

// Packs with unsigned saturation: the clamp to 0..255.
__attribute__((target("avx2"))) inline void store8(uint8_t* p, __m256i x) {
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}
#endif

}  // namespace

void map_luma(const uint8_t* in, uint8_t* out, size_t count, const int32_t* map) {
    uint8_t lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(map[i]);
    // Eight reads before eight writes: the output may alias the input (or,
    // as bytes, the table), so a read after a write would wait for it.
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t a = lut[in[i]], b = lut[in[i + 1]], c = lut[in[i + 2]], d = lut[in[i + 3]];
        const uint8_t e = lut[in[i + 4]], f = lut[in[i + 5]], g = lut[in[i + 6]], h = lut[in[i + 7]];
        out[i] = a, out[i + 1] = b, out[i + 2] = c, out[i + 3] = d;
        out[i + 4] = e, out[i + 5] = f, out[i + 6] = g, out[i + 7] = h;
    }
    for (; i < count; ++i) out[i] = lut[in[i]];
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void transform_chroma_avx2(const uint8_t* u_in, const uint8_t* v_in,
                                                           uint8_t* u_out, uint8_t* v_out, size_t count,
                                                           ChromaCoefficients k) {
    const __m256 c = _mm256_set1_ps(k.c), s = _mm256_set1_ps(k.s);
    const __m256 centre = _mm256_set1_ps(128.0f), offset = _mm256_set1_ps(128.5f);
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i v128 = _mm256_set1_epi32(128);
    const __m256i v10 = _mm256_set1_epi32(10), v20 = _mm256_set1_epi32(20);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 u = _mm256_sub_ps(load8(u_in + i), centre);
        const __m256 v = _mm256_sub_ps(load8(v_in + i), centre);
        __m256i uu = bounded_truncate8(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c, u), _mm256_mul_ps(s, v)), offset));
        __m256i vv = bounded_truncate8(_mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(c, v), _mm256_mul_ps(s, u)), offset));
        const __m256i gap = _mm256_sub_epi32(vv, uu);
        const __m256i nudged = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpgt_epi32(vv, v128), _mm256_cmpgt_epi32(v128, uu)),
            _mm256_and_si256(_mm256_cmpgt_epi32(gap, v10), _mm256_cmpgt_epi32(v20, gap)));
        const __m256i nudge = _mm256_and_si256(nudged, two);
        uu = _mm256_sub_epi32(uu, nudge);
        vv = _mm256_add_epi32(vv, nudge);
        store8(u_out + i, uu);
        store8(v_out + i, vv);
    }
    transform_chroma_scalar(u_in + i, v_in + i, u_out + i, v_out + i, count - i, k);
}
#endif

void transform_chroma(const uint8_t* u_in, const uint8_t* v_in, uint8_t* u_out, uint8_t* v_out,
                      size_t count, ChromaCoefficients k) {
#if defined(__x86_64__)
    if (cpu_has_avx2()) {
        transform_chroma_avx2(u_in, v_in, u_out, v_out, count, k);
        return;
    }
#endif
    transform_chroma_scalar(u_in, v_in, u_out, v_out, count, k);
}

void transform_chroma_scalar(const uint8_t* u_in, const uint8_t* v_in, uint8_t* u_out,
                             uint8_t* v_out, size_t count, ChromaCoefficients k) {
    for (size_t i = 0; i < count; ++i) transform_pair(u_in[i], v_in[i], u_out + i, v_out + i, k);
}

}  // namespace enhance::vp
