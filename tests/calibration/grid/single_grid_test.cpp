// The one-lens curve, the viewer's mark grid and the dome grid.
#include "calibration/grid/single_grid.h"
#include "calibration/single_lens_curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr float kDeg = 3.14159265358979f / 180.0f;
constexpr float kSentinel = -12345.0f;

float lookup(float angle, float scale) {
    return single_lens_curve_lookup(single_lens_curve_angles, single_lens_curve_radii, angle, scale);
}

// --- curve -----------------------------------------------------------------

struct CurveCase {
    const char* name;
    float angle;   // radians
    float scale;
    float want;
    float tolerance;
};

class CurveLookup : public ::testing::TestWithParam<CurveCase> {};

TEST_P(CurveLookup, GivesTheRadius) {
    const CurveCase& c = GetParam();
    EXPECT_NEAR(lookup(c.angle, c.scale), c.want, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Points, CurveLookup,
    ::testing::Values(
        CurveCase{"axis", 0.0f, 500.0f, 0.0f, 0.0f},
        CurveCase{"between_points_1_and_2", 2.85f * kDeg, 1.0f, 0.0551f, 0.0005f},
        CurveCase{"ninety_degrees", 90.0f * kDeg, 1.0f, 1.42169f, 0.0005f},
        CurveCase{"beyond_95_degrees", 96.0f * kDeg, 1.0f, 1e8f, 0.0f},
        CurveCase{"beyond_95_degrees_unscaled", 96.0f * kDeg, 50.0f, 1e8f, 0.0f},
        CurveCase{"negative_angle", -0.001f, 1.0f, 1e8f, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CurveLookup, PassesThroughEveryPointAndTheLastOneExactly) {
    for (int i = 0; i < kSingleCurvePoints; ++i) {
        EXPECT_FLOAT_EQ(lookup(single_lens_curve_angles[i], 1.0f), single_lens_curve_radii[i]) << i;
    }
    const float k = 690.0f / kSingleCurveEdgeRadius;
    EXPECT_FLOAT_EQ(lookup(single_lens_curve_angles[kSingleCurvePoints - 1], k), k * 1.4576191f);
    EXPECT_NEAR(single_lens_curve_angles[kSingleCurvePoints - 1], 95.0f * kDeg, 1e-6f);
}

TEST(CurveLookup, RisesSmoothlyBetweenPoints) {
    float previous = 0.0f;
    for (float deg = 0.05f; deg < 95.0f; deg += 0.05f) {
        const float r = lookup(deg * kDeg, 1.0f);
        EXPECT_GT(r, previous) << deg;
        EXPECT_LT(r - previous, 0.002f) << deg;
        previous = r;
    }
}

// --- mark grid --------------------------------------------------------------

// The one-lens grid calls' 4:3 example: record centre (960, 540), radius 700
// gives cx 720, cy 540 and radius 690 on a 1440 x 1080 picture.
struct MarkGrid : ::testing::Test {
    static constexpr int kW = 1440, kH = 1080, kCols = 180, kRows = 48;
    std::vector<float> grid = std::vector<float>((kCols + 1) * (kRows + 1) * 2 + 16, kSentinel);
    float u(int row, int col) const { return grid[(row * (kCols + 1) + col) * 2]; }
    float v(int row, int col) const { return grid[(row * (kCols + 1) + col) * 2 + 1]; }
    void fill() { single_mark_grid(kW, kH, kCols, kRows, 720, 540, 192.0f, 690.0f, grid.data()); }
};

TEST_F(MarkGrid, Writes181By49PairsWithTheRingClosed) {
    fill();
    const size_t pairs = (kCols + 1) * (kRows + 1);
    for (size_t i = 0; i < pairs * 2; ++i) ASSERT_NE(grid[i], kSentinel) << i;
    for (size_t i = pairs * 2; i < grid.size(); ++i) ASSERT_EQ(grid[i], kSentinel) << i;
    for (int row = 0; row <= kRows; ++row) {
        EXPECT_EQ(u(row, kCols), u(row, 0));
        EXPECT_EQ(v(row, kCols), v(row, 0));
    }
}

TEST_F(MarkGrid, FollowsTheCurveAndClampsToThePicture) {
    fill();
    for (int col = 0; col <= kCols; ++col) {   // row 0 is the lens axis
        EXPECT_NEAR(u(0, col), 720.0f, 1e-3f);
        EXPECT_NEAR(v(0, col), 540.0f, 1e-3f);
    }
    // Row 45 is 90 degrees off the axis. Column 45 looks at azimuth 180
    // degrees (left of the centre); column 0 at 270 degrees, straight up,
    // beyond the picture's top: clamped to row 0.
    const float r90 = lookup(90.0f * kDeg, 690.0f / 1.4576191f);
    EXPECT_NEAR(u(45, 45), 720.0f - r90, 0.05f);
    EXPECT_NEAR(v(45, 45), 540.0f, 0.05f);
    EXPECT_NEAR(u(45, 0), 720.0f, 0.05f);
    EXPECT_EQ(v(45, 0), 0.0f);
    EXPECT_EQ(v(45, 90), static_cast<float>(kH - 1));   // straight down
    for (size_t i = 0; i < (kCols + 1) * (kRows + 1); ++i) {
        EXPECT_GE(grid[2 * i], 0.0f);
        EXPECT_LE(grid[2 * i], kW - 1.0f);
        EXPECT_GE(grid[2 * i + 1], 0.0f);
        EXPECT_LE(grid[2 * i + 1], kH - 1.0f);
    }
}

TEST_F(MarkGrid, LastRowExtrapolatesPast95Degrees) {
    // 96 degrees off the axis, the grid goes on beyond the curve's end.
    single_mark_grid(4000, 4000, kCols, kRows, 2000, 2000, 192.0f, 690.0f, grid.data());
    EXPECT_GT(u(0, 0), 0.0f);
    EXPECT_GT(2000.0f - v(kRows, 0), 690.0f);
    EXPECT_LT(2000.0f - v(kRows, 0), 700.0f);
}

TEST_F(MarkGrid, NegativeRowsWriteNothing) {
    single_mark_grid(kW, kH, kCols, -1, 720, 540, 192.0f, 690.0f, grid.data());
    for (float f : grid) ASSERT_EQ(f, kSentinel);
}

// --- dome grid ---------------------------------------------------------------

std::vector<float> dome(float phi, float theta = 30.0f, int cols = 96, int rows = 54, float radius = 690.0f) {
    std::vector<float> g(static_cast<size_t>(cols) * rows * 2 + 8, kSentinel);
    dome_grid_compute(720, 540, g.data(), cols, rows, radius, 190.0f, theta, phi, 90.0f);
    return g;
}

TEST(DomeGrid, KeepsTheViewInsideTheLens) {
    EXPECT_EQ(dome(60.0f), dome(50.0f));    // beyond 50 degrees the view stops at the circle
    EXPECT_EQ(dome(-30.0f), dome(30.0f));   // only the size of the elevation counts
    EXPECT_NE(dome(30.0f), dome(20.0f));
}

TEST(DomeGrid, ViewAlongTheAxisCentresOnTheCircle) {
    const int cols = 96, rows = 54;
    const auto g = dome(0.0f, 0.0f, cols, rows);
    const size_t mid = (static_cast<size_t>(rows / 2) * cols + cols / 2) * 2;
    EXPECT_NEAR(g[mid], 720.0f, 12.0f);
    EXPECT_NEAR(g[mid + 1], 540.0f, 12.0f);
    // The view plane spans +-1 across and +-54/96 down at distance
    // cos 45 degrees: its corners lie 58.4 degrees off the axis.
    const float corner = std::atan(std::hypot(1.0f, 54.0f / 96.0f) / std::cos(45.0f * kDeg));
    const float r_corner = lookup(corner, 690.0f / 1.4576191f);
    float farthest = 0.0f;
    for (size_t i = 0; i < static_cast<size_t>(cols) * rows; ++i) {
        farthest = std::max(farthest, std::hypot(g[2 * i] - 720.0f, g[2 * i + 1] - 540.0f));
    }
    EXPECT_NEAR(farthest, r_corner, 3.0f);
}

TEST(DomeGrid, IsNotClampedAndHandlesLargeGrids) {
    // At the circle's edge with a radius larger than the picture's half
    // height, points fall outside the picture and stay there.
    const auto g = dome(50.0f, 90.0f);
    bool outside = false;
    for (size_t i = 0; i < 96 * 54; ++i) outside = outside || g[2 * i + 1] < 0.0f || g[2 * i + 1] > 1079.0f;
    EXPECT_TRUE(outside);
    // More than 3,000 columns: the grid is computed in full, nothing past it.
    const int cols = 4096, rows = 3;
    const auto wide = dome(20.0f, 0.0f, cols, rows);
    for (size_t i = 0; i < static_cast<size_t>(cols) * rows * 2; ++i) ASSERT_NE(wide[i], kSentinel);
    for (size_t i = static_cast<size_t>(cols) * rows * 2; i < wide.size(); ++i) ASSERT_EQ(wide[i], kSentinel);
}

}  // namespace
