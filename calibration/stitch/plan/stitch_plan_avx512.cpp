// AVX-512 kernels of the plan stitch: the compact tiles outside the blend
// bands and the tiles of the bands, sixteen pixels (or chroma blocks) at a
// time, with the same exact integer arithmetic as the AVX2 kernels and the
// scalar loops (stitch_plan_simd.h).
// GCC 12's AVX-512 intrinsics leave operands undefined on purpose, which its
// own flow analysis then reports as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <immintrin.h>

#include <cstddef>

#include "calibration/stitch/plan/stitch_plan_simd.h"

namespace plan_simd {

namespace {

#define AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))

// Sixteen bilinear samples from g, whose lanes hold the four neighbours of
// each sample (top left | bottom left << 8 | top right << 16 | bottom
// right << 24), with the weights of the left and right ones as the words
// wx0 and 255 - wx0 of wx, and the weight wy0 of the top ones.
AVX512 inline __m512i weigh16_words(__m512i g, __m512i wx, __m512i wy0) {
    const __m512i top = _mm512_and_si512(g, _mm512_set1_epi32(0x00ff00ff));
    const __m512i bottom = _mm512_srli_epi16(g, 8);
    const __m512i t = _mm512_madd_epi16(top, wx);
    const __m512i b = _mm512_madd_epi16(bottom, wx);
    // t wy0 + b (255 - wy0) as 255 b + (t - b) wy0: one 32-bit product, the
    // slowest step, instead of two.
    const __m512i sum = _mm512_add_epi32(_mm512_sub_epi32(_mm512_slli_epi32(b, 8), b),
                                         _mm512_mullo_epi32(_mm512_sub_epi32(t, b), wy0));
    return _mm512_srli_epi32(_mm512_add_epi32(sum, _mm512_set1_epi32(32768)), 16);
}

// The same with the weights wx0 and wy0 of the left and top neighbours.
AVX512 inline __m512i weigh16(__m512i g, __m512i wx0, __m512i wy0) {
    const __m512i wx = _mm512_sub_epi32(_mm512_add_epi32(wx0, _mm512_set1_epi32(255 << 16)),
                                        _mm512_slli_epi32(wx0, 16));   // words: wx0, 255 - wx0
    return weigh16_words(g, wx, wy0);
}

// The same with the weights of compact entries v: one byte shuffle copies
// each entry's wx0 (its second byte) into both words of its lane, and
// 255 - wx0 in the upper one is wx0 ^ 255.
AVX512 inline __m512i weigh16(__m512i g, __m512i v) {
    const __m512i spread = _mm512_set4_epi32(static_cast<int>(0x800d800du), static_cast<int>(0x80098009u),
                                             static_cast<int>(0x80058005u), static_cast<int>(0x80018001u));
    const __m512i wx = _mm512_xor_si512(_mm512_shuffle_epi8(v, spread), _mm512_set1_epi32(0x00ff0000));
    return weigh16_words(g, wx, _mm512_srli_epi32(v, 24));
}

// Lanes 0 .. count - 1 of sixteen (count at most 16).
inline __mmask16 first_lanes(int count) {
    return count >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << count) - 1);
}

// The elements p[0], p[2], ..., p[2 count - 2] of 32 bits in lanes 0 .. count - 1
// (count at most 16), the other lanes zero; nothing else is read.
AVX512 inline __m512i evens16(const void* p, int count) {
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const int n = 2 * count - 1;
    const __mmask16 low = first_lanes(n), high = first_lanes(n > 16 ? n - 16 : 0);
    const int32_t* q = static_cast<const int32_t*>(p);
    return _mm512_permutex2var_epi32(_mm512_maskz_loadu_epi32(low, q), evens,
                                     _mm512_maskz_loadu_epi32(high, q + 16));
}

