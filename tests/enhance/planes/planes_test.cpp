// Plane and frame utilities against the values and edge cases that define
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "enhance/common/order_stats.h"
#include "enhance/plane_utils.h"
#include "tests/enhance/reference_script.h"

namespace {

using namespace enhance;
using enhance_test::random_plane;

TEST(BoxMeanPlane, WindowsOfTheListedCases) {
    // Samples equal to their column: at x = 5 a size-3 window covers columns
    // 5 and 6 of two rows, 22 / 4 = 5.
    const int w = 12, h = 6;
    std::vector<uint8_t> cols(w * h), out(w * h);
    for (int i = 0; i < w * h; ++i) cols[i] = static_cast<uint8_t>(i % w);
    int mean = -1;
    box_mean_plane(cols.data(), out.data(), &mean, w, w, h, 3);
    EXPECT_EQ(out[2 * w + 5], 5);
    EXPECT_EQ(mean, 5);  // (0 + ... + 11) / 12
    // At (0, 0) with size 5 the window covers rows 1..2 and columns 1..2.
    std::vector<uint8_t> p(w * h, 0);
    p[1 * w + 1] = 10;
    p[1 * w + 2] = 20;
    p[2 * w + 1] = 30;
    p[2 * w + 2] = 41;
    p[0] = 200;        // row 0 and column 0 never enter a window
    p[3 * w + 3] = 200;  // outside rows 1..2
    box_mean_plane(p.data(), out.data(), &mean, w, w, h, 5);
    EXPECT_EQ(out[0], 25);  // 101 / 4
}

TEST(BoxMeanPlane, EmptyPlaneAndStride) {
    int mean = -1;
    box_mean_plane(nullptr, nullptr, &mean, 0, 0, 5, 3);
    EXPECT_EQ(mean, 0);
    std::vector<uint8_t> p = {4, 4, 99, 8, 8, 99}, out(6, 77);
    box_mean_plane(p.data(), out.data(), &mean, 2, 3, 2, 2);
    EXPECT_EQ(mean, 6);
    EXPECT_EQ(out[2], 77);  // between rows: untouched
    EXPECT_EQ(out[5], 77);
}

TEST(PlaneMeans, SmallPlanesLargePlanesAndEmpty) {
    const std::vector<uint8_t> four = {1, 2, 3, 5};
    EXPECT_EQ(plane_mean(four.data(), 2, 2, 2), 2);
    EXPECT_EQ(plane_mean_small(four.data(), 2, 2, 2), 2);
    EXPECT_EQ(plane_mean(nullptr, 0, 0, 0), 0);
    // 4096 x 4200 samples of 255 sum to about 4.4e9, past 32 bits.
    const int w = 4096, h = 4200;
    std::vector<uint8_t> big(static_cast<size_t>(w) * h, 255);
    big[0] = 0;
    EXPECT_EQ(plane_mean_small(big.data(), w, h, w), 254);  // one sample short of 255
    EXPECT_EQ(plane_mean(big.data(), w, w, h), 254);
}

TEST(IntArray, MaxMinAndShortArrays) {
    const int32_t two[] = {-3, -7};
    EXPECT_EQ(int_array_max(two, 2), -3);
    EXPECT_EQ(int_array_min(two, 2), -7);
    EXPECT_EQ(int_array_max(two, 0), -3);
    EXPECT_EQ(int_array_min(two + 1, 1), -7);
    const int32_t many[] = {5, 90, -100, 7, 90};
    EXPECT_EQ(int_array_max(many, 5), 90);
    EXPECT_EQ(int_array_min(many, 5), -100);
}

TEST(ValuesMedian, SortsInPlaceAndTakesTheUpperMiddle) {
    int64_t four[] = {5, 1, 4, 2};
    EXPECT_EQ(values_median(four, 4), 4);
    EXPECT_EQ(std::vector<int64_t>(four, four + 4), (std::vector<int64_t>{1, 2, 4, 5}));
    int64_t nine[] = {9, -1, 7, 3, 3, 8, 0, 2, 6};
    EXPECT_EQ(values_median(nine, 9), 3);
    EXPECT_EQ(values_median(nine, 0), 0);
}

// A flat plane with mild noise; blocks of the 3 x 3 grid can be made noisy.
std::vector<uint8_t> grid_plane(int w, int h, std::initializer_list<int> noisy_blocks) {
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> mild(-2, 2), strong(-60, 60);
    std::vector<uint8_t> p(static_cast<size_t>(w) * h);
    for (auto& v : p) v = static_cast<uint8_t>(120 + mild(rng));
    // 640 x 480: margins 64 and 48; block columns 64, 304, 544; rows 48, 224, 400.
    const int lefts[3] = {64, 304, 544}, tops[3] = {48, 224, 400};
    for (int b : noisy_blocks)
        for (int y = tops[b / 3] - 2; y < tops[b / 3] + 34; ++y)
            for (int x = lefts[b % 3] - 2; x < lefts[b % 3] + 34; ++x)
                p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(120 + strong(rng));
    return p;
}

TEST(NoiseLevelLumaMedian, MedianOfNineBlocks) {
    const int w = 640, h = 480;
    const std::vector<uint8_t> flat(w * h, 90);
    EXPECT_EQ(noise_level_luma_median(flat.data(), w, h), 0);
    EXPECT_EQ(noise_level_luma_median(nullptr, 99, 1000), 0);  // not read
    EXPECT_EQ(noise_level_luma_median(nullptr, 1000, 99), 0);
    const int64_t calm = noise_level_luma_median(grid_plane(w, h, {}).data(), w, h);
    // Four noisy blocks of nine leave the median with a calm block; five do not.
    EXPECT_EQ(noise_level_luma_median(grid_plane(w, h, {0, 2, 4, 8}).data(), w, h), calm);
    EXPECT_GT(noise_level_luma_median(grid_plane(w, h, {0, 2, 4, 6, 8}).data(), w, h), calm + 5);
}

TEST(PlanarFrames, FourFourFourAndBack) {
    const int w = 6, h = 4;
    const auto frame = random_plane(w * h * 3 / 2, 3);
    std::vector<uint8_t> full(w * h * 3), back(frame.size());
    planar_420_to_444(full.data(), w, h, frame.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(full[y * w + x], frame[y * w + x]);
            EXPECT_EQ(full[w * h + y * w + x], frame[w * h + (y / 2) * (w / 2) + x / 2]);
            EXPECT_EQ(full[2 * w * h + y * w + x], frame[w * h * 5 / 4 + (y / 2) * (w / 2) + x / 2]);
        }
    planar_444_to_420(back.data(), w, h, full.data());
    EXPECT_EQ(back, frame);
    // Back to 4:2:0 takes each block's top-left sample, no average.
    full[w * h + 1] = 250;  // (1, 0) of U: not a top-left sample
    planar_444_to_420(back.data(), w, h, full.data());
    EXPECT_EQ(back, frame);
}

TEST(SplitView, CopiesLeftOfTheLineAndDrawsIt) {
    const int w = 16, h = 4;
    const size_t luma = w * h, chroma = luma / 4;
    const auto src = random_plane(luma * 3 / 2, 1);
    const auto base = random_plane(luma * 3 / 2, 2);
    struct Case { int split, copied, line; };
    // The split is clamped to the picture: past the width it lands on the
    // last column; below 0 on the first.
    for (const Case c : {Case{0, 0, 0}, Case{6, 6, 6}, Case{8, 8, 8}, Case{1000, 15, 15}, Case{-4, 0, 0}}) {
        auto dst = base;
        if (c.split == 8) {
            split_view_overlay(src.data(), dst.data(), w, h);
        } else {
            split_view_overlay_at(src.data(), dst.data(), w, h, c.split);
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = y * w + x;
                const int want = x < c.copied ? src[i] : x == c.line ? 150 : base[i];
                ASSERT_EQ(dst[i], want) << "split " << c.split << " at " << x << "," << y;
            }
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                const size_t u = luma + y * (w / 2) + x, v = u + chroma;
                const bool left = x < c.line / 2, on = x == c.line / 2;
                ASSERT_EQ(dst[u], left ? src[u] : on ? 21 : base[u]) << "split " << c.split;
                ASSERT_EQ(dst[v], left ? src[v] : on ? 44 : base[v]) << "split " << c.split;
            }
    }
}

