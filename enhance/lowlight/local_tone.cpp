/*
 * Applies a local tone curve to an 8-bit luma plane. enhance_local_tone first shrinks the source
 * to a small plane at a quarter, eighth or sixteenth of each side. It then computes two box-mean
 * planes of that plane and a histogram of the source, and builds lookup tables from them.
 * apply_rows walks the output rows, bilinearly upsampling the small-plane rows each row needs into
 * a six-row scratch, and a row kernel maps every pixel through the tables. The kernel is picked
 * per call: AVX-512 when the tables fit int16, else AVX2, else scalar. ToneWorkspace::prepare must
 * size the buffers first; enhance_local_tone calls it again whenever the frame size changes.
 */
#include "enhance/lowlight/local_tone.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "enhance/common/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace enhance {
namespace {

// These are the weights handed to the table build. A quarter-scale small plane uses the first set,
// and eighth or sixteenth scales use the second.
constexpr float kQuarterWeights[3] = {0.6f, 0.4f, 0.0f};
constexpr float kSmallWeights[3] = {0.4f, 0.3f, 0.3f};

// One small-plane row interpolated to full width: v = (P[c] 1024 +
// (P[c+1] - P[c]) e + 512) >> 10, and P[c] alone where e is 0. The values stay
// within the two samples, so bytes hold them exactly.
void interpolate_small_row(const uint8_t* row, const AxisEntry* columns, int width,
                           uint8_t* out) {
    for (int x = 0; x < width; ++x) {
        const AxisEntry e = columns[x];
        const int a = row[e.index];
        // The left sample is at e.index, and e.weight is the right sample's share in 1/1024. For
        // example, samples 100 and 120 with weight 512 give (102400 + 10240 + 512) >> 10 = 110.
        out[x] = static_cast<uint8_t>(
            e.weight == 0 ? a : (a * 1024 + (row[e.index + 1] - a) * e.weight + 512) >> 10);
    }
}

// Holds two interpolated full-width rows per input plane: the upper and lower small-plane rows
// around the current output row, which vertical() blends by the row weight.
struct RowPair {
    uint8_t* top[3];
    uint8_t* bottom[3];
    int active[3];    // indices of the planes whose surround table is not all 0
    int active_count;
};

// Uses the same rounding as interpolate_small_row in the vertical direction; t is the lower row's
// share in 1/1024.
inline int vertical(int top, int bottom, int t) { return (top * 1024 + (bottom - top) * t + 512) >> 10; }

// `from` is the first column to process, so the vector kernels can hand over the columns their
// loops leave.
void tone_row_scalar(const RowPair& rows, int t, const uint8_t* src, uint8_t* dst, int from,
                     int width, const ToneTables& tables) {
    // Byte stores may alias anything, so the row pointers and tables are
    // taken into locals once instead of being reloaded per pixel.
    const int count = rows.active_count;
    const uint8_t* top[3] = {};
    const uint8_t* bottom[3] = {};
    const int32_t* surround[3] = {};
    for (int a = 0; a < count; ++a) {
        top[a] = rows.top[rows.active[a]];
        bottom[a] = rows.bottom[rows.active[a]];
        surround[a] = tables.surround[rows.active[a]];
    }
    const int32_t* in_curve = tables.in_curve;
    const int32_t* inverse = tables.inverse;
    for (int x = from; x < width; ++x) {
        // index = in_curve of the source byte minus each active plane's surround entry at that
        // plane's vertically blended value.
        int index = in_curve[src[x]];
        for (int a = 0; a < count; ++a) index -= surround[a][vertical(top[a][x], bottom[a][x], t)];
        index = std::clamp(index, 0, kInverseSize - 1);
        const int n = inverse[index];
        const int c = dst[x];
        // The new level is held within 25 of what the destination already holds. For example,
        // level 200 over a current 150 is stored as 175, so the destination must hold a frame on
        // entry.
        dst[x] = static_cast<uint8_t>(std::clamp(n, c - 25, c + 25));
    }
}

#if defined(__x86_64__)
// Widens eight bytes to eight 32-bit lanes, the form the gathers and the 32-bit arithmetic need.
__attribute__((target("avx2"))) inline __m256i load8_epi32(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) void tone_row_avx2(const RowPair& rows, int t,
                                                   const uint8_t* src, uint8_t* dst,
                                                   int width, const ToneTables& tables) {
    const __m256i weight = _mm256_set1_epi32(t);
    const __m256i round = _mm256_set1_epi32(512);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i last = _mm256_set1_epi32(kInverseSize - 1);
    const __m256i limit = _mm256_set1_epi32(25);
    const __m256i pick = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
    int x = 0;
    // Each pass handles eight pixels with the same steps as tone_row_scalar, in 32-bit lanes; the
    // gathers read table entries by the widened values.
    for (; x + 8 <= width; x += 8) {
        __m256i index = _mm256_i32gather_epi32(tables.in_curve, load8_epi32(src + x), 4);
        for (int a = 0; a < rows.active_count; ++a) {
            const int k = rows.active[a];
            const __m256i top = load8_epi32(rows.top[k] + x);
            const __m256i delta =
                _mm256_mullo_epi32(_mm256_sub_epi32(load8_epi32(rows.bottom[k] + x), top), weight);
            // Computes (top 1024 + (bottom - top) t + 512) >> 10, which is vertical() in each
            // lane.
            const __m256i s = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(top, 10), delta), round), 10);
            index = _mm256_sub_epi32(index, _mm256_i32gather_epi32(tables.surround[k], s, 4));
        }
        index = _mm256_min_epi32(_mm256_max_epi32(index, zero), last);
        const __m256i n = _mm256_i32gather_epi32(tables.inverse, index, 4);
        const __m256i c = load8_epi32(dst + x);
        const __m256i out = _mm256_min_epi32(_mm256_max_epi32(n, _mm256_sub_epi32(c, limit)),
                                             _mm256_add_epi32(c, limit));
        // The two packs work within each 128-bit lane, leaving pixels 0..3 in dword 0 and pixels
        // 4..7 in dword 4. `pick` brings these two dwords together, so the low eight bytes hold
        // the pixels in order.
        const __m256i words = _mm256_packus_epi32(out, out);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, pick)));
    }
    tone_row_scalar(rows, t, src, dst, x, width, tables);
}

