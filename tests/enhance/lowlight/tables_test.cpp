// The enhancer's tables and primitives against the values they are defined by.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "enhance/common/integral_image.h"
#include "enhance/common/motion_search.h"
#include "enhance/common/plane_resize.h"
#include "enhance/common/plane_stats.h"
#include "enhance/common/resize_tables.h"
#include "enhance/common/window_sums.h"
#include "enhance/lowlight/delight_context.h"
#include "enhance/lowlight/local_tone.h"
#include "enhance/lowlight/tone_tables.h"

namespace {

using namespace enhance;

// These have the same shapes as the context's gain and chroma tables; together they take 458752
// bytes, so make_tables puts them on the heap.
struct GainTables {
    int32_t gain[256][256];
    uint8_t chroma[768][256];
};

std::unique_ptr<GainTables> make_tables() {
    auto t = std::make_unique<GainTables>();
    fill_gain_table(t->gain);
    fill_chroma_table(t->chroma);
    return t;
}

TEST(GainTable, HoldsTheClampedRatioPlusTen) {
    const auto t = make_tables();
    // The cases span both ends of the table: 265 is the lowest value here and 765 the highest.
    // Equal nonzero levels give 266, and a new level twice the old one gives 522.
    struct { int n, o, want; } cases[] = {
        {0, 0, 265}, {2, 0, 512}, {3, 0, 765}, {255, 1, 765}, {1, 255, 265}, {100, 100, 266},
        {200, 100, 522}, {50, 200, 265}, {255, 255, 266}};
    for (const auto& c : cases) EXPECT_EQ(t->gain[c.n][c.o], c.want) << c.n << "," << c.o;
}

// Row r scales the distance from 128 by r / 256 and clips to 0..255. Row 0 flattens everything to
// 128, row 256 is the identity, and 128 maps to itself on every row.
TEST(ChromaTable, ScalesAbout128) {
    const auto t = make_tables();
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(t->chroma[0][c], 128);
        EXPECT_EQ(t->chroma[256][c], c);
        EXPECT_EQ(t->chroma[c % 768][128], 128);
    }
    EXPECT_EQ(t->chroma[767][0], 0);
    EXPECT_EQ(t->chroma[767][255], 255);
    // 128 - 128 x 265 / 256 is about -4.5, so it clips to 0.
    EXPECT_EQ(t->chroma[265][0], 0);
    EXPECT_EQ(t->chroma[512][100], 72);   // 128 - 2 * 28
    EXPECT_EQ(t->chroma[384][200], 236);  // 128 + 1.5 * 72
}

struct SearchSizeCase { int w, h, size_class, mx, my; };

TEST(MotionSearchParams, SizeClassesAndMargins) {
    // Each case gives the expected size class and the horizontal and vertical margins. 640 x 480
    // yields class 3 with margins 80 and 80, the values delight_test passes to
    // motion_search_global.
    const SearchSizeCase cases[] = {
        {1920, 960, 4, 240, 160}, {640, 480, 3, 80, 80}, {300, 300, 2, 24, 40},
        {3840, 1920, 5, 240, 240}, {200, 1000, 1, 24, 80}, {184, 100, 1, 16, 16},
        {192, 144, 1, 24, 24}, {1912, 1440, 5, 160, 240}, {1000, 1400, 4, 160, 160}};
    for (const auto& c : cases) {
        int size_class = 0, mx = 0, my = 0;
        motion_search_params(c.w, c.h, &size_class, &mx, &my);
        EXPECT_EQ(size_class, c.size_class) << c.w << "x" << c.h;
        EXPECT_EQ(mx, c.mx) << c.w << "x" << c.h;
        EXPECT_EQ(my, c.my) << c.w << "x" << c.h;
    }
}

