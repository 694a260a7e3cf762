// The denoiser's plane primitives: noise estimates, order statistics,
// resamplers, block SADs (SSE2 against the scalar reference), the block-edge
// filter's choice and its guards at the frame's edges, the bilateral smoother.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "enhance/common/noise_level.h"
#include "enhance/common/order_stats.h"
#include "enhance/common/plane_resample2.h"
#include "enhance/denoise/primitives/bilateral.h"
#include "enhance/denoise/primitives/block_edge_filter.h"
#include "enhance/denoise/temporal/block_helpers.h"

namespace {

using namespace enhance;

std::vector<uint8_t> plane_of(int w, int h, uint8_t value) {
    return std::vector<uint8_t>(static_cast<size_t>(w) * h, value);
}

// A checkerboard of +-d around 128 in the size x size block at (left, top).
void checker(std::vector<uint8_t>& p, int w, int left, int top, int size, int d) {
    for (int y = top; y < top + size; ++y) {
        for (int x = left; x < left + size; ++x) {
            p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(128 + (((x + y) & 1) ? d : -d));
        }
    }
}

TEST(NoiseLevel, FlatPlanesAndSmallPlanes) {
    const auto flat = plane_of(640, 480, 77);
    EXPECT_EQ(noise_level_luma(flat.data(), 640, 480), 0);
    EXPECT_EQ(noise_level_chroma(flat.data(), 320, 240), 0);
    EXPECT_EQ(noise_level_five_blocks(flat.data(), 640, 480), 0);
    // Under the minimum sizes nothing is read.
    EXPECT_EQ(noise_level_luma(nullptr, 99, 1000), 0);
    EXPECT_EQ(noise_level_five_blocks(nullptr, 1000, 99), 0);
    EXPECT_EQ(noise_level_chroma(nullptr, 49, 50), 0);
    // 50 x 50 chroma is measured: a checkerboard of +-8 over the whole plane
    // gives every pixel an activity of |-4d + 4d - 4d| = 32.
    auto chroma = plane_of(50, 50, 128);
    checker(chroma, 50, 0, 0, 50, 8);
    EXPECT_EQ(noise_level_chroma(chroma.data(), 50, 50), (256 * 32 + 469) / 938);
}

// Each checkerboard block of +-d has activity 32 * 32 * 4d when the pixels
// around it are checkered too (a 34 x 34 area): the three rows' second
// differences are -4d, +4d, -4d. Flat blocks have none.
int64_t luma_with_blocks(int w, int h, const std::vector<std::pair<int, int>>& corners, int d) {
    auto p = plane_of(w, h, 128);
    for (auto [left, top] : corners) checker(p, w, left - 1, top - 1, 34, d);
    return noise_level_luma(p.data(), w, h);
}

TEST(NoiseLevel, LumaBlocksOf640x480) {
    // Margins 64 and 48: blocks at columns 64, 304, 544 and rows 48, 224, 400.
    const int cols[3] = {64, 304, 544}, rows[3] = {48, 224, 400};
    std::vector<std::pair<int, int>> all;
    for (int r : rows) for (int c : cols) all.push_back({c, r});
    const int64_t per_block = 32 * 32 * 4 * 16;
    EXPECT_EQ(luma_with_blocks(640, 480, all, 16), (per_block + 2154) / 4308);
    // Blocks shifted by eight pixels lose part of their activity.
    std::vector<std::pair<int, int>> shifted;
    for (auto [c, r] : all) shifted.push_back({c + 8, r + 8});
    EXPECT_LT(luma_with_blocks(640, 480, shifted, 16), (per_block + 2154) / 4308);
    // One very noisy block is never used; a second one is.
    EXPECT_EQ(luma_with_blocks(640, 480, {{64, 48}}, 40), 0);
    EXPECT_EQ(luma_with_blocks(640, 480, {{64, 48}, {544, 400}}, 40),
              (32 * 32 * 4 * 40 + 2154) / 4308);
    // Under 320 the margins are 32.
    EXPECT_EQ(luma_with_blocks(200, 160, {{32, 32}, {200 - 64, 160 - 64}}, 10),
              (32 * 32 * 4 * 10 + 2154) / 4308);
}

TEST(OrderStats, MedianSecondLargestMax) {
    int64_t v[4] = {5, 1, 4, 2};
    EXPECT_EQ(values_median(v, 4), 4);
    EXPECT_EQ(std::vector<int64_t>(v, v + 4), (std::vector<int64_t>{1, 2, 4, 5}));
    int64_t w[4] = {5, 1, 4, 2};
    EXPECT_EQ(values_second_largest(w, 4), 4);
    const int64_t negative[2] = {-3, -1};
    EXPECT_EQ(values_max(negative, 2), 0);
    int64_t odd[5] = {9, -7, 3, 3, 0};
    EXPECT_EQ(values_median(odd, 5), 3);
    // Empty and single arrays are guarded.
    EXPECT_EQ(values_median(nullptr, 0), 0);
    EXPECT_EQ(values_second_largest(nullptr, 0), 0);
    int64_t one[1] = {-6};
    EXPECT_EQ(values_second_largest(one, 1), -6);
    EXPECT_EQ(values_max(nullptr, 0), 0);
}

TEST(Resample, ConstantPlanesStayConstant) {
    for (int level : {0, 1, 97, 255}) {
        const auto src = plane_of(37, 23, static_cast<uint8_t>(level));
        std::vector<uint8_t> half(18 * 11), clamped(18 * 11), up(74 * 46);
        plane_downsample2(src.data(), 37, 37, 23, half.data(), 18, 18, 11);
        plane_downsample2_clamped(src.data(), 37, 37, 23, clamped.data(), 18, 18, 11);
        plane_upsample2(src.data(), 37, 37, 23, up.data(), 74, 74, 46);
        for (const auto* p : {&half, &clamped, &up}) {
            EXPECT_TRUE(std::all_of(p->begin(), p->end(), [&](uint8_t b) { return b == level; })) << level;
        }
    }
}

TEST(Resample, DoublingTwoByTwo) {
    const uint8_t src[4] = {0, 255, 0, 255};
    std::vector<uint8_t> out(16);
    plane_upsample2(src, 2, 2, 2, out.data(), 4, 4, 4);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4 * y, out.begin() + 4 * y + 4),
                  (std::vector<uint8_t>{15, 79, 175, 239}));
    }
}

