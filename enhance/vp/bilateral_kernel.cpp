// For each pixel with centre value c, the sums over the window's offsets k of
// weight[k][n_k - c + 255] and of weighted_diff[k][n_k - c + 255], added in
// offset order in single precision; the pixel moves by their quotient
// rounded to nearest (floor(x + 0.5)), so positive and negative corrections
// round alike. A pixel whose weights sum below 0.001 keeps its value.
#include "enhance/vp/bilateral_kernel.h"

#include <cmath>

#include "enhance/common/cpu_features.h"
#include "enhance/vp/float_convert.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace enhance::vp {
namespace {

constexpr int kDifferences = 511;
// 0.001 rounded up to single precision: for a float s, s < kLeast exactly
// when s < 0.001 compared in double precision.
constexpr float kLeast = 0.001f;

// One pixel, its centre sample read from the padded image.
inline uint8_t filter_pixel(const bilateral_filter& f, const uint8_t* centre) {
    const int c = centre[0];
    // The centre's complement is added to the row base once per pixel.
    const float* w_base = f.weights + (255 - c);
    const float* d_base = f.weighted_diffs + (255 - c);
    float sum_w = 0.0f, sum_wd = 0.0f;
    for (int k = 0; k < f.offset_count; ++k) {
        const int j = k * kDifferences + centre[f.offsets[k]];
        sum_w += w_base[j];
        sum_wd += d_base[j];
    }
    if (sum_w < kLeast) return static_cast<uint8_t>(c);
    return truncate_to_byte(static_cast<float>(c) + std::floor(sum_wd / sum_w + 0.5f));
}

}  // namespace

void bilateral_run_scalar(const bilateral_filter& f, uint8_t* destination) {
    const size_t n = static_cast<size_t>(f.width) * static_cast<size_t>(f.height);
    for (size_t p = 0; p < n; ++p) destination[p] = filter_pixel(f, f.padded + f.index_map[p]);
}

#if defined(__x86_64__)
// Eight neighbouring pixels of a row per step: one gather of the weights per
// offset; the weighted difference (n - c) * w is the product the table holds,
// computed in the same single-precision multiplication.
__attribute__((target("avx2"))) void bilateral_run_avx2(const bilateral_filter& f,
                                                        uint8_t* destination) {
    const int R = f.window_radius, w = f.width, h = f.height, K = f.offset_count;
    const size_t pw = static_cast<size_t>(w) + 2 * static_cast<size_t>(R);
    const __m256i v255 = _mm256_set1_epi32(255);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 least = _mm256_set1_ps(kLeast);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 top = _mm256_set1_ps(255.0f);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = f.padded + (static_cast<size_t>(y) + R) * pw + R;
        uint8_t* out = destination + static_cast<size_t>(y) * w;
        int x = 0;
        for (; x + 8 <= w; x += 8) {
            const uint8_t* centre = row + x;
            const __m256i c = _mm256_cvtepu8_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(centre)));
            const __m256i base = _mm256_sub_epi32(v255, c);
            __m256 sum_w = _mm256_setzero_ps(), sum_wd = _mm256_setzero_ps();
            for (int k = 0; k < K; ++k) {
                const __m256i nk = _mm256_cvtepu8_epi32(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(centre + f.offsets[k])));
                const __m256i index =
                    _mm256_add_epi32(_mm256_add_epi32(base, nk), _mm256_set1_epi32(k * kDifferences));
                const __m256 wk = _mm256_i32gather_ps(f.weights, index, 4);
                const __m256 dk = _mm256_cvtepi32_ps(_mm256_sub_epi32(nk, c));
                sum_w = _mm256_add_ps(sum_w, wk);
                sum_wd = _mm256_add_ps(sum_wd, _mm256_mul_ps(dk, wk));
            }
            const __m256 cf = _mm256_cvtepi32_ps(c);
            const __m256 step = _mm256_floor_ps(_mm256_add_ps(_mm256_div_ps(sum_wd, sum_w), half));
            __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(cf, step), zero), top);
            v = _mm256_blendv_ps(v, cf, _mm256_cmp_ps(sum_w, least, _CMP_LT_OQ));
            const __m256i words = _mm256_cvttps_epi32(v);
            const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(words),
                                                    _mm256_extracti128_si256(words, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(packed, packed));
        }
        for (; x < w; ++x) out[x] = filter_pixel(f, row + x);
    }
}
#endif

void bilateral_run(const bilateral_filter& f, uint8_t* destination) {
#if defined(__x86_64__)
    if (cpu_has_avx2()) {
        bilateral_run_avx2(f, destination);
        return;
    }
#endif
    bilateral_run_scalar(f, destination);
}

}  // namespace enhance::vp