TEST(UpsampleTable, TwoByTwoToThirtyTwo) {
    int count = 0;
    // Both directions scale 2 to 32; the first 32 entries are checked as the horizontal table and
    // the next 32 as the vertical one.
    const auto table = upsample_table_build(2, 2, 32, 32, 1, &count);
    // The first eight output columns take index 0 and the last eight take index 1, each with
    // weight 0.
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(table[x].index, 0);
        EXPECT_EQ(table[x].weight, 0);
    }
    EXPECT_EQ(table[8].index, 0);
    EXPECT_EQ(table[8].weight, 32);  // position 1/32
    for (int x = 24; x < 32; ++x) {
        EXPECT_EQ(table[x].index, 1);
        EXPECT_EQ(table[x].weight, 0);
    }
    EXPECT_EQ(count, 24);
    for (int y = 0; y < 32; ++y) {
        EXPECT_GE(table[32 + y].index, 0);
        EXPECT_LE(table[32 + y].index, 1);
        EXPECT_GE(table[32 + y].weight, 0);
    }
}

// Each output is the rounded mean of two horizontal pairs, followed by the rounded mean of those
// two, not one rounded mean of four. For example, samples 0, 1 over 0, 0 give t = 1, b = 0 and an
// output of 1, where (1 + 2) >> 2 would give 0.
TEST(PlaneResize, HalvingRoundsEachPass) {
    const int w = 34, h = 10;
    std::vector<uint8_t> src(w * h);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>((i * 37 + i / 7) & 0xff);
    std::vector<uint8_t> out(w / 2 * h / 2);
    plane_resize_bilinear(src.data(), w, w, h, 1, out.data(), w / 2, w / 2, h / 2);
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            const int t = (src[2 * y * w + 2 * x] + src[2 * y * w + 2 * x + 1] + 1) >> 1;
            const int b = (src[(2 * y + 1) * w + 2 * x] + src[(2 * y + 1) * w + 2 * x + 1] + 1) >> 1;
            EXPECT_EQ(out[y * (w / 2) + x], (t + b + 1) >> 1);
        }
    }
}

TEST(PlaneResize, SameSizeIsExact) {
    const int w = 23, h = 9;
    std::vector<uint8_t> src(w * h), out(w * h);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 91);
    // At equal size the bilinear path must reproduce the source exactly, with no rounding drift.
    plane_resize_bilinear(src.data(), w, w, h, 1, out.data(), w, w, h);
    EXPECT_EQ(out, src);
}

// Only row 0 and column 0 are bright, so every box mean being 0 shows that boxes start at row and
// column 1. The plane mean still counts that row and column: 255 x 15 / 63 = 60.
TEST(PlaneStats, BoxesNeverIncludeRowAndColumnZero) {
    const int w = 9, h = 7;
    std::vector<uint8_t> plane(w * h, 0);
    for (int x = 0; x < w; ++x) plane[x] = 255;
    for (int y = 0; y < h; ++y) plane[y * w] = 255;
    // The boxes are filled with 77 so that any box left unwritten would fail.
    std::vector<uint8_t> boxes(2 * w * h, 77);
    const int sizes[2] = {2, 4};
    int mean = -1, lowest = -1;
    PlaneStatsScratch scratch;
    plane_stats_box_means(plane.data(), boxes.data(), &mean, &lowest, w, w, h, sizes, 2, scratch);
    for (uint8_t v : boxes) EXPECT_EQ(v, 0);
    EXPECT_EQ(mean, 255 * (w + h - 1) / (w * h));
    EXPECT_EQ(lowest, 0);
}

TEST(PlaneStats, BoxMeansOfARamp) {
    const int w = 6, h = 5;
    std::vector<uint8_t> plane(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) plane[y * w + x] = static_cast<uint8_t>(10 * x + 3 * y);
    std::vector<uint8_t> boxes(2 * w * h);
    const int sizes[2] = {2, 4};
    int mean = 0, lowest = 5;
    PlaneStatsScratch scratch;
    plane_stats_box_means(plane.data(), boxes.data(), &mean, &lowest, w, w, h, sizes, 2, scratch);
    EXPECT_EQ(lowest, 5);  // no level has more than 20 samples
    // Box 2 at (2, 3): rows 1..2, columns 2..3.
    EXPECT_EQ(boxes[2 * w + 3], (20 + 3 + 30 + 3 + 20 + 6 + 30 + 6) / 4);
    // Box 4 at (0, 0): cut to row 1, column 1 only.
    EXPECT_EQ(boxes[w * h], 10 + 3);
}