ENHANCE_AVX512_KERNELS_BEGIN

// A 256-entry int16 table held in four registers; lookups of 32 lanes at a
// time by two two-register permutes and a select on bit 7 of the index.
struct WordTable512 {
    __m512i q[4];
};

// Loads 128 consecutive int16 entries into four registers. It is called twice per 256-entry table,
// once for entries 0..127 and once for 128..255.
__attribute__((target("avx512f,avx512bw"))) inline WordTable512 load_word_table(const int16_t* t) {
    return {{_mm512_loadu_si512(t), _mm512_loadu_si512(t + 32), _mm512_loadu_si512(t + 64),
             _mm512_loadu_si512(t + 96)}};
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i lookup_words(const WordTable512& lo,
                                                                      const WordTable512& hi,
                                                                      __m512i index) {
    // Entries 0..127 sit in `lo`, 128..255 in `hi`; each permute picks from 64
    // words by the index's low six bits and bit 6.
    const __m512i a = _mm512_permutex2var_epi16(lo.q[0], index, lo.q[1]);
    const __m512i b = _mm512_permutex2var_epi16(lo.q[2], index, lo.q[3]);
    const __m512i low_half = _mm512_mask_blend_epi16(
        _mm512_test_epi16_mask(index, _mm512_set1_epi16(0x40)), a, b);
    const __m512i c = _mm512_permutex2var_epi16(hi.q[0], index, hi.q[1]);
    const __m512i d = _mm512_permutex2var_epi16(hi.q[2], index, hi.q[3]);
    const __m512i high_half = _mm512_mask_blend_epi16(
        _mm512_test_epi16_mask(index, _mm512_set1_epi16(0x40)), c, d);
    // Bit 7 of the index picks the upper 128 entries. Indices must lie in 0..255, since no bit
    // above 7 is consulted.
    return _mm512_mask_blend_epi16(_mm512_test_epi16_mask(index, _mm512_set1_epi16(0x80)),
                                   low_half, high_half);
}

struct WordTables;

// Registers for the binary search of the inverse table.
struct SearchTables {
    __m512i first;      // broadcast run end of step 0
    __m512i small[5];   // steps 1..5: at most 32 entries each
    __m512i pair[2];    // step 6: 64 entries
    __m512i quad[4];    // step 7: 128 entries
};

struct WordTables {
    alignas(64) int16_t in_curve[256];
    alignas(64) int16_t surround[3][256];
    // The inverse table as the end of each level's run: inverse[k] is the
    // number of levels whose run ends before k. search[j] holds the run ends
    // that step j of an eight-step binary search compares against.
    alignas(64) int16_t search[8][128];
};

// The int16 copies hold every entry exactly when all entries are small enough
// for the 16-bit index sum.
bool narrow_tables(const ToneTables& tables, WordTables& out) {
    // With every entry within 8000, in_curve minus up to three surround entries stays within 4 x
    // 8000 = 32000, inside int16.
    auto fits = [](int32_t v) { return v >= -8000 && v <= 8000; };
    for (int i = 0; i < 256; ++i) {
        if (!fits(tables.in_curve[i])) return false;
        out.in_curve[i] = static_cast<int16_t>(tables.in_curve[i]);
        for (int k = 0; k < 3; ++k) {
            if (!fits(tables.surround[k][i])) return false;
            out.surround[k][i] = static_cast<int16_t>(tables.surround[k][i]);
        }
    }
    for (int i = 1; i < kInverseSize; ++i) {
        if (tables.inverse[i] < tables.inverse[i - 1]) return false;  // not a step function
    }
    // Levels must lie in 0..255, the range an eight-step search can produce.
    if (tables.inverse[0] < 0 || tables.inverse[kInverseSize - 1] > 255) return false;
    // run_end[l]: the last index that maps to level l or below (-1: none), so
    // inverse[k] is the first level whose run end reaches k.
    int16_t run_end[256];
    // k only moves forward, so all run ends come from one pass. For example, an inverse table 0,
    // 0, 1, 1, 1, 3 gives run_end[0] = 1, run_end[1] = 4 and run_end[2] = 4, since no index maps
    // to 2. Then inverse[5] = 3, the count of levels 0, 1 and 2, whose run ends are all below 5.
    int k = -1;
    for (int l = 0; l < 255; ++l) {
        while (k + 1 < kInverseSize && tables.inverse[k + 1] <= l) ++k;
        run_end[l] = static_cast<int16_t>(k);
    }
    // Level 255 gets a run end no index passes, so the count never exceeds 255.
    run_end[255] = INT16_MAX;
    // Step j (s = 128 >> j) tests position pos + s - 1 for pos a multiple of 2s.
    for (int j = 0; j < 8; ++j) {
        const int step = 128 >> j;
        for (int m = 0; m < 128; ++m) {
            // Positions past 255 get INT16_MAX, so such a slot never lets a step advance; step j
            // therefore has 2^j useful entries, and step 0 has only run_end[127].
            const int at = m * 2 * step + step - 1;
            out.search[j][m] = at < 256 ? run_end[at] : INT16_MAX;
        }
    }
    return true;
}

__attribute__((target("avx512f,avx512bw"))) inline SearchTables load_search_tables(
    const WordTables& w) {
    SearchTables t;
    // Step 0 needs one broadcast value; steps 1 to 5 fit in one register each, step 6 needs two
    // and step 7 needs four.
    t.first = _mm512_set1_epi16(w.search[0][0]);
    for (int j = 1; j <= 5; ++j) t.small[j - 1] = _mm512_loadu_si512(w.search[j]);
    t.pair[0] = _mm512_loadu_si512(w.search[6]);
    t.pair[1] = _mm512_loadu_si512(w.search[6] + 32);
    for (int q = 0; q < 4; ++q) t.quad[q] = _mm512_loadu_si512(w.search[7] + 32 * q);
    return t;
}

// inverse[k] = number of levels whose run ends before k, found by eight
// halving steps; each step looks its run end up by the position so far.
__attribute__((target("avx512f,avx512bw"))) inline __m512i inverse_search(const SearchTables& t,
                                                                         __m512i k) {
    // Each step adds its size to pos when the run end at pos + step - 1 is below k, so after all
    // eight steps pos counts the levels ending before k. pos is always a multiple of 2 step, so
    // pos >> (8 - j) is its slot in step j's table.
    __m512i pos = _mm512_setzero_si512();
    pos = _mm512_mask_add_epi16(pos, _mm512_cmplt_epi16_mask(t.first, k), pos, _mm512_set1_epi16(128));
    for (int j = 1; j <= 5; ++j) {
        const int step = 128 >> j;
        const __m512i at = _mm512_srli_epi16(pos, 8 - j);  // pos / (2 step)
        const __m512i end = _mm512_permutexvar_epi16(at, t.small[j - 1]);
        pos = _mm512_mask_add_epi16(pos, _mm512_cmplt_epi16_mask(end, k), pos, _mm512_set1_epi16(step));
    }
    {
        const __m512i at = _mm512_srli_epi16(pos, 2);
        // The 64 run ends of step 6 need the two-register permute, indexed by the low six bits.
        const __m512i end = _mm512_permutex2var_epi16(t.pair[0], at, t.pair[1]);
        pos = _mm512_mask_add_epi16(pos, _mm512_cmplt_epi16_mask(end, k), pos, _mm512_set1_epi16(2));
    }
    {
        const __m512i at = _mm512_srli_epi16(pos, 1);
        const __m512i a = _mm512_permutex2var_epi16(t.quad[0], at, t.quad[1]);
        const __m512i b = _mm512_permutex2var_epi16(t.quad[2], at, t.quad[3]);
        // Bit 6 of the slot chooses between the first and second 64 of the 128 run ends.
        const __m512i end = _mm512_mask_blend_epi16(_mm512_test_epi16_mask(at, _mm512_set1_epi16(64)), a, b);
        pos = _mm512_mask_add_epi16(pos, _mm512_cmplt_epi16_mask(end, k), pos, _mm512_set1_epi16(1));
    }
    return pos;
}

// dst := the level limited to within 25 of dst's value on entry.
__attribute__((target("avx512f,avx512bw"))) inline void store_limited(uint8_t* dst, __m512i n) {
    const __m512i limit = _mm512_set1_epi16(25);
    // The load and store each cover 32 bytes. The truncating narrow is exact because a level in
    // 0..255 clamped around a byte stays in 0..255.
    const __m512i c = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst)));
    const __m512i out = _mm512_min_epi16(_mm512_max_epi16(n, _mm512_sub_epi16(c, limit)),
                                         _mm512_add_epi16(c, limit));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm512_cvtepi16_epi8(out));
}