TEST(FrameUtilities, ChromaCopyHistogramAndReserved) {
    const int w = 8, h = 6;
    const auto src = random_plane(w * h * 3 / 2, 4);
    auto dst = random_plane(w * h * 3 / 2, 5);
    const auto before = dst;
    chroma_copy_planes(src.data(), dst.data(), 12345, w, h);
    EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + w * h, before.begin()));
    EXPECT_TRUE(std::equal(dst.begin() + w * h, dst.end(), src.begin() + w * h));

    const std::vector<uint8_t> p = {7, 7, 200, 9, 7, 200};
    int32_t counts[256];
    std::fill(counts, counts + 256, 55);
    plane_histogram(p.data(), 2, 3, 2, counts);
    EXPECT_EQ(counts[7], 3);
    EXPECT_EQ(counts[9], 1);
    EXPECT_EQ(counts[200], 0);
    EXPECT_EQ(std::accumulate(counts, counts + 256, 0), 4);

    EXPECT_EQ(enhance_reserved_zero(), 0);
    EXPECT_EQ(enhance_reserved_one(), 1);
    EXPECT_EQ(enhance_reserved_one_b(), 1);

    const uint8_t tiny[4] = {1, 2, 3, 4};
    std::vector<uint8_t> same(4);
    plane_resize_bilinear_wh(tiny, 2, 2, 2, 1, same.data(), 2, 2, 2);
    EXPECT_EQ(same, std::vector<uint8_t>(tiny, tiny + 4));
}