// The interior pass, the inline form and the clamped rule agree on random
// planes of odd and even sizes, at strides wider than the rows.
TEST(Resample, InteriorInlineAndClampedAgree) {
    std::mt19937 rng(5);
    for (auto [sw, sh] : {std::pair{3, 3}, std::pair{7, 5}, std::pair{40, 31}, std::pair{129, 65}}) {
        const int ss = sw + 3, dw = 2 * sw, dh = 2 * sh, ds = dw + 1;
        std::vector<uint8_t> src(static_cast<size_t>(ss) * sh);
        for (auto& b : src) b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> a(static_cast<size_t>(ds) * dh, 0), b(a.size(), 0), c(a.size(), 0);
        plane_upsample2(src.data(), sw, ss, sh, a.data(), dw, ds, dh);
        plane_upsample2_inline(src.data(), sw, ss, sh, b.data(), dw, ds, dh);
        // A destination one short of 2 * size - 2 wide takes the clamped path for every sample.
        plane_upsample2(src.data(), sw, ss, sh, c.data(), 2 * sw - 3, ds, dh);
        EXPECT_EQ(a, b) << sw << "x" << sh;
        for (int y = 0; y < dh; ++y) {
            for (int x = 0; x < 2 * sw - 3; ++x) {
                ASSERT_EQ(c[static_cast<size_t>(y) * ds + x], a[static_cast<size_t>(y) * ds + x]) << x << "," << y;
            }
            EXPECT_EQ(a[static_cast<size_t>(y) * ds + dw], 0) << "stride padding written";
        }
    }
}

