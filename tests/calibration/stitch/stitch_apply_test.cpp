// The stitch appliers: the sampling and blending arithmetic, the band
// positions, and the row-run appliers (vector and scalar) against their
// per-pixel twins on random frames and odd sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <set>
#include <vector>

#include "calibration/stitch/plan/source_blocks.h"
#include "calibration/stitch/plan/stitch_plan.h"
#include "calibration/stitch/plan/stitch_plan_simd.h"
#include "calibration/stitch/stitch_apply.h"
#include "calibration/stitch/stitch_apply_ref.h"
#include "calibration/stitch/stitch_apply_simd.h"
#include "tests/support/stitch_records.h"

namespace {

using stitch_records::random_bytes;

TEST(RemapSample, EightBitWeightsLoseALittle) {
    const RemapEntry on_pixel{0, 255, 0, 0, 255, 0};
    for (auto [p, want] : {std::pair{255, 253}, {128, 127}, {1, 1}, {0, 0}}) {
        uint8_t plane[4] = {static_cast<uint8_t>(p), 9, 9, 9};
        EXPECT_EQ(remap_sample(plane, 2, on_pixel), static_cast<uint32_t>(want)) << p;
    }
    uint8_t flat[4] = {255, 255, 255, 255};
    EXPECT_EQ(remap_sample(flat, 2, RemapEntry{0, 100, 155, 0, 30, 225}), 253u);
    EXPECT_EQ(remap_blend(200, 255, 10), (200 * 255 + 128) >> 8);
    EXPECT_EQ(remap_blend(200, 0, 10), (10 * 255 + 128) >> 8);
}

TEST(BlendBands, WidthsAndHeightsAt3840) {
    EXPECT_EQ(stitch_blend_width(2132, 1920, kBlendMaxPlanar), 48);
    EXPECT_EQ(stitch_blend_width(2132, 1920, kBlendMaxPacked), 80);
    EXPECT_EQ(stitch_blend_width(1921, 1920, kBlendMaxPacked), 0);
    EXPECT_EQ(stitch_blend_width(1925, 1920, kBlendMaxPacked), 4);
    EXPECT_EQ(stitch_blend_height(1066, 1920), 48);
    EXPECT_EQ(stitch_blend_height(961, 1920), 2);
    EXPECT_EQ(stitch_packed_stride(1920, 4), 15360);
    EXPECT_EQ(stitch_packed_stride(11, 3), 68);
}

// Maps whose every entry of lens A reads source pixel (1, 1) and of lens B
// pixel (3, 1), over a 6 x 4 source whose pixels are their own column marks.
struct MarkedFrame {
    std::vector<RemapEntry> a, b;
    std::vector<uint8_t> src;
};

MarkedFrame marked(int columns, int rows) {
    MarkedFrame f;
    f.a.assign(static_cast<size_t>(columns) * rows, RemapEntry{1, 255, 0, 1, 255, 0});
    f.b.assign(static_cast<size_t>(columns) * rows, RemapEntry{3, 255, 0, 1, 255, 0});
    f.src.assign(6 * 4 + 2 * 3 * 2, 0);
    f.src[1 * 6 + 1] = 200;   // lens A
    f.src[1 * 6 + 3] = 40;    // lens B
    return f;
}

TEST(UprightPlanar, BandsAt936And2856) {
    MarkedFrame f = marked(2132, 1920);   // 3840 x 1920 output, 200-degree maps
    std::vector<uint8_t> out(size_t{3840} * 1920 * 3 / 2);
    remap_apply_planar(f.src.data(), 6, 4, out.data(), f.b.data(), f.a.data(), 2132, 1920);
    const uint8_t A = (200 * 255 * 255 + 32768) >> 16, B = (40 * 255 * 255 + 32768) >> 16;
    EXPECT_EQ(out[935], B);
    EXPECT_EQ(out[936], remap_blend(B, 255, A));   // first band column: map B scaled by 255/256
    EXPECT_EQ(out[983], remap_blend(B, 255 - static_cast<int>(47.0f / 48.0f * 255.0f), A));
    EXPECT_EQ(out[984], A);
    EXPECT_EQ(out[2855], A);
    EXPECT_EQ(out[2856], remap_blend(A, 255, B));
    EXPECT_EQ(out[2904], B);
    EXPECT_EQ(out[3839], B);
}

TEST(UprightPacked, BandsAt920And2840) {
    // Lens A reads the 250 pixel, lens B the 10 pixel.
    std::vector<uint8_t> src = {10, 10, 10, 10, 250, 250, 250, 250, 0, 0, 0, 0,
                                10, 10, 10, 10, 250, 250, 250, 250, 0, 0, 0, 0};
    std::vector<uint8_t> out(static_cast<size_t>(stitch_packed_stride(1920, 4)) * 1920);
    std::vector<RemapEntry> a_full(static_cast<size_t>(2132) * 1920, RemapEntry{1, 255, 0, 0, 255, 0});
    std::vector<RemapEntry> b_full(a_full.size(), RemapEntry{0, 255, 0, 0, 255, 0});
    remap_apply_packed(src.data(), 12, 4, out.data(), b_full.data(), a_full.data(), 2132, 1920);
    auto px = [&](int x) { return out[static_cast<size_t>(x) * 4]; };
    const int last = 255 - static_cast<int>(79.0f / 80.0f * 255.0f);
    EXPECT_EQ(px(919), 10);
    EXPECT_EQ(px(920), remap_blend(10, 255, 248));
    EXPECT_EQ(px(999), remap_blend(10, last, 248));
    EXPECT_EQ(px(1000), 248);
    EXPECT_EQ(px(2839), 248);
    EXPECT_EQ(px(2840), remap_blend(248, 255, 10));
    EXPECT_EQ(px(2919), remap_blend(248, last, 10));
    EXPECT_EQ(px(2920), 10);
}

TEST(RotatedPlanar, BandAroundTheMiddleRow) {
    const int W = 3840, H = 1920, m = 1066;
    std::vector<RemapEntry> first(static_cast<size_t>(W) * m, RemapEntry{1, 255, 0, 1, 255, 0});
    std::vector<RemapEntry> second(first.size(), RemapEntry{3, 255, 0, 1, 255, 0});
    MarkedFrame f = marked(2, 2);
    std::vector<uint8_t> out(size_t{W} * H * 3 / 2);
    remap_apply_planar_rotated(f.src.data(), 6, 4, out.data(), first.data(), second.data(), W, m);
    auto at = [&](int y) { return out[static_cast<size_t>(y) * W + 17]; };
    const uint8_t A = (200 * 255 * 255 + 32768) >> 16, B = (40 * 255 * 255 + 32768) >> 16;
    EXPECT_EQ(at(935), A);
    EXPECT_EQ(at(936), remap_blend(A, 255, B));
    EXPECT_EQ(at(983), remap_blend(A, static_cast<int>(1.0f / 48.0f * 255.0f), B));
    EXPECT_EQ(at(984), B);
}

// The row-run appliers (vector kernels on, then off) and the per-pixel twins
// on random frames, over sizes whose quarter points are odd and maps whose
// overlap is narrow or wide.
struct TwinCase {
    int out_h;       // output is 2 out_h by out_h
    int columns;     // upright map columns (fov)
    int rot_rows;    // rotated map rows
    int in_w, in_h;
};

class Twins : public ::testing::TestWithParam<TwinCase> {};

// Why the "widest" runs below compared less than every level, for the test's
// output, or null: the sixteen-lane kernels run only where the processor has
// AVX-512, the eight-lane ones only where it has AVX2.
const char* levels_not_compared() {
    if (!stitch_simd::available()) return "no AVX2 on this processor: only the scalar loops ran";
    if (!stitch_simd::wide()) return "no AVX-512 on this processor: the widest kernels that ran were the eight-lane ones";
    return nullptr;
}

// Entries at random positions in [min_x, max_x] x [min_y, max_y], with
// random weights.
std::vector<RemapEntry> random_map(size_t n, int max_x, int max_y, uint32_t seed, int min_x = 0,
                                   int min_y = 0) {
    std::mt19937 rng(seed);
    std::vector<RemapEntry> m(n);
    for (RemapEntry& e : m) {
        e.x = static_cast<int16_t>(min_x + static_cast<int>(rng() % static_cast<uint32_t>(max_x - min_x + 1)));
        e.y = static_cast<int16_t>(min_y + static_cast<int>(rng() % static_cast<uint32_t>(max_y - min_y + 1)));
        e.wx1 = static_cast<uint8_t>(rng());
        e.wx0 = static_cast<uint8_t>(255 - e.wx1);
        e.wy1 = static_cast<uint8_t>(rng());
        e.wy0 = static_cast<uint8_t>(255 - e.wy1);
    }
    return m;
}

TEST_P(Twins, RowRunsEqualThePerPixelTwin) {
    const TwinCase& c = GetParam();
    const int out_w = 2 * c.out_h;
    for (bool scalar : {false, true}) {
        stitch_simd::force_scalar(scalar);
        SCOPED_TRACE(scalar ? "scalar loops" : "vector kernels");
        // Planar upright.
        auto src = random_bytes(static_cast<size_t>(c.in_w) * c.in_h * 3 / 2, 11);
        auto a = random_map(static_cast<size_t>(c.columns) * c.out_h, c.in_w - 2, c.in_h - 2, 1);
        auto b = random_map(a.size(), c.in_w - 2, c.in_h - 2, 2);
        std::vector<uint8_t> got(static_cast<size_t>(out_w) * c.out_h * 3 / 2, 0x5a), want(got);
        remap_apply_planar(src.data(), c.in_w, c.in_h, got.data(), b.data(), a.data(), c.columns, c.out_h);
        remap_apply_planar_reference(src.data(), c.in_w, c.in_h, want.data(), b.data(), a.data(), c.columns, c.out_h);
        EXPECT_EQ(got, want) << "planar upright";
        // Planar rotated.
        auto f = random_map(static_cast<size_t>(out_w) * c.rot_rows, c.in_w - 2, c.in_h - 2, 3);
        auto s = random_map(f.size(), c.in_w - 2, c.in_h - 2, 4);
        std::fill(got.begin(), got.end(), 0x5a);
        std::fill(want.begin(), want.end(), 0xa5);
        remap_apply_planar_rotated(src.data(), c.in_w, c.in_h, got.data(), f.data(), s.data(), out_w, c.rot_rows);
        remap_apply_planar_rotated_reference(src.data(), c.in_w, c.in_h, want.data(), f.data(), s.data(), out_w, c.rot_rows);
        EXPECT_EQ(got, want) << "planar rotated";
        // Packed, 3 and 4 bytes per pixel.
        for (int bpp : {3, 4}) {
            const int stride = bpp == 4 ? 4 * c.in_w : (3 * c.in_w + 3) / 4 * 4;
            auto psrc = random_bytes(static_cast<size_t>(stride) * c.in_h, 12);
            const size_t up = static_cast<size_t>(stitch_packed_stride(c.out_h, bpp)) * c.out_h;
            std::vector<uint8_t> pg(up, 0), pw(up, 0);
            remap_apply_packed(psrc.data(), stride, bpp, pg.data(), b.data(), a.data(), c.columns, c.out_h);
            remap_apply_packed_reference(psrc.data(), stride, bpp, pw.data(), b.data(), a.data(), c.columns, c.out_h);
            EXPECT_EQ(pg, pw) << "packed upright " << bpp;
            const size_t rot = static_cast<size_t>(out_w) * bpp * c.out_h;
            std::vector<uint8_t> rg(rot, 1), rw(rot, 2);
            remap_apply_packed_rotated(psrc.data(), stride, bpp, rg.data(), f.data(), s.data(), out_w, c.rot_rows);
            remap_apply_packed_rotated_reference(psrc.data(), stride, bpp, rw.data(), f.data(), s.data(), out_w, c.rot_rows);
            EXPECT_EQ(rg, rw) << "packed rotated " << bpp;
        }
    }
    stitch_simd::force_scalar(false);
}

// The stitcher's planar path: plans built from the maps give the same frame
// as the per-pixel twins, at every rotation.
TEST_P(Twins, PlansEqualThePerPixelTwin) {
    const TwinCase& c = GetParam();
    const int out_w = 2 * c.out_h;
    auto src = random_bytes(static_cast<size_t>(c.in_w) * c.in_h * 3 / 2, 21);
    for (int rotation : {0, 90, 180, 270}) {
        const bool upright = rotation == 0 || rotation == 180;
        StitchMaps m;
        m.rotation = rotation;
        m.size = upright ? MapSize{c.columns, c.out_h} : MapSize{out_w, c.rot_rows};
        const size_t n = static_cast<size_t>(m.size.columns) * m.size.rows;
        m.a = random_map(n, c.in_w - 2, c.in_h - 2, 30 + rotation);
        m.b = random_map(n, c.in_w - 2, c.in_h - 2, 31 + rotation);
        StitchPlan plan;
        ASSERT_TRUE(stitch_plan_build(m, c.in_w, c.in_h, &plan));
        std::vector<uint8_t> want(static_cast<size_t>(out_w) * c.out_h * 3 / 2, 1);
        if (upright) {
            remap_apply_planar_reference(src.data(), c.in_w, c.in_h, want.data(), m.b.data(),
                                         m.a.data(), c.columns, c.out_h);
        } else {
            const RemapEntry* first = rotation == 90 ? m.b.data() : m.a.data();
            const RemapEntry* second = rotation == 90 ? m.a.data() : m.b.data();
            remap_apply_planar_rotated_reference(src.data(), c.in_w, c.in_h, want.data(), first,
                                                 second, out_w, c.rot_rows);
        }
        // The same frame with padded rows, as decoders hand frames out.
        const int pad = 40;
        std::vector<uint8_t> padded(static_cast<size_t>(c.in_w + pad) * c.in_h * 2, 0xee);
        PlanarSource strided;
        const int widths[3] = {c.in_w, c.in_w / 2, c.in_w / 2};
        const int heights[3] = {c.in_h, c.in_h / 2, c.in_h / 2};
        const uint8_t* plane = src.data();
        uint8_t* to = padded.data();
        for (int k = 0; k < 3; ++k) {
            strided.planes[k] = to;
            strided.strides[k] = widths[k] + pad;
            for (int y = 0; y < heights[k]; ++y, plane += widths[k], to += widths[k] + pad) {
                std::copy(plane, plane + widths[k], to);
            }
        }
        StitchScratch scratch;
        ASSERT_TRUE(stitch_scratch_prepare(plan, &scratch));
        // The widest kernels the processor has, the eight-lane ones, the scalar loops.
        for (const char* kernel : {"widest", "eight lanes", "scalar"}) {
            stitch_simd::force_narrow(kernel[0] != 'w');
            stitch_simd::force_scalar(kernel[0] == 's');
            // On one thread, and with the rows and tiles shared among more
            // threads than some frames have rows.
            for (int threads : {1, 3, 8}) {
                std::vector<uint8_t> got(want.size(), 2);
                stitch_plan_apply(plan, planar_source(src.data(), c.in_w, c.in_h), got.data(), &scratch,
                                  threads);
                EXPECT_EQ(got, want) << "rotation " << rotation << ", " << kernel << ", threads " << threads;
                std::fill(got.begin(), got.end(), 3);
                stitch_plan_apply(plan, strided, got.data(), &scratch, threads);
                EXPECT_EQ(got, want) << "strided, rotation " << rotation << ", " << kernel << ", threads "
                                     << threads;
            }
        }
        stitch_simd::force_narrow(false);
        stitch_simd::force_scalar(false);
    }
    if (const char* missing = levels_not_compared()) GTEST_SKIP() << missing;
}

// Calls read(x, y, chroma) for the positions in the pairs that a tile's
// samples read: of each luma sample its word (x, y) and the word after it,
// of each chroma block its U/V pair; of a compact tile from its packed
// entries, of the other tiles from both lenses' entries.
template <typename Read>
void tile_reads(const StitchPlan& p, const StitchTile& t, const Read& read) {
    const int xe = t.x + (t.x & 1), dx = xe - t.x, blocks = (t.x + t.width - xe + 1) / 2;
    auto read_patch = [&](auto&& position) {   // position(k, i): x | y << 16 of row k, column i
        for (int k = 0; k < t.rows; ++k) {
            for (int i = 0; i < t.width; ++i) {
                const uint32_t at = position(k, i);
                read(static_cast<int>(at & 0xffff), static_cast<int>(at >> 16), false);
                read(static_cast<int>(at & 0xffff) + 1, static_cast<int>(at >> 16), false);
            }
            if (((t.y + k) & 1) != 0) continue;
            for (int j = 0; j < blocks; ++j) {
                const uint32_t at = (position(k, dx + 2 * j) >> 1) & 0x7fff7fff;
                read(static_cast<int>(at & 0xffff), static_cast<int>(at >> 16), true);
            }
        }
    };
    const size_t row = static_cast<size_t>(t.width);
    if (t.base >= 0) {
        read_patch([&](int k, int i) {
            return plan_simd::compact_position(p.bases[static_cast<size_t>(t.base + k)],
                                               p.packed[static_cast<size_t>(t.first) + k * row + i]);
        });
        if (t.base2 < 0) return;
        read_patch([&](int k, int i) {
            return plan_simd::compact_position(p.bases[static_cast<size_t>(t.base2 + k)],
                                               p.packed[static_cast<size_t>(t.second) + k * row + i]);
        });
        return;
    }
    read_patch([&](int k, int i) { return p.at[static_cast<size_t>(t.first) + k * row + i]; });
    if (t.second >= 0) {
        read_patch([&](int k, int i) { return p.at2[static_cast<size_t>(t.second) + k * row + i]; });
    }
}

// The source cache lines a tile's samples read (tile_reads) that its listed
// lines (StitchPlan::lines) leave out, counted in 64-byte lines of the pairs.
size_t unlisted_lines(const StitchPlan& p, const StitchTile& t) {
    const std::set<uint32_t> listed(p.lines.data() + t.lines, p.lines.data() + t.lines + t.line_count);
    const int w = p.input_width, cw = w / 2;
    std::set<uint32_t> read;
    tile_reads(p, t, [&](int x, int y, bool chroma) {
        const uint32_t word = static_cast<uint32_t>(y * (chroma ? cw : w) + x);
        read.insert((chroma ? plan_simd::kChromaLine : 0) | word / 32 * 32);
        if (chroma) read.insert(plan_simd::kChromaLine | (word + 1) / 32 * 32);
    });
    return static_cast<size_t>(std::count_if(read.begin(), read.end(),
                                             [&listed](uint32_t line) { return listed.count(line) == 0; }));
}

// How many of the positions the tiles of a plan read (tile_reads) lie in
// blocks its source marks leave out, which frames do not lay out.
size_t unmarked_reads(const StitchPlan& p) {
    size_t unmarked = 0;
    for (const StitchTile& t : p.tiles) {
        tile_reads(p, t, [&](int x, int y, bool chroma) {
            const int group = chroma ? y / (source_blocks::kGroupRows / 2) : y / source_blocks::kGroupRows;
            const int block = x / (chroma ? p.source_span / 2 : p.source_span);
            unmarked += (p.source_blocks[static_cast<size_t>(group)] >> block & 1) == 0;
        });
    }
    return unmarked;
}

// Plans of real lens maps are compact (four bytes per pixel outside the
// bands), whether made from the maps or straight from the lens specs, and
// stitch what the per-pixel twins stitch from the same maps, scalar and
// vector alike; maps whose tile rows spread over the whole frame (above)
// fall back to the full form.
TEST(CompactPlans, LensMapsGiveCompactPlansThatStitchLikeTheTwins) {
    const int in_w = 960, in_h = 480, out_w = 960, out_h = 480;
    auto src = random_bytes(static_cast<size_t>(in_w) * in_h * 3 / 2, 41);
    DualLensRecord rec = stitch_records::make_record(200.0f, 1300, 12);
    for (int rotation : {0, 90, 180, 270}) {
        const StitchGeometry g = stitch_geometry(in_w, in_h, out_w, out_h, rotation);
        StitchMaps m;
        ASSERT_EQ(stitch_maps_create(&rec, g, &m), STITCH_OK);
        StitchSpecs specs;
        ASSERT_EQ(stitch_specs_prepare(&rec, g, &specs), STITCH_OK);
        StitchPlan from_maps, from_specs;
        ASSERT_TRUE(stitch_plan_build(m, in_w, in_h, &from_maps));
        ASSERT_TRUE(stitch_plan_build(specs, in_w, in_h, &from_specs, 3));
        EXPECT_TRUE(from_maps.compact);
        EXPECT_TRUE(from_specs.compact);
        // The eight-lane and scalar loops pack the same tile rows as the
        // widest, bases, window marks and source marks included.
        for (const char* kernel : {"eight lanes", "scalar"}) {
            stitch_simd::force_narrow(true);
            stitch_simd::force_scalar(kernel[0] == 's');
            StitchPlan other;
            ASSERT_TRUE(stitch_plan_build(m, in_w, in_h, &other));
            stitch_simd::force_narrow(false);
            stitch_simd::force_scalar(false);
            ASSERT_EQ(other.bases.size(), from_maps.bases.size());
            ASSERT_EQ(other.packed.size(), from_maps.packed.size());
            EXPECT_TRUE(std::equal(other.bases.data(), other.bases.data() + other.bases.size(),
                                   from_maps.bases.data()))
                << kernel;
            EXPECT_TRUE(std::equal(other.packed.data(), other.packed.data() + other.packed.size(),
                                   from_maps.packed.data()))
                << kernel;
            EXPECT_EQ(other.source_blocks, from_maps.source_blocks) << kernel;
        }
        // Upright, most tile rows cross few source rows and are read as
        // windows (whole source rows picked apart in registers); the two
        // builds mark the same rows.
        EXPECT_EQ(from_maps.window_rows, from_specs.window_rows);
        if (rotation == 0 || rotation == 180) {
            EXPECT_GT(from_maps.window_rows, static_cast<int>(from_maps.bases.size() / 2))
                << "rotation " << rotation;
        }
        // In the quarter-turn layouts every compact and every band tile lists
        // the source lines it reads, all of them; upright ones list none.
        const bool quarter_turn = rotation == 90 || rotation == 270;
        for (const StitchPlan* plan : {&from_maps, &from_specs}) {
            size_t unlisted = 0, listed = 0, tiles = 0, bands = 0;
            for (const StitchTile& t : plan->tiles) {
                if (t.base < 0 && t.second < 0) continue;
                ++(t.second >= 0 ? bands : tiles);
                // Band tiles are compact too, both lenses.
                if (t.second >= 0) {
                    EXPECT_TRUE(t.base >= 0 && t.base2 >= 0) << "band tile at " << t.x << ", " << t.y;
                }
                listed += static_cast<size_t>(t.line_count);
                if (!quarter_turn) continue;
                EXPECT_GT(t.line_count, 0) << "tile at " << t.x << ", " << t.y;
                unlisted += unlisted_lines(*plan, t);
            }
            ASSERT_GT(tiles, 0u);
            ASSERT_GT(bands, 0u);
            EXPECT_EQ(unlisted, 0u) << "rotation " << rotation;
            EXPECT_EQ(listed, quarter_turn ? plan->lines.size() : 0u);
        }
        // Frames lay out only the source a plan reads: its marks cover every
        // read and leave out a good share of the frame (around the lens
        // discs, and the discs' rims past the seams).
        for (const StitchPlan* plan : {&from_maps, &from_specs}) {
            EXPECT_EQ(unmarked_reads(*plan), 0u) << "rotation " << rotation;
            size_t marked = 0;
            for (uint64_t g : plan->source_blocks) marked += static_cast<size_t>(std::popcount(g));
            const size_t blocks = plan->source_blocks.size() * static_cast<size_t>(in_w / plan->source_span);
            EXPECT_LT(marked, blocks * 9 / 10) << "rotation " << rotation;
        }
        EXPECT_EQ(from_maps.source_blocks, from_specs.source_blocks);
        std::vector<uint8_t> want(static_cast<size_t>(out_w) * out_h * 3 / 2, 1);
        if (rotation == 0 || rotation == 180) {
            remap_apply_planar_reference(src.data(), in_w, in_h, want.data(), m.b.data(), m.a.data(),
                                         m.size.columns, m.size.rows);
        } else {
            const RemapEntry* first = rotation == 90 ? m.b.data() : m.a.data();
            const RemapEntry* second = rotation == 90 ? m.a.data() : m.b.data();
            remap_apply_planar_rotated_reference(src.data(), in_w, in_h, want.data(), first, second,
                                                 out_w, m.size.rows);
        }
        for (const StitchPlan* plan : {&from_maps, &from_specs}) {
            StitchScratch scratch;
            ASSERT_TRUE(stitch_scratch_prepare(*plan, &scratch));
            // What frames do not lay out must not matter.
            std::fill(scratch.luma_pairs.data(), scratch.luma_pairs.data() + scratch.luma_pairs.size(), 0xa55a);
            std::fill(scratch.chroma_pairs.data(), scratch.chroma_pairs.data() + scratch.chroma_pairs.size(),
                      0x5aa5);
            // The widest kernels the processor has, the eight-lane ones, the scalar loops.
            for (const char* kernel : {"widest", "eight lanes", "scalar"}) {
                stitch_simd::force_narrow(kernel[0] != 'w');
                stitch_simd::force_scalar(kernel[0] == 's');
                std::vector<uint8_t> got(want.size(), 2);
                stitch_plan_apply(*plan, planar_source(src.data(), in_w, in_h), got.data(), &scratch);
                EXPECT_EQ(got, want) << "rotation " << rotation << ", " << kernel
                                     << (plan == &from_maps ? ", from maps" : ", from specs");
            }
            stitch_simd::force_narrow(false);
            stitch_simd::force_scalar(false);
        }
    }
    if (const char* missing = levels_not_compared()) GTEST_SKIP() << missing;
}

// Window rows in each form, reading up to the frame's last column and row
// pair: the marks follow the spread of a tile row's samples and the room
// the frame leaves, and what is stitched from them is what the per-pixel
// twin stitches. Every sample of a map lies in one box at the frame's
// bottom right, from which a form reads the last row pairs and the last
// luma or chroma columns (a box of the narrowest form's columns, too near
// the last rows for it, is read by the next).
TEST(CompactPlans, WindowsReadUpToTheFrameEdges) {
    using plan_simd::window_bit;
    struct Mark {
        int count, x0, y0, dx, dy, in_w, in_h;
        uint32_t mark;
    };
    // Frames of 128 x 64: 63 row pairs, 32 chroma rows of 64 pairs.
    const uint32_t quarter = plan_simd::kWindowQuarterMark, half = plan_simd::kWindowHalfMark,
                   wide = plan_simd::kWindowWideMark;
    for (const Mark& m : {Mark{32, 0, 0, 14, 0, 128, 64, quarter}, Mark{32, 0, 0, 15, 0, 128, 64, half},
                          Mark{32, 0, 0, 30, 11, 128, 64, half}, Mark{32, 0, 0, 31, 0, 128, 64, wide},
                          Mark{32, 0, 0, 62, 5, 128, 64, wide}, Mark{32, 0, 0, 63, 0, 128, 64, 0},
                          Mark{32, 0, 0, 14, 23, 128, 64, quarter}, Mark{32, 0, 0, 14, 24, 128, 64, 0},
                          Mark{32, 0, 0, 30, 12, 128, 64, 0}, Mark{32, 0, 0, 62, 6, 128, 64, 0},
                          Mark{16, 0, 0, 14, 0, 128, 64, quarter}, Mark{15, 0, 0, 14, 0, 128, 64, 0},
                          Mark{33, 0, 0, 14, 0, 128, 64, 0},
                          // Luma row pairs read past the last (62), or chroma rows past the last
                          // (31): a wider form that reads fewer rows at a time, or none.
                          Mark{32, 96, 59, 14, 1, 128, 64, quarter}, Mark{32, 96, 60, 14, 0, 128, 64, half},
                          Mark{32, 96, 59, 14, 3, 128, 64, 0}, Mark{32, 96, 61, 30, 1, 128, 64, half},
                          Mark{32, 96, 62, 30, 0, 128, 64, 0}, Mark{32, 64, 62, 30, 0, 128, 64, wide},
                          Mark{32, 64, 57, 62, 5, 128, 64, wide},
                          // Chroma columns past the last (63), or luma columns past the last (127).
                          Mark{32, 97, 0, 14, 0, 128, 64, quarter}, Mark{32, 98, 0, 14, 0, 128, 64, 0},
                          Mark{32, 97, 0, 30, 0, 128, 64, 0}, Mark{32, 65, 0, 62, 0, 128, 64, 0},
                          Mark{32, 0, 0, 14, 0, 128, 32768, 0}}) {
        EXPECT_EQ(window_bit(m.count, m.x0, m.y0, m.dx, m.dy, m.in_w, m.in_h), m.mark)
            << m.count << " entries from " << m.x0 << ", " << m.y0 << " reaching " << m.dx << ", " << m.dy
            << " in " << m.in_w << " x " << m.in_h;
    }

    const int in_w = 128, in_h = 64, out_h = 64, out_w = 2 * out_h, columns = 72;
    struct Box {
        int first_column, last_column, first_row, last_row;
        uint32_t mark;
    };
    const auto src = random_bytes(static_cast<size_t>(in_w) * in_h * 3 / 2, 51);
    for (const Box& box : {Box{97, 111, 59, 60, quarter}, Box{96, 110, 60, 61, half}, Box{96, 126, 61, 62, half},
                           Box{64, 126, 57, 62, wide}}) {
        StitchMaps m;
        m.size = MapSize{columns, out_h};
        const size_t n = static_cast<size_t>(columns) * out_h;
        m.a = random_map(n, box.last_column, box.last_row, 52, box.first_column, box.first_row);
        m.b = random_map(n, box.last_column, box.last_row, 53, box.first_column, box.first_row);
        StitchPlan plan;
        ASSERT_TRUE(stitch_plan_build(m, in_w, in_h, &plan));
        const size_t marked = static_cast<size_t>(std::count_if(
            plan.bases.data(), plan.bases.data() + plan.bases.size(),
            [&box](uint32_t b) { return plan_simd::window_form(b) == box.mark; }));
        EXPECT_GT(marked, 0u) << "samples from column " << box.first_column;
        std::vector<uint8_t> want(static_cast<size_t>(out_w) * out_h * 3 / 2, 1);
        remap_apply_planar_reference(src.data(), in_w, in_h, want.data(), m.b.data(), m.a.data(), columns,
                                     out_h);
        StitchScratch scratch;
        ASSERT_TRUE(stitch_scratch_prepare(plan, &scratch));
        std::vector<uint8_t> got(want.size(), 2);
        stitch_plan_apply(plan, planar_source(src.data(), in_w, in_h), got.data(), &scratch);
        EXPECT_EQ(got, want) << "samples from column " << box.first_column;
    }
}

// The source marks' blocks: at most 64 of a row, whole vector stores wide,
// runs of set bits up to the last block of the row, and marks that take in
// the right neighbour's word.
TEST(SourceBlocks, SpansRunsAndMarks) {
    struct Case {
        int width, span;
    };
    for (const Case& c : {Case{34, 32}, Case{960, 32}, Case{2048, 32}, Case{2050, 64}, Case{3840, 64},
                          Case{4096, 64}, Case{4160, 128}, Case{5760, 128}, Case{7680, 128}}) {
        EXPECT_EQ(source_blocks::span(c.width), c.span) << c.width;
        const int blocks = (c.width + c.span - 1) / c.span;
        EXPECT_LE(blocks, 64) << c.width;
        // All blocks: one run over the row, ending at its last word.
        const uint64_t all = blocks == 64 ? ~uint64_t{0} : (uint64_t{1} << blocks) - 1;
        std::vector<std::pair<int, int>> runs;
        source_blocks::for_runs(all, c.span, c.width, [&](int a, int b) { runs.emplace_back(a, b); });
        EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{0, c.width}})) << c.width;
    }
    // Every block of 64: one run; alternate blocks: runs of one block each.
    std::vector<std::pair<int, int>> runs;
    source_blocks::for_runs(~uint64_t{0}, 32, 2048, [&](int a, int b) { runs.emplace_back(a, b); });
    EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{0, 2048}}));
    runs.clear();
    source_blocks::for_runs(0x8000000000000005u, 32, 2048, [&](int a, int b) { runs.emplace_back(a, b); });
    EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{0, 32}, {64, 96}, {2016, 2048}}));
    // A sample at the last word of a block reads the first of the next; row
    // pairs 7 and 8 lie in groups 0 and 1.
    std::vector<uint64_t> groups(3, 0);
    source_blocks::mark(groups, 32, 31, 7, 31, 8);
    EXPECT_EQ(groups, (std::vector<uint64_t>{0b11, 0b11, 0}));
    source_blocks::mark(groups, 32, 2015, 23, 2046, 23);
    EXPECT_EQ(groups[2], 0xc000000000000000u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Twins,
    ::testing::Values(TwinCase{480, 532, 266, 962, 482},     // 200 degrees
                      TwinCase{482, 482, 242, 1000, 500},    // no overlap; quarter point odd
                      TwinCase{486, 490, 244, 70, 38},       // narrow overlap, tiny source
                      TwinCase{46, 88, 44, 34, 18},          // small frame, wide overlap
                      TwinCase{2, 4, 2, 6, 4}));             // the smallest frame

}  // namespace