// Two passes per row keep each pass's tables in registers: first the log
// index of every pixel, then its level by the binary search, two vectors at a
// time so the searches overlap.
__attribute__((target("avx512f,avx512bw"))) void tone_row_avx512(
    const RowPair& rows, int t, const uint8_t* src, uint8_t* dst, int width,
    const ToneTables& tables, const WordTables& words, int16_t* index_row) {
    // Both vector passes cover only whole multiples of 64 columns. For example, width 1000 gives
    // 960, and the scalar kernel finishes columns 960..999.
    const int whole = width & ~63;
    {
        const WordTable512 in_lo = load_word_table(words.in_curve);
        const WordTable512 in_hi = load_word_table(words.in_curve + 128);
        WordTable512 s_lo[3], s_hi[3];
        for (int a = 0; a < rows.active_count; ++a) {
            s_lo[a] = load_word_table(words.surround[rows.active[a]]);
            s_hi[a] = load_word_table(words.surround[rows.active[a]] + 128);
        }
        // (d t + 512) >> 10 as a rounding high multiply by 32 t.
        const __m512i weight = _mm512_set1_epi16(static_cast<int16_t>(32 * t));
        const __m512i zero = _mm512_setzero_si512();
        const __m512i last = _mm512_set1_epi16(kInverseSize - 1);
        for (int x = 0; x < whole; x += 32) {
            const __m512i y = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x)));
            __m512i index = lookup_words(in_lo, in_hi, y);
            for (int a = 0; a < rows.active_count; ++a) {
                const int k = rows.active[a];
                const __m512i top = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.top[k] + x)));
                const __m512i bottom = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.bottom[k] + x)));
                // This matches vertical(): top + ((bottom - top) t + 512) >> 10.
                const __m512i s = _mm512_add_epi16(top, _mm512_mulhrs_epi16(_mm512_sub_epi16(bottom, top), weight));
                index = _mm512_sub_epi16(index, lookup_words(s_lo[a], s_hi[a], s));
            }
            // Indices are clamped before they are stored, just as the scalar kernel clamps before
            // its inverse lookup.
            _mm512_storeu_si512(index_row + x, _mm512_min_epi16(_mm512_max_epi16(index, zero), last));
        }
    }
    const SearchTables search = load_search_tables(words);
    // The second pass reads index_row, so it runs only after the whole first pass has finished.
    // Its search registers take the place of the first pass's lookup tables.
    for (int x = 0; x < whole; x += 64) {
        const __m512i n0 = inverse_search(search, _mm512_loadu_si512(index_row + x));
        const __m512i n1 = inverse_search(search, _mm512_loadu_si512(index_row + x + 32));
        store_limited(dst + x, n0);
        store_limited(dst + x + 32, n1);
    }
    tone_row_scalar(rows, t, src, dst, whole, width, tables);
}
// Column entries of the upsampling table as byte indices (the next index
// equal to the index where the weight is 0) and weights times 32 for a
// rounding high multiply. Valid for small rows of at most 256 samples.
struct ColumnBytes {
    const uint8_t* index;
    const uint8_t* next;
    const int16_t* weight32;
};