// Sixteen bilinear samples of compact entries e from the row's base, one
// gathered read per sample.
AVX512 inline __m512i sample16c(const uint16_t* pairs, __m512i index, __m512i base, const uint32_t* e) {
    const __m512i v = _mm512_loadu_si512(e);
    const __m512i pos = _mm512_add_epi16(base, _mm512_and_si512(v, _mm512_set1_epi32(0x00ff00ff)));
    const __m512i g = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xffff,
                                                  _mm512_madd_epi16(pos, index), pairs, 2);
    return weigh16(g, v);
}

// Two rows of 16 words as the halves of one register.
AVX512 inline __m512i two_rows16(const uint16_t* row, ptrdiff_t width) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row))),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + width)), 1);
}

// The row pairs a window row reads at a time, in two registers: for the
// widest form one row pair, 64 columns; for the narrower ones two row pairs
// of 32 columns or four of 16, one after the other.
template <int Per>
AVX512 inline void window_read(const uint16_t* row, int width, __m512i* lo, __m512i* hi) {
    if constexpr (Per == 1) {
        *lo = _mm512_loadu_si512(row);
        *hi = _mm512_loadu_si512(row + 32);
    } else if constexpr (Per == 2) {
        *lo = _mm512_loadu_si512(row);
        *hi = _mm512_loadu_si512(row + width);
    } else {
        *lo = two_rows16(row, width);
        *hi = two_rows16(row + 2 * static_cast<ptrdiff_t>(width), width);
    }
}

