// Stitch plans: the maps' entries laid out in output order, with source
// offsets precomputed, and the planar applier that walks them.
#include "calibration/stitch_plan.h"

#include <algorithm>

#include "calibration/stitch_apply.h"
#include "calibration/stitch_apply_simd.h"

namespace {

// The bytes hold wx0, wx1, wy0 and wy1 from low to high, the layout plan_luma_run takes.
uint32_t pack_weights(const RemapEntry& e) {
    return uint32_t{e.wx0} | uint32_t{e.wx1} << 8 | uint32_t{e.wy0} << 16 | uint32_t{e.wy1} << 24;
}

// Where one output pixel reads: the first entry, and in a band the second.
struct Pick {
    const RemapEntry* first;
    const RemapEntry* second;
    // Selects the band's slot in the second arrays in stitch_plan_build.
    int band;   // 0 or 1 (upright), 0 (rotated); -1 outside the bands
};

// Blends p[0], p[1] and the two pixels a stride below with the x weights, then blends the two rows
// with the y weights, rounding at the 16-bit shift. The largest sum, 65025 x 255, fits 32 bits.
uint32_t sample(const uint8_t* plane, int stride, int32_t offset, uint32_t w) {
    const uint8_t* p = plane + offset;
    uint32_t top = p[0] * (w & 0xff) + p[1] * ((w >> 8) & 0xff);
    uint32_t bottom = p[stride] * (w & 0xff) + p[stride + 1] * ((w >> 8) & 0xff);
    return (top * ((w >> 16) & 0xff) + bottom * (w >> 24) + 32768) >> 16;
}

// readable reaches only the vector kernel; the scalar loop reads exactly count offsets.
void luma_run(const uint8_t* plane, int stride, const int32_t* off, const uint32_t* w,
              uint8_t* out, int count, int64_t readable) {
    if (stitch_simd::available()) {
        stitch_simd::plan_luma_run(plane, stride, off, w, out, count, readable);
        return;
    }
    for (int i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(sample(plane, stride, off[i], w[i]));
}

// wa gives a per-pixel first-sample weight (upright bands); when it is null, weight applies to the
// whole run (rotated rows).
void luma_blend_run(const uint8_t* plane, int stride, const int32_t* off1, const uint32_t* w1,
                    const int32_t* off2, const uint32_t* w2, const int* wa, int weight,
                    uint8_t* out, int count) {
    if (stitch_simd::available()) {
        stitch_simd::plan_luma_blend_run(plane, stride, off1, w1, off2, w2, wa, weight, out, count);
        return;
    }
    for (int i = 0; i < count; ++i) {
        out[i] = remap_blend(sample(plane, stride, off1[i], w1[i]),
                             static_cast<uint32_t>(wa ? wa[i] : weight),
                             sample(plane, stride, off2[i], w2[i]));
    }
}

// Nearest chroma: c[j] indexes both the U and the V plane.
void chroma_run(const uint8_t* u, const uint8_t* v, const int32_t* c, uint8_t* out_u,
                uint8_t* out_v, int count, int64_t readable) {
    if (stitch_simd::available()) {
        stitch_simd::plan_chroma_run(u, v, c, out_u, out_v, count, readable);
        return;
    }
    for (int j = 0; j < count; ++j) {
        out_u[j] = u[c[j]];
        out_v[j] = v[c[j]];
    }
}

}  // namespace

// The trailing int is ignored. The plan is left untouched when false is returned.
bool stitch_plan_build(const StitchMaps& maps, int in_w, int in_h, StitchPlan* plan, int) {
    const int columns = maps.size.columns, rows = maps.size.rows;
    const size_t entries = static_cast<size_t>(columns) * rows;
    if (columns <= 0 || rows <= 0 || maps.a.size() != entries || maps.b.size() != entries ||
        in_w <= 0 || in_h <= 0) {
        return false;
    }
    StitchPlan p;
    p.input_width = in_w;
    p.input_height = in_h;
    p.upright = maps.rotation == 0 || maps.rotation == 180;
    const RemapEntry* a = maps.a.data();
    const RemapEntry* b = maps.b.data();
    int W, H;
    // The upright output is 2 x rows wide. The bands of n blended columns are centred on rows / 2
    // and 3 x rows / 2. Example: rows 1920 with n 64 starts them at 928 and 2848.
    if (p.upright) {
        H = rows;
        W = 2 * rows;
        const int n = stitch_blend_width(columns, rows, kBlendMaxPlanar);
        const int u = rows / 2, g = n / 2, u3 = (3 * rows) / 2;
        p.blend = n;
        p.band[0] = u - g;
        p.band[1] = u3 - g;
        for (int i = 0; i < n; ++i) {
            // The first sample's weight falls from 255 across the band: with n 64, i = 32 gives
            // 255 - int(127.5) = 128.
            p.weights.push_back(255 - static_cast<int>(static_cast<float>(i) / static_cast<float>(n) * 255.0f));
        }
    } else {
        // The band of v rows is centred at H / 2 and its start rounded up to even, so it begins on
        // a chroma row. Example: W 3840, v 40 gives start 940. The weights run from 255 down to
        // int(255 / v).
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
    const int n = p.blend;
    const int half = columns / 2;
    // With rotation 90 both maps are stored reversed, so the lens roles swap and b supplies the
    // top rows.
    const RemapEntry* first_map = maps.rotation == 90 ? b : a;    // rotated layouts
    const RemapEntry* second_map = maps.rotation == 90 ? a : b;
    // The second map's row 0 is output row shift: H 1920 and 1066 rows give 854, matching the
    // rotated builder's first row.
    const int shift = H - rows;

    // Upright columns run through the second map, band 0, the first map, band 1, and the second
    // map again, offset by half so each lens's middle column sits at a lens centre. Example: rows
    // 1920, 2132 columns (half 1066): x = 0 reads b[1066], x = 1920 reads a[1066] and x = 3839
    // reads b[1065].
    auto pick = [&](int r, int x) -> Pick {
        if (p.upright) {
            const RemapEntry* rb = b + static_cast<size_t>(r) * columns;
            const RemapEntry* ra = a + static_cast<size_t>(r) * columns;
            const int u = rows / 2;
            if (x < p.band[0]) return {&rb[x + half], nullptr, -1};
            if (x < p.band[0] + n) return {&rb[x + half], &ra[x - 2 * u + half], 0};
            if (x < p.band[1]) return {&ra[x - 2 * u + half], nullptr, -1};
            if (x < p.band[1] + n) return {&ra[x - 2 * u + half], &rb[x - 4 * u + half], 1};
            return {&rb[x - 4 * u + half], nullptr, -1};
        }
        const size_t at = static_cast<size_t>(r) * W + x;
        if (r < p.band[0]) return {&first_map[at], nullptr, -1};
        const size_t at2 = static_cast<size_t>(r - shift) * W + x;
        if (r < p.band[0] + n) return {&first_map[at], &second_map[at2], 0};
        return {&second_map[at2], nullptr, -1};
    };
    // Halves the entry's position onto the chroma grid, in_w / 2 wide: x 101, y 51 gives 25 x
    // (in_w / 2) + 50.
    auto chroma_of = [&](const RemapEntry& e) {
        return static_cast<int32_t>((e.y / 2) * (in_w / 2) + e.x / 2);
    };

    const size_t pixels = static_cast<size_t>(W) * H;
    p.offset.resize(pixels);
    p.weight.resize(pixels);
    p.chroma.resize(pixels / 4);
    // The second arrays hold only blended pixels: upright rows keep the two bands of n side by
    // side, and rotated rows keep the n blended rows whole.
    const size_t second = p.upright ? static_cast<size_t>(H) * 2 * n : static_cast<size_t>(n) * W;
    p.offset2.resize(second);
    p.weight2.resize(second);
    p.chroma2.resize(second / 4);
    for (int r = 0; r < H; ++r) {
        for (int x = 0; x < W; ++x) {
            const Pick k = pick(r, x);
            const size_t at = static_cast<size_t>(r) * W + x;
            // Offset of the upper-left sample in the luma plane.
            p.offset[at] = k.first->y * in_w + k.first->x;
            p.weight[at] = pack_weights(*k.first);
            // Each 2 x 2 block takes the entry of its upper-left pixel.
            const bool block = (r & 1) == 0 && (x & 1) == 0;
            if (block) p.chroma[static_cast<size_t>(r / 2) * (W / 2) + x / 2] = chroma_of(*k.first);
            if (k.second == nullptr) continue;
            size_t at2, block2;
            if (p.upright) {
                // A band pixel goes to row r, slot k x n + i. Its block counts from the band's
                // first even column, so band start 928 and x 930 gives i = 2 and block 1.
                const int i = x - p.band[k.band];
                at2 = static_cast<size_t>(r) * 2 * n + static_cast<size_t>(k.band) * n + i;
                const int first_even = p.band[k.band] + (p.band[k.band] & 1);
                block2 = static_cast<size_t>(r / 2) * n + static_cast<size_t>(k.band) * (n / 2) +
                         (x - first_even) / 2;
            } else {
                at2 = static_cast<size_t>(r - p.band[0]) * W + x;
                block2 = static_cast<size_t>((r - p.band[0]) / 2) * (W / 2) + x / 2;
            }
            p.offset2[at2] = k.second->y * in_w + k.second->x;
            p.weight2[at2] = pack_weights(*k.second);
            if (block) p.chroma2[block2] = chroma_of(*k.second);
        }
    }
    *plan = std::move(p);
    return true;
}

// src and dst are I420: a luma plane, then U and V at half width and half height. The output
// planes are W x H.
void stitch_plan_apply(const StitchPlan& p, const uint8_t* src, uint8_t* dst) {
    const int W = p.output_width, H = p.output_height, n = p.blend;
    const int in_w = p.input_width;
    const uint8_t* sy = src;
    const uint8_t* su = sy + static_cast<size_t>(in_w) * p.input_height;
    const uint8_t* sv = su + static_cast<size_t>(in_w / 2) * (p.input_height / 2);
    uint8_t* du = dst + static_cast<size_t>(W) * H;
    uint8_t* dv = du + static_cast<size_t>(W / 2) * (H / 2);
    const int32_t* off = p.offset.data();
    const uint32_t* wt = p.weight.data();
    const int32_t* off2 = p.offset2.data();
    const uint32_t* wt2 = p.weight2.data();
    const int* weights = p.weights.data();
    const size_t total = p.offset.size();
    // From these totals, each run gets how many offsets remain from its start.
    const int64_t blocks = static_cast<int64_t>(p.chroma.size());

    for (int r = 0; r < H; ++r) {
        const size_t row = static_cast<size_t>(r) * W;
        uint8_t* out = dst + row;
        const bool chroma_row = (r & 1) == 0;
        uint8_t* cu = du + static_cast<size_t>(r / 2) * (W / 2);
        uint8_t* cv = dv + static_cast<size_t>(r / 2) * (W / 2);
        const int32_t* crow = p.chroma.data() + static_cast<size_t>(r / 2) * (W / 2);
        if (p.upright) {
            // Five spans: second map, band 0, first map, band 1, second map. An empty span is
            // skipped.
            const int edges[6] = {0, p.band[0], p.band[0] + n, p.band[1], p.band[1] + n, W};
            for (int s = 0; s < 5; ++s) {
                const int x0 = edges[s], x1 = edges[s + 1];
                if (x1 <= x0) continue;
                const bool blend = s == 1 || s == 3;
                if (!blend) {
                    luma_run(sy, in_w, off + row + x0, wt + row + x0, out + x0, x1 - x0,
                             static_cast<int64_t>(total - row - x0));
                } else {
                    // s / 2 turns span 1 or 3 into band slot 0 or 1. The band weights start at
                    // index 0, and the trailing 0 is unused because weights is not null.
                    const size_t at2 = static_cast<size_t>(r) * 2 * n + static_cast<size_t>(s / 2) * n;
                    luma_blend_run(sy, in_w, off + row + x0, wt + row + x0, off2 + at2,
                                   wt2 + at2, weights, 0, out + x0, x1 - x0);
                }
                if (!chroma_row) continue;
                // Chroma starts at the span's first even column. (x1 - x + 1) / 2 counts the
                // blocks, so 928 to 992 gives 32.
                int x = x0 + (x0 & 1);
                if (!blend) {
                    chroma_run(su, sv, crow + x / 2, cu + x / 2, cv + x / 2, (x1 - x + 1) / 2,
                               static_cast<int64_t>(blocks - (crow + x / 2 - p.chroma.data())));
                    continue;
                }
                const int32_t* c2 = p.chroma2.data() + static_cast<size_t>(r / 2) * n +
                                    static_cast<size_t>(s / 2) * (n / 2);
                for (int j = 0; x < x1; x += 2, ++j) {
                    // A block takes the weight of its left column.
                    const uint32_t w = static_cast<uint32_t>(weights[x - x0]);
                    const int32_t c = crow[x / 2];
                    cu[x / 2] = remap_blend(su[c], w, su[c2[j]]);
                    cv[x / 2] = remap_blend(sv[c], w, sv[c2[j]]);
                }
            }
            continue;
        }
        // Rotated: a row is either wholly one map's or wholly blended.
        const bool blend = r >= p.band[0] && r < p.band[0] + n;
        if (!blend) {
            luma_run(sy, in_w, off + row, wt + row, out, W, static_cast<int64_t>(total - row));
        } else {
            const size_t at2 = static_cast<size_t>(r - p.band[0]) * W;
            luma_blend_run(sy, in_w, off + row, wt + row, off2 + at2, wt2 + at2, nullptr,
                           weights[r - p.band[0]], out, W);
        }
        if (!chroma_row) continue;
        if (!blend) {
            chroma_run(su, sv, crow, cu, cv, W / 2,
                       static_cast<int64_t>(blocks - (crow - p.chroma.data())));
            continue;
        }
        const int32_t* c2 = p.chroma2.data() + static_cast<size_t>((r - p.band[0]) / 2) * (W / 2);
        // One weight serves the whole row, both for luma and chroma.
        const uint32_t w = static_cast<uint32_t>(weights[r - p.band[0]]);
        for (int j = 0; j < W / 2; ++j) {
            cu[j] = remap_blend(su[crow[j]], w, su[c2[j]]);
            cv[j] = remap_blend(sv[crow[j]], w, sv[c2[j]]);
        }
    }
}
