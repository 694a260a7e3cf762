// Stitch plans: the maps' entries laid out tile by tile, and the planar
// applier that walks them over a frame re-laid as row pairs.
#include "calibration/stitch/plan/stitch_plan.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <span>

#include "calibration/large_pages.h"
#include "calibration/stitch/plan/source_blocks.h"
#include "calibration/stitch/plan/stitch_plan_simd.h"
#include "calibration/stitch/row_blocks.h"
#include "calibration/stitch/rows/lens_rows.h"
#include "calibration/stitch/stitch_apply.h"
#include "calibration/stitch/stitch_apply_simd.h"

namespace {

// The pair layout multiplies 16-bit coordinates by the row length in one
// signed 16-bit product, which bounds the input width.
constexpr int kPlanWidthMax = 32767;

// Tiles of 32 columns by 16 rows: their source fits the first-level cache
// at any angle the lens curves cross the pictures, and a tile row is one
// 32-byte store.
constexpr int kTileWidth = 32;
constexpr int kTileRows = 16;
// The quarter-turn layouts cross the lens pictures at steep angles, so that
// a tile row reads from as many source rows as it has pixels; taller tiles
// read more of those rows again while they are still cached, and fewer of
// their lines are listed by two tiles (taller than 128 gains no more).
constexpr int kRotatedTileRows = 128;

// Entries past the last that a kernel may read (and ignore).
constexpr size_t kEntryPadding = plan_simd::kAhead + 32;

// o[x] = a[x] | b[x] << 8 for x < width.
void interleave(const uint8_t* a, const uint8_t* b, int width, uint16_t* o) {
    if (stitch_simd::available()) {
        plan_simd::interleave(a, b, width, o);
        return;
    }
    for (int x = 0; x < width; ++x) o[x] = static_cast<uint16_t>(a[x] | b[x] << 8);
}

// Luma row pairs [y0, y1) and chroma rows [c0, c1) of the scratch, the
// blocks the plan reads.
void make_pairs(const StitchPlan& p, const PlanarSource& s, StitchScratch* scratch, int y0, int y1,
                int c0, int c1) {
    const int w = p.input_width, cw = w / 2, span = p.source_span;
    uint16_t* luma = scratch->luma_pairs.data();
    uint16_t* chroma = scratch->chroma_pairs.data();
    for (int y = y0; y < y1; ++y) {
        const uint8_t* a = s.planes[0] + static_cast<ptrdiff_t>(y) * s.strides[0];
        uint16_t* o = luma + static_cast<size_t>(y) * w;
        source_blocks::for_runs(p.source_blocks[static_cast<size_t>(y / source_blocks::kGroupRows)], span, w,
                                [&](int x0, int x1) { interleave(a + x0, a + x0 + s.strides[0], x1 - x0, o + x0); });
    }
    for (int y = c0; y < c1; ++y) {
        const uint8_t* u = s.planes[1] + static_cast<ptrdiff_t>(y) * s.strides[1];
        const uint8_t* v = s.planes[2] + static_cast<ptrdiff_t>(y) * s.strides[2];
        uint16_t* o = chroma + static_cast<size_t>(y) * cw;
        source_blocks::for_runs(p.source_blocks[static_cast<size_t>(y / (source_blocks::kGroupRows / 2))], span / 2,
                                cw, [&](int x0, int x1) { interleave(u + x0, v + x0, x1 - x0, o + x0); });
    }
    if (stitch_simd::available()) plan_simd::store_fence();   // the pairs went around the caches
}

// A tile outside the bands, one row at a time.
void plain_tile(const plan_simd::PlainTile& t) {
    if (t.bases && stitch_simd::wide()) {
        plan_simd::plain_tile_wide(t);
        return;
    }
    if (stitch_simd::available()) {
        plan_simd::plain_tile(t);
        return;
    }
    const uint32_t* at = t.at;
    const uint16_t* w = t.weight;
    uint8_t* out = t.out;
    for (int r = t.first_row, k = 0; r < t.first_row + t.rows; ++r, ++k) {
        const uint32_t* base = t.bases ? t.bases + k : nullptr;
        for (int i = 0; i < t.width; ++i) {
            out[i] = static_cast<uint8_t>(
                base ? plan_simd::compact_sample(t.luma_pairs, t.luma_width, *base, at[i])
                     : plan_simd::pair_sample(t.luma_pairs, t.luma_width, at[i], w[i]));
        }
        if ((r & 1) == 0) {
            const ptrdiff_t row = static_cast<ptrdiff_t>(r / 2 - t.first_row / 2) * t.chroma_stride;
            for (int j = 0; j < t.blocks; ++j) {
                const uint32_t e = at[t.chroma_offset + 2 * j];
                const uint16_t c = plan_simd::chroma_pair(
                    t.chroma_pairs, t.chroma_width, base ? plan_simd::compact_position(*base, e) : e);
                t.out_u[row + j] = static_cast<uint8_t>(c & 0xff);
                t.out_v[row + j] = static_cast<uint8_t>(c >> 8);
            }
        }
        at += t.width;
        if (!base) w += t.width;
        out += t.out_stride;
    }
}

void luma_blend_run(const uint16_t* pairs, int width, const uint32_t* at1, const uint16_t* w1,
                    const uint32_t* at2, const uint16_t* w2, const int* wa, int weight,
                    uint8_t* out, int count) {
    if (stitch_simd::available()) {
        plan_simd::luma_blend_run(pairs, width, at1, w1, at2, w2, wa, weight, out, count);
        return;
    }
    for (int i = 0; i < count; ++i) {
        out[i] = remap_blend(plan_simd::pair_sample(pairs, width, at1[i], w1[i]),
                             static_cast<uint32_t>(wa ? wa[i] : weight),
                             plan_simd::pair_sample(pairs, width, at2[i], w2[i]));
    }
}

// out[i] = blend of out[i] with weight w[i] (or `weight` when w is null)
// and other[i], for i < count.
void blend_run(uint8_t* out, const uint8_t* other, const int* w, int weight, int count) {
    if (stitch_simd::available()) {
        plan_simd::blend_run(out, other, w, weight, count);
        return;
    }
    for (int i = 0; i < count; ++i) {
        out[i] = remap_blend(out[i], static_cast<uint32_t>(w ? w[i] : weight), other[i]);
    }
}

// Chroma blocks of a blend: block j mixes the pairs of a[2 j] and b[2 j]
// with weight w(j).
template <typename Weight>
void chroma_blend_run(const uint16_t* pairs, int width, const uint32_t* a, const uint32_t* b,
                      const Weight& w, uint8_t* out_u, uint8_t* out_v, int count) {
    for (int j = 0; j < count; ++j) {
        const uint16_t p = plan_simd::chroma_pair(pairs, width, a[2 * j]);
        const uint16_t q = plan_simd::chroma_pair(pairs, width, b[2 * j]);
        const uint32_t wj = static_cast<uint32_t>(w(j));
        out_u[j] = remap_blend(p & 0xffu, wj, q & 0xffu);
        out_v[j] = remap_blend(p >> 8, wj, q >> 8);
    }
}

}  // namespace

