// AVX2 kernels of the plan stitch. A bilinear sample is one 32-bit gather
// from the row pairs (the two columns of the pixel and of the one below),
// weighted column first, then row, in exact integer arithmetic.
#include "calibration/stitch/plan/stitch_plan_simd.h"

#include "calibration/stitch/stitch_apply.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

namespace plan_simd {

namespace {

#define AVX2 __attribute__((target("avx2")))

// The lens pictures are read along curves that cross many rows, which the
// hardware prefetchers do not follow; the plan knows where the samples lie,
// so the source of every eighth entry is asked for four tiles ahead.
constexpr int kAheadStep = 8;
// The second samples of the bands, which only band tiles read, are asked for
// kBandAhead entries ahead.
static_assert(kBandAhead <= kAhead);

// Eight bilinear samples, one per 32-bit lane, of the positions pos
// (x | y << 16) with weights wx0 and wy0 (the far neighbours weigh 255
// minus those). `index` multiplies a position into y * width + x.
AVX2 inline __m256i bilinear8(const uint16_t* pairs, __m256i index, __m256i pos, __m256i wx0,
                              __m256i wy0) {
    const __m256i g = _mm256_i32gather_epi32(reinterpret_cast<const int*>(pairs),
                                             _mm256_madd_epi16(pos, index), 2);
    // Lanes of g: top left | bottom left << 8 | top right << 16 | bottom right << 24.
    const __m256i low = _mm256_set1_epi32(0x00ff00ff);
    const __m256i top = _mm256_and_si256(g, low);     // words: top left, top right
    const __m256i bottom = _mm256_srli_epi16(g, 8);   // words: bottom left, bottom right
    const __m256i wx = _mm256_sub_epi32(_mm256_add_epi32(wx0, _mm256_set1_epi32(255 << 16)),
                                        _mm256_slli_epi32(wx0, 16));   // words: wx0, 255 - wx0
    const __m256i t = _mm256_madd_epi16(top, wx);
    const __m256i b = _mm256_madd_epi16(bottom, wx);
    // t wy0 + b (255 - wy0) as 255 b + (t - b) wy0: one 32-bit product, the
    // slowest step, instead of two.
    const __m256i sum = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(b, 8), b),
                                         _mm256_mullo_epi32(_mm256_sub_epi32(t, b), wy0));
    return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(32768)), 16);
}

// Eight samples of plan entries: positions from `at`, weights from `w`
// (wx0 | wy0 << 8).
AVX2 inline __m256i sample8(const uint16_t* pairs, __m256i index, const uint32_t* at,
                            const uint16_t* w) {
    const __m256i pos = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i packed =
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
    return bilinear8(pairs, index, pos, _mm256_and_si256(packed, _mm256_set1_epi32(0xff)),
                     _mm256_srli_epi32(packed, 8));
}

// Eight samples of compact entries (dx | wx0 << 8 | dy << 16 | wy0 << 24)
// from the row's base, broadcast in `base`.
AVX2 inline __m256i sample8c(const uint16_t* pairs, __m256i index, __m256i base, const uint32_t* e) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e));
    const __m256i pos = _mm256_add_epi16(base, _mm256_and_si256(v, _mm256_set1_epi32(0x00ff00ff)));
    const __m256i wx0 = _mm256_and_si256(_mm256_srli_epi32(v, 8), _mm256_set1_epi32(0xff));
    return bilinear8(pairs, index, pos, wx0, _mm256_srli_epi32(v, 24));
}

// Thirty-two samples in 32-bit lanes as thirty-two bytes, in order.
AVX2 inline void store32(uint8_t* out, __m256i s0, __m256i s1, __m256i s2, __m256i s3) {
    const __m256i words01 = _mm256_packus_epi32(s0, s1);
    const __m256i words23 = _mm256_packus_epi32(s2, s3);
    const __m256i bytes = _mm256_packus_epi16(words01, words23);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(bytes, order));
}

// The low byte of each of eight lanes, stored as eight bytes.
AVX2 inline void store8(uint8_t* out, __m256i v) {
    const __m256i words = _mm256_packus_epi32(v, v);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const uint32_t lo = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 0));
    const uint32_t hi = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 4));
    const uint64_t both = lo | (static_cast<uint64_t>(hi) << 32);
    std::memcpy(out, &both, 8);
}

AVX2 inline __m256i index_of(int width) {
    return _mm256_set1_epi32(1 | (width << 16));
}

inline void ask_ahead(const uint16_t* pairs, int width, const uint32_t* at) {
    __builtin_prefetch(pairs + pair_index(at[0], width));
}

