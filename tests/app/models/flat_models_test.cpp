// The flat picture, the layer and the strip (whole-column shifts around the
// ring of 180 columns, the turned picture) and the inscribed rectangle.
#include "app/models/column_shift_model.h"
#include "app/models/rectangle_model.h"
#include "calibration/lens_circle_state.h"

#include "tests/app/models/mesh_access.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace mesh_access;

// Each case pairs a picture size with the corner half-extents it must give: the longer side
// reaches 1 and the shorter is scaled by the aspect ratio, so 4000 x 3000 gives x 1 and y 3000 /
// 4000 = 0.75.
struct RectCase {
    int width, height;
    float x, y;
};

class RectangleCorners : public ::testing::TestWithParam<RectCase> {};

TEST_P(RectangleCorners, KeepThePicturesProportions) {
    const RectCase& c = GetParam();
    RectangleModel m;
    // The rectangle is given no grids; its corners come only from the picture's width and height.
    m.update(c.width, c.height, nullptr, nullptr);
    // Expected corners in vertex order with y up: bottom-left, top-left, top-right, bottom-right.
    // Every corner lies in the z = 0 plane.
    const float want[4][2] = {{-c.x, -c.y}, {-c.x, c.y}, {c.x, c.y}, {c.x, -c.y}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(vertex(m, 0, i)[0], want[i][0]) << i;
        EXPECT_FLOAT_EQ(vertex(m, 0, i)[1], want[i][1]) << i;
        EXPECT_EQ(vertex(m, 0, i)[2], 0.0f);
    }
}

// Landscape, portrait and square pictures: portrait 1080 x 1920 gives x = 1080 / 1920 = 0.5625 and
// y 1, and a square reaches 1 on both axes.
INSTANTIATE_TEST_SUITE_P(Pictures, RectangleCorners,
                         ::testing::Values(RectCase{4000, 3000, 1.0f, 0.75f}, RectCase{1080, 1920, 0.5625f, 1.0f},
                                           RectCase{512, 512, 1.0f, 1.0f}, RectCase{1920, 1080, 1.0f, 0.5625f}));

// Checked on a fresh model without update: the default mesh already has its corners, texture
// coordinates and index order.
TEST(RectangleModel, ShowsThePictureUprightAndCannotBeTurned) {
    RectangleModel m;
    // Vertex 1 is the top-left corner (y up) and takes the picture's first row.
    EXPECT_LT(vertex(m, 0, 1)[0], 0.0f);
    EXPECT_GT(vertex(m, 0, 1)[1], 0.0f);
    EXPECT_EQ(uvA(m, 0, 1)[0], 0.0f);
    EXPECT_EQ(uvA(m, 0, 1)[1], 0.0f);
    // Two triangles share the diagonal from vertex 0 to vertex 2.
    const uint32_t want[6] = {0, 1, 2, 2, 3, 0};
    for (int n = 0; n < 6; ++n) EXPECT_EQ(m.indexData()[n], want[n]);
    m.setCameraX(40.0f);
    m.setCameraY(-10.0f);
    // The per-frame check drops both pending turns, so the rectangle never moves whatever the
    // camera is told.
    m.checkParams(false);
    EXPECT_EQ(m.cameraX(), 0.0f);
    EXPECT_EQ(m.cameraY(), 0.0f);
}

// A one-lens grid (181 x 49 pairs) on the ring of 180 columns: pair (r, k)
// is (10 * (k mod 180) + 5, 10 * r + 3).
std::vector<float> ring_grid() {
    // The grid has 181 columns, and column 180 repeats column 0's x through k % 180, so the ring
    // closes. Each pair's y depends only on its row.
    std::vector<float> g(181 * 49 * 2);
    for (int r = 0; r < 49; ++r)
        for (int k = 0; k < 181; ++k) {
            // Column 180 gives 10 * 0 + 5 = 5, the same x as column 0.
            g[2 * (r * 181 + k)] = float(10 * (k % 180) + 5);
            g[2 * (r * 181 + k) + 1] = float(10 * r + 3);
        }
    return g;
}
// The picture size that the grid's pixels are divided by: column 0's x of 5 becomes 5 / 2000 =
// 0.0025.
constexpr int kW = 2000, kH = 1000;
// The column is wrapped twice so that negative columns land on the ring: -2 gives ((-2 % 180) +
// 180) % 180 = 178, and u = 1785 / 2000.
float column_u(int column) { return float(10 * (((column % 180) + 180) % 180) + 5) / kW; }
float row_v(int row) { return float(10 * row + 3) / kH; }

