// Stitch plans: the maps' entries laid out tile by tile, and the planar
// applier that walks them over a frame re-laid as row pairs.
#include "calibration/stitch/stitch_plan.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>

#include "calibration/stitch/large_pages.h"
#include "calibration/stitch/row_blocks.h"
#include "calibration/stitch/stitch_apply.h"
#include "calibration/stitch/stitch_apply_simd.h"
#include "calibration/stitch/stitch_plan_simd.h"

namespace {

// The pair layout multiplies 16-bit coordinates by the row length in one
// signed 16-bit product, which bounds the input width.
constexpr int kPlanWidthMax = 32767;

// Tiles of 32 columns by 16 rows: their source fits the first-level cache
// at any angle the lens curves cross the pictures, and a tile row is one
// 32-byte store.
constexpr int kTileWidth = 32;
constexpr int kTileRows = 16;

// Entries past the last that a kernel may read (and ignore).
constexpr size_t kEntryPadding = plan_simd::kAhead + 32;

// Where one output pixel reads: the first entry, and in a band the second.
struct Pick {
    // The entry the output pixel reads alone, or the first lens's side of a blend.
    const RemapEntry* first;
    // Null outside a blend band; inside a blend tile the builder counts a null here as a refusal.
    const RemapEntry* second;
};

// Packs x into the low 16 bits and y into the high 16 bits, each taken as unsigned 16-bit: x = 5,
// y = 3 gives 0x00030005. A negative coordinate would wrap, but fits then refuses the plan, so it
// is never applied.
uint32_t position_of(const RemapEntry& e) {
    return static_cast<uint32_t>(static_cast<uint16_t>(e.x)) |
           static_cast<uint32_t>(static_cast<uint16_t>(e.y)) << 16;
}

// Keeps only wx0 in the low byte and wy0 in the high byte: wx0 = 200, wy0 = 10 gives 0x0AC8. wx1
// and wy1 can be dropped because fits requires them to equal 255 - wx0 and 255 - wy0.
uint16_t weights_of(const RemapEntry& e) {
    return static_cast<uint16_t>(e.wx0 | e.wy0 << 8);
}

// An entry the pair layout can sample: inside the frame with its right and
// lower neighbours, and weights that add up to 255 in each direction.
bool fits(const RemapEntry& e, int in_w, int in_h) {
    // x <= in_w - 2 keeps the right neighbour x + 1 inside the row. y <= in_h - 2 keeps y inside
    // the in_h - 1 rows of luma pairs that make_pairs writes.
    return e.x >= 0 && e.y >= 0 && e.x <= in_w - 2 && e.y <= in_h - 2 && e.wx0 + e.wx1 == 255 &&
           e.wy0 + e.wy1 == 255;
}

// Re-lays the frame into scratch so that one 16-bit read yields a vertical luma pair (row y in the
// low byte, row y + 1 in the high byte), or the U and V samples of one chroma position. The SIMD
// kernels are used when available; otherwise the scalar loops below build the layout.
void make_pairs(const StitchPlan& p, const PlanarSource& s, StitchScratch* scratch) {
    const int w = p.input_width, cw = w / 2, ch = p.input_height / 2;
    uint16_t* luma = scratch->luma_pairs.data();
    uint16_t* chroma = scratch->chroma_pairs.data();
    if (stitch_simd::available()) {
        plan_simd::luma_pairs(s.planes[0], s.strides[0], w, p.input_height - 1, luma);
        plan_simd::chroma_pairs(s.planes[1], s.strides[1], s.planes[2], s.strides[2], cw, ch, chroma);
        return;
    }
    // The last source row has no row below it, so there are in_h - 1 pair rows. This matches the
    // size that stitch_scratch_prepare allocates, less its two spare words.
    for (int y = 0; y + 1 < p.input_height; ++y) {
        const uint8_t* a = s.planes[0] + static_cast<ptrdiff_t>(y) * s.strides[0];
        const uint8_t* b = a + s.strides[0];
        // Pair rows are packed at the frame width w, whatever the source stride.
        uint16_t* o = luma + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) o[x] = static_cast<uint16_t>(a[x] | b[x] << 8);
    }
    // The chroma planes are half size in both directions (cw = w / 2, ch = h / 2). U goes in the
    // low byte and V in the high byte.
    for (int y = 0; y < ch; ++y) {
        const uint8_t* u = s.planes[1] + static_cast<ptrdiff_t>(y) * s.strides[1];
        const uint8_t* v = s.planes[2] + static_cast<ptrdiff_t>(y) * s.strides[2];
        uint16_t* o = chroma + static_cast<size_t>(y) * cw;
        for (int x = 0; x < cw; ++x) o[x] = static_cast<uint16_t>(u[x] | v[x] << 8);
    }
}