// A window row (`count` compact entries e, 16 to kWindowEntries, base
// `base`) of a form reading Per row pairs at a time (window_read): each read
// up to the entries' largest row offset fills two registers, from which two
// word permutes pick every sample's left and right neighbour pairs; each
// sample keeps those of its own row pair. Lanes past `count` read the
// window's first pair and are not stored. The samples are weighed in 32-bit
// lanes, sixteen at a time, or with Words all 32 at once in 16-bit words
// (see PlainTile::word_weights).
template <int Per, bool Words>
AVX512 inline void window_samples(const uint16_t* pairs, int width, uint32_t base, const uint32_t* e,
                                  int count, uint8_t* out) {
    static_assert(kWindowEntries == 32);
    constexpr int kColumnBits = Per == 1 ? 6 : Per == 2 ? 5 : 4;
    // Masked loads and stores cost more than whole ones: whole rows use none.
    const bool whole = count == kWindowEntries;
    const __mmask16 rest = first_lanes(count - 16);
    const __m512i v0 = _mm512_loadu_si512(e);
    const __m512i v1 = whole ? _mm512_loadu_si512(e + 16) : _mm512_maskz_loadu_epi32(rest, e + 16);
    const __m512i evens = _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32,
                                           30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odds = _mm512_add_epi16(evens, _mm512_set1_epi16(1));
    const __m512i byte = _mm512_set1_epi16(0xff);
    // Per entry, in order: its column offset and weight (dx | wx0 << 8), and
    // its row offset and weight (dy | wy0 << 8).
    const __m512i across = _mm512_permutex2var_epi16(v0, evens, v1);
    const __m512i down = _mm512_permutex2var_epi16(v0, odds, v1);
    const __m512i dx = _mm512_and_si512(across, byte);
    const __m512i dy = _mm512_and_si512(down, byte);
    // Where each sample's left neighbour pair lies in the registers of its
    // read, and which read holds it.
    const __m512i at = Per == 1 ? dx
                                : _mm512_or_si512(dx, _mm512_slli_epi16(_mm512_and_si512(dy, _mm512_set1_epi16(Per - 1)),
                                                                        kColumnBits));
    const __m512i read = Per == 1 ? dy : _mm512_srli_epi16(dy, Per == 2 ? 1 : 2);
    const __m512i at1 = _mm512_add_epi16(at, _mm512_set1_epi16(1));
    const uint32_t p = base_position(base);
    const uint16_t* row = pairs + static_cast<size_t>(p >> 16) * static_cast<size_t>(width) + (p & 0xffffu);
    __m512i lo, hi;
    window_read<Per>(row, width, &lo, &hi);
    __m512i left = _mm512_permutex2var_epi16(lo, at, hi);
    __m512i right = _mm512_permutex2var_epi16(lo, at1, hi);
    for (int j = 1;; ++j) {
        const __m512i jj = _mm512_set1_epi16(static_cast<short>(j));
        if (_mm512_cmpge_epu16_mask(read, jj) == 0) break;
        row += Per * static_cast<ptrdiff_t>(width);
        window_read<Per>(row, width, &lo, &hi);
        const __mmask32 mine = _mm512_cmpeq_epi16_mask(read, jj);
        left = _mm512_mask_mov_epi16(left, mine, _mm512_permutex2var_epi16(lo, at, hi));
        right = _mm512_mask_mov_epi16(right, mine, _mm512_permutex2var_epi16(lo, at1, hi));
    }
    if constexpr (Words) {
        // Both weighings in words, 32 samples at once. Per sample: t and b,
        // the top and bottom rows weighed across (at most 255 x 255, one word
        // each), then (t wy0 + b (255 - wy0) + 32768) >> 16 from the products'
        // halves: the high halves summed, plus the carry of the low halves'
        // sum and that of the rounding term (the low sum's top bit).
        const __m512i wx0 = _mm512_srli_epi16(across, 8), wy0 = _mm512_srli_epi16(down, 8);
        const __m512i wx1 = _mm512_xor_si512(wx0, byte), wy1 = _mm512_xor_si512(wy0, byte);
        const __m512i t = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(left, byte), wx0),
                                           _mm512_mullo_epi16(_mm512_and_si512(right, byte), wx1));
        const __m512i b = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_srli_epi16(left, 8), wx0),
                                           _mm512_mullo_epi16(_mm512_srli_epi16(right, 8), wx1));
        const __m512i low_t = _mm512_mullo_epi16(t, wy0);
        const __m512i low = _mm512_add_epi16(low_t, _mm512_mullo_epi16(b, wy1));
        const __mmask32 carry = _mm512_cmplt_epu16_mask(low, low_t);
        __m512i sum = _mm512_add_epi16(_mm512_add_epi16(_mm512_mulhi_epu16(t, wy0), _mm512_mulhi_epu16(b, wy1)),
                                       _mm512_srli_epi16(low, 15));
        sum = _mm512_mask_sub_epi16(sum, carry, sum, _mm512_set1_epi16(-1));
        const __m256i bytes = _mm512_cvtepi16_epi8(sum);
        if (whole) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
            _mm_mask_storeu_epi8(out + 16, rest, _mm256_extracti128_si256(bytes, 1));
        }
        return;
    }
    // left | right << 16 per entry; the unpacks take four entries of each
    // 128-bit lane at a time, the permutes put them back in order.
    const __m512i ul = _mm512_unpacklo_epi16(left, right);
    const __m512i uh = _mm512_unpackhi_epi16(left, right);
    const __m512i first = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
    const __m512i second = _mm512_add_epi32(first, _mm512_set1_epi32(8));
    const __m512i g0 = _mm512_permutex2var_epi32(ul, first, uh);
    const __m512i g1 = _mm512_permutex2var_epi32(ul, second, uh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(weigh16(g0, v0)));
    if (whole) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm512_cvtepi32_epi8(weigh16(g1, v1)));
    } else {
        _mm_mask_storeu_epi8(out + 16, rest, _mm512_cvtepi32_epi8(weigh16(g1, v1)));
    }
}

// The chroma positions x | y << 16 of sixteen blocks of a compact tile row:
// block j from the entry e[2 j] and the row's base position, broadcast in
// `origin`.
AVX512 inline __m512i block_positions16(__m512i origin, const uint32_t* e) {
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i entries = _mm512_permutex2var_epi32(_mm512_loadu_si512(e), evens, _mm512_loadu_si512(e + 16));
    return _mm512_srli_epi16(_mm512_add_epi16(origin, _mm512_and_si512(entries, _mm512_set1_epi32(0x00ff00ff))), 1);
}