TEST(IntegralImage, WrapsButBoxesStayExact) {
    // 4096 x 2100 samples of 255 sum past 2^31 and 2^32; boxes stay exact.
    const int w = 4096, h = 2100;
    std::vector<uint8_t> plane(static_cast<size_t>(w) * h, 255);
    IntegralImage s;
    s.build(plane.data(), w, w, h);
    // box_sum(r0, c0, r1, c1) covers rows r0 + 1..r1 and columns c0 + 1..c1. Corners 10 apart
    // therefore give 10 x 10 samples, 25500, and (0, 0, h - 1, 16) gives (h - 1) x 16 samples.
    EXPECT_EQ(s.box_sum(h - 11, w - 11, h - 1, w - 1), 100u * 255u);
    EXPECT_EQ(s.box_sum(0, 0, h - 1, 16), static_cast<uint32_t>((h - 1) * 16 * 255));
}

TEST(LocalVariance, FlatPlaneAndMargins) {
    const int w = 300, h = 250;
    // A table of k squared for k in 0..255, built once in a static array.
    const int32_t* squares = [] {
        static int32_t sq[256];
        for (int k = 0; k < 256; ++k) sq[k] = k * k;
        return sq;
    }();
    for (int v : {0, 97, 98, 200, 255}) {
        std::vector<uint8_t> plane(w * h, static_cast<uint8_t>(v));
        std::vector<uint8_t> mean(w * h, 1);
        std::vector<uint16_t> var(w * h, 9999);
        WindowSumsScratch scratch;
        local_variance_tiled(plane.data(), mean.data(), var.data(), w, w, h, 5, squares, scratch);
        // For a flat plane the 25-sample sum is 25v and the mean is (163 x 25v + 2048) >> 12.
        // Since 4075 / 4096 slightly undershoots, v = 97 gives 97 but v = 98 gives 97, one below.
        const int want_mean = v <= 97 ? v : v - 1;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Outputs start at row and column 3 and stop two short of the right and bottom
                // edges. Everything outside keeps its fill of 1 and 9999.
                const bool inside = x >= 3 && y >= 3 && x < w - 2 && y < h - 2;
                ASSERT_EQ(mean[y * w + x], inside ? want_mean : 1) << x << "," << y;
                ASSERT_EQ(var[y * w + x], inside ? 0 : 9999) << x << "," << y;
            }
        }
    }
}

TEST(LocalVariance, MatchesADirectWindow) {
    const int w = 461, h = 230;  // more than two tiles across
    std::vector<uint8_t> plane(w * h);
    uint32_t seed = 5;
    // A linear congruential generator's top byte fills each sample, so the plane is fixed for seed
    // 5.
    for (auto& p : plane) p = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    int32_t sq[256];
    for (int k = 0; k < 256; ++k) sq[k] = k * k;
    std::vector<uint8_t> mean(w * h);
    std::vector<uint16_t> var(w * h);
    WindowSumsScratch scratch;
    local_variance_tiled(plane.data(), mean.data(), var.data(), w, w, h, 7, sq, scratch);
    // Every seventh row is compared against a direct 5 x 5 window.
    for (int y = 3; y < h - 2; y += 7) {
        for (int x = 3; x < w - 2; ++x) {
            int64_t s = 0, q = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int v = plane[(y + dy) * w + x + dx];
                    s += v;
                    q += v * v;
                }
            ASSERT_EQ(mean[y * w + x], (163 * s + 2048) >> 12);
            // 25q - s^2 is 625 times the window variance, and 625 x 104 / 65536 is about 0.99, so
            // the result nearly equals the variance; it is capped at 6400.
            ASSERT_EQ(var[y * w + x], std::min<int64_t>(6400, ((25 * q - s * s) * 104 + 32768) >> 16));
        }
    }
}