TEST(Resample, HalvingRefusesATinyDestination) {
    const auto src = plane_of(8, 8, 50);
    std::vector<uint8_t> out(4, 9);
    plane_downsample2(src.data(), 8, 8, 8, out.data(), 1, 1, 4);
    EXPECT_EQ(out, (std::vector<uint8_t>{9, 9, 9, 9}));
}

TEST(BlockSad, Sse2MatchesScalar) {
    std::mt19937 rng(11);
    for (int n : {1, 3, 8, 15, 16, 17}) {
        for (int stride : {n, n + 5, 64}) {
            std::vector<uint8_t> a(static_cast<size_t>(stride) * n + 16), b(a.size());
            for (auto& v : a) v = static_cast<uint8_t>(rng());
            for (auto& v : b) v = static_cast<uint8_t>(rng());
            EXPECT_EQ(block_sad(a.data(), b.data(), stride, n), block_sad_scalar(a.data(), b.data(), stride, n))
                << n << " at " << stride;
        }
    }
    std::vector<uint8_t> zeros(256, 0), full(256, 255);
    EXPECT_EQ(block_sad(zeros.data(), full.data(), 16, 16), 256u * 255);
}

// Frame 64 x 48 with a given top-edge activity: the rows y0 - 3 .. y0 - 1
// above the block carry one bump per column of height `bump` in the middle
// row, so the activity is n * 2 * bump over the block's columns... set per
// column to reach the wanted total exactly.
struct EdgeFrame {
    static constexpr int w = 64, h = 48;
    std::vector<uint8_t> f = std::vector<uint8_t>(w * h * 3 / 2, 100);
    uint8_t* y() { return f.data(); }
    uint8_t* u() { return f.data() + w * h; }
    uint8_t* v() { return f.data() + w * h * 5 / 4; }
};

TEST(BlockEdgeFilter, StrongUpToTheThresholdWeakAbove) {
    for (int activity : {56, 57}) {
        EdgeFrame e;
        // A step between the block (200) and the rows above (100), and bumps in
        // row y0 - 2 adding 2 per unit of activity... one column at a time.
        const int y0 = 16, x0 = 16;
        for (int y = y0; y < EdgeFrame::h; ++y) std::fill_n(e.y() + y * EdgeFrame::w, EdgeFrame::w, 200);
        int left = activity;
        for (int x = x0; x < x0 + 16 && left > 0; ++x) {
            const int take = std::min(left, 2 * 20);
            // |a - 2b + c| with a = c = 100 and b = 100 - take / 2; odd totals
            // use row y0 - 3 for the last unit.
            e.y()[(y0 - 2) * EdgeFrame::w + x] = static_cast<uint8_t>(100 - take / 2);
            if (take & 1) e.y()[(y0 - 3) * EdgeFrame::w + x] = 101;
            left -= take;
        }
        const auto before = e.f;
        block_edge_filter(e.y(), e.u(), e.v(), y0, x0, 16, EdgeFrame::w, EdgeFrame::h);
        // The strong filter reaches row y0 - 3 and y0 + 2; the weak one only
        // rows y0 - 2 .. y0 + 1.
        const int x = x0 + 15;  // a column without a bump
        const bool strong_row_changed = e.y()[(y0 + 2) * EdgeFrame::w + x] != before[(y0 + 2) * EdgeFrame::w + x];
        EXPECT_EQ(strong_row_changed, activity <= 56) << "activity " << activity;
        EXPECT_NE(e.y()[(y0 + 1) * EdgeFrame::w + x], before[(y0 + 1) * EdgeFrame::w + x]);
    }
}