// The same for the first `count` blocks (at most 16), the other lanes at the
// base's own position; no entry past those is read.
AVX512 inline __m512i block_positions16(__m512i origin, const uint32_t* e, int count) {
    const __m512i entries = evens16(e, count);
    return _mm512_srli_epi16(_mm512_add_epi16(origin, _mm512_and_si512(entries, _mm512_set1_epi32(0x00ff00ff))), 1);
}

// Stores the U (low byte) and V (second byte) of sixteen U/V pairs, one per lane.
AVX512 inline void store_uv16(__m512i g, uint8_t* out_u, uint8_t* out_v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out_u), _mm512_cvtepi32_epi8(g));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out_v), _mm512_cvtepi32_epi8(_mm512_srli_epi32(g, 8)));
}

// The same for the pairs of the lanes `lanes`.
AVX512 inline void store_uv16(__m512i g, uint8_t* out_u, uint8_t* out_v, __mmask16 lanes) {
    _mm_mask_storeu_epi8(out_u, lanes, _mm512_cvtepi32_epi8(g));
    _mm_mask_storeu_epi8(out_v, lanes, _mm512_cvtepi32_epi8(_mm512_srli_epi32(g, 8)));
}

// Sixteen chroma blocks of a compact tile row (see block_positions16).
AVX512 inline void chroma16(const uint16_t* pairs, __m512i index, __m512i origin, const uint32_t* e,
                            uint8_t* out_u, uint8_t* out_v) {
    const __m512i g = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xffff,
                                                  _mm512_madd_epi16(block_positions16(origin, e), index), pairs, 2);
    store_uv16(g, out_u, out_v);
}

// The `count` chroma blocks of a window row (at most 16; block j from the
// entry e[2 j], the row's base at `position`). The luma window bounds the
// blocks' U/V pairs to 32 pairs from the base's own (x0 / 2, y0 / 2), or 16
// for the narrower forms, and to a few rows below it, all inside the frame
// (window_holds): each of those rows is read as one register, or for the
// narrower forms two rows as the halves of one, and the blocks of those
// rows are picked from it, so no pair is gathered.
static_assert(kWindowWide.chroma_columns == 32 && kWindowWide.chroma_rows_per_read == 1 &&
              kWindowHalf.chroma_columns == 16 && kWindowHalf.chroma_rows_per_read == 2 &&
              kWindowQuarter.chroma_columns == 16 && kWindowQuarter.chroma_rows_per_read == 2);
template <bool Narrow>
AVX512 inline void chroma_window16(const uint16_t* pairs, int width, uint32_t position, const uint32_t* e,
                                   int count, uint8_t* out_u, uint8_t* out_v) {
    const bool whole = count == 16;   // as in window_samples
    const __m512i origin_position = _mm512_set1_epi32(static_cast<int>(position));
    const __m512i pos = whole ? block_positions16(origin_position, e) : block_positions16(origin_position, e, count);
    const uint32_t origin = (position >> 1) & 0x7fff7fffu;
    // Per block: its pair's column from the origin's in the low word (the
    // word permutes read only that word's low five bits), its row in the high.
    const __m512i offsets = _mm512_sub_epi16(pos, _mm512_set1_epi32(static_cast<int>(origin)));
    const __m512i dy = _mm512_srli_epi32(offsets, 16);
    // For the narrower forms, rows 2 k and 2 k + 1 share the k-th read: an
    // odd row's pairs in its upper half.
    const __m512i at = Narrow ? _mm512_or_si512(offsets, _mm512_slli_epi32(_mm512_and_si512(dy, _mm512_set1_epi32(1)), 4))
                              : offsets;
    const __m512i read = Narrow ? _mm512_srli_epi32(dy, 1) : dy;
    const ptrdiff_t step = Narrow ? 2 * static_cast<ptrdiff_t>(width) : width;
    const uint16_t* row = pairs + static_cast<size_t>(origin >> 16) * static_cast<size_t>(width) + (origin & 0xffffu);
    __m512i g = _mm512_permutexvar_epi16(at, Narrow ? two_rows16(row, width) : _mm512_loadu_si512(row));
    for (int j = 1;; ++j) {
        const __m512i jj = _mm512_set1_epi32(j);
        if (_mm512_cmpge_epu32_mask(read, jj) == 0) break;
        row += step;
        g = _mm512_mask_mov_epi32(g, _mm512_cmpeq_epi32_mask(read, jj),
                                  _mm512_permutexvar_epi16(at, Narrow ? two_rows16(row, width) : _mm512_loadu_si512(row)));
    }
    if (whole) {
        store_uv16(g, out_u, out_v);
    } else {
        store_uv16(g, out_u, out_v, first_lanes(count));
    }
}