// The same for chroma blocks, whose entries are luma positions.
inline void ask_ahead_blocks(const uint16_t* pairs, int width, const uint32_t* at) {
    __builtin_prefetch(pairs + pair_index((at[0] >> 1) & 0x7fff7fff, width));
}

// o[x] = a[x] | b[x] << 8 for x < width. The pairs of a frame are read
// once, after all of them are made, by then mostly gone from the caches:
// aligned rows are written around the caches, which spares reading each
// line in first (store_fence orders them before other threads read).
AVX2 void interleave_row(const uint8_t* a, const uint8_t* b, int width, uint16_t* o) {
    const bool around = (reinterpret_cast<uintptr_t>(o) & 31) == 0;
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        const __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
        const __m256i lo = _mm256_unpacklo_epi8(ra, rb);
        const __m256i hi = _mm256_unpackhi_epi8(ra, rb);
        __m256i* to = reinterpret_cast<__m256i*>(o + x);
        if (around) {
            _mm256_stream_si256(to, _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_stream_si256(to + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
        } else {
            _mm256_storeu_si256(to, _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
        }
    }
    for (; x < width; ++x) o[x] = static_cast<uint16_t>(a[x] | b[x] << 8);
}

AVX2 inline void luma_row(const uint16_t* pairs, int width, __m256i index, const uint32_t* at,
                          const uint16_t* w, uint8_t* out, int count) {
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i s0 = sample8(pairs, index, at + i, w + i);
        const __m256i s1 = sample8(pairs, index, at + i + 8, w + i + 8);
        const __m256i s2 = sample8(pairs, index, at + i + 16, w + i + 16);
        const __m256i s3 = sample8(pairs, index, at + i + 24, w + i + 24);
        store32(out + i, s0, s1, s2, s3);
    }
    for (; i + 8 <= count; i += 8) store8(out + i, sample8(pairs, index, at + i, w + i));
    for (; i < count; ++i) out[i] = static_cast<uint8_t>(pair_sample(pairs, width, at[i], w[i]));
}

AVX2 void luma_blend_run_avx2(const uint16_t* pairs, int width, const uint32_t* at1,
                              const uint16_t* w1, const uint32_t* at2, const uint16_t* w2,
                              const int* wa, int weight, uint8_t* out, int count) {
    const __m256i index = index_of(width);
    const __m256i full = _mm256_set1_epi32(255);
    const __m256i round = _mm256_set1_epi32(128);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        ask_ahead(pairs, width, at2 + i + kBandAhead);
        const __m256i a = wa ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wa + i))
                             : _mm256_set1_epi32(weight);
        const __m256i x = sample8(pairs, index, at1 + i, w1 + i);
        const __m256i y = sample8(pairs, index, at2 + i, w2 + i);
        // x a + y (255 - a): the samples and weights share lanes as words.
        const __m256i v = _mm256_madd_epi16(_mm256_or_si256(x, _mm256_slli_epi32(y, 16)),
                                            _mm256_or_si256(a, _mm256_slli_epi32(_mm256_sub_epi32(full, a), 16)));
        store8(out + i, _mm256_srli_epi32(_mm256_add_epi32(v, round), 8));
    }
    for (; i < count; ++i) {
        out[i] = remap_blend(pair_sample(pairs, width, at1[i], w1[i]),
                             static_cast<uint32_t>(wa ? wa[i] : weight),
                             pair_sample(pairs, width, at2[i], w2[i]));
    }
}

// `base`: for compact entries, their row's base broadcast (else null and
// `at` holds positions).
AVX2 inline void chroma_row(const uint16_t* pairs, int width, __m256i index, const uint32_t* at,
                            uint8_t* out_u, uint8_t* out_v, int count,
                            const uint32_t* base = nullptr) {
    const __m256i offsets = _mm256_set1_epi32(base ? 0x00ff00ff : -1);
    const __m256i origin = _mm256_set1_epi32(base ? static_cast<int>(base_position(*base)) : 0);
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    // Per 128-bit lane: the four U bytes, then the four V bytes.
    const __m256i split = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1,
                                           0, 4, 8, 12, 1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i gather_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 3, 6, 7);
    int j = 0;
    for (; j + 8 <= count; j += 8) {
        const __m256i e0 = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2 * j)), evens);
        const __m256i e1 = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2 * j + 8)), evens);
        const __m256i entries = _mm256_permute2x128_si256(e0, e1, 0x20);
        const __m256i pos =
            _mm256_srli_epi16(_mm256_add_epi16(origin, _mm256_and_si256(entries, offsets)), 1);
        const __m256i g = _mm256_i32gather_epi32(reinterpret_cast<const int*>(pairs),
                                                 _mm256_madd_epi16(pos, index), 2);
        // U0-3 V0-3 | U4-7 V4-7 -> U0-7 V0-7 in the low 128 bits.
        const __m256i uv = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(g, split), gather_order);
        const __m128i low = _mm256_castsi256_si128(uv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out_u + j), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out_v + j), _mm_unpackhi_epi64(low, low));
    }
    for (; j < count; ++j) {
        const uint32_t e = at[2 * j];
        const uint16_t p = chroma_pair(pairs, width, base ? compact_position(*base, e) : e);
        out_u[j] = static_cast<uint8_t>(p & 0xff);
        out_v[j] = static_cast<uint8_t>(p >> 8);
    }
}