// The layer has 91 vertices a row and 80 rows. Rows 0 to 39 run from y 0.975 down to 0, and rows
// 40 to 79 run from 0 down to -0.975, so rows 39 and 40 both sit on y 0. Column 0 is at x 0.93 and
// column 90 at -0.93.
TEST(LayerModel, MeshIsTwoStripsMeetingAtZero) {
    LayerModel m;
    EXPECT_FLOAT_EQ(vertex(m, 0, 0)[0], 0.93f);
    EXPECT_FLOAT_EQ(vertex(m, 0, 90)[0], -0.93f);
    EXPECT_FLOAT_EQ(vertex(m, 0, 0)[1], 0.975f);
    EXPECT_EQ(vertex(m, 39, 0)[1], 0.0f);
    EXPECT_EQ(vertex(m, 40, 0)[1], 0.0f);
    EXPECT_FLOAT_EQ(vertex(m, 79, 0)[1], -0.975f);
}

// Each strip samples grid rows 9 to 48 and spans 90 ring columns: the top strip covers columns 0
// to 90 and the bottom strip covers 90 to 180.
TEST(LayerModel, TopStripStartsAtGridRow9AndBottomStripAtColumn90) {
    LayerModel m;
    const auto g = ring_grid();
    m.update(kW, kH, g.data(), nullptr);
    EXPECT_FLOAT_EQ(uvA(m, 0, 0)[0], column_u(0));
    EXPECT_FLOAT_EQ(uvA(m, 0, 0)[1], row_v(9));
    EXPECT_FLOAT_EQ(uvA(m, 40, 0)[0], column_u(90));
    EXPECT_FLOAT_EQ(uvA(m, 40, 0)[1], row_v(9));
    EXPECT_FLOAT_EQ(uvA(m, 79, 90)[0], column_u(180));
    EXPECT_FLOAT_EQ(uvA(m, 79, 90)[1], row_v(48));
    EXPECT_FLOAT_EQ(uvA(m, 39, 90)[0], column_u(90));
    EXPECT_FLOAT_EQ(uvA(m, 39, 90)[1], row_v(48));
}

struct PanCase {
    const char* name;
    float pan;
    // The column offset that the texture coordinates must show after the pan.
    int shifted;   // columns the picture moves
};

class LayerPan : public ::testing::TestWithParam<PanCase> {};

TEST_P(LayerPan, MovesByWholeColumnsAndConsumesTheTurn) {
    const PanCase& c = GetParam();
    LayerModel m;
    const auto g = ring_grid();
    m.update(kW, kH, g.data(), nullptr);
    // The flag is cleared here so that the check below shows the pan itself set it.
    m.setHasChanged(false);
    m.setCameraX(c.pan);
    // The pending pan is turned into whole columns, applied to the working grid, and cameraX is
    // set back to 0.
    m.checkParams(false);
    EXPECT_EQ(m.cameraX(), 0.0f);
    EXPECT_TRUE(m.hasChanged());
    EXPECT_FLOAT_EQ(uvA(m, 0, 0)[0], column_u(c.shifted));
    EXPECT_FLOAT_EQ(uvA(m, 0, 7)[0], column_u(c.shifted + 7));
    EXPECT_FLOAT_EQ(uvA(m, 40, 0)[0], column_u(c.shifted + 90));
    // The pan moves only columns: mesh row 5 still samples grid row 5 + 9 = 14.
    EXPECT_FLOAT_EQ(uvA(m, 5, 0)[1], row_v(14));
}

INSTANTIATE_TEST_SUITE_P(Pans, LayerPan,
                         ::testing::Values(PanCase{"ThreePointSeven", 3.7f, 3}, PanCase{"MinusNineTenths", -0.9f, 0},
                                           PanCase{"MinusFive", -5.0f, -5}, PanCase{"Full181", 181.0f, 0},
                                           PanCase{"Ring180", 180.0f, 0}, PanCase{"Past181", 200.0f, 19}),
                         [](const auto& info) { return info.param.name; });

TEST(LayerModel, ShiftsAccumulateAndANewUpdateStartsAgain) {
    LayerModel m;
    auto g = ring_grid();
    const auto original = g;
    m.update(kW, kH, g.data(), nullptr);
    // Shifts add up on the model's working copy: five shifts of 10 reach column 50.
    for (int n = 0; n < 5; ++n) m.transformMatrixByOffset(10);
    EXPECT_FLOAT_EQ(uvA(m, 0, 0)[0], column_u(50));
    EXPECT_EQ(g, original);   // the caller's grid is never written
    // A new update reloads the working grid from the caller's grid and drops every earlier shift.
    m.update(kW, kH, g.data(), nullptr);
    EXPECT_FLOAT_EQ(uvA(m, 0, 0)[0], column_u(0));
    m.transformMatrixByOffset(3);
    m.transformMatrixByOffset(4);
    EXPECT_FLOAT_EQ(uvA(m, 0, 0)[0], column_u(7));
    // lastMarkData keeps the working grid in pixels, not normalised: column 7's x is 10 * 7 + 5 =
    // 75.
    EXPECT_FLOAT_EQ(m.lastMarkData()[0], float(10 * 7 + 5));
}

