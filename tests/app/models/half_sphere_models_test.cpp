// The half-sphere models and the dome: the mesh below the equator, the
// bottom view's pitch limits, upside-down turns and resets.
#include "app/models/half_ball_model.h"
#include "app/models/indome_model.h"
#include "calibration/calib_entry.h"
#include "calibration/lens_circle_state.h"

#include "tests/app/models/mesh_access.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace mesh_access;

// For both the top and the bottom model, row 0 is at y 1 and row 48 at cos 96 degrees, about
// -0.1045. The 48 rows therefore cover 96 degrees, 2 degrees a row.
TEST(HalfBallModel, ReachesNinetySixDegreesFromTheLensAxis) {
    HalfBallModel top;
    HalfBallModelBottom bottom;
    // Both models are read through the base type so one loop checks them alike.
    for (const HalfBallModel* m : {static_cast<const HalfBallModel*>(&top), static_cast<const HalfBallModel*>(&bottom)}) {
        EXPECT_FLOAT_EQ(vertex(*m, 0, 77)[1], 1.0f);
        EXPECT_NEAR(vertex(*m, 48, 0)[1], std::cos(96.0 * M_PI / 180.0), 1e-6);
        EXPECT_NEAR(vertex(*m, 48, 0)[1], -0.1045, 1e-4);
        // Column 0 lies at azimuth -90 degrees: on the -z side.
        EXPECT_NEAR(vertex(*m, 24, 0)[0], 0.0f, 1e-6);
        EXPECT_LT(vertex(*m, 24, 0)[2], 0.0f);
    }
}

TEST(HalfBallModel, TakesEveryGridPairNormalised) {
    HalfBallModel m;
    std::vector<float> grid(181 * 49 * 2);
    // Values of n % 1000 keep neighbouring pairs apart, so a pair read from the wrong index would
    // show.
    for (size_t n = 0; n < grid.size(); ++n) grid[n] = float(n % 1000);
    m.update(1000, 500, grid.data(), nullptr);
    for (int i : {0, 17, 48})
        for (int k : {0, 90, 180}) {
            // Mesh pair (i, k) reads grid pair i * 181 + k, and its x and y are divided by the
            // picture's width and height.
            const float* uv = m.modelTexcoordData() + 2 * (i * 181 + k);
            EXPECT_FLOAT_EQ(uv[0], grid[2 * (i * 181 + k)] / 1000.0f);
            EXPECT_FLOAT_EQ(uv[1], grid[2 * (i * 181 + k) + 1] / 500.0f);
        }
}

TEST(HalfBallModel, UpsideDownTurnsHalfATurnAndResetsTo270) {
    HalfBallModel m;
    m.setCameraY(-20.0f);
    // Flipping adds 180 to the pitch, so -20 becomes 160.
    m.setUpsideDown(true);
    EXPECT_FLOAT_EQ(m.cameraY(), 160.0f);
    m.resetModel();
    // A reset while upside down gives pitch 270 and yaw 180, and flipping back takes 180 off the
    // pitch again, leaving 90.
    EXPECT_FLOAT_EQ(m.cameraY(), 270.0f);
    EXPECT_FLOAT_EQ(m.cameraX(), 180.0f);
    m.setUpsideDown(false);
    EXPECT_FLOAT_EQ(m.cameraY(), 90.0f);
}

struct ClampCase {
    const char* name;
    bool bottom, preview, upsideDown;
    // want is the pitch expected after checkParams for that bottom, preview and upside-down
    // setting.
    float pitch, want;
};

class HalfSpherePitch : public ::testing::TestWithParam<ClampCase> {};