AVX2 void plain_tile_avx2(const PlainTile& t) {
    const __m256i luma_index = index_of(t.luma_width);
    const __m256i chroma_index = index_of(t.chroma_width);
    const uint32_t* at = t.at;
    const uint16_t* w = t.weight;
    uint8_t* out = t.out;
    for (int r = t.first_row; r < t.first_row + t.rows; ++r) {
        for (int i = 0; i < t.width; i += kAheadStep) ask_ahead(t.luma_pairs, t.luma_width, at + i + kAhead);
        luma_row(t.luma_pairs, t.luma_width, luma_index, at, w, out, t.width);
        if ((r & 1) == 0 && t.blocks > 0) {
            const uint32_t* c = at + t.chroma_offset;
            ask_ahead_blocks(t.chroma_pairs, t.chroma_width, c + kAhead);
            const ptrdiff_t row = static_cast<ptrdiff_t>(r / 2 - t.first_row / 2) * t.chroma_stride;
            chroma_row(t.chroma_pairs, t.chroma_width, chroma_index, c, t.out_u + row, t.out_v + row,
                       t.blocks);
        }
        at += t.width;
        w += t.width;
        out += t.out_stride;
    }
}

// Eight entries split apart: a: halves of entries 0-3, b: of entries 4-7;
// after the permute the low 128 bits hold the lo halves (x | wx0 << 16 |
// wx1 << 24), the high 128 bits the hi halves (y | wy0 << 16 | wy1 << 24).
struct Entries8 {
    __m256i lo, hi, x, y, wx0, wy0;
};

AVX2 inline Entries8 load_entries8(const RemapEntry* e) {
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i byte = _mm256_set1_epi32(0xff);
    const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(e)), evens);
    const __m256i b = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + 4)), evens);
    Entries8 v;
    v.lo = _mm256_permute2x128_si256(a, b, 0x20);
    v.hi = _mm256_permute2x128_si256(a, b, 0x31);
    v.x = _mm256_srai_epi32(_mm256_slli_epi32(v.lo, 16), 16);
    v.y = _mm256_srai_epi32(_mm256_slli_epi32(v.hi, 16), 16);
    v.wx0 = _mm256_and_si256(_mm256_srli_epi32(v.lo, 16), byte);
    v.wy0 = _mm256_and_si256(_mm256_srli_epi32(v.hi, 16), byte);
    return v;
}

// Lanes not zero where an entry's 2 x 2 square leaves the picture or its
// weights do not sum to 255.
AVX2 inline __m256i entries8_outside(const Entries8& v, __m256i x_max, __m256i y_max) {
    const __m256i full = _mm256_set1_epi32(255);
    const __m256i zero = _mm256_setzero_si256();
    __m256i bad = _mm256_or_si256(_mm256_cmpgt_epi32(zero, v.x), _mm256_cmpgt_epi32(zero, v.y));
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(v.x, x_max));
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(v.y, y_max));
    bad = _mm256_or_si256(bad, _mm256_xor_si256(_mm256_add_epi32(v.wx0, _mm256_srli_epi32(v.lo, 24)), full));
    return _mm256_or_si256(bad, _mm256_xor_si256(_mm256_add_epi32(v.wy0, _mm256_srli_epi32(v.hi, 24)), full));
}