TEST(LayerModel, UpsideDownShiftsTheOtherWayAndTurnsThePicture) {
    LayerModel m;
    const auto g = ring_grid();
    m.update(kW, kH, g.data(), nullptr);
    m.setUpsideDown(true);
    // Flipping alone marks the model changed, even before any pan.
    EXPECT_TRUE(m.hasChanged());
    m.setHasChanged(false);
    m.setCameraX(2.0f);
    m.checkParams(true);
    // The working grid moved by -2 columns; the picture drawn is that grid
    // turned by half a turn, rows counted from the bottom (v = 1 - y / h).
    EXPECT_FLOAT_EQ(m.lastMarkData()[0], float(10 * 178 + 5));
    // Top strip vertex (0, 0) takes turned pair (9, 0) = working pair (39, 180).
    EXPECT_FLOAT_EQ(uvA(m, 0, 0)[0], column_u(180 - 2));
    // Row 39 gives v = 1 - 393 / 1000 = 0.607.
    EXPECT_FLOAT_EQ(uvA(m, 0, 0)[1], 1.0f - row_v(39));
    m.setUpsideDown(false);
    // Turning back upright keeps the -2 shift, which wraps to column 178, and sampling starts
    // again at grid row 9.
    EXPECT_FLOAT_EQ(uvA(m, 0, 0)[0], column_u(-2));
    EXPECT_FLOAT_EQ(uvA(m, 0, 0)[1], row_v(9));
}

TEST(LayerModel, ATurnMadeBeforeTheUpsideDownFlipIsNotShiftedTwice) {
    LayerModel m;
    const auto g = ring_grid();
    m.update(kW, kH, g.data(), nullptr);
    m.setCameraX(4.0f);
    // The flip applies the pending pan at once and records it in lastCameraX.
    m.setUpsideDown(true);   // shifts by -4 now
    EXPECT_FLOAT_EQ(m.lastCameraX(), 4.0f);
    m.checkParams(true);     // same value as at the flip: no second shift
    // Only the one -4 shift was applied: column 176 gives x 10 * 176 + 5 = 1765.
    EXPECT_FLOAT_EQ(m.lastMarkData()[0], float(10 * 176 + 5));
    EXPECT_EQ(m.cameraX(), 0.0f);
}

// The strip has 181 x 49 vertices, so it matches the grid pair for pair. Its mesh runs over x 2 to
// -2 and y 0.6 to -0.6.
TEST(StripModel, FillsTheWholeGridAndTurnsItUpsideDown) {
    StripModel m;
    EXPECT_FLOAT_EQ(vertex(m, 0, 0)[0], 2.0f);
    EXPECT_FLOAT_EQ(vertex(m, 48, 180)[0], -2.0f);
    EXPECT_FLOAT_EQ(vertex(m, 0, 0)[1], 0.6f);
    EXPECT_FLOAT_EQ(vertex(m, 48, 0)[1], -0.6f);
    const auto g = ring_grid();
    m.update(kW, kH, g.data(), nullptr);
    EXPECT_FLOAT_EQ(uvA(m, 3, 4)[0], column_u(4));
    EXPECT_FLOAT_EQ(uvA(m, 3, 4)[1], row_v(3));
    // Upside down, mesh pair (r, k) takes grid pair (48 - r, 180 - k): vertex (0, 0) reads pair
    // (48, 180).
    m.setUpsideDown(true);
    EXPECT_FLOAT_EQ(uvA(m, 0, 0)[0], column_u(180));
    EXPECT_FLOAT_EQ(uvA(m, 0, 0)[1], row_v(48));
}

TEST(InscribedRectModel, CornersComeFromTheLensCircleAndTurnHalfAround) {
    // The lens circle is stored before update because update reads the corners from it.
    lens_circle_store(LensCircle{1000, 500, 400.0f});
    InscribedRectModel m;
    m.update(2000, 1000, nullptr, nullptr);
    std::vector<float> upright(m.modelTexcoordData(), m.modelTexcoordData() + 8);
    // Corner 0 is (cx + 0.8 r, cy + 0.6 r).
    EXPECT_FLOAT_EQ(upright[0], 1320.0f / 2000.0f);
    EXPECT_FLOAT_EQ(upright[1], 740.0f / 1000.0f);
    m.setUpsideDown(true);
    EXPECT_TRUE(m.hasChanged());
    for (int i = 0; i < 4; ++i) {
        // Upside down, corner i takes the upright corner (i + 2) % 4, the one diagonally opposite.
        EXPECT_FLOAT_EQ(m.modelTexcoordData()[2 * i], upright[2 * ((i + 2) % 4)]) << i;
        EXPECT_FLOAT_EQ(m.modelTexcoordData()[2 * i + 1], upright[2 * ((i + 2) % 4) + 1]) << i;
    }
    m.setUpsideDown(false);
    EXPECT_EQ(std::vector<float>(m.modelTexcoordData(), m.modelTexcoordData() + 8), upright);
}

}  // namespace