// A tile outside the bands, one row at a time.
void plain_tile(const plan_simd::PlainTile& t) {
    if (stitch_simd::available()) {
        plan_simd::plain_tile(t);
        return;
    }
    const uint32_t* at = t.at;
    const uint16_t* w = t.weight;
    uint8_t* out = t.out;
    // Each tile's entries are stored row by row, width per row, so at and w advance by width after
    // every output row.
    for (int r = t.first_row; r < t.first_row + t.rows; ++r) {
        for (int i = 0; i < t.width; ++i) {
            out[i] = static_cast<uint8_t>(plan_simd::pair_sample(t.luma_pairs, t.luma_width, at[i], w[i]));
        }
        // In 4:2:0 one chroma row serves two luma rows, so only even rows write chroma. The chroma
        // row is counted from the tile's first one: first_row = 16, r = 18 gives row 1.
        if ((r & 1) == 0) {
            const ptrdiff_t row = static_cast<ptrdiff_t>(r / 2 - t.first_row / 2) * t.chroma_stride;
            for (int j = 0; j < t.blocks; ++j) {
                // Block j reads the entry of its left pixel, which is every second column starting
                // at the tile's first even column.
                const uint16_t c = plan_simd::chroma_pair(t.chroma_pairs, t.chroma_width, at[t.chroma_offset + 2 * j]);
                t.out_u[row + j] = static_cast<uint8_t>(c & 0xff);
                t.out_v[row + j] = static_cast<uint8_t>(c >> 8);
            }
        }
        at += t.width;
        w += t.width;
        out += t.out_stride;
    }
}

// Upright bands pass per-column weights in wa. Rotated bands pass wa as null and use the single
// weight for the whole row.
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

// Chroma blocks of a blend: block j mixes the pairs of a[2 j] and b[2 j]
// with weight w(j).
template <typename Weight>
void chroma_blend_run(const uint16_t* pairs, int width, const uint32_t* a, const uint32_t* b,
                      const Weight& w, uint8_t* out_u, uint8_t* out_v, int count) {
    // Only the scalar loop exists here. The pair of each block's left pixel gives both U (low
    // byte) and V (high byte), and each is blended with the same weight.
    for (int j = 0; j < count; ++j) {
        const uint16_t p = plan_simd::chroma_pair(pairs, width, a[2 * j]);
        const uint16_t q = plan_simd::chroma_pair(pairs, width, b[2 * j]);
        const uint32_t wj = static_cast<uint32_t>(w(j));
        out_u[j] = remap_blend(p & 0xffu, wj, q & 0xffu);
        out_v[j] = remap_blend(p >> 8, wj, q >> 8);
    }
}

}  // namespace