IntegralImage integral_of(const std::vector<uint8_t>& p, int w, int h) {
    IntegralImage s;
    s.build(p.data(), w, w, h);
    return s;
}

TEST(Samplers, BoxMeanAtAndItsQuarterRule) {
    const int w = 20, h = 20;
    std::vector<uint8_t> p(w * h);
    for (int i = 0; i < w * h; ++i) p[i] = static_cast<uint8_t>((i % w) * 3 + (i / w));
    const auto s = integral_of(p, w, h);
    // Size 4 at (10, 10): rows and columns 9..11.
    int sum = 0;
    for (int y = 9; y <= 11; ++y)
        for (int x = 9; x <= 11; ++x) sum += p[y * w + x];
    EXPECT_EQ(box_mean_at(s, 10, 10, 4), sum / 9);
    // Size 8 at the corner: rows and columns 1..3, area 9, below 64 / 4.
    EXPECT_EQ(box_mean_at(s, 0, 0, 8), 0);
    // Size 6 at (1, 1): rows and columns 1..3, area 9 of at least 36 / 4.
    int corner = 0;
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 3; ++x) corner += p[y * w + x];
    EXPECT_EQ(box_mean_at(s, 1, 1, 6), corner / 9);
    EXPECT_EQ(box_mean_at(s, 5, 5, 1), 0);  // no area
}

TEST(Samplers, QuadrantsAndIntegralCorners) {
    // Four flat quadrants around (8, 8): 10, 20 above, 30, 40 below.
    const int w = 16, h = 16;
    std::vector<uint8_t> p(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * w + x] = static_cast<uint8_t>(y <= 8 ? (x <= 8 ? 10 : 20) : (x <= 8 ? 30 : 40));
    const auto s = integral_of(p, w, h);
    int32_t q[4];
    // c = 8: upper rows y-3..y-1, lower rows y+1..y+3, columns likewise.
    quadrant_box_means(s, q, 8, 8, 8);
    EXPECT_EQ(std::vector<int32_t>(q, q + 4), (std::vector<int32_t>{10, 20, 30, 40}));
    int32_t c[4];
    integral_corners(s, c, 8, 8, 8);  // r = 2
    EXPECT_EQ(c[0], static_cast<int32_t>(s.at(6, 6)));
    EXPECT_EQ(c[1], static_cast<int32_t>(s.at(6, 10)));
    EXPECT_EQ(c[2], static_cast<int32_t>(s.at(10, 6)));
    EXPECT_EQ(c[3], static_cast<int32_t>(s.at(10, 10)));
    integral_corners(s, c, 0, 15, 8);  // clamped into the plane
    EXPECT_EQ(c[0], static_cast<int32_t>(s.at(13, 0)));
    EXPECT_EQ(c[3], static_cast<int32_t>(s.at(15, 2)));
}

TEST(Samplers, CornersOfAPlane) {
    const int w = 12, h = 10, stride = 13;
    std::vector<uint8_t> p(stride * h, 60);
    int32_t out[4];
    EXPECT_EQ(corner_mean_or_centre(p.data(), w, stride, h, 5, 5), 60);  // flat
    p[1 * stride + 1] = 100;  // (1, 1) = corner (x - 4, y - 4) of (5, 5)
    p[5 * stride + 5] = 77;
    EXPECT_EQ(corner_mean_or_centre(p.data(), w, stride, h, 5, 5), 77);  // an edge above 20
    p[1 * stride + 1] = 80;
    EXPECT_EQ(corner_mean_or_centre(p.data(), w, stride, h, 5, 5), 65);  // (80 + 3 x 60) / 4
    p[9 * stride + 11] = 3;  // (11, 9): the clamped lower-right corner of (9, 8)
    EXPECT_EQ(plane_corners4(p.data(), out, w, stride, h, 9, 8), 3);
    EXPECT_EQ(out[0], 60);
}

