// The 4:2:0 MCU conversion with AVX2: a row of 16 pixels per step, the
// samples widened to 16 bits and the three weighted sums formed exactly in
// 32-bit lanes by pairwise multiply-adds (the weights of 0.587 and 0.5 do not
// fit a signed 16-bit lane, so their channel enters twice with half the
// weight). Chroma is summed over each 2 x 2 the same way.
#include <immintrin.h>

#include "photo/jpeg/colour/colour_convert.h"

namespace jpeg_colour {
namespace {

static_assert(kYg % 2 == 0 && kHalf % 2 == 0, "weights entered twice with half the weight");

// pshufb indices that gather channel c of 16 packed pixels from the three
// 16-byte parts of 48 bytes (0x80 where the byte comes from another part).
struct PackedShuffles {
    alignas(16) uint8_t index[3][3][16];
};

constexpr PackedShuffles make_shuffles() {
    PackedShuffles s{};
    for (int c = 0; c < 3; ++c) {
        for (int part = 0; part < 3; ++part) {
            for (int i = 0; i < 16; ++i) {
                const int at = 3 * i + c;
                s.index[c][part][i] = static_cast<uint8_t>(at / 16 == part ? at % 16 : 0x80);
            }
        }
    }
    return s;
}

constexpr PackedShuffles kShuffles = make_shuffles();

inline __m128i gather_channel(int c, __m128i p0, __m128i p1, __m128i p2) {
    auto index = [c](int part) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffles.index[c][part])); };
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(p0, index(0)), _mm_shuffle_epi8(p1, index(1))),
                        _mm_shuffle_epi8(p2, index(2)));
}

inline __m256i pair(int16_t a, int16_t b) {
    return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(a)) | (static_cast<int32_t>(b) << 16));
}

// (wa x a + wb x b) + (wc x c + wd x d) + offset, >> 16, for 16 lanes: the
// pairs interleave per 128-bit half and the final pack restores the order.
inline __m256i weighted(__m256i a, __m256i b, __m256i wab, __m256i c, __m256i d, __m256i wcd, __m256i offset) {
    const __m256i lo = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), wab),
                                                         _mm256_madd_epi16(_mm256_unpacklo_epi16(c, d), wcd)),
                                        offset);
    const __m256i hi = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), wab),
                                                         _mm256_madd_epi16(_mm256_unpackhi_epi16(c, d), wcd)),
                                        offset);
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
}

}  // namespace

void mcu_420_avx2(const uint8_t* r, const uint8_t* g, const uint8_t* b, int step, int64_t stride, uint8_t* out) {
    const __m256i w_rb = pair(static_cast<int16_t>(kYr), static_cast<int16_t>(kYb));
    const __m256i w_gg = pair(static_cast<int16_t>(kYg / 2), static_cast<int16_t>(kYg / 2));
    const __m256i w_cb_rg = pair(static_cast<int16_t>(-kCbR), static_cast<int16_t>(-kCbG));
    const __m256i w_cr_gb = pair(static_cast<int16_t>(-kCrG), static_cast<int16_t>(-kCrB));
    const __m256i w_half = pair(static_cast<int16_t>(kHalf / 2), static_cast<int16_t>(kHalf / 2));
    const __m256i y_offset = _mm256_set1_epi32(32768);
    const __m256i c_offset = _mm256_set1_epi32(kChromaOffset);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i two = _mm256_set1_epi32(2);
    __m256i cb_even = _mm256_setzero_si256(), cr_even = _mm256_setzero_si256();
    for (int j = 0; j < 16; ++j) {
        __m128i rs, gs, bs;
        if (step == 3) {
            const uint8_t* row = r + j * stride;
            const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
            const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16));
            const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 32));
            rs = gather_channel(0, p0, p1, p2);
            gs = gather_channel(1, p0, p1, p2);
            bs = gather_channel(2, p0, p1, p2);
        } else {
            rs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j * stride));
            gs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + j * stride));
            bs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j * stride));
        }
        const __m256i r16 = _mm256_cvtepu8_epi16(rs);
        const __m256i g16 = _mm256_cvtepu8_epi16(gs);
        const __m256i b16 = _mm256_cvtepu8_epi16(bs);
        const __m256i y = weighted(r16, b16, w_rb, g16, g16, w_gg, y_offset);
        const __m256i cb = weighted(r16, g16, w_cb_rg, b16, b16, w_half, c_offset);
        const __m256i cr = weighted(g16, b16, w_cr_gb, r16, r16, w_half, c_offset);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j),
                         _mm_packus_epi16(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1)));
        if ((j & 1) == 0) {
            cb_even = cb;
            cr_even = cr;
            continue;
        }
        // Sums of each 2 x 2, then (sum + 2) >> 2.
        const __m256i cb4 =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_add_epi16(cb_even, cb), ones), two), 2);
        const __m256i cr4 =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_add_epi16(cr_even, cr), ones), two), 2);
        // (cb 0-3, cr 0-3 | cb 4-7, cr 4-7) -> (cb 0-7, cr 0-7) as bytes.
        const __m256i both = _mm256_permute4x64_epi64(_mm256_packs_epi32(cb4, cr4), 0xD8);
        const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 256 + 8 * (j / 2)), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 320 + 8 * (j / 2)), _mm_unpackhi_epi64(bytes, bytes));
    }
}

}  // namespace jpeg_colour