template <bool Words>
AVX512 void plain_tile_compact_avx512(const PlainTile& t) {
    const __m512i luma_index = _mm512_set1_epi32(1 | (t.luma_width << 16));
    const __m512i chroma_index = _mm512_set1_epi32(1 | (t.chroma_width << 16));
    const uint32_t* e = t.at;
    uint8_t* out = t.out;
    for (int k = 0, r = t.first_row; k < t.rows; ++k, ++r) {
        const uint32_t* base = t.bases + k;
        const uint32_t position = base_position(*base);
        ask_ahead_compact(t, k, base, e);
        int i = 0;
        // Window marks stand only on rows of 16 to kWindowEntries entries.
        const uint32_t form = window_form(*base);
        if (form != 0) {
            if (form == kWindowWideMark) {
                window_samples<1, Words>(t.luma_pairs, t.luma_width, *base, e, t.width, out);
            } else if (form == kWindowHalfMark) {
                window_samples<2, Words>(t.luma_pairs, t.luma_width, *base, e, t.width, out);
            } else {
                window_samples<4, Words>(t.luma_pairs, t.luma_width, *base, e, t.width, out);
            }
            i = t.width;
        }
        const __m512i b = _mm512_set1_epi32(static_cast<int>(position));
        for (; i + 16 <= t.width; i += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm512_cvtepi32_epi8(sample16c(t.luma_pairs, luma_index, b, e + i)));
        }
        for (; i < t.width; ++i) {
            out[i] = static_cast<uint8_t>(compact_sample(t.luma_pairs, t.luma_width, *base, e[i]));
        }
        if ((r & 1) == 0 && t.blocks > 0) {
            ask_ahead_chroma(t, base);
            const ptrdiff_t row = static_cast<ptrdiff_t>(r / 2 - t.first_row / 2) * t.chroma_stride;
            int j = 0;
            if (form != 0) {
                if (form == kWindowWideMark) {
                    chroma_window16<false>(t.chroma_pairs, t.chroma_width, position, e + t.chroma_offset,
                                           t.blocks, t.out_u + row, t.out_v + row);
                } else {
                    chroma_window16<true>(t.chroma_pairs, t.chroma_width, position, e + t.chroma_offset,
                                          t.blocks, t.out_u + row, t.out_v + row);
                }
                j = t.blocks;
            }
            for (; j + 16 <= t.blocks; j += 16) {
                chroma16(t.chroma_pairs, chroma_index, b, e + t.chroma_offset + 2 * j, t.out_u + row + j,
                         t.out_v + row + j);
            }
            if (j < t.blocks) {
                chroma_blocks_compact(t.chroma_pairs, t.chroma_width, e + t.chroma_offset + 2 * j, position,
                                      t.out_u + row + j, t.out_v + row + j, t.blocks - j);
            }
        }
        e += t.width;
        out += t.out_stride;
    }
}

