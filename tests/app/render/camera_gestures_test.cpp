// The gesture rules on a model: half a degree per point of drag, the fling's
// decay and end, the wheel's and pinch's zoom limits; the drag velocity.
#include "app/models/ball_model.h"
#include "app/models/rectangle_model.h"
#include "app/render/camera_gestures.h"
#include "app/render/pan_velocity.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct DragCase {
    const char* name;
    QPointF to;   // from (100, 100), y upward
    float yaw, pitch;
};

class Drag : public ::testing::TestWithParam<DragCase> {};

TEST_P(Drag, TurnsHalfADegreePerPoint) {
    BallModel m;
    m.setCameraX(0.0f);
    pan_turn(m, QPointF(100, 100), GetParam().to);
    EXPECT_FLOAT_EQ(m.cameraX(), GetParam().yaw);
    EXPECT_FLOAT_EQ(m.cameraY(), GetParam().pitch);
}

INSTANTIATE_TEST_SUITE_P(Drags, Drag,
                         ::testing::Values(DragCase{"Right", {110, 100}, -5, 0}, DragCase{"Up", {100, 110}, 0, 5},
                                           DragCase{"LeftDown", {97, 96}, 1.5f, -2}),
                         [](const auto& info) { return info.param.name; });

TEST(Fling, DecaysAndEndsBelowOnePointPerSecond) {
    BallModel m;
    m.setCameraX(0.0f);
    QPointF velocity(600, 0);
    ASSERT_TRUE(fling_step(velocity, m));
    // 600 * 0.9 * 0.1 * 0.5 = 27 degrees in the first frame.
    EXPECT_NEAR(m.cameraX(), -27.0f, 1e-4);
    EXPECT_NEAR(velocity.x(), 540.0, 1e-9);
    int frames = 1;
    while (fling_step(velocity, m)) ++frames;
    ++frames;   // the frame that ended it
    // The first frame n where 600 * 0.9^n falls below 1.
    int n = 0;
    while (600.0 * std::pow(0.9, n) >= 1.0) ++n;
    EXPECT_EQ(frames, n);
    EXPECT_TRUE(velocity.isNull());
    EXPECT_EQ(m.flingX(), 0.0f);
    // The whole fling turns the yaw by about 0.05 * 600 * 0.9 / 0.1 = 270 degrees.
    EXPECT_NEAR(m.cameraX(), -270.0f, 1.0f);
}

TEST(Fling, UpwardTurnsThePitchUp) {
    BallModel m;
    QPointF velocity(0, 100);
    ASSERT_TRUE(fling_step(velocity, m));
    EXPECT_NEAR(m.cameraY(), 4.5f, 1e-5);   // 100 * 0.9 * 0.1 * 0.5
}

struct WheelCase {
    const char* name;
    bool flat;
    float start;
    double delta;
    float want;
};

class Wheel : public ::testing::TestWithParam<WheelCase> {};

TEST_P(Wheel, ZoomsWithinTheModelsLimits) {
    const WheelCase& c = GetParam();
    BallModel ball;
    RectangleModel flat;
    ShapeModel& m = c.flat ? static_cast<ShapeModel&>(flat) : ball;
    m.setScaleValue(c.start);
    wheel_zoom(m, c.delta);
    EXPECT_FLOAT_EQ(m.scaleValue(), c.want);
}

INSTANTIATE_TEST_SUITE_P(Wheels, Wheel,
                         ::testing::Values(WheelCase{"DownByThreeTenths", false, 1.2f, 3, 0.9f},
                                           WheelCase{"NotBelowMin", false, 0.75f, 3, 0.7f},
                                           WheelCase{"NotAboveMax", false, 1.6f, -5, 1.7f},
                                           WheelCase{"FlatStaysOne", true, 1.0f, 3, 1.0f},
                                           WheelCase{"FlatStaysOneUp", true, 1.0f, -2, 1.0f}),
                         [](const auto& info) { return info.param.name; });

TEST(PinchScale, IsLimitedToTheModelsRange) {
    BallModel m;
    EXPECT_DOUBLE_EQ(clamp_scale(m, 0.2), double(0.7f));
    EXPECT_DOUBLE_EQ(clamp_scale(m, 1.0), 1.0);
    EXPECT_DOUBLE_EQ(clamp_scale(m, 3.0), double(1.7f));
}

TEST(PanVelocity, MeasuresTheLastHundredMilliseconds) {
    PanVelocity v;
    v.add(1000, {0, 0});
    v.add(1100, {10, 0});   // slow start, outside the window at the end
    v.add(1150, {40, -5});
    v.add(1200, {70, -10});
    const QPointF at = v.velocity(1210);
    EXPECT_NEAR(at.x(), 600.0, 1e-9);   // (70 - 10) points in 0.1 s
    EXPECT_NEAR(at.y(), -100.0, 1e-9);
    // Resting before the release leaves no velocity.
    EXPECT_TRUE(v.velocity(1400).isNull());
    v.reset();
    v.add(5, {1, 1});
    EXPECT_TRUE(v.velocity(5).isNull());
}

}  // namespace
