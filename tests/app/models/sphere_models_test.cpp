// The sphere and the little planet: the two layouts, the lens grids' rows,
// the camera turned upside down and reset.
#include "app/models/ball_model.h"

#include "tests/app/models/mesh_access.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace mesh_access;

// A two-lens grid (181 x 52 pairs) whose pair (r, k) is (k * 20 + base, r * 10 + base).
std::vector<float> lens_grid(float base) {
    // A two-lens grid of 181 x 52 pairs, where pair (r, k) is (20k + base, 10r + base). A base of
    // 5 tells set B's values apart from set A's.
    std::vector<float> g(181 * 52 * 2);
    for (int r = 0; r < 52; ++r)
        for (int k = 0; k < 181; ++k) {
            g[2 * (r * 181 + k)] = float(k * 20) + base;
            g[2 * (r * 181 + k) + 1] = float(r * 10) + base;
        }
    return g;
}

TEST(BallModel, TwoLensLayoutHasLensAAlongPlusX) {
    BallModel m;
    EXPECT_FALSE(m.isSynthetic());
    // In the two-lens layout, row 0 is at x 1 and row 90 at x -1 in every column, so the rows run
    // from lens A's axis to lens B's.
    for (int k : {0, 45, 90, 180}) {
        EXPECT_NEAR(vertex(m, 0, k)[0], 1.0f, 1e-6) << k;
        EXPECT_NEAR(vertex(m, 0, k)[1], 0.0f, 1e-6) << k;
        EXPECT_NEAR(vertex(m, 90, k)[0], -1.0f, 1e-6) << k;
    }
    // Row 45, column 0: the equator at azimuth 0 is (0, 0, 1).
    EXPECT_NEAR(vertex(m, 45, 0)[2], 1.0f, 1e-6);
}

// Set A takes grid A's rows 0..51 on mesh rows 0..51, and set B takes grid B's rows 0..51 on mesh
// rows 39..90; rows 39..51 carry both.
TEST(BallModel, GridsFillSetAOnRows0To51AndSetBOnRows39To90) {
    BallModel m;
    std::vector<float> a = lens_grid(0.0f);
    const std::vector<float> b = lens_grid(5.0f);
    // The picture's centre at grid A's pair (20, 30) of a 3840 x 1920 picture.
    a[2 * (20 * 181 + 30)] = 1920.0f;
    a[2 * (20 * 181 + 30) + 1] = 960.0f;
    m.update(3840, 1920, a.data(), b.data());
    EXPECT_FALSE(m.isSynthetic());
    EXPECT_FLOAT_EQ(uvA(m, 20, 30)[0], 0.5f);
    EXPECT_FLOAT_EQ(uvA(m, 20, 30)[1], 0.5f);
    // 180 * 20 / 3840 = 0.9375 and 510 / 1920 = 0.265625.
    EXPECT_FLOAT_EQ(uvA(m, 51, 180)[0], (180 * 20) / 3840.0f);
    EXPECT_FLOAT_EQ(uvA(m, 51, 180)[1], (51 * 10) / 1920.0f);
    // Mesh row 39 takes grid B's row 0, row 90 its row 51.
    EXPECT_FLOAT_EQ(uvB(m, 39, 7)[0], (7 * 20 + 5) / 3840.0f);
    EXPECT_FLOAT_EQ(uvB(m, 39, 7)[1], 5 / 1920.0f);
    // Mesh row 90 takes grid row 90 - 39 = 51, which gives (510 + 5) / 1920.
    EXPECT_FLOAT_EQ(uvB(m, 90, 7)[1], (51 * 10 + 5) / 1920.0f);
    // Rows outside each lens are left alone.
    EXPECT_EQ(uvB(m, 38, 7)[1], 0.0f);
}

TEST(BallModel, AMissingGridGivesTheEquirectangularLayoutWithoutReadingGrids) {
    BallModel m;
    std::vector<float> poison(181 * 52 * 2, std::numeric_limits<float>::quiet_NaN());
    // Without a second grid, the model builds the equirectangular layout and never reads set A's
    // NaN values.
    m.update(3840, 1920, poison.data(), nullptr);
    EXPECT_TRUE(m.isSynthetic());
    // The centre vertex (45, 90) samples the picture's centre and lies at (0, 0, 1).
    EXPECT_FLOAT_EQ(uvA(m, 45, 90)[0], 0.5f);
    EXPECT_FLOAT_EQ(uvA(m, 45, 90)[1], 0.5f);
    EXPECT_NEAR(vertex(m, 45, 90)[0], 0.0f, 1e-6);
    EXPECT_NEAR(vertex(m, 45, 90)[1], 0.0f, 1e-6);
    EXPECT_NEAR(vertex(m, 45, 90)[2], 1.0f, 1e-6);
    EXPECT_NEAR(vertex(m, 0, 17)[1], 1.0f, 1e-6);    // north pole
    EXPECT_NEAR(vertex(m, 90, 17)[1], -1.0f, 1e-6);  // south pole
    for (int i = 1; i < 90; ++i) EXPECT_LT(vertex(m, i, 0)[2], 0.0f) << i;   // u = 0 on the -z side
    // coordCapacity / 4 is the number of floats in set A; none may be NaN.
    for (float v : std::vector<float>(m.modelTexcoordData(), m.modelTexcoordData() + m.coordCapacity() / 4))
        ASSERT_FALSE(std::isnan(v));
}