// Builds the plan in a local and moves it into *plan only when every entry passes fits. Any
// failure, including allocation, leaves *plan as it was.
bool stitch_plan_build(const StitchMaps& maps, int in_w, int in_h, StitchPlan* plan,
                       int threads) {
    const int columns = maps.size.columns, rows = maps.size.rows;
    const size_t entries = static_cast<size_t>(columns) * rows;
    // Both input sizes must be even so the chroma planes halve exactly, and the width must fit the
    // 16-bit product of the pair layout.
    if (columns <= 0 || rows <= 0 || maps.a.size() != entries || maps.b.size() != entries ||
        in_w < 2 || in_h < 2 || in_w > kPlanWidthMax || (in_w & 1) || (in_h & 1)) {
        return false;
    }
    try {
        StitchPlan p;
        p.input_width = in_w;
        p.input_height = in_h;
        p.upright = maps.rotation == 0 || maps.rotation == 180;
        const RemapEntry* a = maps.a.data();
        const RemapEntry* b = maps.b.data();
        int W, H;
        // Upright output is 2:1 with height rows, and each of the two bands is centred on u or u3.
        // For example rows = 1920 and n = 64 give W = 3840, with bands starting at 928 and 2848.
        if (p.upright) {
            H = rows;
            W = 2 * rows;
            const int n = stitch_blend_width(columns, rows, kBlendMaxPlanar);
            const int u = rows / 2, g = n / 2, u3 = (3 * rows) / 2;
            p.blend = n;
            p.band[0] = u - g;
            p.band[1] = u3 - g;
            // Weights fall from 255 at the band's first column. With n = 64, column 32 gets 255 -
            // int(127.5) = 128, and column 63 gets 255 - int(251.0) = 4.
            for (int i = 0; i < n; ++i) {
                p.weights.push_back(255 - static_cast<int>(static_cast<float>(i) / static_cast<float>(n) * 255.0f));
            }
        } else {
            // Rotated output is W = columns by H = columns / 2, with a single horizontal band of v
            // rows near W / 4. The band start is rounded up to even so it begins on a chroma row:
            // start 945 becomes 946.
            W = columns;
            H = columns / 2;
            const int v = stitch_blend_height(rows, H);
            const int start = W / 4 - v / 2;
            p.blend = v;
            p.band[0] = start + (start & 1);
            // Row k of the band gets int((v - k) / v * 255). With v = 64, k = 0 gives 255 and k =
            // 63 gives 3.
            for (int k = 0; k < v; ++k) {
                p.weights.push_back(static_cast<int>(static_cast<float>(v - k) / static_cast<float>(v) * 255.0f));
            }
        }
        p.output_width = W;
        p.output_height = H;
        const int n = p.blend;
        const int half = columns / 2;
        // Rotation 90 puts map b in the upper part of the output and a in the lower part; every
        // other rotation keeps a first.
        const RemapEntry* first_map = maps.rotation == 90 ? b : a;    // rotated layouts
        const RemapEntry* second_map = maps.rotation == 90 ? a : b;
        // The second map is read counted from the bottom of the output. With H = 1920 and rows =
        // 1100, output row 900 reads row 80 of the second map.
        const int shift = H - rows;

        // Upright: columns left of the first band read b, the middle reads a moved left by 2u, and
        // the right reads b moved by 4u, each offset by half. With rows = 1920, x = 2000 reads a
        // column 80 + half. Rotated: the same column of the first map at row r, or of the second
        // map at row r - shift.
        auto pick = [&](int r, int x) -> Pick {
            if (p.upright) {
                const RemapEntry* rb = b + static_cast<size_t>(r) * columns;
                const RemapEntry* ra = a + static_cast<size_t>(r) * columns;
                const int u = rows / 2;
                if (x < p.band[0]) return {&rb[x + half], nullptr};
                if (x < p.band[0] + n) return {&rb[x + half], &ra[x - 2 * u + half]};
                if (x < p.band[1]) return {&ra[x - 2 * u + half], nullptr};
                if (x < p.band[1] + n) return {&ra[x - 2 * u + half], &rb[x - 4 * u + half]};
                return {&rb[x - 4 * u + half], nullptr};
            }
            const size_t at = static_cast<size_t>(r) * W + x;
            if (r < p.band[0]) return {&first_map[at], nullptr};
            const size_t at2 = static_cast<size_t>(r - shift) * W + x;
            if (r < p.band[0] + n) return {&first_map[at], &second_map[at2]};
            return {&second_map[at2], nullptr};
        };

        // The tiles: blocks of rows, and in each the column segments (bands
        // apart) cut into tiles, left to right.
        struct Span {
            int begin, end;
            bool blend;
            int weight_base;   // upright bands: `weights` index of column 0 of the span
        };
        std::vector<Span> columns_of, rows_of;
        // Upright layouts cut full-height columns into five segments: plain, band, plain, band,
        // plain. Rotated layouts cut full-width rows into three. Tiles are cut inside a segment,
        // so no tile crosses a band edge.
        if (p.upright) {
            columns_of = {{0, p.band[0], false, 0},
                          {p.band[0], p.band[0] + n, true, 0},
                          {p.band[0] + n, p.band[1], false, 0},
                          {p.band[1], p.band[1] + n, true, 0},
                          {p.band[1] + n, W, false, 0}};
            rows_of = {{0, H, false, 0}};
        } else {
            columns_of = {{0, W, false, 0}};
            rows_of = {{0, p.band[0], false, 0},
                       {p.band[0], p.band[0] + n, true, 0},
                       {p.band[0] + n, H, false, 0}};
        }
        // These are running offsets into at/weight and at2/weight2, so each tile's entries are
        // contiguous. Tiles outside a band keep StitchTile's default second, and the loops below
        // take a negative second as a plain tile.
        int32_t first = 0, second = 0;
        for (const Span& rs : rows_of) {
            for (int y = rs.begin; y < rs.end; y += kTileRows) {
                const int tile_rows = std::min(kTileRows, rs.end - y);
                for (const Span& cs : columns_of) {
                    for (int x = cs.begin; x < cs.end; x += kTileWidth) {
                        StitchTile t;
                        t.x = x;
                        t.y = y;
                        t.width = std::min(kTileWidth, cs.end - x);
                        t.rows = tile_rows;
                        t.first = first;
                        first += t.width * t.rows;
                        if (rs.blend || cs.blend) {
                            t.second = second;
                            second += t.width * t.rows;
                            // Gives the index in weights of the tile's first column: the second
                            // tile of a 64-column band gets 32. Rotated bands keep the default,
                            // and apply then takes the row's weight instead.
                            if (cs.blend) t.weight_column = x - cs.begin;
                        }
                        p.tiles.push_back(t);
                    }
                }
            }
        }
        // The zero padding lets kernels read past the last entry.
        p.at.assign(static_cast<size_t>(first) + kEntryPadding, 0);
        p.weight.assign(static_cast<size_t>(first) + kEntryPadding, 0);
        p.at2.assign(static_cast<size_t>(second) + kEntryPadding, 0);
        p.weight2.assign(static_cast<size_t>(second) + kEntryPadding, 0);
        // Tile blocks run on several threads and write disjoint entry ranges; only the refusal
        // flag is shared.
        std::atomic<bool> refused{false};
        for_row_blocks(static_cast<int>(p.tiles.size()), threads, [&](int, int t0, int t1) {
            bool ok = true;
            for (int ti = t0; ti < t1; ++ti) {
                const StitchTile& t = p.tiles[static_cast<size_t>(ti)];
                // Plain tiles clamp their negative second to 0, and the continue below keeps them
                // from using it.
                size_t o = static_cast<size_t>(t.first), o2 = static_cast<size_t>(std::max(t.second, 0));
                for (int r = t.y; r < t.y + t.rows; ++r) {
                    for (int x = t.x; x < t.x + t.width; ++x, ++o) {
                        const Pick k = pick(r, x);
                        // Entries are still written after a failure; the refusal is checked only
                        // once all blocks have finished.
                        ok = ok && fits(*k.first, in_w, in_h);
                        p.at[o] = position_of(*k.first);
                        p.weight[o] = weights_of(*k.first);
                        if (t.second < 0) continue;
                        if (k.second == nullptr) {   // the tile list and the bands disagree
                            ok = false;
                            continue;
                        }
                        ok = ok && fits(*k.second, in_w, in_h);
                        p.at2[o2] = position_of(*k.second);
                        p.weight2[o2] = weights_of(*k.second);
                        ++o2;
                    }
                }
            }
            if (!ok) refused = true;
        });
        if (refused) return false;
        *plan = std::move(p);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Sizes the pair buffers to exactly what stitch_plan_apply checks: in_w * (in_h - 1) luma words
// and (in_w / 2) * (in_h / 2) chroma words, each plus 2.
bool stitch_scratch_prepare(const StitchPlan& p, StitchScratch* scratch) {
    if (p.input_width < 2 || p.input_height < 2) return false;
    const size_t luma = static_cast<size_t>(p.input_width) * (p.input_height - 1);
    const size_t chroma = static_cast<size_t>(p.input_width / 2) * (p.input_height / 2);
    try {
        // Two spare words: a 32-bit read of the last pair stays inside.
        assign_on_large_pages(scratch->luma_pairs, luma + 2);
        assign_on_large_pages(scratch->chroma_pairs, chroma + 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Writes an I420 frame to dst: Y is W*H bytes, then U, then V, each (W/2)*(H/2). If the scratch
// was not prepared for this plan's input size, it returns without writing anything.
void stitch_plan_apply(const StitchPlan& p, const PlanarSource& source, uint8_t* dst,
                       StitchScratch* scratch) {
    const int W = p.output_width, H = p.output_height;
    const int in_w = p.input_width, cw = in_w / 2;
    if (W <= 0 || scratch == nullptr ||
        scratch->luma_pairs.size() != static_cast<size_t>(in_w) * (p.input_height - 1) + 2 ||
        scratch->chroma_pairs.size() != static_cast<size_t>(cw) * (p.input_height / 2) + 2) {
        return;
    }
    make_pairs(p, source, scratch);
    const uint16_t* luma = scratch->luma_pairs.data();
    const uint16_t* chroma = scratch->chroma_pairs.data();
    uint8_t* du = dst + static_cast<size_t>(W) * H;
    uint8_t* dv = du + static_cast<size_t>(W / 2) * (H / 2);
    const uint32_t* at = p.at.data();
    const uint16_t* wt = p.weight.data();
    const uint32_t* at2 = p.at2.data();
    const uint16_t* wt2 = p.weight2.data();
    const int* weights = p.weights.data();

    for (const StitchTile& t : p.tiles) {
        const bool blend = t.second >= 0;
        int64_t o = t.first, o2 = t.second;
        // xe is the tile's first even column, and block j covers columns xe + 2j and xe + 2j + 1.
        // For x = 929 and width = 32: xe = 930, dx = 1, and blocks = (961 - 930 + 1) / 2 = 16.
        const int xe = t.x + (t.x & 1), dx = xe - t.x;        // first chroma block's pixel
        const int blocks = (t.x + t.width - xe + 1) / 2;
        uint8_t* cu = du + static_cast<size_t>(t.y / 2) * (W / 2) + xe / 2;
        uint8_t* cv = dv + static_cast<size_t>(t.y / 2) * (W / 2) + xe / 2;
        if (!blend) {
            plain_tile({luma, in_w, chroma, cw, at + o, wt + o, t.width, t.rows, t.y, dx, blocks,
                        dst + static_cast<size_t>(t.y) * W + t.x, W, cu, cv, W / 2});
            continue;
        }
        // Band tiles hold the same number of entries in both arrays, so o and o2 advance together.
        for (int r = t.y; r < t.y + t.rows; ++r, o += t.width, o2 += t.width) {
            uint8_t* out = dst + static_cast<size_t>(r) * W + t.x;
            const bool chroma_row = (r & 1) == 0 && blocks > 0;
            if (chroma_row) {
                cu = du + static_cast<size_t>(r / 2) * (W / 2) + xe / 2;
                cv = dv + static_cast<size_t>(r / 2) * (W / 2) + xe / 2;
            }
            // The chroma block takes the weight of its left pixel, wa[dx + 2j].
            if (t.weight_column >= 0) {   // upright band: the weight follows the column
                const int* wa = weights + t.weight_column;
                luma_blend_run(luma, in_w, at + o, wt + o, at2 + o2, wt2 + o2, wa, 0, out, t.width);
                if (chroma_row) {
                    chroma_blend_run(chroma, cw, at + o + dx, at2 + o2 + dx,
                                     [wa, dx](int j) { return wa[dx + 2 * j]; }, cu, cv, blocks);
                }
                continue;
            }
            // The weight is indexed by the row's depth into the band: row band[0] + 10 uses
            // weights[10] for luma and chroma alike.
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

// Describes a contiguous I420 frame: Y at width*height, then U and V at (width/2)*(height/2) each,
// with strides width and width/2.
PlanarSource planar_source(const uint8_t* frame, int width, int height) {
    PlanarSource s;
    s.planes[0] = frame;
    s.planes[1] = frame + static_cast<size_t>(width) * height;
    s.planes[2] = s.planes[1] + static_cast<size_t>(width / 2) * (height / 2);
    s.strides[0] = width;
    s.strides[1] = s.strides[2] = width / 2;
    return s;
}
