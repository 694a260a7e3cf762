// Vector kernels of the plan stitch (x86-64 AVX2, chosen at run time with
// stitch_simd::available()). Each computes exactly what the scalar loops in
// stitch_plan.cpp compute.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "calibration/stitch_map.h"

namespace plan_simd {

// Where the entry x | y << 16 lies in row pairs `width` pixels wide.
inline uint32_t pair_index(uint32_t at, int width) {
    return (at & 0xffff) + (at >> 16) * static_cast<uint32_t>(width);
}

// The bilinear sample of entry `at` with weights w (wx0 | wy0 << 8; the far
// neighbours weigh 255 minus those), column first, then row.
inline uint32_t pair_sample(const uint16_t* pairs, int width, uint32_t at, uint32_t w) {
    const uint16_t* q = pairs + pair_index(at, width);
    const uint32_t wx0 = w & 0xff, wx1 = 255 - wx0, wy0 = w >> 8, wy1 = 255 - wy0;
    const uint32_t top = (q[0] & 0xffu) * wx0 + (q[1] & 0xffu) * wx1;
    const uint32_t bottom = (q[0] >> 8) * wx0 + (q[1] >> 8) * wx1;
    return (top * wy0 + bottom * wy1 + 32768) >> 16;
}

// The U | V << 8 pair of the chroma block whose top-left luma pixel is `at`.
inline uint16_t chroma_pair(const uint16_t* pairs, int width, uint32_t at) {
    return pairs[pair_index((at >> 1) & 0x7fff7fff, width)];
}

// Pairs of two rows of bytes: out[x] = a[x] | b[x] << 8 for x < width (a
// luma row and the one below it, or a U row and its V row).
void interleave(const uint8_t* a, const uint8_t* b, int width, uint16_t* out);

// How far ahead of the entry being sampled the kernels read `at` to ask for
// the source in time: the plan keeps this many entries (and a few) after
// its last.
constexpr int kAhead = 2048;

// One tile outside the blend bands: `rows` rows of `width` entries from
// `at` / `weight`, sampled from the luma row pairs into `out` (rows
// out_stride apart); in rows of even output row number (first_row counts),
// `blocks` chroma blocks from the entries chroma_offset, chroma_offset + 2,
// ... of the row, into out_u / out_v (the chroma row of first_row, rows
// chroma_stride apart).
// In a compact plan, `at` holds the tile's packed entries, `weight` is not
// read and `bases` points at the base of the tile's first row (the plan
// keeps kAheadRows bases after its last).
struct PlainTile {
    const uint16_t* luma_pairs;
    int luma_width;
    const uint16_t* chroma_pairs;
    int chroma_width;
    const uint32_t* at;
    const uint16_t* weight;
    int width, rows, first_row;
    int chroma_offset, blocks;
    uint8_t* out;
    int out_stride;
    uint8_t* out_u;
    uint8_t* out_v;
    int chroma_stride;
    const uint32_t* bases = nullptr;
    // The source lines of a tile visited later (compact or band), for it to
    // ask for while this one runs (or null): words at which cache lines of
    // the luma pairs begin, and with kChromaLine set, of the chroma pairs.
    const uint32_t* next_lines = nullptr;
    int next_line_count = 0;
    // Whether the sixteen-lane kernel weighs window rows in 16-bit words,
    // 32 samples at once, rather than in 32-bit lanes, 16 at once: fewer
    // steps, but more multiplies, which measured faster in the upright
    // layouts and slower in the quarter-turn ones (the same results).
    bool word_weights = false;
};

constexpr uint32_t kChromaLine = 0x80000000u;

// Asks for the cache line at p. (GCC 12 drops some __builtin_prefetch
// calls of inlined loops whose addresses are computed from loaded values.)
inline void ask_line(const void* p) {
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
}

// Asks, while running row k of a tile of `rows` rows, for that row's share
// of the `count` listed lines (see PlainTile::next_lines) of the luma and
// chroma pairs, so that the whole list is asked for over the tile's rows.
inline void ask_row_lines(const uint16_t* luma_pairs, const uint16_t* chroma_pairs, const uint32_t* lines,
                          int count, int k, int rows) {
    for (int i = k * count / rows, end = (k + 1) * count / rows; i < end; ++i) {
        const uint32_t w = lines[i];
        if ((w & kChromaLine) != 0) {
            ask_line(chroma_pairs + (w & ~kChromaLine));
        } else {
            ask_line(luma_pairs + w);
        }
    }
}

inline void ask_row_lines(const PlainTile& t, int k) {
    ask_row_lines(t.luma_pairs, t.chroma_pairs, t.next_lines, t.next_line_count, k, t.rows);
}

// How many tile rows ahead the compact kernel asks for the source.
constexpr int kAheadRows = kAhead / 32;
void plain_tile(const PlainTile& tile);

// The chroma blocks of a compact tile row (AVX2): block j from the entry
// e[2 j] and the row's base.
void chroma_blocks_compact(const uint16_t* pairs, int width, const uint32_t* e, uint32_t base,
                           uint8_t* out_u, uint8_t* out_v, int count);

// plain_tile for a compact tile, sixteen pixels at a time (AVX-512; when
// stitch_simd::wide()).
void plain_tile_wide(const PlainTile& tile);

// out[i] = blend of the samples (at1[i], w1[i]) with weight wa[i] (or
// `weight` when wa is null) and (at2[i], w2[i]); kAhead entries past the
// run may be read from at2.
void luma_blend_run(const uint16_t* pairs, int width, const uint32_t* at1, const uint16_t* w1,
                    const uint32_t* at2, const uint16_t* w2, const int* wa, int weight,
                    uint8_t* out, int count);

// out[i] = (out[i] w + other[i] (255 - w) + 128) >> 8 for i < count, with
// w = w[i], or `weight` when w is null.
void blend_run(uint8_t* out, const uint8_t* other, const int* w, int weight, int count);

// One tile of a blend band (entries of the full form): each of its `rows`
// rows mixes, pixel by pixel, the sample of the first lens's (at, weight)
// with weight w and that of (at2, weight2) with weight 255 - w, where w
// follows the column (column_weights[i] for the tile's pixel column i) in
// the bands of the upright layout, or the row (row_weights[k] for the tile's row k) in the
// band of the quarter-turn layouts; chroma as in PlainTile, block j mixing
// the chroma pairs of the entries chroma_offset + 2 j of both lenses with
// the weight of its top-left pixel. The tile asks for a later tile's
// listed lines (first.next_lines) like a compact one; without them kBandAhead
// entries past the tile may be read from at and at2.
struct BandTile {
    PlainTile first;             // the tile with the first lens's entries (bases null)
    const uint32_t* at2;
    const uint16_t* weight2;
    const int* column_weights;   // null in the quarter-turn layouts
    const int* row_weights;      // read when column_weights is null
};

// How far ahead of the entry being mixed the band kernels read at and at2.
constexpr int kBandAhead = 512;

// A band tile sixteen pixels (or chroma blocks) at a time (AVX-512; when
// stitch_simd::wide()).
void band_tile_wide(const BandTile& tile);

// Window rows: a compact tile row of 16 to kWindowEntries entries whose
// samples all lie within a few row pairs and columns from its base can be
// read as whole rows of the row pairs and picked apart in registers (one
// read per row instead of one per pixel). A word permute picks from two registers,
// 64 words: the row pairs are read 64 columns at a time, or, when the
// samples lie within 32 or 16 columns, two or four row pairs are read into
// those registers together, so that one permute serves them all.
// The form is marked in the base's bits 31 and 15 (window_form), which
// positions never use: map entries, and with them the bases' columns and
// rows, lie below 32768.
constexpr int kWindowEntries = 32;
constexpr uint32_t kWindowBits = 0x80008000u;

// Window forms: columns read per row pair, row pairs per register pair and
// the most row pairs a window reads; for the chroma of its blocks, U/V
// pairs read per row and rows per register.
struct WindowForm {
    int columns, rows_per_read, rows_max;
    int chroma_columns, chroma_rows_per_read;
};
inline constexpr WindowForm kWindowWide{64, 1, 6, 32, 1};
inline constexpr WindowForm kWindowHalf{32, 2, 12, 16, 2};
inline constexpr WindowForm kWindowQuarter{16, 4, 24, 16, 2};

// The marks of the forms in a base.
inline constexpr uint32_t kWindowWideMark = 0x80000000u;
inline constexpr uint32_t kWindowHalfMark = 0x80008000u;
inline constexpr uint32_t kWindowQuarterMark = 0x00008000u;

// The position x0 | y0 << 16 of a tile row's base.
inline uint32_t base_position(uint32_t base) {
    return base & ~kWindowBits;
}

// True for the base of a window row.
inline bool window_row(uint32_t base) {
    return (base & kWindowBits) != 0;
}

// The window mark of a base (kWindowWideMark, kWindowHalfMark,
// kWindowQuarterMark, or 0 for a row sampled pixel by pixel).
inline uint32_t window_form(uint32_t base) {
    return base & kWindowBits;
}

// Whether a window of form f holds a compact tile row with base (x0, y0)
// whose entries reach dx columns and dy rows past it, inside a frame of
// in_w x in_h pixels (in_h - 1 row pairs of luma, in_h / 2 rows of chroma
// pairs): each sample's right neighbour within the columns read, the row
// pairs read (dy + 1 rounded up to whole reads) within the form's most and
// the frame, and likewise the chroma pairs of the row's blocks.
inline bool window_holds(const WindowForm& f, int x0, int y0, int dx, int dy, int in_w, int in_h) {
    const int per = f.rows_per_read, chroma_per = f.chroma_rows_per_read;
    const int rows = (dy + per) / per * per;
    const int chroma_rows = (((y0 + dy) >> 1) - (y0 >> 1) + chroma_per) / chroma_per * chroma_per;
    return dx + 1 < f.columns && rows <= f.rows_max && x0 + f.columns <= in_w && y0 + rows <= in_h - 1 &&
           (x0 >> 1) + f.chroma_columns <= in_w / 2 && (y0 >> 1) + chroma_rows <= in_h / 2;
}

// The window mark of a compact tile row of `count` entries, with base
// (x0, y0) and entries reaching dx columns and dy rows past it, in a frame
// of in_w x in_h pixels: the narrowest form that holds it (window_holds),
// or 0 when none does or the row has fewer than 16 or more than
// kWindowEntries entries.
inline uint32_t window_bit(int count, int x0, int y0, int dx, int dy, int in_w, int in_h) {
    if (count < kWindowEntries / 2 || count > kWindowEntries || in_w > 32767 || in_h > 32767) return 0u;
    if (window_holds(kWindowQuarter, x0, y0, dx, dy, in_w, in_h)) return kWindowQuarterMark;
    if (window_holds(kWindowHalf, x0, y0, dx, dy, in_w, in_h)) return kWindowHalfMark;
    if (window_holds(kWindowWide, x0, y0, dx, dy, in_w, in_h)) return kWindowWideMark;
    return 0u;
}

// The bilinear sample of a compact plan's entry e (dx | wx0 << 8 | dy << 16 |
// wy0 << 24) from its tile row's base (x0 | y0 << 16, window bits ignored).
inline uint32_t compact_sample(const uint16_t* pairs, int width, uint32_t base, uint32_t e) {
    return pair_sample(pairs, width, base_position(base) + (e & 0x00ff00ffu),
                       ((e >> 8) & 0xffu) | ((e >> 24) << 8));
}

// The position x | y << 16 of a compact entry.
inline uint32_t compact_position(uint32_t base, uint32_t e) {
    return base_position(base) + (e & 0x00ff00ffu);
}

// How many entries ahead of a compact tile row the kernels ask for the
// tile's entries (a tile of 32 x 16 ahead): they stream from memory at four
// bytes a pixel, more than the source they sample.
constexpr int kEntriesAhead = 512;

// Asks for the cache lines of the 32 entries (a tile row) kEntriesAhead on from e.
inline void ask_entries_ahead(const uint32_t* e) {
    ask_line(e + kEntriesAhead);
    ask_line(e + kEntriesAhead + 16);
}

// What the compact kernels ask for in tile row k (`base` its base, `e` its
// entries): the entries kEntriesAhead on, and either its share of the next
// tile's listed lines or, without those, the source of the tile row
// kAheadRows rows on: what a window reads from its base's row pair and the
// pair below (64 words, three cache lines when unaligned).
inline void ask_ahead_compact(const PlainTile& t, int k, const uint32_t* base, const uint32_t* e) {
    ask_entries_ahead(e);
    if (t.next_lines) {
        ask_row_lines(t, k);
        return;
    }
    const uint16_t* ahead = t.luma_pairs + pair_index(base_position(base[kAheadRows]), t.luma_width);
    for (const uint16_t* row : {ahead, ahead + t.luma_width}) {
        ask_line(row);
        ask_line(row + 32);
        ask_line(row + kWindowWide.columns - 1);
    }
}

// The same for the chroma of a tile row of even output row number: the
// U/V pairs a window row's blocks read from the base's chroma row and the
// one below (half as many words); nothing with listed lines (they hold the
// chroma's).
inline void ask_ahead_chroma(const PlainTile& t, const uint32_t* base) {
    if (t.next_lines) return;
    const uint16_t* ahead =
        t.chroma_pairs + pair_index((base_position(base[kAheadRows]) >> 1) & 0x7fff7fff, t.chroma_width);
    for (const uint16_t* row : {ahead, ahead + t.chroma_width}) {
        ask_line(row);
        ask_line(row + kWindowWide.columns / 2 - 1);
    }
}

// Results of put_compact_row.
inline constexpr int kCompactOk = 0;
inline constexpr int kCompactTooWide = 1;   // the row spans 256 or more columns or rows
inline constexpr int kCompactOutside = 2;   // an entry cannot be sampled from the frame

// One tile row of `count` entries in the compact form: its base (least
// column and row, and kWindowBit when the row reads as a window), how far
// its entries reach past the base (the largest offsets as dx | dy << 16),
// and per entry the offsets and weights.
inline int put_compact_row(const RemapEntry* e, int count, uint32_t* packed, uint32_t* base,
                           uint32_t* reach, int in_w, int in_h) {
    int x0 = e[0].x, y0 = e[0].y, x1 = x0, y1 = y0;
    bool inside = true;
    for (int i = 0; i < count; ++i) {
        x0 = e[i].x < x0 ? e[i].x : x0;
        x1 = e[i].x > x1 ? e[i].x : x1;
        y0 = e[i].y < y0 ? e[i].y : y0;
        y1 = e[i].y > y1 ? e[i].y : y1;
        inside = inside && e[i].x >= 0 && e[i].y >= 0 && e[i].x <= in_w - 2 && e[i].y <= in_h - 2 &&
                 e[i].wx0 + e[i].wx1 == 255 && e[i].wy0 + e[i].wy1 == 255;
    }
    if (!inside) return kCompactOutside;
    if (x1 - x0 > 255 || y1 - y0 > 255) return kCompactTooWide;
    *base = static_cast<uint32_t>(x0) | static_cast<uint32_t>(y0) << 16 |
            window_bit(count, x0, y0, x1 - x0, y1 - y0, in_w, in_h);
    *reach = static_cast<uint32_t>(x1 - x0) | static_cast<uint32_t>(y1 - y0) << 16;
    for (int i = 0; i < count; ++i) {
        packed[i] = static_cast<uint32_t>(e[i].x - x0) | static_cast<uint32_t>(e[i].wx0) << 8 |
                    static_cast<uint32_t>(e[i].y - y0) << 16 | static_cast<uint32_t>(e[i].wy0) << 24;
    }
    return kCompactOk;
}

// The position x | y << 16 of a map entry.
inline uint32_t entry_position(const RemapEntry& e) {
    return static_cast<uint32_t>(static_cast<uint16_t>(e.x)) |
           static_cast<uint32_t>(static_cast<uint16_t>(e.y)) << 16;
}

// One map entry as a plan keeps it (see put_entries); false when it cannot
// be sampled from the frame.
inline bool put_entry(const RemapEntry& e, uint32_t* at, uint16_t* weight, int in_w, int in_h) {
    *at = entry_position(e);
    *weight = static_cast<uint16_t>(e.wx0 | e.wy0 << 8);
    return e.x >= 0 && e.y >= 0 && e.x <= in_w - 2 && e.y <= in_h - 2 && e.wx0 + e.wx1 == 255 &&
           e.wy0 + e.wy1 == 255;
}

// put_compact_row in vector registers (same results): eight lanes, and
// with AVX-512 (stitch_simd::wide) sixteen.
int put_compact(const RemapEntry* e, int count, uint32_t* packed, uint32_t* base, uint32_t* reach,
                int in_w, int in_h);
int put_compact_wide(const RemapEntry* e, int count, uint32_t* packed, uint32_t* base, uint32_t* reach,
                     int in_w, int in_h);

// Map entries as a plan keeps them: at[i] = x | y << 16 and weight[i] =
// wx0 | wy0 << 8 of entry e[i] for i < count. Returns false when an entry
// lies outside [0, in_w - 2] x [0, in_h - 2] or its weights do not add up to
// 255 (the entries are written all the same).
// Some of the stores bypass the caches: store_fence() orders them before
// the table is handed to other threads.
bool put_entries(const RemapEntry* e, int count, uint32_t* at, uint16_t* weight, int in_w,
                 int in_h);
void store_fence();

}  // namespace plan_simd
