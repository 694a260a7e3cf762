// The camera's numbers: aspect per model, field of view, viewport, and
// where the matrix sends known points.
#include "app/render/projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

struct AspectCase {
    int64_t mode;
    double width, height;
    float want;
};

class Aspect : public ::testing::TestWithParam<AspectCase> {};

TEST_P(Aspect, FollowsTheModel) {
    const AspectCase& c = GetParam();
    EXPECT_NEAR(aspect_for_model(c.mode, c.width, c.height), c.want, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Views, Aspect,
                         ::testing::Values(AspectCase{0, 1280, 720, 1.7777778f}, AspectCase{1, 1280, 720, 1.7777778f},
                                           AspectCase{2, 1280, 720, 0.8888889f}, AspectCase{3, 1280, 720, -1.7777778f},
                                           AspectCase{4, 800, 600, 1.3333334f}, AspectCase{6, 1920, 1080, 1.7777778f},
                                           AspectCase{9, 1000, 500, 2.0f},
                                           // A view of width 0 gives 4/3 for every model.
                                           AspectCase{0, 0, 720, 4.0f / 3.0f}, AspectCase{2, 0, 720, 4.0f / 3.0f},
                                           AspectCase{3, 0, 720, 4.0f / 3.0f}, AspectCase{5, 0, 720, 4.0f / 3.0f}));

TEST(FieldOfView, IsTheBaseDividedByTheZoom) {
    const double degrees = 180.0 / std::numbers::pi;
    EXPECT_NEAR(field_of_view(kModeSphere, 1.7f) * degrees, 82.0 / 1.7, 1e-3);   // 48.2 degrees
    EXPECT_NEAR(field_of_view(kModePlanet, 0.9f) * degrees, 120.0 / 0.9, 1e-3);  // 133.3 degrees
    EXPECT_NEAR(field_of_view(kModeFlat, 1.0f), 1.4311700, 1e-6);
    EXPECT_NEAR(field_of_view(kModePlanet, 1.0f), 2.0943952, 1e-6);
}

struct ViewportCase {
    int64_t mode;
    bool upsideDown;
    Viewport want;
};

class ViewportForModel : public ::testing::TestWithParam<ViewportCase> {};

TEST_P(ViewportForModel, IsTheViewOrTwiceItsHeight) {
    const ViewportCase& c = GetParam();
    const Viewport v = viewport_for_model(c.mode, 1280, 720, c.upsideDown);
    EXPECT_EQ(v.x, c.want.x);
    EXPECT_EQ(v.y, c.want.y);
    EXPECT_EQ(v.width, c.want.width);
    EXPECT_EQ(v.height, c.want.height);
}

INSTANTIATE_TEST_SUITE_P(Views, ViewportForModel,
                         ::testing::Values(ViewportCase{2, false, {0, -720, 1280, 1440}},
                                           ViewportCase{2, true, {0, 0, 1280, 1440}},
                                           ViewportCase{4, false, {0, 0, 1280, 720}},
                                           ViewportCase{3, true, {0, 0, 1280, 720}}));

TEST(Perspective, HasTheNearAndFarPlanesOfTheView) {
    const Mat4 p = perspective_matrix(1.0f, 2.0f);
    const Mat4 want = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.002002f, -1, 0, 0, -0.2002002f, 0};
    for (int n = 0; n < 16; ++n) EXPECT_FLOAT_EQ(p[size_t(n)], want[size_t(n)]) << n;
    // The near plane maps to depth -1, the far plane to +1.
    const auto near = mat4_apply(p, 0, 0, -0.1f);
    const auto far = mat4_apply(p, 0, 0, -100.0f);
    EXPECT_NEAR(near[2] / near[3], -1.0f, 1e-4);
    EXPECT_NEAR(far[2] / far[3], 1.0f, 1e-4);
}

// Where a point of the model lands on the screen, in normalised device
// coordinates.
std::array<float, 2> on_screen(int64_t mode, const CameraPose& pose, float x, float y, float z) {
    const auto c = mat4_apply(model_view_projection(mode, pose, 1.0f), x, y, z);
    return {c[0] / c[3], c[1] / c[3]};
}

TEST(ModelViewProjection, TurnsTheSphereByYawThenPitch) {
    CameraPose pose{0, 0, -1.3f, 1.0f};
    // Looking straight ahead, the far side of the sphere's -z pole is centred.
    auto s = on_screen(kModeSphere, pose, 0, 0, -1);
    EXPECT_NEAR(s[0], 0, 1e-5);
    EXPECT_NEAR(s[1], 0, 1e-5);
    // A yaw of 90 degrees brings the +x pole to the centre.
    pose.yawDegrees = 90;
    s = on_screen(kModeSphere, pose, 1, 0, 0);
    EXPECT_NEAR(s[0], 0, 1e-5);
    EXPECT_NEAR(s[1], 0, 1e-5);
    // A pitch of 90 degrees brings the +y pole there.
    pose = CameraPose{0, 90, -1.3f, 1.0f};
    s = on_screen(kModeSphere, pose, 0, 1, 0);
    EXPECT_NEAR(s[0], 0, 1e-5);
    EXPECT_NEAR(s[1], 0, 1e-5);
    // The layer ignores the angles.
    pose = CameraPose{45, 30, -1.3f, 1.0f};
    s = on_screen(kModeLayer, pose, 0, 0, 0);
    EXPECT_NEAR(s[0], 0, 1e-5);
    EXPECT_NEAR(s[1], 0, 1e-5);
}

TEST(ModelViewProjection, ZoomNarrowsTheView) {
    const CameraPose wide{0, 0, -1.3f, 1.0f}, close{0, 0, -1.3f, 1.7f};
    const float wideY = on_screen(kModeSphere, wide, 0, 0.3f, -1)[1];
    const float closeY = on_screen(kModeSphere, close, 0, 0.3f, -1)[1];
    EXPECT_GT(wideY, 0.0f);
    EXPECT_NEAR(closeY / wideY, std::tan(41.0 * std::numbers::pi / 180) / std::tan(41.0 / 1.7 * std::numbers::pi / 180),
                1e-3);
}

}  // namespace