TEST(BallModel, LayoutFollowsTheKindOfInput) {
    BallModel m;
    const auto a = lens_grid(0.0f), b = lens_grid(0.0f);
    m.update(2048, 1024, nullptr, nullptr);
    // A second update without grids keeps the synthetic layout, and grids given afterwards bring
    // back the lens layout with row 0 at x 1.
    m.update(2048, 1024, nullptr, nullptr);
    EXPECT_TRUE(m.isSynthetic());
    EXPECT_NEAR(vertex(m, 0, 0)[1], 1.0f, 1e-6);
    m.update(3840, 1920, a.data(), b.data());
    EXPECT_FALSE(m.isSynthetic());
    EXPECT_NEAR(vertex(m, 0, 0)[0], 1.0f, 1e-6);
}

TEST(BallModel, UpdateResetsTheCamera) {
    PlanetModel m;
    m.setCameraX(12.0f);
    m.setCameraY(-3.0f);
    m.setScaleValue(1.1f);
    m.update(2048, 1024, nullptr, nullptr);
    // Update returns the planet to its starting yaw -90, pitch 90 and zoom 0.9.
    EXPECT_FLOAT_EQ(m.cameraX(), -90.0f);
    EXPECT_FLOAT_EQ(m.cameraY(), 90.0f);
    EXPECT_FLOAT_EQ(m.scaleValue(), 0.9f);
}

struct UpsideCase {
    const char* name;
    bool planet;
    float resetPitchUpsideDown;
};

class SphereUpsideDown : public ::testing::TestWithParam<UpsideCase> {};

TEST_P(SphereUpsideDown, TurnsThePitchByHalfATurnAndResetsToItsOwnPitch) {
    std::unique_ptr<BallModel> m = GetParam().planet ? std::make_unique<PlanetModel>() : std::make_unique<BallModel>();
    m->setCameraY(12.5f);
    m->setUpsideDown(true);
    // Flipping adds 180 to the pitch: 12.5 becomes 192.5, and flipping back takes it off again.
    EXPECT_FLOAT_EQ(m->cameraY(), 192.5f);
    m->setUpsideDown(false);
    EXPECT_FLOAT_EQ(m->cameraY(), 12.5f);
    m->setUpsideDown(true);
    m->resetModel();
    // Reset while upside down gives the ball 0 + 180 = 180, but gives the planet -90, not 90 + 180
    // = 270.
    EXPECT_FLOAT_EQ(m->cameraY(), GetParam().resetPitchUpsideDown);
    EXPECT_FLOAT_EQ(m->cameraX(), -90.0f);
}

INSTANTIATE_TEST_SUITE_P(Spheres, SphereUpsideDown,
                         ::testing::Values(UpsideCase{"Ball", false, 180.0f}, UpsideCase{"Planet", true, -90.0f}),
                         [](const auto& info) { return info.param.name; });

struct ClampCase {
    bool limited, viewUpsideDown;
    float pitch, want;
};

class SpherePitchClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(SpherePitchClamp, OnlyWhileYLimited) {
    const ClampCase& c = GetParam();
    BallModel m;
    m.setIsYLimited(c.limited);
    m.setCameraY(c.pitch);
    // The pitch is clamped only while y-limited: to -90..90 upright, and to 90..270 when the view
    // is upside down.
    m.checkParams(c.viewUpsideDown);
    EXPECT_FLOAT_EQ(m.cameraY(), c.want);
}

// Unlimited models keep 120 and -300 untouched. Limited ones move 120 to 90 and -95 to -90
// upright, and move 30 to 90 and 300 to 270 upside down, while 200 already lies inside.
INSTANTIATE_TEST_SUITE_P(Clamps, SpherePitchClamp,
                         ::testing::Values(ClampCase{false, false, 120, 120}, ClampCase{false, true, -300, -300},
                                           ClampCase{true, false, 120, 90}, ClampCase{true, false, -95, -90},
                                           ClampCase{true, false, 45, 45}, ClampCase{true, true, 30, 90},
                                           ClampCase{true, true, 300, 270}, ClampCase{true, true, 200, 200}));

}  // namespace