// Eight entries at a time: the two 32-bit halves of each split apart, then
// recombined.
AVX2 bool put_entries_avx2(const RemapEntry* e, int count, uint32_t* at, uint16_t* weight,
                           int in_w, int in_h) {
    const __m256i low16 = _mm256_set1_epi32(0xffff);
    const __m256i x_max = _mm256_set1_epi32(in_w - 2), y_max = _mm256_set1_epi32(in_h - 2);
    __m256i bad = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const Entries8 v = load_entries8(e + i);
        bad = _mm256_or_si256(bad, entries8_outside(v, x_max, y_max));
        const __m256i pos = _mm256_or_si256(_mm256_and_si256(v.lo, low16), _mm256_slli_epi32(v.hi, 16));
        const __m256i w = _mm256_or_si256(v.wx0, _mm256_slli_epi32(v.wy0, 8));
        const __m128i w16 = _mm_packus_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
        // The plan is written once and read only by later frames: stores
        // that bypass the caches spare reading each line in first.
        if (((reinterpret_cast<uintptr_t>(at + i) | reinterpret_cast<uintptr_t>(weight + i) * 2) & 31) == 0) {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(at + i), pos);
            _mm_stream_si128(reinterpret_cast<__m128i*>(weight + i), w16);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + i), pos);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(weight + i), w16);
        }
    }
    bool ok = _mm256_testz_si256(bad, bad) != 0;
    for (; i < count; ++i) ok = put_entry(e[i], at + i, weight + i, in_w, in_h) && ok;
    return ok;
}

// A compact tile: per row, its base; the source of the tile row kAheadRows
// rows later is asked for a few tiles ahead.
AVX2 void plain_tile_compact_avx2(const PlainTile& t) {
    const __m256i luma_index = index_of(t.luma_width);
    const __m256i chroma_index = index_of(t.chroma_width);
    const uint32_t* e = t.at;
    uint8_t* out = t.out;
    for (int k = 0, r = t.first_row; k < t.rows; ++k, ++r) {
        const uint32_t* base = t.bases + k;
        ask_ahead_compact(t, k, base, e);
        const __m256i b = _mm256_set1_epi32(static_cast<int>(base_position(*base)));
        int i = 0;
        for (; i + 32 <= t.width; i += 32) {
            const __m256i s0 = sample8c(t.luma_pairs, luma_index, b, e + i);
            const __m256i s1 = sample8c(t.luma_pairs, luma_index, b, e + i + 8);
            const __m256i s2 = sample8c(t.luma_pairs, luma_index, b, e + i + 16);
            const __m256i s3 = sample8c(t.luma_pairs, luma_index, b, e + i + 24);
            store32(out + i, s0, s1, s2, s3);
        }
        for (; i + 8 <= t.width; i += 8) store8(out + i, sample8c(t.luma_pairs, luma_index, b, e + i));
        for (; i < t.width; ++i) {
            out[i] = static_cast<uint8_t>(compact_sample(t.luma_pairs, t.luma_width, *base, e[i]));
        }
        if ((r & 1) == 0 && t.blocks > 0) {
            ask_ahead_chroma(t, base);
            const ptrdiff_t row = static_cast<ptrdiff_t>(r / 2 - t.first_row / 2) * t.chroma_stride;
            chroma_row(t.chroma_pairs, t.chroma_width, chroma_index, e + t.chroma_offset,
                       t.out_u + row, t.out_v + row, t.blocks, base);
        }
        e += t.width;
        out += t.out_stride;
    }
}

}  // namespace

bool put_entries(const RemapEntry* e, int count, uint32_t* at, uint16_t* weight, int in_w,
                 int in_h) {
    return put_entries_avx2(e, count, at, weight, in_w, in_h);
}

