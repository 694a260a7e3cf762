// The one-lens remap table and its application to I420 frames.
#include "calibration/single_remap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

namespace {

size_t i420_size(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }

std::vector<SingleRemapEntry> build(int src_w, int src_h, int cx, int cy, float radius, int out_w, int out_h,
                                    int orientation, int* result = nullptr) {
    std::vector<SingleRemapEntry> table(static_cast<size_t>(out_w) * out_h, SingleRemapEntry{7, 7});
    const int r = single_remap_build(src_w, src_h, cx, cy, table.data(), out_w, 190.0f, radius, out_h, orientation);
    if (result != nullptr) *result = r;
    return table;
}

bool outside(const SingleRemapEntry& e) { return e.x == -1 && e.y == -1; }

// --- table ------------------------------------------------------------------

struct OrientationCase {
    int orientation;
    int src_w, src_h, cx, cy;
    float radius;
};

class RemapTable : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(RemapTable, EntriesAreInsideTheSourceOrMinusOne) {
    const auto& c = GetParam();
    const int out_w = 960, out_h = 480;
    int result = -99;
    const auto table = build(c.src_w, c.src_h, c.cx, c.cy, c.radius, out_w, out_h, c.orientation, &result);
    ASSERT_EQ(result, SINGLE_REMAP_OK);
    size_t inside = 0;
    for (const auto& e : table) {
        if (outside(e)) continue;
        ++inside;
        ASSERT_GE(e.x, 0);
        ASSERT_GE(e.y, 0);
        ASSERT_LE(e.x, (c.src_w - 1) * 256);
        ASSERT_LE(e.y, (c.src_h - 1) * 256);
    }
    // A 190-degree lens sees a little more than half of the sphere; the
    // picture's edges cut some of it off.
    EXPECT_GT(inside, table.size() / 3);
    EXPECT_LT(inside, table.size() * 11 / 20);
}

INSTANTIATE_TEST_SUITE_P(Orientations, RemapTable,
                         ::testing::Values(OrientationCase{0, 1920, 1080, 960, 540, 690.0f},
                                           OrientationCase{90, 1920, 1080, 960, 540, 690.0f},
                                           OrientationCase{180, 1440, 1080, 720, 540, 690.0f},
                                           OrientationCase{270, 1920, 1080, 960, 540, 690.0f}));

TEST(RemapTable, AxisUpFillsTheTopAndLeavesRowsPast95DegreesBlack) {
    const int out_w = 1920, out_h = 960;
    const auto table = build(1920, 1080, 960, 540, 690.0f, out_w, out_h, 0);
    // Row 0 is the lens axis: every column samples the circle's centre.
    for (int j = 0; j < out_w; ++j) {
        EXPECT_EQ(table[j].x, 960 * 256);
        EXPECT_EQ(table[j].y, 540 * 256);
    }
    // Row i lies i x 0.1875 degrees off the axis: rows from 507 (95.06
    // degrees) on take nothing; row 506 still takes its sides.
    for (int i = 507; i < out_h; ++i) {
        for (int j = 0; j < out_w; ++j) ASSERT_TRUE(outside(table[static_cast<size_t>(i) * out_w + j])) << i;
    }
    int row_506 = 0;
    for (int j = 0; j < out_w; ++j) row_506 += !outside(table[506u * out_w + j]);
    EXPECT_GT(row_506, 0);
}

TEST(RemapTable, AxisOnTheHorizonLooksAtTheCircleCentre) {
    const int out_w = 1920, out_h = 960;
    for (int orientation : {90, 270}) {
        const auto table = build(1920, 1080, 960, 540, 690.0f, out_w, out_h, orientation);
        const auto& centre = table[static_cast<size_t>(out_h / 2) * out_w + out_w / 2];
        EXPECT_NEAR(centre.x / 256.0, 960.0, 2.0) << orientation;
        EXPECT_NEAR(centre.y / 256.0, 540.0, 2.0) << orientation;
        // Straight behind the lens (the picture's left and right edges) is black.
        EXPECT_TRUE(outside(table[static_cast<size_t>(out_h / 2) * out_w]));
    }
}

TEST(RemapTable, UnknownOrientationLeavesTheTableAlone) {
    int result = 0;
    const auto table = build(1920, 1080, 960, 540, 690.0f, 64, 32, 45, &result);
    EXPECT_EQ(result, SINGLE_REMAP_BAD_ORIENTATION);
    for (const auto& e : table) ASSERT_TRUE(e.x == 7 && e.y == 7);
}

struct RefusalCase {
    const char* name;
    int src_w, src_h, cx, cy;
    float radius;
    int want;
};

class RemapRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RemapRefusal, GivesAnErrorAndNoSourcePosition) {
    const auto& c = GetParam();
    int result = 0;
    const auto table = build(c.src_w, c.src_h, c.cx, c.cy, c.radius, 64, 32, 0, &result);
    EXPECT_EQ(result, c.want);
    if (c.want == SINGLE_REMAP_LENS_OUTSIDE) {
        for (const auto& e : table) ASSERT_TRUE(outside(e));
    } else {
        for (const auto& e : table) ASSERT_TRUE(e.x == 7 && e.y == 7);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RemapRefusal,
    ::testing::Values(
        // A portrait frame scaled with the landscape rule (s = 1920 / 1080):
        // the centre lands right of the picture.
        RefusalCase{"portrait_centre_beyond_width", 1080, 1920, 1706, 960, 1226.0f, SINGLE_REMAP_LENS_OUTSIDE},
        RefusalCase{"centre_above_picture", 1920, 1080, 960, -5, 690.0f, SINGLE_REMAP_LENS_OUTSIDE},
        RefusalCase{"zero_radius", 1920, 1080, 960, 540, 0.0f, SINGLE_REMAP_LENS_OUTSIDE},
        RefusalCase{"nan_radius", 1920, 1080, 960, 540, std::nanf(""), SINGLE_REMAP_LENS_OUTSIDE},
        RefusalCase{"zero_width", 0, 1080, 960, 540, 690.0f, SINGLE_REMAP_BAD_ARGUMENT},
        RefusalCase{"huge_height", 1920, 1 << 20, 960, 540, 690.0f, SINGLE_REMAP_BAD_ARGUMENT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemapTable, WideOutputsSizeTheirWorkTablesByNeed) {
    // Wider than 10,000 columns: the per-column tables of the horizon
    // orientations follow the width (AddressSanitizer guards the bound).
    for (int orientation : {90, 270}) {
        const int out_w = 12288, out_h = 4;
        int result = -99;
        const auto table = build(8000, 6000, 4000, 3000, 2800.0f, out_w, out_h, orientation, &result);
        ASSERT_EQ(result, SINGLE_REMAP_OK);
        // The rows next to the pole lie 90 degrees off the lens axis, inside
        // the circle, which fits the picture: every entry takes a pixel.
        for (const auto& e : table) ASSERT_FALSE(outside(e)) << orientation;
    }
}

// --- application --------------------------------------------------------------

// A source whose luma is 10 x column + 50 x row, chroma U 40 + index and
// V 80 + index, in a buffer of exactly one frame: a read past it is caught
// by AddressSanitizer.
std::vector<uint8_t> small_source(int w, int h) {
    std::vector<uint8_t> src(i420_size(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src[y * w + x] = static_cast<uint8_t>(10 * x + 50 * y);
    const size_t luma = static_cast<size_t>(w) * h;
    for (size_t i = 0; i < luma / 4; ++i) {
        src[luma + i] = static_cast<uint8_t>(40 + i);
        src[luma + luma / 4 + i] = static_cast<uint8_t>(80 + i);
    }
    return src;
}
std::vector<uint8_t> small_source() { return small_source(4, 4); }

using ApplyFn = int (*)(const uint8_t*, int, int, uint8_t*, int, int, const SingleRemapEntry*);

struct ClampCase {
    int w, h;   // source size
    uint8_t last_pixel, last_column_half_row, last_row_quarter_column;
    uint8_t u, v;
};

class RemapClamp : public ::testing::TestWithParam<std::tuple<ApplyFn, ClampCase>> {};

TEST_P(RemapClamp, ReadsNothingPastTheLastColumnOrRow) {
    const ApplyFn apply = std::get<0>(GetParam());
    const ClampCase& c = std::get<1>(GetParam());
    const auto src = small_source(c.w, c.h);
    const int lx = (c.w - 1) * 256, ly = (c.h - 1) * 256;
    const SingleRemapEntry cases[4] = {{lx, ly}, {lx, ly - 128}, {lx - 192, ly}, {-1, -1}};
    // Eight columns: the fast kernel's vector path where the frame allows it.
    std::vector<SingleRemapEntry> table;
    for (int i = 0; i < 4; ++i) table.insert(table.end(), cases, cases + 4);
    std::vector<uint8_t> dst(i420_size(8, 2), 0xee);
    ASSERT_EQ(apply(src.data(), c.w, c.h, dst.data(), 8, 2, table.data()), SINGLE_REMAP_OK);
    const uint8_t want[4] = {c.last_pixel, c.last_column_half_row, c.last_row_quarter_column, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dst[i], want[i % 4]) << i;
    for (int b = 0; b < 4; ++b) {   // chroma from each block's top-left entry
        EXPECT_EQ(dst[16 + b], c.u) << b;
        EXPECT_EQ(dst[20 + b], c.v) << b;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, RemapClamp,
    ::testing::Combine(::testing::Values(&single_remap_apply, &single_remap_apply_scalar),
                       // 4 x 4: half-way between 130 and 180 gives 155; a quarter of the way
                       // from 170 to 180 gives 172.5, rounded to 173. 2 x 2: the unclamped
                       // neighbours of the last row lie past the end of the 6-byte frame.
                       ::testing::Values(ClampCase{4, 4, 180, 155, 173, 43, 83},
                                         ClampCase{2, 2, 60, 35, 53, 40, 80})));

class RemapApply : public ::testing::TestWithParam<ApplyFn> {};

TEST_P(RemapApply, OutsideEntriesGiveBlack) {
    const auto src = small_source();
    // -1, anything negative and anything past the last pixel count as outside.
    const std::vector<SingleRemapEntry> table = {{-1, -1}, {-300, 5}, {3 * 256 + 1, 0}, {0, 3 * 256 + 1}};
    std::vector<uint8_t> dst(i420_size(2, 2), 0xee);
    ASSERT_EQ(GetParam()(src.data(), 4, 4, dst.data(), 2, 2, table.data()), SINGLE_REMAP_OK);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 4), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(dst[4], 128);
    EXPECT_EQ(dst[5], 128);
}

TEST_P(RemapApply, RefusesOddOrMissingFrames) {
    const auto src = small_source();
    const std::vector<SingleRemapEntry> table(6, SingleRemapEntry{0, 0});
    std::vector<uint8_t> dst(32, 0xee);
    EXPECT_EQ(GetParam()(src.data(), 4, 4, dst.data(), 3, 2, table.data()), SINGLE_REMAP_BAD_ARGUMENT);
    EXPECT_EQ(GetParam()(src.data(), 3, 4, dst.data(), 2, 2, table.data()), SINGLE_REMAP_BAD_ARGUMENT);
    EXPECT_EQ(GetParam()(nullptr, 4, 4, dst.data(), 2, 2, table.data()), SINGLE_REMAP_BAD_ARGUMENT);
    EXPECT_EQ(GetParam()(src.data(), 4, 4, dst.data(), 2, 2, nullptr), SINGLE_REMAP_BAD_ARGUMENT);
    for (uint8_t b : dst) ASSERT_EQ(b, 0xee);
}

INSTANTIATE_TEST_SUITE_P(Kernels, RemapApply, ::testing::Values(&single_remap_apply, &single_remap_apply_scalar),
                         [](const auto& info) { return info.index == 0 ? "fast" : "scalar"; });

// The fast kernel and its scalar twin agree byte for byte on random tables
// (inside, outside, on the last column and row) and on real ones, over
// widths that leave tails of every length.
struct TwinCase {
    int src_w, src_h, dst_w, dst_h;
};

class FastAndScalar : public ::testing::TestWithParam<TwinCase> {};

TEST_P(FastAndScalar, AgreeExactly) {
    const auto& c = GetParam();
    std::mt19937 rng(c.dst_w * 31 + c.dst_h);
    std::vector<uint8_t> src(i420_size(c.src_w, c.src_h));
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    std::vector<SingleRemapEntry> table(static_cast<size_t>(c.dst_w) * c.dst_h);
    const int max_x = (c.src_w - 1) * 256, max_y = (c.src_h - 1) * 256;
    for (auto& e : table) {
        switch (rng() % 8) {
        case 0: e = {-1, -1}; break;
        case 1: e = {max_x, static_cast<int32_t>(rng() % (max_y + 1))}; break;
        case 2: e = {static_cast<int32_t>(rng() % (max_x + 1)), max_y}; break;
        case 3: e = {static_cast<int32_t>(rng()), static_cast<int32_t>(rng())}; break;   // mostly outside
        default: e = {static_cast<int32_t>(rng() % (max_x + 1)), static_cast<int32_t>(rng() % (max_y + 1))};
        }
    }
    std::vector<uint8_t> fast(i420_size(c.dst_w, c.dst_h), 1), plain(i420_size(c.dst_w, c.dst_h), 2);
    ASSERT_EQ(single_remap_apply(src.data(), c.src_w, c.src_h, fast.data(), c.dst_w, c.dst_h, table.data()), 0);
    ASSERT_EQ(single_remap_apply_scalar(src.data(), c.src_w, c.src_h, plain.data(), c.dst_w, c.dst_h, table.data()), 0);
    ASSERT_EQ(fast, plain);

    if (c.dst_w >= 64) {   // a real table too
        for (int orientation : {0, 90}) {
            single_remap_build(c.src_w, c.src_h, c.src_w / 2, c.src_h / 2, table.data(), c.dst_w, 190.0f,
                               c.src_h * 0.64f, c.dst_h, orientation);
            single_remap_apply(src.data(), c.src_w, c.src_h, fast.data(), c.dst_w, c.dst_h, table.data());
            single_remap_apply_scalar(src.data(), c.src_w, c.src_h, plain.data(), c.dst_w, c.dst_h, table.data());
            ASSERT_EQ(fast, plain) << orientation;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FastAndScalar,
                         ::testing::Values(TwinCase{4, 4, 2, 2}, TwinCase{2, 2, 6, 4}, TwinCase{10, 6, 18, 10},
                                           TwinCase{34, 18, 30, 14}, TwinCase{640, 360, 642, 320},
                                           TwinCase{1920, 1080, 1920, 960}));

TEST(RemapApply, AxisUpLeavesTheLowerPartBlack) {
    const int src_w = 1920, src_h = 1080, out_w = 1920, out_h = 960;
    const auto table = build(src_w, src_h, 960, 540, 690.0f, out_w, out_h, 0);
    std::vector<uint8_t> src(i420_size(src_w, src_h), 200);
    std::vector<uint8_t> dst(i420_size(out_w, out_h), 0xee);
    ASSERT_EQ(single_remap_apply(src.data(), src_w, src_h, dst.data(), out_w, out_h, table.data()), 0);
    const size_t luma = static_cast<size_t>(out_w) * out_h;
    EXPECT_EQ(dst[0], 200);                                      // the lens axis
    for (size_t i = 508u * out_w; i < luma; ++i) ASSERT_EQ(dst[i], 0) << i;
    for (size_t i = luma + 254u * out_w / 2; i < luma + luma / 4; ++i) ASSERT_EQ(dst[i], 128) << i;
    for (size_t i = luma + luma / 4 + 254u * out_w / 2; i < dst.size(); ++i) ASSERT_EQ(dst[i], 128) << i;
}

}  // namespace