// Up to sixteen bilinear samples (the lanes of `lanes`) of full-form entries:
// positions from `at`, weights from `w`.
AVX512 inline __m512i sample16(const uint16_t* pairs, __m512i index, const uint32_t* at,
                               const uint16_t* w, __mmask16 lanes) {
    const __m512i pos = _mm512_maskz_loadu_epi32(lanes, at);
    const __m512i packed = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lanes, w));
    const __m512i g = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes,
                                                  _mm512_madd_epi16(pos, index), pairs, 2);
    return weigh16(g, _mm512_and_si512(packed, _mm512_set1_epi32(0xff)), _mm512_srli_epi32(packed, 8));
}

// (a x w + b x (255 - w) + 128) >> 8 per lane: the blend of two lenses'
// values (words or 32-bit lanes, each value and weight at most 255).
// mix32 puts a and b of a lane side by side as words, and w and 255 - w
// likewise, so that one multiply-add of words gives the sum.
AVX512 inline __m512i mix32(__m512i a, __m512i b, __m512i w) {
    const __m512i v = _mm512_madd_epi16(
        _mm512_or_si512(a, _mm512_slli_epi32(b, 16)),
        _mm512_or_si512(w, _mm512_slli_epi32(_mm512_sub_epi32(_mm512_set1_epi32(255), w), 16)));
    return _mm512_srli_epi32(_mm512_add_epi32(v, _mm512_set1_epi32(128)), 8);
}

AVX512 inline __m512i mix16(__m512i a, __m512i b, __m512i w) {
    const __m512i v = _mm512_add_epi16(_mm512_mullo_epi16(a, w),
                                       _mm512_mullo_epi16(b, _mm512_sub_epi16(_mm512_set1_epi16(255), w)));
    return _mm512_srli_epi16(_mm512_add_epi16(v, _mm512_set1_epi16(128)), 8);
}

// Up to sixteen chroma blocks of a band row: block j mixes the U/V pairs of
// a[2 j] and b[2 j] with the weight in lane j of w.
AVX512 inline void chroma_mix16(const uint16_t* pairs, __m512i index, const uint32_t* a,
                                const uint32_t* b, __m512i w, uint8_t* out_u, uint8_t* out_v,
                                int count) {
    const __mmask16 lanes = first_lanes(count);
    const __m512i in_pairs = _mm512_set1_epi32(0x7fff7fff);
    const __m512i pa = _mm512_and_si512(_mm512_srli_epi32(evens16(a, count), 1), in_pairs);
    const __m512i pb = _mm512_and_si512(_mm512_srli_epi32(evens16(b, count), 1), in_pairs);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i ga = _mm512_mask_i32gather_epi32(zero, lanes, _mm512_madd_epi16(pa, index), pairs, 2);
    const __m512i gb = _mm512_mask_i32gather_epi32(zero, lanes, _mm512_madd_epi16(pb, index), pairs, 2);
    // U in the low word of each lane, V in the high one.
    const __m512i byte = _mm512_set1_epi32(0xff);
    const __m512i ua = _mm512_or_si512(_mm512_and_si512(ga, byte),
                                       _mm512_slli_epi32(_mm512_and_si512(_mm512_srli_epi32(ga, 8), byte), 16));
    const __m512i ub = _mm512_or_si512(_mm512_and_si512(gb, byte),
                                       _mm512_slli_epi32(_mm512_and_si512(_mm512_srli_epi32(gb, 8), byte), 16));
    const __m512i m = mix16(ua, ub, _mm512_or_si512(w, _mm512_slli_epi32(w, 16)));
    _mm_mask_storeu_epi8(out_u, lanes, _mm512_cvtepi32_epi8(m));
    _mm_mask_storeu_epi8(out_v, lanes, _mm512_cvtepi32_epi8(_mm512_srli_epi32(m, 16)));
}