namespace {

// put_compact_row eight entries at a time (rows of a multiple of eight).
// Positions are kept as x | y << 16, whose 16-bit halves give the least and
// greatest column and row in one pass, and the offsets in one subtraction
// (no half borrows: the least is subtracted).
AVX2 int put_compact_avx2(const RemapEntry* e, int count, uint32_t* packed, uint32_t* base,
                          uint32_t* reach, int in_w, int in_h) {
    constexpr int kMax = 64;   // entries a tile row holds at most
    if (count % 8 != 0 || count > kMax) return put_compact_row(e, count, packed, base, reach, in_w, in_h);
    const __m256i x_max = _mm256_set1_epi32(in_w - 2), y_max = _mm256_set1_epi32(in_h - 2);
    const __m256i low16 = _mm256_set1_epi32(0xffff);
    __m256i positions[kMax / 8], weights[kMax / 8];
    __m256i bad = _mm256_setzero_si256();
    __m256i least = _mm256_set1_epi16(0x7fff), most = _mm256_set1_epi16(-0x8000);
    const int n = count / 8;
    for (int k = 0; k < n; ++k) {
        const Entries8 v = load_entries8(e + 8 * k);
        bad = _mm256_or_si256(bad, entries8_outside(v, x_max, y_max));
        const __m256i at = _mm256_or_si256(_mm256_and_si256(v.lo, low16), _mm256_slli_epi32(v.hi, 16));
        least = _mm256_min_epi16(least, at);
        most = _mm256_max_epi16(most, at);
        positions[k] = at;
        weights[k] = _mm256_or_si256(_mm256_slli_epi32(v.wx0, 8), _mm256_slli_epi32(v.wy0, 24));
    }
    if (!_mm256_testz_si256(bad, bad)) return kCompactOutside;
    // Over the lanes (every position is inside the frame, so no half is
    // negative and the signed 16-bit order is the order of the values).
    least = _mm256_min_epi16(least, _mm256_permute2x128_si256(least, least, 1));
    least = _mm256_min_epi16(least, _mm256_shuffle_epi32(least, 0x4e));
    least = _mm256_min_epi16(least, _mm256_shuffle_epi32(least, 0xb1));
    most = _mm256_max_epi16(most, _mm256_permute2x128_si256(most, most, 1));
    most = _mm256_max_epi16(most, _mm256_shuffle_epi32(most, 0x4e));
    most = _mm256_max_epi16(most, _mm256_shuffle_epi32(most, 0xb1));
    const uint32_t lo = static_cast<uint32_t>(_mm256_cvtsi256_si32(least));
    const uint32_t hi = static_cast<uint32_t>(_mm256_cvtsi256_si32(most));
    const int x0 = static_cast<int>(lo & 0xffff), y0 = static_cast<int>(lo >> 16);
    const int dx = static_cast<int>(hi & 0xffff) - x0, dy = static_cast<int>(hi >> 16) - y0;
    if (dx > 255 || dy > 255) return kCompactTooWide;
    *base = lo | window_bit(count, x0, y0, dx, dy, in_w, in_h);
    *reach = static_cast<uint32_t>(dx) | static_cast<uint32_t>(dy) << 16;
    least = _mm256_set1_epi32(static_cast<int>(lo));
    const bool whole_lines = (reinterpret_cast<uintptr_t>(packed) & 31) == 0;
    for (int k = 0; k < n; ++k) {
        const __m256i v = _mm256_or_si256(_mm256_sub_epi16(positions[k], least), weights[k]);
        if (whole_lines) {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(packed + 8 * k), v);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + 8 * k), v);
        }
    }
    return kCompactOk;
}

}  // namespace

int put_compact(const RemapEntry* e, int count, uint32_t* packed, uint32_t* base, uint32_t* reach,
                int in_w, int in_h) {
    return put_compact_avx2(e, count, packed, base, reach, in_w, in_h);
}

void store_fence() {
    _mm_sfence();
}

namespace {

AVX2 void blend_run_avx2(uint8_t* out, const uint8_t* other, const int* w, int weight, int count) {
    const __m256i full = _mm256_set1_epi16(255), round = _mm256_set1_epi16(128);
    const __m256i fixed = _mm256_set1_epi16(static_cast<short>(weight));
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i)));
        const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(other + i)));
        // Sixteen weights as words, in order.
        const __m256i wa =
            w ? _mm256_permute4x64_epi64(
                    _mm256_packs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i + 8))),
                    0xd8)
              : fixed;
        // At most 255 x 255 + 128: the sum fits a word.
        const __m256i v = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, wa),
                                                            _mm256_mullo_epi16(b, _mm256_sub_epi16(full, wa))),
                                           round);
        const __m256i bytes = _mm256_packus_epi16(_mm256_srli_epi16(v, 8), _mm256_setzero_si256());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0xd8)));
    }
    for (; i < count; ++i) out[i] = remap_blend(out[i], static_cast<uint32_t>(w ? w[i] : weight), other[i]);
}

}  // namespace

void blend_run(uint8_t* out, const uint8_t* other, const int* w, int weight, int count) {
    blend_run_avx2(out, other, w, weight, count);
}

void interleave(const uint8_t* a, const uint8_t* b, int width, uint16_t* out) {
    interleave_row(a, b, width, out);
}

AVX2 void chroma_blocks_compact(const uint16_t* pairs, int width, const uint32_t* e, uint32_t base,
                                uint8_t* out_u, uint8_t* out_v, int count) {
    chroma_row(pairs, width, index_of(width), e, out_u, out_v, count, &base);
}

void plain_tile(const PlainTile& tile) {
    if (tile.bases) {
        plain_tile_compact_avx2(tile);
    } else {
        plain_tile_avx2(tile);
    }
}

void luma_blend_run(const uint16_t* pairs, int width, const uint32_t* at1, const uint16_t* w1,
                    const uint32_t* at2, const uint16_t* w2, const int* wa, int weight,
                    uint8_t* out, int count) {
    luma_blend_run_avx2(pairs, width, at1, w1, at2, w2, wa, weight, out, count);
}

}  // namespace plan_simd