TEST(Samplers, AdaptiveCornerValue) {
    const int w = 40, h = 40;
    std::vector<int32_t> p(w * h, 100);
    const int x = 20, y = 20;
    p[y * w + x] = 7;
    // d = 8: one ring (offset 4) that agrees: its corners' mean.
    EXPECT_EQ(adaptive_corner_value(p.data(), w, h, x, y, 8), 100);
    // d = 16: two rings that agree: the centre.
    EXPECT_EQ(adaptive_corner_value(p.data(), w, h, x, y, 16), 7);
    // d = 16 with the second ring (offset 8) spread: one ring passed, and the
    // mean of the last corners examined (the second ring's).
    p[(y - 8) * w + (x - 8)] = 140;
    EXPECT_EQ(adaptive_corner_value(p.data(), w, h, x, y, 16), 110);
    // The first ring fails (100 > 1.3 x 70): the centre.
    p[(y + 4) * w + (x + 4)] = 70;
    EXPECT_EQ(adaptive_corner_value(p.data(), w, h, x, y, 8), 7);
    // A zero corner counts as the largest: the ring agrees.
    std::vector<int32_t> q(w * h, 0);
    q[(y - 4) * w + (x - 4)] = 15;
    EXPECT_EQ(adaptive_corner_value(q.data(), w, h, x, y, 8), 3);
    EXPECT_EQ(adaptive_corner_value(q.data(), w, h, x, y, 2), 0);  // no ring
}

TEST(Samplers, AdaptiveBoxMeanWidensUntilAnEdge) {
    const int w = 64, h = 64;
    std::vector<uint8_t> flat(w * h, 90);
    EXPECT_EQ(adaptive_box_mean(integral_of(flat, w, h), 30, 30, 20), 90);
    // Columns from 42 on are bright: d = 20 halves to 5 (two halvings); the
    // box of 11 around x = 30 stays dark, the box of 23 reaches the bright
    // part, so the result is the mean of size 11.
    std::vector<uint8_t> edge(w * h);
    for (int i = 0; i < w * h; ++i) edge[i] = static_cast<uint8_t>(i % w >= 42 ? 250 : 50);
    const auto s = integral_of(edge, w, h);
    EXPECT_EQ(adaptive_box_mean(s, 30, 30, 20), box_mean_at(s, 30, 30, 11));
    EXPECT_EQ(adaptive_box_mean(s, 10, 30, 20), box_mean_at(s, 10, 30, 23));
}

TEST(Smoothing, WideRowsInPlaceAndBorders) {
    // Rows far wider than any fixed buffer.
    const int w = 3000, h = 5, stride = 3004;
    auto p = random_plane(static_cast<size_t>(stride) * h, 6);
    std::vector<uint8_t> out(p.size(), 0);
    plane_smooth_121(p.data(), out.data(), w, h, stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * stride + x;
            int want = p[i];
            if (y > 0 && y < h - 1 && x > 0 && x < w - 1) {
                want = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        want += (2 - std::abs(dy)) * (2 - std::abs(dx)) * p[i + dy * stride + dx];
                want >>= 4;
            }
            ASSERT_EQ(out[i], want) << x << "," << y;
        }
    auto in_place = p;
    plane_smooth_121(in_place.data(), in_place.data(), w, h, stride);
    for (int y = 0; y < h; ++y)
        ASSERT_TRUE(std::equal(out.begin() + y * stride, out.begin() + y * stride + w, in_place.begin() + y * stride));
    // Planes under 3 x 3 are copied.
    const std::vector<uint8_t> thin = {1, 200, 3, 90};
    std::vector<uint8_t> thin_out(4);
    plane_smooth_121(thin.data(), thin_out.data(), 2, 2, 2);
    EXPECT_EQ(thin_out, thin);
}

TEST(Smoothing, SnapKeepsEdgesAndFlattensRipples) {
    const int w = 12, h = 8;
    std::vector<uint8_t> p(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * w + x] = static_cast<uint8_t>((x < 6 ? 40 : 160) + ((x + y) % 2));
    std::vector<uint8_t> smooth(p.size());
    plane_smooth_121(p.data(), smooth.data(), w, h, w);
    auto snapped = p;
    plane_snap_to_smooth(snapped.data(), w, h, w);
    for (int i = 0; i < w * h; ++i) {
        const int d = std::abs(p[i] - smooth[i]);
        ASSERT_EQ(snapped[i], d >= 1 && d <= 3 ? smooth[i] : p[i]) << i;
    }
    EXPECT_EQ(snapped[3 * w + 5], p[3 * w + 5]);  // next to the step: kept
    EXPECT_EQ(snapped[3 * w + 2], smooth[3 * w + 2]);  // ripple: snapped
}

TEST(RowsMultiplySubtract, EveryRow) {
    std::vector<float> target = {1, 2, 3, 4, 5, 6}, source = {1, 1, 2, 2, 3, 3};
    rows_multiply_subtract(target.data(), source.data(), 3, 2, 0.5f);
    EXPECT_EQ(target, (std::vector<float>{0.5f, 1.5f, 2.0f, 3.0f, 3.5f, 4.5f}));
}

}  // namespace