AVX512 void band_tile_avx512(const BandTile& band) {
    const PlainTile& t = band.first;
    const __m512i luma_index = _mm512_set1_epi32(1 | (t.luma_width << 16));
    const __m512i chroma_index = _mm512_set1_epi32(1 | (t.chroma_width << 16));
    const uint32_t *at = t.at, *at2 = band.at2;
    const uint16_t *w1 = t.weight, *w2 = band.weight2;
    uint8_t* out = t.out;
    for (int k = 0, r = t.first_row; k < t.rows; ++k, ++r) {
        const int* columns = band.column_weights;
        const __m512i row_weight = _mm512_set1_epi32(columns ? 0 : band.row_weights[k]);
        if (t.next_lines) ask_row_lines(t, k);
        // Both lenses' entries stream from memory: asked for a tile ahead.
        for (const uint32_t* p : {at, at2}) ask_entries_ahead(p);
        for (const uint16_t* p : {w1, w2}) ask_line(p + kEntriesAhead);
        for (int i = 0; i < t.width; i += 16) {
            // Without the next tile's lines (upright band tiles lie far apart
            // in the output) the source of both lenses' samples is asked for
            // kBandAhead entries (a tile) ahead.
            for (int q = i; q < i + 16 && q < t.width && !t.next_lines; q += 8) {
                __builtin_prefetch(t.luma_pairs + pair_index(at[q + kBandAhead], t.luma_width));
                __builtin_prefetch(t.luma_pairs + pair_index(at2[q + kBandAhead], t.luma_width));
            }
            const __mmask16 lanes = first_lanes(t.width - i);
            const __m512i w = columns ? _mm512_maskz_loadu_epi32(lanes, columns + i) : row_weight;
            const __m512i a = sample16(t.luma_pairs, luma_index, at + i, w1 + i, lanes);
            const __m512i b = sample16(t.luma_pairs, luma_index, at2 + i, w2 + i, lanes);
            _mm_mask_storeu_epi8(out + i, lanes, _mm512_cvtepi32_epi8(mix32(a, b, w)));
        }
        if ((r & 1) == 0 && t.blocks > 0) {
            const ptrdiff_t row = static_cast<ptrdiff_t>(r / 2 - t.first_row / 2) * t.chroma_stride;
            for (int j = 0; j < t.blocks; j += 16) {
                const int n = t.blocks - j < 16 ? t.blocks - j : 16;
                const int c = t.chroma_offset + 2 * j;
                const __m512i w = columns ? evens16(columns + c, n) : row_weight;
                chroma_mix16(t.chroma_pairs, chroma_index, at + c, at2 + c, w, t.out_u + row + j,
                             t.out_v + row + j, n);
            }
        }
        at += t.width;
        at2 += t.width;
        w1 += t.width;
        w2 += t.width;
        out += t.out_stride;
    }
}

// Words 4 j and 4 j + 2 of two registers of eight entries each: the x and y
// of entry j.
alignas(64) constexpr uint16_t kPickPositions[32] = {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20,
                                                     22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42,
                                                     44, 46, 48, 50, 52, 54, 56, 58, 60, 62};