TEST_P(HalfSpherePitch, IsClampedByTheModelsOwnFlag) {
    const ClampCase& c = GetParam();
    std::unique_ptr<HalfBallModel> m =
        c.bottom ? std::unique_ptr<HalfBallModel>(new HalfBallModelBottom) : std::make_unique<HalfBallModel>();
    m->setIsPreviewMode(c.preview);
    m->setIsUpsideDown(c.upsideDown);
    m->setCameraY(c.pitch);
    // The argument is set opposite to the model's own flag, so a clamp that followed the argument
    // would give a different result.
    m->checkParams(!c.upsideDown);   // the view's flag is not used
    EXPECT_FLOAT_EQ(m->cameraY(), c.want);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The cases fix the limits. For the bottom model, upright is held to -70..5, with NaN going to
// -70, and upside down is held to 178..250. The plain half ball is free outside preview. In
// preview it is held to -90..90 upright and 90..270 upside down.
INSTANTIATE_TEST_SUITE_P(
    Pitch, HalfSpherePitch,
    ::testing::Values(ClampCase{"BottomAbove", true, false, false, 30, 5},
                      ClampCase{"BottomBelow", true, false, false, -80, -70},
                      ClampCase{"BottomInside", true, false, false, -20, -20},
                      ClampCase{"BottomNaN", true, false, false, kNaN, -70},
                      ClampCase{"BottomUpsideAbove", true, false, true, 260, 250},
                      ClampCase{"BottomUpsideBelow", true, false, true, 100, 178},
                      ClampCase{"HalfFree", false, false, false, -150, -150},
                      ClampCase{"HalfPreviewBelow", false, true, false, -150, -90},
                      ClampCase{"HalfPreviewAbove", false, true, false, 95, 90},
                      ClampCase{"HalfPreviewUpside", false, true, true, 300, 270},
                      ClampCase{"HalfPreviewUpsideLow", false, true, true, 10, 90}),
    [](const auto& info) { return info.param.name; });

TEST(HalfBallModelBottom, UpsideDownSetsThePitchExactly) {
    HalfBallModelBottom m;
    m.setCameraY(-33.0f);
    m.setUpsideDown(true);
    // The bottom model sets the pitch outright instead of adding 180: -33 becomes 180, and 201
    // becomes 0 when flipped back.
    EXPECT_EQ(m.cameraY(), 180.0f);
    m.setCameraY(201.0f);
    m.setUpsideDown(false);
    EXPECT_EQ(m.cameraY(), 0.0f);
    m.setUpsideDown(true);
    m.setScaleValue(1.5f);
    m.resetModel();
    EXPECT_EQ(m.cameraY(), 180.0f);
    // The reset keeps the upside-down pitch of 180 and brings the scale back to the normal 1.06.
    EXPECT_FLOAT_EQ(m.scaleValue(), 1.06f);
}

TEST(HalfBallModelBottom, InitialShapeParamsBuildsTheMeshInOnePass) {
    HalfBallModelBottom m;
    std::vector<float> grid(181 * 49 * 2, 250.0f);
    m.update(500, 1000, grid.data(), nullptr);
    grid.assign(grid.size(), 100.0f);
    // The new grid is normalised by the picture size from the earlier update: 100 / 500 = 0.2 and
    // 100 / 1000 = 0.1.
    m.initialShapeParams(grid.data());
    EXPECT_FLOAT_EQ(m.modelTexcoordData()[0], 0.2f);
    EXPECT_FLOAT_EQ(m.modelTexcoordData()[1], 0.1f);
    // The third index of the first cell is 181, the vertex below vertex 0, as in the standard cell
    // order.
    EXPECT_EQ(m.indexData()[2], 181u);
}

TEST(IndomeModel, PitchAccumulatorStaysWithinZeroToNinety) {
    lens_circle_store(LensCircle{960, 960, 900.0f});
    IndomeModel m;
    m.update(1920, 1920, nullptr, nullptr);
    // After update, lastY starts at 90.
    EXPECT_FLOAT_EQ(m.lastY(), 90.0f);
    m.setCameraY(120.0f);
    m.setCameraX(15.0f);
    // checkParams adds the turns into lastX and lastY, holding lastY within 0..90: 90 + 120 stays
    // at 90, then -30 gives 60, and -200 stops at 0.
    m.checkParams();
    EXPECT_FLOAT_EQ(m.lastY(), 90.0f);
    EXPECT_FLOAT_EQ(m.lastX(), 15.0f);
    EXPECT_EQ(m.cameraX(), 0.0f);   // the turns are consumed
    EXPECT_EQ(m.cameraY(), 0.0f);
    m.setCameraY(-30.0f);
    m.checkParams();
    EXPECT_FLOAT_EQ(m.lastY(), 60.0f);
    m.setCameraY(-200.0f);
    m.checkParams();
    EXPECT_FLOAT_EQ(m.lastY(), 0.0f);
    m.resetModel();
    EXPECT_FLOAT_EQ(m.lastX(), 0.0f);
    EXPECT_FLOAT_EQ(m.lastY(), 90.0f);
}

TEST(IndomeModel, TextureCoordinatesAreTheDomeGridOfItsDirection) {
    lens_circle_store(LensCircle{960, 960, 900.0f});
    IndomeModel m;
    m.update(1920, 1440, nullptr, nullptr);
    std::vector<float> grid(96 * 54 * 2);
    const auto expect_direction = [&](float theta, float phi) {
        // The model's 96 x 54 vertices (iDU 95, iDV 53) must match the dome grid built for yaw
        // lastX and pitch lastY, divided by the picture size.
        dome_view_grid(grid.data(), 1920, 1440, 96, 54, 190.0f, theta, phi, 90.0f);
        // The first pair, the pair at row 27 column 48, and the last pair.
        for (size_t n : {size_t(0), size_t(2 * (27 * 96 + 48)), grid.size() - 2}) {
            EXPECT_FLOAT_EQ(m.modelTexcoordData()[n], grid[n] / 1920.0f) << n;
            EXPECT_FLOAT_EQ(m.modelTexcoordData()[n + 1], grid[n + 1] / 1440.0f) << n;
        }
    };
    expect_direction(0.0f, 90.0f);
    m.setCameraX(40.0f);
    m.setCameraY(-30.0f);
    m.checkParams();
    expect_direction(40.0f, 60.0f);
}

}  // namespace