ColumnBytes column_bytes(const AxisEntry* columns, int width, uint8_t* space) {
    // Lays out index (width bytes), next (width bytes) and then weight32 (2 width bytes) in
    // `space`, 4 width bytes in all.
    uint8_t* index = space;
    uint8_t* next = space + width;
    int16_t* weight32 = reinterpret_cast<int16_t*>(space + 2 * static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        index[x] = static_cast<uint8_t>(columns[x].index);
        // Where the weight is 0, next repeats index, so the difference and the added term are both
        // 0, as in the scalar e = 0 case.
        next[x] = static_cast<uint8_t>(columns[x].index + (columns[x].weight > 0 ? 1 : 0));
        weight32[x] = static_cast<int16_t>(32 * columns[x].weight);
    }
    return {index, next, weight32};
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i lookup_bytes(
    const __m512i* row, __m512i index) {
    // Each byte permute draws from 128 bytes by the low seven bits, and bit 7 of the index, read
    // by movepi8_mask, picks the upper 128.
    const __m512i low = _mm512_permutex2var_epi8(row[0], index, row[1]);
    const __m512i high = _mm512_permutex2var_epi8(row[2], index, row[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void interpolate_small_row_vbmi(
    const uint8_t* row, int small_width, const ColumnBytes& columns, int width, uint8_t* out) {
    // The small row is copied into a zeroed 256-byte block, so the four full loads stay inside it
    // even for short rows.
    alignas(64) uint8_t padded[256] = {};
    std::memcpy(padded, row, static_cast<size_t>(small_width));
    const __m512i table[4] = {_mm512_load_si512(padded), _mm512_load_si512(padded + 64),
                              _mm512_load_si512(padded + 128), _mm512_load_si512(padded + 192)};
    int x = 0;
    for (; x + 64 <= width; x += 64) {
        const __m512i a = lookup_bytes(table, _mm512_loadu_si512(columns.index + x));
        const __m512i b = lookup_bytes(table, _mm512_loadu_si512(columns.next + x));
        for (int half = 0; half < 2; ++half) {
            const __m256i a8 = half ? _mm512_extracti64x4_epi64(a, 1) : _mm512_castsi512_si256(a);
            const __m256i b8 = half ? _mm512_extracti64x4_epi64(b, 1) : _mm512_castsi512_si256(b);
            // The bytes are widened to int16 in two halves of 32, so the difference can be
            // negative and the rounding multiply can apply the weight.
            const __m512i a16 = _mm512_cvtepu8_epi16(a8);
            const __m512i d = _mm512_sub_epi16(_mm512_cvtepu8_epi16(b8), a16);
            const __m512i w = _mm512_loadu_si512(columns.weight32 + x + 32 * half);
            const __m512i v = _mm512_add_epi16(a16, _mm512_mulhrs_epi16(d, w));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 32 * half), _mm512_cvtepi16_epi8(v));
        }
    }
    for (; x < width; ++x) {
        const int a = row[columns.index[x]];
        const int d = row[columns.next[x]] - a;
        // In the tail, weight32 / 32 restores the weight, giving the scalar formula.
        out[x] = static_cast<uint8_t>(a + ((d * (columns.weight32[x] / 32) + 512) >> 10));
    }
}
ENHANCE_AVX512_KERNELS_END



#endif

template <typename Interpolate, typename RowKernel>
void apply_rows(const AxisEntry* upsample, const uint8_t* const planes[3], int small_width,
                int small_height, uint8_t* scratch, int width, int height,
                const ToneTables& tables, Interpolate interpolate, RowKernel kernel) {
    // Scratch row 2k holds the upper row of plane k and row 2k + 1 the lower, each `width` bytes,
    // so the scratch needs six rows.
    RowPair rows{};
    for (int k = 0; k < 3; ++k) {
        rows.top[k] = scratch + static_cast<size_t>(2 * k) * width;
        rows.bottom[k] = scratch + static_cast<size_t>(2 * k + 1) * width;
        // A table of zeros contributes nothing; its plane is skipped.
        if (std::any_of(tables.surround[k], tables.surround[k] + 256, [](int32_t v) { return v != 0; })) {
            rows.active[rows.active_count++] = k;
        }
    }
    // The upsampling table holds `width` column entries followed by `height` row entries. Each row
    // entry names the upper small row and the lower row's weight.
    const AxisEntry* row_entries = upsample + width;
    int held_top = -1, held_bottom = -1;
    for (int y = 0; y < height; ++y) {
        const int o = row_entries[y].index;
        const int t = row_entries[y].weight;
        // The lower row is the next small row, except at the last small row or where the weight is
        // 0; in those cases both rows are the same.
        const int second = (o < small_height - 1 && t > 0) ? o + 1 : o;
        // Rows are interpolated only when the pair changes. For example, going from pair (3, 4) to
        // (4, 5), old row 4 becomes the upper row by a pointer swap, and only row 5 is
        // interpolated. Planes that are not active are never interpolated.
        if (o != held_top || second != held_bottom) {
            const bool reuse = (o == held_bottom);
            for (int a = 0; a < rows.active_count; ++a) {
                const int k = rows.active[a];
                const uint8_t* plane = planes[k];
                if (reuse) {
                    std::swap(rows.top[k], rows.bottom[k]);
                } else {
                    interpolate(plane + static_cast<size_t>(o) * small_width, rows.top[k]);
                }
                interpolate(plane + static_cast<size_t>(second) * small_width, rows.bottom[k]);
            }
            held_top = o;
            held_bottom = second;
        }
        // The offset assumes source and destination rows are `width` bytes apart.
        kernel(rows, t, static_cast<size_t>(y) * width);
    }
}

}  // namespace

bool ToneWorkspace::prepare(int w, int h) {
    const int64_t pixels = static_cast<int64_t>(w) * h;
    // The scale follows the pixel count: a quarter of each side up to kQuarterScaleMax pixels, an
    // eighth up to kEighthScaleMax, and a sixteenth beyond that.
    const int s = pixels <= kQuarterScaleMax ? 4 : (pixels <= kEighthScaleMax ? 8 : 16);
    // The small plane needs at least 2 samples per side; a 6-pixel-wide frame at scale 4 gives 1
    // and is refused before any field is changed.
    if (w / s < 2 || h / s < 2) return false;
    try {
        width = w;
        height = h;
        scale = s;
        small_width = w / s;
        small_height = h / s;
        std::copy_n(s == 4 ? kQuarterWeights : kSmallWeights, 3, weights);
        half.resize(static_cast<size_t>(w / 2) * (h / 2));
        quarter.resize(static_cast<size_t>(w / 4) * (h / 4));
        to_half.prepare(w, h, w / 2, h / 2);
        to_quarter.prepare(w / 2, h / 2, w / 4, h / 4);
        // The eighth and sixteenth planes exist only at their scales; at scale 16 both are built,
        // because the chain runs through the eighth.
        if (s >= 8) {
            eighth.resize(static_cast<size_t>(w / 8) * (h / 8));
            to_eighth.prepare(w / 4, h / 4, w / 8, h / 8);
        }
        if (s >= 16) {
            sixteenth.resize(static_cast<size_t>(w / 16) * (h / 16));
            to_sixteenth.prepare(w / 8, h / 8, w / 16, h / 16);
        }
        // Two box-mean planes of the small plane's size, stored back to back.
        box_means.resize(2 * static_cast<size_t>(small_width) * small_height);
        stats.integral.reserve(small_width, small_height);
        upsample.resize(static_cast<size_t>(w) + h);
        upsample_table_fill(small_width, small_height, w, h, 1, upsample, nullptr);
        // The rows buffer holds six interpolated rows (6 width), one int16 index row (2 width) and
        // the byte column table (4 width), for 12 width in all, plus slack.
        rows.resize(12 * static_cast<size_t>(w) + 64);
    } catch (const std::bad_alloc&) {
        // A zero size makes the next enhance_local_tone call retry prepare.
        width = height = 0;
        return false;
    }
    return true;
}

int luma_histogram_stats(const uint8_t* plane, int width, int stride, int height,
                         float* bright_share, Histogram& counts) {
    histogram_count(plane, width, stride, height, counts);
    const uint64_t n = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // The clip level is the first level at which the cumulative count exceeds 0.3% of the pixels;
    // 1,000,000 pixels give a threshold of 3000. For an empty plane the threshold is 0, nothing is
    // counted, and the clip stays 0.
    const auto threshold = static_cast<uint64_t>(0.003f * static_cast<float>(n));
    int clip = 0;
    uint64_t below = 0;
    for (int level = 0; level < 256; ++level) {
        below += counts[level];
        if (below > threshold) {
            clip = level;
            break;
        }
    }
    uint64_t bright = 0;
    // The bright share is the fraction of pixels at levels 250..255, or 0 for an empty plane.
    for (int level = 250; level < 256; ++level) bright += counts[level];
    *bright_share = n ? static_cast<float>(bright) / static_cast<float>(n) : 0.0f;
    return clip;
}

void apply_tone_tables_scalar(const AxisEntry* upsample, const uint8_t* const planes[3],
                              int small_width, int small_height, const uint8_t* source,
                              uint8_t* destination, int width, int height,
                              const ToneTables& tables, uint8_t* rows) {
    apply_rows(upsample, planes, small_width, small_height, rows, width, height, tables,
               [&](const uint8_t* row, uint8_t* out) { interpolate_small_row(row, upsample, width, out); },
               [&](const RowPair& r, int t, size_t at) {
                   tone_row_scalar(r, t, source + at, destination + at, 0, width, tables);
               });
}

void apply_tone_tables(const AxisEntry* upsample, const uint8_t* const planes[3],
                       int small_width, int small_height, const uint8_t* source,
                       uint8_t* destination, int width, int height, const ToneTables& tables,
                       uint8_t* rows) {
#if defined(__x86_64__)
    WordTables words;
    // This path needs both AVX-512BW and tables that narrow_tables accepts; otherwise the call
    // falls through to AVX2 or scalar.
    if (cpu_has_avx512bw() && narrow_tables(tables, words)) {
        // After the six interpolated rows: one row of int16 indices, then the
        // column entries as bytes and weights for the byte-permute interpolation.
        uint8_t* extra = rows + 6 * static_cast<size_t>(width);
        int16_t* index_row = reinterpret_cast<int16_t*>(extra);
        const ColumnBytes columns = column_bytes(upsample, width, extra + 2 * static_cast<size_t>(width));
        // The byte-permute interpolation holds the whole small row in four registers, so it serves
        // only rows of at most 256 samples.
        const bool vbmi = cpu_has_avx512vbmi() && small_width <= 256;
        apply_rows(upsample, planes, small_width, small_height, rows, width, height, tables,
                   [&](const uint8_t* row, uint8_t* out) {
                       if (vbmi) {
                           interpolate_small_row_vbmi(row, small_width, columns, width, out);
                       } else {
                           interpolate_small_row(row, upsample, width, out);
                       }
                   },
                   [&](const RowPair& r, int t, size_t at) {
                       tone_row_avx512(r, t, source + at, destination + at, width, tables, words,
                                       index_row);
                   });
        return;
    }
#endif
    apply_tone_tables_avx2(upsample, planes, small_width, small_height, source, destination,
                           width, height, tables, rows);
}

void apply_tone_tables_avx2(const AxisEntry* upsample, const uint8_t* const planes[3],
                            int small_width, int small_height, const uint8_t* source,
                            uint8_t* destination, int width, int height,
                            const ToneTables& tables, uint8_t* rows) {
#if defined(__x86_64__)
    if (cpu_has_avx2()) {
        apply_rows(upsample, planes, small_width, small_height, rows, width, height, tables,
                   [&](const uint8_t* row, uint8_t* out) { interpolate_small_row(row, upsample, width, out); },
                   [&](const RowPair& r, int t, size_t at) {
                       tone_row_avx2(r, t, source + at, destination + at, width, tables);
                   });
        return;
    }
#endif
    apply_tone_tables_scalar(upsample, planes, small_width, small_height, source, destination,
                             width, height, tables, rows);
}

void enhance_local_tone(const uint8_t* source, uint8_t* destination, int* mode, int width,
                        int stride, int height, float strength, float contrast, int variant,
                        ToneWorkspace& ws) {
    // A size change rebuilds the workspace; if that fails, the destination is left as it was.
    if ((ws.width != width || ws.height != height) && !ws.prepare(width, height)) return;

    // The small plane: halve twice, then once or twice more for larger frames.
    ws.to_half.run(source, ws.half.data());
    ws.to_quarter.run(ws.half.data(), ws.quarter.data());
    const uint8_t* small = ws.quarter.data();
    if (ws.scale >= 8) {
        ws.to_eighth.run(small, ws.eighth.data());
        small = ws.eighth.data();
    }
    if (ws.scale >= 16) {
        ws.to_sixteenth.run(small, ws.sixteenth.data());
        small = ws.sixteenth.data();
    }

    static constexpr int kBoxSizes[2] = {2, 4};
    int small_mean = 0;
    int lowest = 0;
    plane_stats_box_means(small, ws.box_means.data(), &small_mean, &lowest, ws.small_width,
                          ws.small_width, ws.small_height, kBoxSizes, 2, ws.stats);

    float bright_share = 0.0f;
    const int clip = luma_histogram_stats(source, width, stride, height, &bright_share,
                                          ws.histogram);
    // A clip level of 11 or less forces mode 0, and the caller sees the new mode through the
    // pointer.
    if (clip <= 11 && *mode != 0) *mode = 0;

    ToneInputs in{*mode, clip, {ws.weights[0], ws.weights[1], ws.weights[2]}, bright_share,
                  strength, contrast, small_mean};
    if (variant == 0) {
        build_tone_tables(in, ws.tables);
    } else {
        build_tone_tables_direct(in, ws.tables);
    }

    const size_t plane_size = static_cast<size_t>(ws.small_width) * ws.small_height;
    // The kernels read plane 0 as the small plane and planes 1 and 2 as the box means of sizes 2
    // and 4. A plane whose surround table is all zero is skipped.
    const uint8_t* planes[3] = {small, ws.box_means.data(), ws.box_means.data() + plane_size};
    apply_tone_tables(ws.upsample.data(), planes, ws.small_width, ws.small_height, source,
                      destination, width, height, ws.tables, ws.rows.data());
}

}  // namespace enhance