// put_compact_row sixteen entries at a time (rows of a multiple of
// sixteen). The 16-bit words of an entry are x, wx0 | wx1 << 8, y and
// wy0 | wy1 << 8: one permute picks the positions x | y << 16 of sixteen
// entries, another their weights, and the rest works on 16-bit halves, the
// positions unsigned (a negative coordinate is then out of the frame too).
AVX512 int put_compact_avx512(const RemapEntry* e, int count, uint32_t* packed, uint32_t* base,
                              uint32_t* reach, int in_w, int in_h) {
    constexpr int kMax = 64;   // entries a tile row holds at most
    if (count % 16 != 0 || count > kMax || in_w < 2 || in_h < 2) {
        return put_compact(e, count, packed, base, reach, in_w, in_h);
    }
    const __m512i pick_at = _mm512_load_si512(kPickPositions);
    const __m512i pick_weights = _mm512_add_epi16(pick_at, _mm512_set1_epi16(1));
    const __m512i limit = _mm512_set1_epi32((in_w - 2) | (in_h - 2) << 16);
    const __m512i byte = _mm512_set1_epi16(0xff), full = _mm512_set1_epi16(255);
    __m512i positions[kMax / 16], weights[kMax / 16];
    __mmask32 bad = 0;
    __m512i least = _mm512_set1_epi16(-1), most = _mm512_setzero_si512();
    const int n = count / 16;
    for (int k = 0; k < n; ++k) {
        const __m512i a = _mm512_loadu_si512(e + 16 * k), b = _mm512_loadu_si512(e + 16 * k + 8);
        const __m512i at = _mm512_permutex2var_epi16(a, pick_at, b);
        const __m512i w = _mm512_permutex2var_epi16(a, pick_weights, b);
        const __m512i near = _mm512_and_si512(w, byte);   // wx0 and wy0
        bad |= _mm512_cmpgt_epu16_mask(at, limit);
        bad |= _mm512_cmpneq_epi16_mask(_mm512_add_epi16(near, _mm512_srli_epi16(w, 8)), full);
        least = _mm512_min_epu16(least, at);
        most = _mm512_max_epu16(most, at);
        positions[k] = at;
        weights[k] = _mm512_slli_epi16(near, 8);
    }
    if (bad != 0) return kCompactOutside;
    // Over the lanes.
    least = _mm512_min_epu16(least, _mm512_shuffle_i64x2(least, least, 0x4e));
    least = _mm512_min_epu16(least, _mm512_shuffle_i64x2(least, least, 0xb1));
    least = _mm512_min_epu16(least, _mm512_shuffle_epi32(least, _MM_PERM_BADC));
    least = _mm512_min_epu16(least, _mm512_shuffle_epi32(least, _MM_PERM_CDAB));
    most = _mm512_max_epu16(most, _mm512_shuffle_i64x2(most, most, 0x4e));
    most = _mm512_max_epu16(most, _mm512_shuffle_i64x2(most, most, 0xb1));
    most = _mm512_max_epu16(most, _mm512_shuffle_epi32(most, _MM_PERM_BADC));
    most = _mm512_max_epu16(most, _mm512_shuffle_epi32(most, _MM_PERM_CDAB));
    const uint32_t lo = static_cast<uint32_t>(_mm512_cvtsi512_si32(least));
    const uint32_t hi = static_cast<uint32_t>(_mm512_cvtsi512_si32(most));
    const int x0 = static_cast<int>(lo & 0xffff), y0 = static_cast<int>(lo >> 16);
    const int dx = static_cast<int>(hi & 0xffff) - x0, dy = static_cast<int>(hi >> 16) - y0;
    if (dx > 255 || dy > 255) return kCompactTooWide;
    *base = lo | window_bit(count, x0, y0, dx, dy, in_w, in_h);
    *reach = static_cast<uint32_t>(dx) | static_cast<uint32_t>(dy) << 16;
    least = _mm512_set1_epi32(static_cast<int>(lo));
    // The plan is written once and read only by later frames: whole cache
    // lines go around the caches.
    const bool whole_lines = (reinterpret_cast<uintptr_t>(packed) & 63) == 0;
    for (int k = 0; k < n; ++k) {
        const __m512i v = _mm512_or_si512(_mm512_sub_epi16(positions[k], least), weights[k]);
        if (whole_lines) {
            _mm512_stream_si512(reinterpret_cast<__m512i*>(packed + 16 * k), v);
        } else {
            _mm512_storeu_si512(packed + 16 * k, v);
        }
    }
    return kCompactOk;
}

}  // namespace

int put_compact_wide(const RemapEntry* e, int count, uint32_t* packed, uint32_t* base, uint32_t* reach,
                     int in_w, int in_h) {
    return put_compact_avx512(e, count, packed, base, reach, in_w, in_h);
}

void band_tile_wide(const BandTile& tile) {
    band_tile_avx512(tile);
}

void plain_tile_wide(const PlainTile& tile) {
    if (tile.word_weights) {
        plain_tile_compact_avx512<true>(tile);
    } else {
        plain_tile_compact_avx512<false>(tile);
    }
}

}  // namespace plan_simd