namespace {

// Rows of the two maps a plan reads: lens 0 is map A, lens 1 map B.
class MapRows {
public:
    virtual ~MapRows() = default;
    // Columns [first, end) of map row r of a lens: a pointer p with them at
    // p[first .. end), made in the calling thread's work memory of that lens
    // (works[lens]) unless the maps are kept whole.
    virtual const RemapEntry* row(int lens, int r, int first, int end,
                                  LensRowWork* works) const = 0;
};

class KeptMaps final : public MapRows {
public:
    explicit KeptMaps(const StitchMaps& m) : m_(m) {}
    const RemapEntry* row(int lens, int r, int, int, LensRowWork*) const override {
        return (lens == 0 ? m_.a : m_.b).data() + static_cast<size_t>(r) * m_.size.columns;
    }

private:
    const StitchMaps& m_;
};

class MadeRows final : public MapRows {
public:
    MadeRows(const LensRows& a, const LensRows& b) : a_(a), b_(b) {}
    const RemapEntry* row(int lens, int r, int first, int end, LensRowWork* works) const override {
        return (lens == 0 ? a_ : b_).stored_columns(r, first, end, works[lens]);
    }

private:
    const LensRows& a_;
    const LensRows& b_;
};

// Bases kept past the last tile row: the compact kernel reads ahead.
constexpr size_t kBasePadding = plan_simd::kAheadRows + 8;

// The plan's layout: bands, weights and tiles, with room for the entries
// (compact or not).
void lay_out(StitchPlan& p, MapSize size, int rotation, bool compact, bool pages_now) {
    const int columns = size.columns, rows = size.rows;
    p.upright = rotation == 0 || rotation == 180;
    int W, H;
    if (p.upright) {
        H = rows;
        W = 2 * rows;
        const int n = stitch_blend_width(columns, rows, kBlendMaxPlanar);
        const int u = rows / 2, g = n / 2, u3 = (3 * rows) / 2;
        p.blend = n;
        p.band[0] = u - g;
        p.band[1] = u3 - g;
        for (int i = 0; i < n; ++i) {
            p.weights.push_back(255 - static_cast<int>(static_cast<float>(i) / static_cast<float>(n) * 255.0f));
        }
    } else {
        W = columns;
        H = columns / 2;
        const int v = stitch_blend_height(rows, H);
        const int start = W / 4 - v / 2;
        p.blend = v;
        p.band[0] = start + (start & 1);
        for (int k = 0; k < v; ++k) {
            p.weights.push_back(static_cast<int>(static_cast<float>(v - k) / static_cast<float>(v) * 255.0f));
        }
    }
    p.output_width = W;
    p.output_height = H;
    p.source_span = source_blocks::span(p.input_width);
    p.source_blocks.assign(static_cast<size_t>(source_blocks::groups(p.input_height)), 0);
    const int n = p.blend;

    // The tiles: blocks of rows, and in each the column segments (bands
    // apart) cut into tiles, left to right.
    struct Span {
        int begin, end;
        bool blend;
    };
    std::vector<Span> columns_of, rows_of;
    if (p.upright) {
        columns_of = {{0, p.band[0], false},
                      {p.band[0], p.band[0] + n, true},
                      {p.band[0] + n, p.band[1], false},
                      {p.band[1], p.band[1] + n, true},
                      {p.band[1] + n, W, false}};
        rows_of = {{0, H, false}};
    } else {
        columns_of = {{0, W, false}};
        rows_of = {{0, p.band[0], false}, {p.band[0], p.band[0] + n, true}, {p.band[0] + n, H, false}};
    }
    int32_t first = 0, second = 0, packed = 0, bases = 0;
    p.compact = compact;
    for (const Span& rs : rows_of) {
        const int tile_height = p.upright ? kTileRows : kRotatedTileRows;
        for (int y = rs.begin; y < rs.end; y += tile_height) {
            const int tile_rows = std::min(tile_height, rs.end - y);
            for (const Span& cs : columns_of) {
                for (int x = cs.begin; x < cs.end; x += kTileWidth) {
                    StitchTile t;
                    t.x = x;
                    t.y = y;
                    t.width = std::min(kTileWidth, cs.end - x);
                    t.rows = tile_rows;
                    if ((rs.blend || cs.blend) && compact) {
                        t.first = packed;
                        t.second = packed + t.width * t.rows;
                        packed += 2 * t.width * t.rows;
                        t.base = bases;
                        t.base2 = bases + t.rows;
                        bases += 2 * t.rows;
                        if (cs.blend) t.weight_column = x - cs.begin;
                    } else if (rs.blend || cs.blend) {
                        t.first = first;
                        first += t.width * t.rows;
                        t.second = second;
                        second += t.width * t.rows;
                        if (cs.blend) t.weight_column = x - cs.begin;
                    } else if (compact) {
                        t.first = packed;
                        packed += t.width * t.rows;
                        t.base = bases;
                        bases += t.rows;
                    } else {
                        t.first = first;
                        first += t.width * t.rows;
                    }
                    p.tiles.push_back(t);
                }
            }
        }
    }
    p.at = LargeArray<uint32_t>(static_cast<size_t>(first) + kEntryPadding, pages_now);
    p.weight = LargeArray<uint16_t>(static_cast<size_t>(first) + kEntryPadding, pages_now);
    p.at2 = LargeArray<uint32_t>(static_cast<size_t>(second) + kEntryPadding, pages_now);
    p.weight2 = LargeArray<uint16_t>(static_cast<size_t>(second) + kEntryPadding, pages_now);
    for (size_t i = static_cast<size_t>(first); i < p.at.size(); ++i) p.at[i] = p.weight[i] = 0;
    for (size_t i = static_cast<size_t>(second); i < p.at2.size(); ++i) p.at2[i] = p.weight2[i] = 0;
    if (compact) {
        p.packed = LargeArray<uint32_t>(static_cast<size_t>(packed) + kEntryPadding, pages_now);
        p.bases = LargeArray<uint32_t>(static_cast<size_t>(bases) + kBasePadding, pages_now);
        for (size_t i = static_cast<size_t>(packed); i < p.packed.size(); ++i) p.packed[i] = 0;
        for (size_t i = static_cast<size_t>(bases); i < p.bases.size(); ++i) p.bases[i] = 0;
    }
}

// Copies `count` entries into a plan's positions and weights; false when
// one of them cannot be sampled from the frame.
bool put(const RemapEntry* e, int count, uint32_t* at, uint16_t* weight, int in_w, int in_h) {
    if (stitch_simd::available()) return plan_simd::put_entries(e, count, at, weight, in_w, in_h);
    bool ok = true;
    for (int i = 0; i < count; ++i) ok = plan_simd::put_entry(e[i], at + i, weight + i, in_w, in_h) && ok;
    return ok;
}

// One tile row in the compact form (plan_simd::put_compact_row), by the
// widest kernel the processor has.
int put_compact(const RemapEntry* e, int count, uint32_t* packed, uint32_t* base, uint32_t* reach, int in_w,
                int in_h) {
    if (stitch_simd::wide()) return plan_simd::put_compact_wide(e, count, packed, base, reach, in_w, in_h);
    if (stitch_simd::available()) return plan_simd::put_compact(e, count, packed, base, reach, in_w, in_h);
    return plan_simd::put_compact_row(e, count, packed, base, reach, in_w, in_h);
}

// Adds the positions of `count` entries to an extent.
void add_entries(source_blocks::Extent& extent, const RemapEntry* e, int count) {
    int x0 = e[0].x, y0 = e[0].y, x1 = x0, y1 = y0;
    for (int i = 1; i < count; ++i) {
        x0 = std::min<int>(x0, e[i].x);
        x1 = std::max<int>(x1, e[i].x);
        y0 = std::min<int>(y0, e[i].y);
        y1 = std::max<int>(y1, e[i].y);
    }
    extent.add(x0, y0, x1, y1);
}

// Results of fill.
constexpr int kFilled = 0;
constexpr int kRefused = 1;    // an entry cannot be sampled, or tiles and bands disagree
constexpr int kTooWide = 2;    // a compact tile row spans too much of the source

// Fills a laid-out plan from the map rows, the tiles of each block of rows
// (tiles that share their top row) at a time, the blocks shared among
// `threads` threads. With `edges`, also the positions of the first and last
// entry of every compact tile row (two per base), for tile_lines.
int fill(StitchPlan& p, const MapRows& src, MapSize size, int rotation, int in_w, int in_h,
         int threads, uint32_t* edges) {
    const int columns = size.columns, rows = size.rows;
    const int half = columns / 2, u = rows / 2, n = p.blend;
    const int shift = p.output_height - rows;
    const int first_lens = rotation == 90 ? 1 : 0;   // rotated layouts: the top band's lens
    std::vector<int> groups;   // first tile of each block of rows
    for (size_t i = 0; i < p.tiles.size(); ++i) {
        if (i == 0 || p.tiles[i].y != p.tiles[i - 1].y) groups.push_back(static_cast<int>(i));
    }
    groups.push_back(static_cast<int>(p.tiles.size()));
    // The map columns the output reads: all of a rotated map; of an upright
    // one the columns between the far edges of the two blend bands.
    int a_first = 0, a_end = columns, b_first = 0, b_end = columns;
    if (p.upright) {
        a_first = std::max(0, p.band[0] - 2 * u + half);
        a_end = std::min(columns, p.band[1] + n - 2 * u + half);
        b_first = std::max(0, p.band[1] - 4 * u + half);
        b_end = std::min(columns, p.band[0] + n + half);
    }
    const int blocks = row_blocks(static_cast<int>(groups.size()) - 1, threads);
    std::vector<LensRowWork> work(2 * static_cast<size_t>(blocks));   // per block, per lens
    // Per block, the source its tiles read, marked per tile from the extent
    // of its samples (of each lens apart): a tile reads a small patch.
    std::vector<std::vector<uint64_t>> reads(static_cast<size_t>(blocks),
                                             std::vector<uint64_t>(p.source_blocks.size(), 0));
    size_t row_tiles = 0;
    for (size_t g = 0; g + 1 < groups.size(); ++g) {
        row_tiles = std::max(row_tiles, static_cast<size_t>(groups[g + 1] - groups[g]));
    }
    std::vector<std::vector<source_blocks::Extent>> extents(static_cast<size_t>(blocks),
                                                            std::vector<source_blocks::Extent>(2 * row_tiles));
    const int span = p.source_span;
    std::atomic<bool> refused{false}, too_wide{false};
    std::atomic<int> window_rows{0};
    for_row_blocks(static_cast<int>(groups.size()) - 1, threads, [&](int block, int g0, int g1) {
        LensRowWork* works = work.data() + 2 * static_cast<size_t>(block);
        const std::span<uint64_t> read(reads[static_cast<size_t>(block)]);
        std::vector<source_blocks::Extent>& extent = extents[static_cast<size_t>(block)];
        bool ok = true;
        int windows = 0;
        for (int g = g0; g < g1 && ok; ++g) {
            const StitchTile& head = p.tiles[static_cast<size_t>(groups[g])];
            for (int r = head.y; r < head.y + head.rows; ++r) {
                // The rows of both maps that output row r reads.
                const RemapEntry *one = nullptr, *two = nullptr;
                if (p.upright) {
                    one = src.row(0, r, a_first, a_end, works);   // A
                    two = src.row(1, r, b_first, b_end, works);   // B
                } else {
                    if (r < p.band[0] + n) {
                        one = src.row(first_lens, r, 0, columns, works);
                    }
                    if (r >= p.band[0]) {
                        two = src.row(1 - first_lens, r - shift, 0, columns, works);
                    }
                }
                for (int ti = groups[g]; ti < groups[g + 1]; ++ti) {
                    const StitchTile& t = p.tiles[static_cast<size_t>(ti)];
                    // The first lens's samples and, in the bands, the second's,
                    // which lie in the other lens picture.
                    source_blocks::Extent* reached = &extent[2 * static_cast<size_t>(ti - groups[g])];
                    const size_t o = static_cast<size_t>(t.first) + static_cast<size_t>(r - t.y) * t.width;
                    const RemapEntry *first, *second = nullptr;
                    if (p.upright) {
                        const int x = t.x;
                        if (x < p.band[0]) {
                            first = two + x + half;
                        } else if (x < p.band[0] + n) {
                            first = two + x + half;
                            second = one + x - 2 * u + half;
                        } else if (x < p.band[1]) {
                            first = one + x - 2 * u + half;
                        } else if (x < p.band[1] + n) {
                            first = one + x - 2 * u + half;
                            second = two + x - 4 * u + half;
                        } else {
                            first = two + x - 4 * u + half;
                        }
                    } else if (r < p.band[0]) {
                        first = one + t.x;
                    } else if (r < p.band[0] + n) {
                        first = one + t.x;
                        second = two + t.x;
                    } else {
                        first = two + t.x;
                    }
                    // A compact tile row of one lens: entries, base, the source
                    // it reaches and, for tile_lines, its first and last positions.
                    auto put_row = [&](const RemapEntry* e, int32_t bases_from, size_t at,
                                       source_blocks::Extent& extent) {
                        const size_t b = static_cast<size_t>(bases_from + r - t.y);
                        uint32_t* base = &p.bases[b];
                        uint32_t reach = 0;
                        const int rc = put_compact(e, t.width, &p.packed[at], base, &reach, in_w, in_h);
                        if (rc == plan_simd::kCompactTooWide) {
                            too_wide = true;
                            ok = false;
                        }
                        ok = ok && rc == plan_simd::kCompactOk;
                        if (rc == plan_simd::kCompactOk) {
                            const uint32_t at0 = plan_simd::base_position(*base);
                            const int x = static_cast<int>(at0 & 0xffff), y = static_cast<int>(at0 >> 16);
                            extent.add(x, y, x + static_cast<int>(reach & 0xffff), y + static_cast<int>(reach >> 16));
                            if (plan_simd::window_row(*base)) ++windows;
                        }
                        if (edges) {
                            uint32_t* edge = edges + 2 * b;
                            edge[0] = plan_simd::entry_position(e[0]);
                            edge[1] = plan_simd::entry_position(e[t.width - 1]);
                        }
                    };
                    if (t.base >= 0) {
                        put_row(first, t.base, o, reached[0]);
                    } else if (put(first, t.width, &p.at[o], &p.weight[o], in_w, in_h)) {
                        add_entries(reached[0], first, t.width);
                    } else {
                        ok = false;
                    }
                    if ((t.second >= 0) != (second != nullptr)) {   // tiles and bands disagree
                        ok = false;
                        continue;
                    }
                    if (second == nullptr) continue;
                    const size_t o2 = static_cast<size_t>(t.second) + static_cast<size_t>(r - t.y) * t.width;
                    if (t.base2 >= 0) {
                        put_row(second, t.base2, o2, reached[1]);
                    } else if (put(second, t.width, &p.at2[o2], &p.weight2[o2], in_w, in_h)) {
                        add_entries(reached[1], second, t.width);
                    } else {
                        ok = false;
                    }
                }
            }
            for (source_blocks::Extent& e : extent) {
                source_blocks::mark(read, span, e);
                e = source_blocks::Extent{};
            }
        }
        if (stitch_simd::available()) plan_simd::store_fence();
        if (!ok) refused = true;
        window_rows += windows;
    });
    p.window_rows = window_rows;
    for (const std::vector<uint64_t>& r : reads) {
        for (size_t g = 0; g < r.size(); ++g) p.source_blocks[g] |= r[g];
    }
    if (too_wide) return kTooWide;
    return refused ? kRefused : kFilled;
}

// Source rows over which a tile's lines are listed (a compact tile row
// spans at most 256; a quarter-turn tile far fewer in all).
constexpr int kLineRows = 512;

// A thread's work memory for listing tiles' lines: per source row of a
// patch its least and greatest column (INT_MAX and -1 between patches), and
// the positions of a patch's edges.
struct LineWork {
    std::vector<int> lo = std::vector<int>(kLineRows, INT_MAX);
    std::vector<int> hi = std::vector<int>(kLineRows, -1);
    std::vector<uint32_t> edge;
};

// The source lines of a patch of a tile's samples, from the positions
// x | y << 16 of the samples on its edges (its first and last rows and
// columns, in work.edge), written to `out` as StitchPlan::lines keeps them:
// per source row pair it reads, the cache lines from its least to its
// greatest pixel there, then likewise the lines of the chroma pairs.
// Each row's span is widened to those of the rows next to it: the source of
// a tile is a small, nearly convex patch whose edges cross every row it
// covers, moving at most a row or two per pixel.
// Appends them to `out` and returns their number.
int patch_lines(int luma_stride, int chroma_stride, LineWork& work, std::vector<uint32_t>& out) {
    std::vector<int>& lo = work.lo;
    std::vector<int>& hi = work.hi;
    int y0 = INT_MAX;
    for (uint32_t at : work.edge) y0 = std::min(y0, static_cast<int>(at >> 16));
    int end = 0;
    for (uint32_t at : work.edge) {
        const int x = static_cast<int>(at & 0xffff), y = static_cast<int>(at >> 16) - y0;
        if (y >= kLineRows - 1) continue;
        lo[static_cast<size_t>(y)] = std::min(lo[static_cast<size_t>(y)], x);
        hi[static_cast<size_t>(y)] = std::max(hi[static_cast<size_t>(y)], x);
        end = std::max(end, y + 1);
    }
    // Each row's span widened by its neighbours' (rolling, with the row
    // before as it was).
    int lo_before = INT_MAX, hi_before = -1;
    for (int j = 0; j < end; ++j) {
        const size_t u = static_cast<size_t>(j);
        const int l = lo[u], h = hi[u];
        lo[u] = std::min({lo_before, l, lo[u + 1]});
        hi[u] = std::max({hi_before, h, hi[u + 1]});
        lo_before = l;
        hi_before = h;
    }
    const size_t listed = out.size();
    auto put = [&out](uint32_t from, uint32_t to, uint32_t flag) {   // words, inclusive
        for (uint32_t line = from / 32; line <= to / 32; ++line) out.push_back(flag | line * 32);
    };
    for (int j = 0; j < end; ++j) {   // a sample reads its word and the next
        if (hi[static_cast<size_t>(j)] < 0) continue;
        const uint32_t row = static_cast<uint32_t>(y0 + j) * static_cast<uint32_t>(luma_stride);
        put(row + static_cast<uint32_t>(lo[static_cast<size_t>(j)]),
            row + static_cast<uint32_t>(hi[static_cast<size_t>(j)]) + 1, 0);
    }
    for (int j = 0; j < end;) {   // chroma row (y0 + j) / 2 from luma rows j and maybe j + 1
        const int yc = (y0 + j) / 2;
        int l = INT_MAX, h = -1;
        for (; j < end && (y0 + j) / 2 == yc; ++j) {
            l = std::min(l, lo[static_cast<size_t>(j)]);
            h = std::max(h, hi[static_cast<size_t>(j)]);
            lo[static_cast<size_t>(j)] = INT_MAX;
            hi[static_cast<size_t>(j)] = -1;
        }
        if (h < 0) continue;
        const uint32_t row = static_cast<uint32_t>(yc) * static_cast<uint32_t>(chroma_stride);
        put(row + static_cast<uint32_t>(l / 2), row + static_cast<uint32_t>(h / 2) + 1, plan_simd::kChromaLine);
    }
    return static_cast<int>(out.size() - listed);
}

// The positions of the edge samples (see patch_lines) of a tile of `rows`
// x `width` samples, into `edge`: every sample of its first and last rows
// (at(k, i) the position of row k, column i), and the first and last sample
// of each row between (ends(k) gives the two as a pair).
template <typename At, typename Ends>
void tile_edge(int rows, int width, const At& at, const Ends& ends, std::vector<uint32_t>& edge) {
    edge.clear();
    for (int k : {0, rows - 1}) {
        for (int i = 0; i < width; ++i) edge.push_back(at(k, i));
        if (rows == 1) break;
    }
    for (int k = 1; k < rows - 1; ++k) {
        const auto [first, last] = ends(k);
        edge.push_back(first);
        edge.push_back(last);
    }
}

// The source lines of a tile of a quarter-turn layout (see patch_lines): of
// a compact tile, those of its samples (the first and last of each row from
// `edges`, see fill); of a blend-band tile, those of the first lens's
// samples, then of the second's. Tiles of the full form outside the bands
// list none.
int tile_lines(const StitchPlan& p, const StitchTile& t, const uint32_t* edges, int luma_stride,
               int chroma_stride, LineWork& work, std::vector<uint32_t>& out) {
    const size_t w = static_cast<size_t>(t.width);
    // The lines of one lens's compact entries from `first` on, their rows'
    // bases from `base` on.
    auto compact_lines = [&](int32_t first, int32_t base) {
        const uint32_t* bases = &p.bases[static_cast<size_t>(base)];
        const uint32_t* e = &p.packed[static_cast<size_t>(first)];
        const uint32_t* ends = edges + 2 * static_cast<size_t>(base);
        tile_edge(
            t.rows, t.width,
            [bases, e, w](int k, int i) {
                return plan_simd::compact_position(bases[k], e[static_cast<size_t>(k) * w + static_cast<size_t>(i)]);
            },
            [ends](int k) { return std::pair{ends[2 * k], ends[2 * k + 1]}; }, work.edge);
        return patch_lines(luma_stride, chroma_stride, work, out);
    };
    if (t.base >= 0) return compact_lines(t.first, t.base) + (t.base2 >= 0 ? compact_lines(t.second, t.base2) : 0);
    if (t.second < 0) return 0;
    int count = 0;
    for (const uint32_t* at : {&p.at[static_cast<size_t>(t.first)], &p.at2[static_cast<size_t>(t.second)]}) {
        auto position = [at, w](int k, int i) { return at[static_cast<size_t>(k) * w + static_cast<size_t>(i)]; };
        tile_edge(t.rows, t.width, position,
                  [&position, w](int k) { return std::pair{position(k, 0), position(k, static_cast<int>(w) - 1)}; },
                  work.edge);
        count += patch_lines(luma_stride, chroma_stride, work, out);
    }
    return count;
}

// StitchPlan::lines of a compact quarter-turn plan (its compact and band
// tiles), the tiles shared among `threads` threads: each block of tiles
// lists its lines apart, then the lists are joined into the table (one
// block's list becomes the table). Without memory for them the plan keeps
// none. `edges` as fill wrote them.
void list_lines(StitchPlan& p, const uint32_t* edges, int threads) {
    // Lines a tile lists, about: enough for most lists never to grow.
    constexpr size_t kLinesPerTile = 256;
    const int ls = p.input_width, cs = p.input_width / 2;
    const int n = static_cast<int>(p.tiles.size());
    std::atomic<bool> failed{false};
    std::vector<std::vector<uint32_t>> lists;
    std::vector<size_t> starts;
    try {
        lists.resize(static_cast<size_t>(row_blocks(n, threads)));
        starts.resize(lists.size());
    } catch (const std::bad_alloc&) {
        return;
    }
    for_row_blocks(n, threads, [&](int block, int t0, int t1) {
        try {
            LineWork work;
            std::vector<uint32_t>& list = lists[static_cast<size_t>(block)];
            list.reserve(static_cast<size_t>(t1 - t0) * kLinesPerTile);
            for (int ti = t0; ti < t1; ++ti) {
                StitchTile& t = p.tiles[static_cast<size_t>(ti)];
                t.lines = static_cast<int32_t>(list.size());   // within the block, for now
                t.line_count = tile_lines(p, t, edges, ls, cs, work, list);
            }
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    });
    size_t total = 0;
    for (size_t b = 0; b < lists.size(); ++b) {
        starts[b] = total;
        total += lists[b].size();
    }
    if (total > INT32_MAX) failed = true;   // tiles index the table with 32 bits
    if (!failed && lists.size() == 1) {   // one block: its list is the table
        p.lines = std::move(lists[0]);
        return;
    }
    if (!failed) {
        try {
            p.lines.resize(total);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    }
    if (failed) {
        p.lines = std::vector<uint32_t>();
        for (StitchTile& t : p.tiles) t.lines = t.line_count = 0;
        return;
    }
    for_row_blocks(n, threads, [&](int block, int t0, int t1) {
        const std::vector<uint32_t>& list = lists[static_cast<size_t>(block)];
        const size_t start = starts[static_cast<size_t>(block)];
        std::copy(list.begin(), list.end(), p.lines.data() + start);
        for (int ti = t0; ti < t1; ++ti) p.tiles[static_cast<size_t>(ti)].lines += static_cast<int32_t>(start);
    });
}

// A compact plan, or when a tile row spans too much of the source, a plan
// of the full form.
bool build_plan(const MapRows& src, MapSize size, int rotation, int in_w, int in_h,
                StitchPlan* plan, int threads) {
    for (bool compact : {true, false}) {
        StitchPlan p;
        p.input_width = in_w;
        p.input_height = in_h;
        // Several threads fill the plan: each makes the pages it writes
        // first, side by side, rather than the caller making them all.
        lay_out(p, size, rotation, compact, threads <= 1);
        // Quarter-turn compact plans list the source lines of their tiles.
        const bool lines = compact && !p.upright;
        LargeArray<uint32_t> edges(lines ? 2 * p.bases.size() : 0, threads <= 1);
        const int rc = fill(p, src, size, rotation, in_w, in_h, threads, lines ? edges.data() : nullptr);
        if (rc == kTooWide) continue;
        if (rc != kFilled) return false;
        if (lines) list_lines(p, edges.data(), threads);
        *plan = std::move(p);
        return true;
    }
    return false;
}

bool plan_sizes_fit(MapSize size, int in_w, int in_h) {
    return size.columns > 0 && size.rows > 0 && in_w >= 2 && in_h >= 2 && in_w <= kPlanWidthMax &&
           (in_w & 1) == 0 && (in_h & 1) == 0;
}

}  // namespace

bool stitch_plan_build(const StitchMaps& maps, int in_w, int in_h, StitchPlan* plan,
                       int threads) {
    const size_t entries = static_cast<size_t>(maps.size.columns) * maps.size.rows;
    if (!plan_sizes_fit(maps.size, in_w, in_h) || maps.a.size() != entries ||
        maps.b.size() != entries) {
        return false;
    }
    try {
        return build_plan(KeptMaps(maps), maps.size, maps.rotation, in_w, in_h, plan, threads);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool stitch_plan_build(const StitchSpecs& specs, int in_w, int in_h, StitchPlan* plan,
                       int threads) {
    if (!plan_sizes_fit(specs.size, in_w, in_h)) return false;
    try {
        const LensRows a(specs.a, specs.size.columns, specs.size.rows);
        const LensRows b(specs.b, specs.size.columns, specs.size.rows);
        return build_plan(MadeRows(a, b), specs.size, specs.rotation, in_w, in_h, plan, threads);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool stitch_scratch_prepare(const StitchPlan& p, StitchScratch* scratch, bool now) {
    if (p.input_width < 2 || p.input_height < 2) return false;
    const size_t luma = static_cast<size_t>(p.input_width) * (p.input_height - 1);
    const size_t chroma = static_cast<size_t>(p.input_width / 2) * (p.input_height / 2);
    try {
        // Two spare words: a 32-bit read of the last pair stays inside.
        scratch->luma_pairs = LargeArray<uint16_t>(luma + 2, now);
        scratch->chroma_pairs = LargeArray<uint16_t>(chroma + 2, now);
        for (size_t i = luma; i < luma + 2; ++i) scratch->luma_pairs[i] = 0;
        for (size_t i = chroma; i < chroma + 2; ++i) scratch->chroma_pairs[i] = 0;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

namespace {

// Tiles [first, end) of a plan, sampled from pairs already made.
void apply_tiles(const StitchPlan& p, const StitchScratch& scratch, uint8_t* dst, size_t first,
                 size_t end) {
    const int W = p.output_width, H = p.output_height;
    const int in_w = p.input_width, cw = in_w / 2;
    const uint16_t* luma = scratch.luma_pairs.data();
    const uint16_t* chroma = scratch.chroma_pairs.data();
    uint8_t* du = dst + static_cast<size_t>(W) * H;
    uint8_t* dv = du + static_cast<size_t>(W / 2) * (H / 2);
    const uint32_t* at = p.at.data();
    const uint16_t* wt = p.weight.data();
    const uint32_t* at2 = p.at2.data();
    const uint16_t* wt2 = p.weight2.data();
    const int* weights = p.weights.data();
    // The second lens's samples of a compact band tile.
    uint8_t other[kTileWidth * kRotatedTileRows];
    uint8_t other_u[kTileWidth / 2 * (kRotatedTileRows / 2)], other_v[kTileWidth / 2 * (kRotatedTileRows / 2)];
    static_assert(kTileRows <= kRotatedTileRows);
    // A compact tile, its window rows weighed in words in the upright layouts.
    auto compact_tile = [&p](plan_simd::PlainTile t) {
        t.word_weights = p.upright;
        (plain_tile)(t);   // this file's, not plan_simd's by argument lookup
    };

    for (size_t ti = first; ti < end; ++ti) {
        const StitchTile& t = p.tiles[ti];
        // The tile after the next one: its lines have a whole tile's time
        // to arrive from memory.
        const StitchTile* next = ti + 2 < p.tiles.size() ? &p.tiles[ti + 2] : nullptr;
        const bool ask = next != nullptr && next->line_count > 0;
        const bool blend = t.second >= 0;
        int64_t o = t.first, o2 = t.second;
        const int xe = t.x + (t.x & 1), dx = xe - t.x;        // first chroma block's pixel
        const int blocks = (t.x + t.width - xe + 1) / 2;
        uint8_t* cu = du + static_cast<size_t>(t.y / 2) * (W / 2) + xe / 2;
        uint8_t* cv = dv + static_cast<size_t>(t.y / 2) * (W / 2) + xe / 2;
        if (blend && t.base >= 0) {
            // Each lens's samples as a compact tile of its own, the first
            // lens's into the output, the second's into `other`; then the
            // second is mixed into the first, row by row.
            uint8_t* out = dst + static_cast<size_t>(t.y) * W + t.x;
            compact_tile({luma, in_w, chroma, cw, p.packed.data() + o, nullptr, t.width, t.rows, t.y, dx, blocks,
                          out, W, cu, cv, W / 2, p.bases.data() + t.base, ask ? p.lines.data() + next->lines : nullptr,
                          ask ? next->line_count : 0});
            compact_tile({luma, in_w, chroma, cw, p.packed.data() + o2, nullptr, t.width, t.rows, t.y, dx, blocks,
                          other, kTileWidth, other_u, other_v, kTileWidth / 2, p.bases.data() + t.base2,
                          ask ? p.lines.data() + next->lines : nullptr, 0});
            const int* wa = t.weight_column >= 0 ? weights + t.weight_column : nullptr;
            int wc[kTileWidth / 2];   // upright band: the weight of each block's top-left pixel
            for (int j = 0; wa && j < blocks; ++j) wc[j] = wa[dx + 2 * j];
            for (int k = 0; k < t.rows; ++k) {
                const int r = t.y + k;
                const int weight = wa ? 0 : weights[r - p.band[0]];   // rotated band: it follows the row
                blend_run(out + static_cast<size_t>(k) * W, other + k * kTileWidth, wa, weight, t.width);
                if ((r & 1) != 0 || blocks == 0) continue;
                const int chroma_row = r / 2 - t.y / 2;
                const size_t c = static_cast<size_t>(chroma_row) * (W / 2);
                const int q = chroma_row * (kTileWidth / 2);
                blend_run(cu + c, other_u + q, wa ? wc : nullptr, weight, blocks);
                blend_run(cv + c, other_v + q, wa ? wc : nullptr, weight, blocks);
            }
            continue;
        }
        if (!blend && t.base >= 0) {
            compact_tile({luma, in_w, chroma, cw, p.packed.data() + o, nullptr, t.width, t.rows, t.y,
                          dx, blocks, dst + static_cast<size_t>(t.y) * W + t.x, W, cu, cv, W / 2,
                          p.bases.data() + t.base, ask ? p.lines.data() + next->lines : nullptr,
                          ask ? next->line_count : 0});
            continue;
        }
        if (!blend) {
            plain_tile({luma, in_w, chroma, cw, at + o, wt + o, t.width, t.rows, t.y, dx, blocks,
                        dst + static_cast<size_t>(t.y) * W + t.x, W, cu, cv, W / 2});
            continue;
        }
        if (stitch_simd::wide()) {
            const bool columns = t.weight_column >= 0;
            plan_simd::band_tile_wide({{luma, in_w, chroma, cw, at + o, wt + o, t.width, t.rows, t.y, dx,
                                        blocks, dst + static_cast<size_t>(t.y) * W + t.x, W, cu, cv, W / 2,
                                        nullptr, ask ? p.lines.data() + next->lines : nullptr,
                                        ask ? next->line_count : 0},
                                       at2 + o2, wt2 + o2, columns ? weights + t.weight_column : nullptr,
                                       columns ? nullptr : weights + (t.y - p.band[0])});
            continue;
        }
        for (int r = t.y; r < t.y + t.rows; ++r, o += t.width, o2 += t.width) {
            if (ask) {
                plan_simd::ask_row_lines(luma, chroma, p.lines.data() + next->lines, next->line_count, r - t.y,
                                         t.rows);
            }
            uint8_t* out = dst + static_cast<size_t>(r) * W + t.x;
            const bool chroma_row = (r & 1) == 0 && blocks > 0;
            if (chroma_row) {
                cu = du + static_cast<size_t>(r / 2) * (W / 2) + xe / 2;
                cv = dv + static_cast<size_t>(r / 2) * (W / 2) + xe / 2;
            }
            if (t.weight_column >= 0) {   // upright band: the weight follows the column
                const int* wa = weights + t.weight_column;
                luma_blend_run(luma, in_w, at + o, wt + o, at2 + o2, wt2 + o2, wa, 0, out, t.width);
                if (chroma_row) {
                    chroma_blend_run(chroma, cw, at + o + dx, at2 + o2 + dx,
                                     [wa, dx](int j) { return wa[dx + 2 * j]; }, cu, cv, blocks);
                }
                continue;
            }
            const int weight = weights[r - p.band[0]];   // rotated band: it follows the row
            luma_blend_run(luma, in_w, at + o, wt + o, at2 + o2, wt2 + o2, nullptr, weight, out,
                           t.width);
            if (chroma_row) {
                chroma_blend_run(chroma, cw, at + o + dx, at2 + o2 + dx,
                                 [weight](int) { return weight; }, cu, cv, blocks);
            }
        }
    }
}

}  // namespace

void stitch_plan_apply(const StitchPlan& p, const PlanarSource& source, uint8_t* dst,
                       StitchScratch* scratch, int threads) {
    const int in_w = p.input_width, cw = in_w / 2;
    const int luma_rows = p.input_height - 1, chroma_rows = p.input_height / 2;
    if (p.output_width <= 0 || scratch == nullptr ||
        p.source_blocks.size() != static_cast<size_t>(source_blocks::groups(p.input_height)) ||
        scratch->luma_pairs.size() != static_cast<size_t>(in_w) * luma_rows + 2 ||
        scratch->chroma_pairs.size() != static_cast<size_t>(cw) * chroma_rows + 2) {
        return;
    }
    // The pairs first, in blocks of rows; then the tiles, which write apart.
    // One thread makes a single block of each, on the caller's thread.
    for_row_blocks(luma_rows, threads, [&](int, int y0, int y1) {
        make_pairs(p, source, scratch, y0, y1, static_cast<int>(int64_t{chroma_rows} * y0 / luma_rows),
                   static_cast<int>(int64_t{chroma_rows} * y1 / luma_rows));
    });
    for_row_blocks(static_cast<int>(p.tiles.size()), threads, [&](int, int t0, int t1) {
        apply_tiles(p, *scratch, dst, static_cast<size_t>(t0), static_cast<size_t>(t1));
    });
}

PlanarSource planar_source(const uint8_t* frame, int width, int height) {
    PlanarSource s;
    s.planes[0] = frame;
    s.planes[1] = frame + static_cast<size_t>(width) * height;
    s.planes[2] = s.planes[1] + static_cast<size_t>(width / 2) * (height / 2);
    s.strides[0] = width;
    s.strides[1] = s.strides[2] = width / 2;
    return s;
}