TEST(InverseTable, RunsOfLevels) {
    tone_smoothing_reset_for_tests();
    ToneTables t{};
    ToneInputs in{0, 16, {0.6f, 0.4f, 0.0f}, 0.0f, 0.6f, 0.05f, 60};
    build_tone_tables(in, t);
    // After a reset, inverse entries 0..500 all hold level 0, level 1 starts at 501 and level 2 at
    // 906. The entries checked from 6042 up hold 255, and the table never decreases from entry 502
    // on.
    for (int k = 0; k <= 500; ++k) ASSERT_EQ(t.inverse[k], 0);
    EXPECT_EQ(t.inverse[501], 1);
    EXPECT_EQ(t.inverse[905], 1);
    EXPECT_EQ(t.inverse[906], 2);
    EXPECT_EQ(t.inverse[6043], 255);
    EXPECT_EQ(t.inverse[6042], 255);
    EXPECT_EQ(t.inverse[6049], 255);
    for (int k = 502; k < kInverseSize; ++k) ASSERT_GE(t.inverse[k], t.inverse[k - 1]);
}

TEST(ToneTables, FirstFrameBlackOffsetOfVideoRangeBlack) {
    tone_smoothing_reset_for_tests();
    ToneTables t{};
    // Clip level 16, mean 60, mode 0: u = min(8, 12) = 8.
    ToneInputs in{0, 16, {0.6f, 0.4f, 0.0f}, 0.0f, 0.6f, 0.05f, 60};
    build_tone_tables(in, t);
    for (int i = 0; i <= 8; ++i) {
        EXPECT_EQ(t.in_curve[i], 0) << i;
        // Levels 0..8 lie at or below the black offset of 8, so the curve is 0 there and the first
        // two surround tables hold -500.
        EXPECT_EQ(t.surround[0][i], -500) << i;
        EXPECT_EQ(t.surround[1][i], -500) << i;
    }
    // Level 9 targets 1: ln 1 = 0, so T0 = 500.
    EXPECT_EQ(t.in_curve[9], 500);
    // Level 58 targets 50: trunc(1050 ln 50) + 500.
    EXPECT_EQ(t.in_curve[58], static_cast<int>(1050.0f * static_cast<float>(std::log(50.0))) + 500);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t.surround[2][i], 0) << "zero weight gives zeros";
    const ToneSmoothing s = tone_smoothing_state();
    // A first call after a reset stores the frame's mean and clip level unchanged.
    EXPECT_EQ(s.tone_mean_smoothed, 60.0f);
    EXPECT_EQ(s.tone_clip_smoothed, 16.0f);
}

TEST(ToneTables, SecondCallSmoothsAgainstTheFirst) {
    tone_smoothing_reset_for_tests();
    ToneTables t{};
    build_tone_tables({0, 16, {0.4f, 0.3f, 0.3f}, 0.02f, 0.6f, 0.05f, 60}, t);
    build_tone_tables({0, 30, {0.4f, 0.3f, 0.3f}, 0.05f, 0.6f, 0.05f, 80}, t);
    const ToneSmoothing s = tone_smoothing_state();
    // The second call blends 0.8 old with 0.2 new for the mean, 0.6 old with 0.4 new for the clip
    // level, and 0.6 old with 0.4 new for the bright share. The blended clip level is 21.6.
    EXPECT_FLOAT_EQ(s.tone_mean_smoothed, 0.8f * 60 + 0.2f * 80);
    EXPECT_FLOAT_EQ(s.tone_clip_smoothed, 0.6f * 16 + 0.4f * 30);
    EXPECT_FLOAT_EQ(s.tone_bright_smoothed, 0.4f * 0.05f + 0.6f * 0.02f);
    // a = trunc(21.6 + 0.5) = 22 > 12, mean 80: u = min(11, 17) = 11.
    for (int i = 0; i <= 11; ++i) EXPECT_EQ(t.in_curve[i], 0) << i;
    EXPECT_EQ(t.in_curve[12], 500);
}

