// For each pixel with centre value c, the sums over the window's offsets k of
// weight[k][n_k - c + 255] and of weighted_diff[k][n_k - c + 255], added in
// offset order in single precision; the pixel moves by their quotient
// rounded to nearest (floor(x + 0.5)), so positive and negative corrections
// round alike. A pixel whose weights sum below 0.001 keeps its value.
#include "enhance/vp/bilateral_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

inline uint8_t finish(int c, float sum_w, float sum_wd) {
    if (sum_w < kLeast) return static_cast<uint8_t>(c);
    return truncate_to_byte(static_cast<float>(c) + std::floor(sum_wd / sum_w + 0.5f));
}

}  // namespace

void bilateral_run_scalar(const bilateral_filter& f, uint8_t* destination) {
    const size_t n = static_cast<size_t>(f.width) * static_cast<size_t>(f.height);
    for (size_t p = 0; p < n; ++p) {
        const uint8_t* centre = f.padded + f.index_map[p];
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
        destination[p] = finish(c, sum_w, sum_wd);
    }
}

#if defined(__x86_64__)
namespace {

// The weight table's entries are range weight x spatial weight, products
// below 0.001 cut to 0; as both factors are at most 1, a factor below 0.001
// gives a cut product. So the table factors exactly: the centre offset's row
// holds the range weights (cut), each row's middle column its offset's
// spatial weight (cut), and their product, cut again, is the table's entry
// bit for bit. The range weights depend on the difference's square only, so
// 256 of them, indexed by |d|, stay in the first-level cache where the whole
// tables would not.
struct FactoredWeights {
    alignas(32) float range[256];
    float spatial[(2 * BILATERAL_MAX_WINDOW_RADIUS + 1) * (2 * BILATERAL_MAX_WINDOW_RADIUS + 1)];
};

void factor_weights(const bilateral_filter& f, FactoredWeights& out) {
    int centre = 0;
    while (centre < f.offset_count && f.offsets[centre] != 0) ++centre;
    const float* middle = f.weights + static_cast<size_t>(centre) * kDifferences + 255;
    for (int a = 0; a < 256; ++a) out.range[a] = middle[a];
    for (int k = 0; k < f.offset_count; ++k) out.spatial[k] = f.weights[static_cast<size_t>(k) * kDifferences + 255];
}

// Eight table entries by their indices; on processors whose gather
// instruction is slow, single loads are as fast or faster.
__attribute__((target("avx2"))) inline __m256 lookup8(const float* table, __m256i index) {
    alignas(32) int32_t i[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(i), index);
    return _mm256_setr_ps(table[i[0]], table[i[1]], table[i[2]], table[i[3]], table[i[4]], table[i[5]],
                          table[i[6]], table[i[7]]);
}

}  // namespace

// Eight neighbouring pixels of a row per step, the weights from the factored
// tables and the weighted difference (n - c) * w the same single-precision
// product the table of weighted differences holds.
__attribute__((target("avx2"))) void bilateral_run_avx2(const bilateral_filter& f, uint8_t* destination) {
    const int R = f.window_radius, w = f.width, h = f.height, K = f.offset_count;
    const size_t pw = static_cast<size_t>(w) + 2 * static_cast<size_t>(R);
    FactoredWeights weights;
    factor_weights(f, weights);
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
            const __m256i c = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(centre)));
            __m256 sum_w = _mm256_setzero_ps(), sum_wd = _mm256_setzero_ps();
            for (int k = 0; k < K; ++k) {
                const __m256i n = _mm256_cvtepu8_epi32(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(centre + f.offsets[k])));
                const __m256i d = _mm256_sub_epi32(n, c);
                __m256 wk = _mm256_mul_ps(lookup8(weights.range, _mm256_abs_epi32(d)),
                                          _mm256_set1_ps(weights.spatial[k]));
                wk = _mm256_andnot_ps(_mm256_cmp_ps(wk, least, _CMP_LT_OQ), wk);
                sum_w = _mm256_add_ps(sum_w, wk);
                sum_wd = _mm256_add_ps(sum_wd, _mm256_mul_ps(_mm256_cvtepi32_ps(d), wk));
            }
            const __m256 cf = _mm256_cvtepi32_ps(c);
            const __m256 step = _mm256_floor_ps(_mm256_add_ps(_mm256_div_ps(sum_wd, sum_w), half));
            __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(cf, step), zero), top);
            v = _mm256_blendv_ps(v, cf, _mm256_cmp_ps(sum_w, least, _CMP_LT_OQ));
            const __m256i words = _mm256_cvttps_epi32(v);
            const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(packed, packed));
        }
        // The last pixels of the row one at a time from the same factors.
        for (; x < w; ++x) {
            const uint8_t* centre = row + x;
            const int c = centre[0];
            float sum_w = 0.0f, sum_wd = 0.0f;
            for (int k = 0; k < K; ++k) {
                const int d = centre[f.offsets[k]] - c;
                float wk = weights.range[std::abs(d)] * weights.spatial[k];
                if (wk < kLeast) wk = 0.0f;
                sum_w += wk;
                sum_wd += static_cast<float>(d) * wk;
            }
            out[x] = finish(c, sum_w, sum_wd);
        }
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