// Blocks at and beyond the frame's edges stay inside the planes (the
// sanitizer build checks every access) and leave the edge rows and columns
// that have nothing across them alone.
TEST(BlockEdgeFilter, FrameEdgesAreGuarded) {
    std::mt19937 rng(3);
    EdgeFrame e;
    for (auto& b : e.f) b = static_cast<uint8_t>(rng());
    const auto before = e.f;
    struct Origin { int y0, x0, n; };
    for (const Origin o : {Origin{0, 0, 16}, Origin{0, 48, 16}, Origin{2, 2, 16}, Origin{32, 56, 16},
                           Origin{40, 60, 16}, Origin{46, 16, 16}, Origin{47, 63, 16}, Origin{48, 64, 16},
                           Origin{5, 5, 0}}) {
        block_edge_filter(e.y(), e.u(), e.v(), o.y0, o.x0, o.n, EdgeFrame::w, EdgeFrame::h);
        block_edge_filter_weak(e.y(), e.u(), e.v(), o.y0, o.x0, o.n, EdgeFrame::w, EdgeFrame::h);
    }
    // The block at (0, 0) has no top edge to filter: row 0 changes only where
    // a left edge runs along it, from column 0.. 5 at most.
    EdgeFrame top;
    for (auto& b : top.f) b = static_cast<uint8_t>(rng());
    const auto top_before = top.f;
    block_edge_filter(top.y(), top.u(), top.v(), 0, 32, 16, EdgeFrame::w, EdgeFrame::h);
    for (int x = 0; x < EdgeFrame::w; ++x) {
        if (x < 29 || x > 34) {
            EXPECT_EQ(top.y()[x], top_before[x]) << x;
        }
    }
    EXPECT_NE(e.f, before);
}

TEST(Bilateral, GuardsAndFlatPlanes) {
    const auto flat = plane_of(20, 12, 90);
    std::vector<uint8_t> out(flat.size(), 7);
    bilateral_window_filter(flat.data(), out.data(), 20, 12, 2, 8, 1.0, 25.5);
    EXPECT_EQ(out, std::vector<uint8_t>(flat.size(), 7)) << "window 2 writes nothing";
    bilateral_window_filter(flat.data(), out.data(), 20, 12, 5, 4, 1.0, 25.5);
    EXPECT_EQ(out, std::vector<uint8_t>(flat.size(), 7)) << "four range bits cannot weigh 255";
    // A flat plane's weighted mean is 90 up to the double sums' rounding,
    // which the truncation can take one level down.
    bilateral_window_filter(flat.data(), out.data(), 20, 12, 5, 8, 1.5, 25.5);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 89 || b == 90; }));

    std::mt19937 rng(2);
    std::vector<uint8_t> noisy(flat.size());
    for (auto& b : noisy) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> blended(noisy.size(), 1);
    bilateral_blend(noisy.data(), blended.data(), 20, 12, 2, 0.5);
    EXPECT_EQ(blended, noisy) << "a window under 3 smooths nothing";
    bilateral_blend(noisy.data(), blended.data(), 20, 12, 5, 1.0);
    EXPECT_EQ(blended, noisy) << "factor 1 keeps the source";
    auto in_place = noisy;
    bilateral_blend_in_place(in_place.data(), 20, 12, 5, 0.0);
    std::vector<uint8_t> smoothed(noisy.size());
    bilateral_window_filter(noisy.data(), smoothed.data(), 20, 12, 5, 8, 1.5, 25.5);
    EXPECT_EQ(in_place, smoothed) << "factor 0 gives the smoothed plane";
}

// A step of 100 levels is kept by the range weights, while small wiggles on
// each side are smoothed.
TEST(Bilateral, KeepsEdgesSmoothsWiggles) {
    constexpr int w = 16, h = 8;
    std::vector<uint8_t> p(w * h), out(w * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) p[y * w + x] = static_cast<uint8_t>((x < 8 ? 50 : 150) + ((x + y) & 1) * 4);
    }
    bilateral_window_filter(p.data(), out.data(), w, h, 5, 8, 2.0, 10.0);
    for (int y = 0; y < h; ++y) {
        EXPECT_NEAR(out[y * w + 3], 52, 1);
        EXPECT_NEAR(out[y * w + 12], 152, 1);
    }
}

}  // namespace