TEST(ToneTables, DarkBranchHalvesUpToTheKnee) {
    tone_smoothing_reset_for_tests();
    ToneTables t{};
    // Clip level 5, mean 20: knee 24; A[i] = i / 2 for 2..24.
    build_tone_tables({0, 5, {0.6f, 0.4f, 0.0f}, 0.0f, 0.6f, 0.05f, 20}, t);
    // Level 0 targets 0.4, whose logarithm is finite, rather than 0.
    EXPECT_EQ(t.in_curve[0], static_cast<int>(1050.0f * static_cast<float>(std::log(0.4))) + 500);
    EXPECT_EQ(t.in_curve[2], 500);  // A = 1
    EXPECT_EQ(t.in_curve[20], static_cast<int>(1050.0f * static_cast<float>(std::log(10.0))) + 500);
    // A pixel at level 20 with a neutral surround maps below itself.
    EXPECT_LT(t.in_curve[20], 1000 * std::log(20.5) + 500);
}

TEST(ToneTables, DirectVariantKeepsNoState) {
    tone_smoothing_reset_for_tests();
    ToneTables t{};
    build_tone_tables_direct({0, 16, {0.6f, 0.4f, 0.0f}, 0.0f, 0.6f, 0.1f, 60}, t);
    const ToneSmoothing s = tone_smoothing_state();
    // The direct variant leaves the smoothing state at the -1000 it holds after a reset.
    EXPECT_EQ(s.tone_mean_smoothed, -1000.0f);
    EXPECT_EQ(s.tone_clip_smoothed, -1000.0f);
    for (int i = 0; i <= 8; ++i) EXPECT_EQ(t.in_curve[i], 500) << i;  // D = -0.5 where A = 0
    EXPECT_EQ(t.in_curve[9], 500);
}

TEST(ToneWorkspace, ScaleByFrameArea) {
    // Scale steps with frame area. 1000 x 600 = 600000 takes 4, while 1000 x 602 takes 8. 1998 x
    // 1500 = 2997000 and 2000 x 1498 = 2996000 take 8, while 2000 x 1500 = 3000000 takes 16.
    // weights[0] is 0.6 only at scale 4.
    struct { int w, h, scale; float w1; } cases[] = {
        {1000, 600, 4, 0.6f}, {1000, 600 + 2, 8, 0.4f}, {2000, 1498, 8, 0.4f},
        {3000, 1000, 16, 0.4f}, {1998, 1500, 8, 0.4f}, {2000, 1500, 16, 0.4f}};
    for (const auto& c : cases) {
        ToneWorkspace ws;
        ASSERT_TRUE(ws.prepare(c.w, c.h));
        EXPECT_EQ(ws.scale, c.scale) << c.w << "x" << c.h;
        EXPECT_EQ(ws.weights[0], c.w1);
        EXPECT_EQ(ws.small_width, c.w / c.scale);
    }
}

TEST(LumaHistogramStats, ClipLevelAndBrightShare) {
    std::vector<uint8_t> plane(1000, 100);
    for (int i = 0; i < 3; ++i) plane[i] = 5;    // exactly the threshold: not above
    for (int i = 3; i < 10; ++i) plane[i] = 252;
    Histogram scratch;
    float bright = 0;
    // With only three samples at 5 the clip level is 100; the bright share of 0.007 is the seven
    // samples at 252 out of 1000.
    EXPECT_EQ(luma_histogram_stats(plane.data(), 100, 100, 10, &bright, scratch), 100);
    EXPECT_FLOAT_EQ(bright, 0.007f);
    plane[3] = 7;
    // Replacing one 252 with 7 puts a sample above the threshold of 5, and the clip level drops to
    // 7.
    EXPECT_EQ(luma_histogram_stats(plane.data(), 100, 100, 10, &bright, scratch), 7);
}

}  // namespace
