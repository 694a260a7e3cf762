// AVX-512 kernel of the compact plan stitch: the tiles outside the blend
// bands sixteen pixels at a time, with the same exact integer arithmetic as
// the AVX2 kernel and the scalar loop (stitch_plan_simd.h).
// GCC 12's AVX-512 intrinsics leave operands undefined on purpose, which its
// own flow analysis then reports as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <immintrin.h>

#include <cstddef>

#include "calibration/stitch/stitch_plan_simd.h"

namespace plan_simd {

namespace {

#define AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))

// Sixteen bilinear samples of compact entries e from the row's base.
AVX512 inline __m512i sample16c(const uint16_t* pairs, __m512i index, __m512i base, const uint32_t* e) {
    const __m512i v = _mm512_loadu_si512(e);
    const __m512i pos = _mm512_add_epi16(base, _mm512_and_si512(v, _mm512_set1_epi32(0x00ff00ff)));
    const __m512i g = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xffff,
                                                  _mm512_madd_epi16(pos, index), pairs, 2);
    // Lanes of g: top left | bottom left << 8 | top right << 16 | bottom right << 24.
    const __m512i top = _mm512_and_si512(g, _mm512_set1_epi32(0x00ff00ff));
    const __m512i bottom = _mm512_srli_epi16(g, 8);
    const __m512i byte = _mm512_set1_epi32(0xff);
    const __m512i wx0 = _mm512_and_si512(_mm512_srli_epi32(v, 8), byte);
    const __m512i wy0 = _mm512_srli_epi32(v, 24);
    const __m512i wx = _mm512_sub_epi32(_mm512_add_epi32(wx0, _mm512_set1_epi32(255 << 16)),
                                        _mm512_slli_epi32(wx0, 16));   // words: wx0, 255 - wx0
    const __m512i t = _mm512_madd_epi16(top, wx);
    const __m512i b = _mm512_madd_epi16(bottom, wx);
    const __m512i sum = _mm512_add_epi32(_mm512_mullo_epi32(t, wy0),
                                         _mm512_mullo_epi32(b, _mm512_sub_epi32(byte, wy0)));
    return _mm512_srli_epi32(_mm512_add_epi32(sum, _mm512_set1_epi32(32768)), 16);
}

AVX512 void plain_tile_compact_avx512(const PlainTile& t) {
    const __m512i luma_index = _mm512_set1_epi32(1 | (t.luma_width << 16));
    const uint32_t* e = t.at;
    uint8_t* out = t.out;
    for (int k = 0, r = t.first_row; k < t.rows; ++k, ++r) {
        const uint32_t* base = t.bases + k;
        const uint16_t* ahead = t.luma_pairs + pair_index(base[kAheadRows], t.luma_width);
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 32);
        const __m512i b = _mm512_set1_epi32(static_cast<int>(*base));
        int i = 0;
        for (; i + 16 <= t.width; i += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm512_cvtepi32_epi8(sample16c(t.luma_pairs, luma_index, b, e + i)));
        }
        for (; i < t.width; ++i) {
            out[i] = static_cast<uint8_t>(compact_sample(t.luma_pairs, t.luma_width, *base, e[i]));
        }
        if ((r & 1) == 0 && t.blocks > 0) {
            __builtin_prefetch(t.chroma_pairs +
                               pair_index((base[kAheadRows] >> 1) & 0x7fff7fff, t.chroma_width));
            const ptrdiff_t row = static_cast<ptrdiff_t>(r / 2 - t.first_row / 2) * t.chroma_stride;
            chroma_blocks_compact(t.chroma_pairs, t.chroma_width, e + t.chroma_offset, *base,
                                  t.out_u + row, t.out_v + row, t.blocks);
        }
        e += t.width;
        out += t.out_stride;
    }
}

}  // namespace

void plain_tile_wide(const PlainTile& tile) {
    plain_tile_compact_avx512(tile);
}

}  // namespace plan_simd
