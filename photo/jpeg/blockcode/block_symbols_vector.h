// The block symbols with AVX2, as an inline function for the files built
// for AVX2 (the kernel file and the coder built for AVX2 and BMI2); it has
// internal linkage in each. Four vectors of sixteen values give the entries
// (magnitude, its bits smeared to the right into the mask, the complement
// under the mask for negative values, plus the leading bit) and the zero
// flags, which byte shuffles put into zigzag order.
#pragma once

#include <immintrin.h>

#include "photo/jpeg/blockcode/block_symbols.h"
#include "photo/jpeg/common/zigzag.h"

namespace jpeg_blockcode {
namespace {

// The zero flags of the block lie in two vectors of bytes, natural positions
// 0-31 and 32-63, and in copies of them with their halves swapped. Each half
// of a shuffle picks from its own half only, so the four sources give every
// half every quarter of the block: for output vector o (zigzag positions
// 32o..32o+31, half h = positions 32o+16h..), source 0 = flags 0-31,
// 1 = flags 0-31 swapped, 2 = flags 32-63, 3 = flags 32-63 swapped. The
// index is the byte within the source's half, or 0x80 (a zero byte) where
// the position comes from another source.
struct ZigzagShuffles {
    alignas(32) uint8_t index[2][4][32];
};

constexpr ZigzagShuffles make_shuffles() {
    ZigzagShuffles z{};
    for (int o = 0; o < 2; ++o) {
        for (int src = 0; src < 4; ++src) {
            for (int h = 0; h < 2; ++h) {
                // The natural quarter (16 positions) this source shows in half h.
                const int quarter = (src < 2 ? 0 : 2) + (h ^ (src & 1));
                for (int t = 0; t < 16; ++t) {
                    const int natural = jpeg_zigzag[32 * o + 16 * h + t];
                    z.index[o][src][16 * h + t] = static_cast<uint8_t>(natural / 16 == quarter ? natural % 16 : 0x80);
                }
            }
        }
    }
    return z;
}

constexpr ZigzagShuffles kShuffles = make_shuffles();

inline __m256i load_index(int o, int src) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kShuffles.index[o][src]));
}

// Entries of sixteen values and their masks.
inline __m256i entries(__m256i v, __m256i& mask_out) {
    const __m256i x = _mm256_abs_epi16(v);
    __m256i mask = _mm256_or_si256(x, _mm256_srli_epi16(x, 1));
    mask = _mm256_or_si256(mask, _mm256_srli_epi16(mask, 2));
    mask = _mm256_or_si256(mask, _mm256_srli_epi16(mask, 4));
    mask = _mm256_or_si256(mask, _mm256_srli_epi16(mask, 8));
    mask_out = mask;
    const __m256i bits = _mm256_xor_si256(x, _mm256_and_si256(mask, _mm256_srai_epi16(v, 15)));
    return _mm256_sub_epi16(_mm256_add_epi16(bits, mask), _mm256_set1_epi16(-1));
}

[[gnu::always_inline]] inline void block_symbols_vector(const int16_t* coef, JpegBlockSymbols* out) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 16));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 32));
    const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 48));
    __m256i m0, m1, m2, m3;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->entry), entries(v0, m0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->entry + 16), entries(v1, m1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->entry + 32), entries(v2, m2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->entry + 48), entries(v3, m3));
    // Magnitudes of 1024 or more among the AC values (the DC is coded apart).
    const __m256i not_dc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i any_bits =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(m0, not_dc), m1), _mm256_or_si256(m2, m3));
    out->wide = !_mm256_testz_si256(any_bits, _mm256_set1_epi16(static_cast<int16_t>(0xFC00)));

    // Zero flags as bytes in natural order: packing works within halves, so
    // (0-7, 16-23, 8-15, 24-31) is put back in order.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_permute4x64_epi64(
        _mm256_packs_epi16(_mm256_cmpeq_epi16(v0, zero), _mm256_cmpeq_epi16(v1, zero)), 0xD8);
    const __m256i high = _mm256_permute4x64_epi64(
        _mm256_packs_epi16(_mm256_cmpeq_epi16(v2, zero), _mm256_cmpeq_epi16(v3, zero)), 0xD8);
    const __m256i low_swapped = _mm256_permute2x128_si256(low, low, 0x01);
    const __m256i high_swapped = _mm256_permute2x128_si256(high, high, 0x01);
    __m256i zz[2];
    for (int o = 0; o < 2; ++o) {
        zz[o] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(low, load_index(o, 0)),
                                                _mm256_shuffle_epi8(low_swapped, load_index(o, 1))),
                                _mm256_or_si256(_mm256_shuffle_epi8(high, load_index(o, 2)),
                                                _mm256_shuffle_epi8(high_swapped, load_index(o, 3))));
    }
    const uint64_t zeros = static_cast<uint32_t>(_mm256_movemask_epi8(zz[0])) |
                           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(zz[1]))) << 32;
    out->nonzero = ~zeros & ~uint64_t{1};
}

}  // namespace
}  // namespace jpeg_blockcode
