// Gestures driven the way a person would (QTest mouse drags and clicks,
// wheel, pinch and drop events), frames by hand: the drag's angle, the
// fling's decay, the zoom limits, clicks and dropped files.
#include "app/render/projection.h"
#include "tests/app/render/render_view_support.h"
#include "tests/platform/support/qt_test_support.h"
#include "tests/support/test_support.h"

#include <QMimeData>
#include <QPointingDevice>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace render_testing;
using testing_support::TempDir;

// Each test gets a 400x300 shown view whose frames run only on `link_->tick()`. It starts with a
// two-lens model made without calibration data at 512x256, switched to the sphere.
class Gestures : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
        auto manual = std::make_unique<platform::ManualDisplayLink>();
        // The raw pointer is taken before the unique_ptr is moved into `ShownView`, so tests can
        // still tick frames by hand through it.
        link_ = manual.get();
        shown_ = std::make_unique<ShownView>(400, 300, std::move(manual));
        view().updateDoubleFishModel(nullptr, nullptr, 512, 256);
        view().setGLMode(kModeSphere);
        // The first frame runs the queued mode switch, so every test starts with the sphere bound.
        link_->tick();
    }
    GLRenderView& view() { return *shown_->view; }
    ShapeModel& sphere() { return *view().model(kModeSphere); }

    // A drag of `steps` one-point moves from `from` in window coordinates.
    void drag(QPoint from, QPoint step, int steps) {
        // Press, `steps` moves of `step` each, then release at the last point.
        QTest::mousePress(&view(), Qt::LeftButton, {}, from);
        QPoint at = from;
        for (int n = 0; n < steps; ++n) {
            at += step;
            QTest::mouseMove(&view(), at);
        }
        QTest::mouseRelease(&view(), Qt::LeftButton, {}, at);
    }

    platform::ManualDisplayLink* link_ = nullptr;
    std::unique_ptr<ShownView> shown_;
};

// Ten one-point moves give five degrees, so a drag turns half a degree per point. Rightward lowers
// yaw and upward raises pitch.
TEST_F(Gestures, ATenPointDragTurnsTheViewByFiveDegrees) {
    const float yaw = sphere().cameraX(), pitch = sphere().cameraY();
    drag(QPoint(200, 150), QPoint(1, 0), 10);   // to the right
    EXPECT_FLOAT_EQ(sphere().cameraX(), yaw - 5.0f);
    EXPECT_FLOAT_EQ(sphere().cameraY(), pitch);
    drag(QPoint(200, 150), QPoint(0, -1), 10);  // upward (window y grows downward)
    EXPECT_FLOAT_EQ(sphere().cameraY(), pitch + 5.0f);
    // Both drags moved between press and release, so the delegate counts no touch.
    EXPECT_EQ(shown_->delegate.touches(), 0);   // drags are not clicks
}

TEST_F(Gestures, AClickReachesTheDelegateAndTurnsNothing) {
    const float yaw = sphere().cameraX();
    // Press and release at one point count as a single touch and leave the camera where it was.
    QTest::mouseClick(&view(), Qt::LeftButton, {}, QPoint(50, 60));
    EXPECT_EQ(shown_->delegate.touches(), 1);
    EXPECT_FLOAT_EQ(sphere().cameraX(), yaw);
}

TEST_F(Gestures, AFlingDecaysFrameByFrameAndWaitsWhileTouching) {
    sphere().setCameraX(0.0f);
    view().handlePanGesture(GLRenderView::GestureState::Began, QPointF(10, 10));
    // The release velocity of (600, 0) becomes the fling velocity as it stands.
    view().handlePanGesture(GLRenderView::GestureState::Ended, QPointF(10, 10), QPointF(600, 0));
    EXPECT_EQ(view().flingVelocity(), QPointF(600, 0));
    link_->tick();
    // The first frame decays the velocity to 540 before moving, so the step is 540 * 0.1 * 0.5.
    // Like a drag, a rightward fling lowers yaw.
    EXPECT_NEAR(sphere().cameraX(), -27.0f, 1e-4);   // 600 * 0.9 * 0.1 * 0.5
    int frames = 1;
    // The cap of 200 frames ends the loop even if the fling never stops.
    while (!view().flingVelocity().isNull() && frames < 200) {
        link_->tick();
        ++frames;
    }
    // The frames expected are the first n with 600 * 0.9^n below 1. 600 * 0.9^60 is about 1.08 and
    // 600 * 0.9^61 about 0.97, so the count is 61.
    int expected = 0;
    while (600.0 * std::pow(0.9, expected) >= 1.0) ++expected;
    EXPECT_EQ(frames, expected);
    // A new drag stops a fling, and no fling runs while the drag lasts.
    view().handlePanGesture(GLRenderView::GestureState::Began, QPointF(0, 0));
    // This release starts a vertical fling, and the `Began` that follows must clear it.
    view().handlePanGesture(GLRenderView::GestureState::Ended, QPointF(0, 0), QPointF(0, 300));
    view().handlePanGesture(GLRenderView::GestureState::Began, QPointF(0, 0));
    EXPECT_TRUE(view().flingVelocity().isNull());
    const float pitch = sphere().cameraY();
    link_->tick();
    // A frame during the drag leaves the pitch where it was.
    EXPECT_FLOAT_EQ(sphere().cameraY(), pitch);
    view().handlePanGesture(GLRenderView::GestureState::Ended, QPointF(0, 0), QPointF(0, 300));
    link_->tick();
    // After the release, one frame moves the pitch by 300 * 0.9 * 0.1 * 0.5 = 13.5.
    EXPECT_NEAR(sphere().cameraY(), pitch + 13.5f, 1e-4);
}

TEST_F(Gestures, TheWheelZoomsWithinTheModelsLimits) {
    auto wheel = [&](int angle) {
        // The angle delta is in eighths of a degree, so 120 is one wheel step. With it, 360 is
        // three steps and -2400 is twenty.
        QWheelEvent event(QPointF(200, 150), QPointF(200, 150), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view(), &event);
    };
    sphere().setScaleValue(1.2f);
    wheel(360);   // three steps
    // Each step in lowers the scale by 0.1: 1.2 - 0.3 = 0.9.
    EXPECT_FLOAT_EQ(sphere().scaleValue(), 0.9f);
    wheel(360);
    // 0.9 - 0.3 = 0.6, held at the sphere's lower limit of 0.7.
    EXPECT_FLOAT_EQ(sphere().scaleValue(), 0.7f);   // minScale
    wheel(-2400);
    // Twenty steps out give 0.7 + 2.0 = 2.7, held at 1.7.
    EXPECT_FLOAT_EQ(sphere().scaleValue(), 1.7f);   // maxScale
    view().updateNormalModel(640, 480);
    wheel(360);
    // After a flat picture is loaded, three steps in leave the flat model's scale at 1.0.
    EXPECT_FLOAT_EQ(view().model(kModeFlat)->scaleValue(), 1.0f);
}

// Each zoom event adds its value to the current scale, clamped to the model's limits, and the
// begin and end events change nothing.
TEST_F(Gestures, APinchGoesOnFromThePresentZoomWithinTheLimits) {
    auto pinch = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(200, 150),
                                  QPointF(200, 150), QPointF(200, 150), value, QPointF());
        QCoreApplication::sendEvent(&view(), &event);
    };
    sphere().setScaleValue(0.75f);
    pinch(Qt::BeginNativeGesture, 0);
    pinch(Qt::ZoomNativeGesture, 0.1);
    // 0.75 + 0.1 = 0.85, then 0.85 + 0.5 = 1.35, then 1.35 + 2.0 = 3.35 held at 1.7.
    EXPECT_FLOAT_EQ(sphere().scaleValue(), 0.85f);
    pinch(Qt::ZoomNativeGesture, 0.5);
    EXPECT_FLOAT_EQ(sphere().scaleValue(), 1.35f);
    pinch(Qt::ZoomNativeGesture, 2.0);
    EXPECT_FLOAT_EQ(sphere().scaleValue(), 1.7f);
    pinch(Qt::RotateNativeGesture, 45);   // rotation does nothing
    pinch(Qt::EndNativeGesture, 0);
    EXPECT_FLOAT_EQ(sphere().scaleValue(), 1.7f);
    // A new pinch starts from 1.7, not from where the last one's fingers were.
    pinch(Qt::BeginNativeGesture, 0);
    pinch(Qt::ZoomNativeGesture, -0.3);
    // 1.7 - 0.3 = 1.4, so the new pinch built on the clamped scale.
    EXPECT_FLOAT_EQ(sphere().scaleValue(), 1.4f);
    pinch(Qt::EndNativeGesture, 0);
}

TEST_F(Gestures, DroppedFilesReachTheDelegateAsMediaItems) {
    TempDir dir;
    const QString text = QString::fromStdString(dir.file("notes.txt"));
    const QString photo = QString::fromStdString(dir.file("photo.jpg"));
    testing_support::write_file(text.toStdString(), std::string("not media"));
    // The photo is written as a real JPEG, while the text file holds bytes that are not an image.
    QImage(32, 16, QImage::Format_RGB32).save(photo, "JPEG");
    // Sends drag-enter then drop with the same data. It returns the enter's chosen action, or
    // `IgnoreAction` if enter was refused, and whether the drop was taken. `withUrls` false offers
    // plain text only.
    auto drop = [&](const QList<QUrl>& urls, bool withUrls = true) {
        QMimeData mime;
        if (withUrls)
            mime.setUrls(urls);
        else
            mime.setText(QStringLiteral("plain text"));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::LinkAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&view(), &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction | Qt::LinkAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&view(), &event);
        return std::pair{enter.isAccepted() ? enter.dropAction() : Qt::IgnoreAction, event.isAccepted()};
    };
    auto [action, accepted] = drop({QUrl::fromLocalFile(text), QUrl::fromLocalFile(photo)});
    // Offered both copy and link, the view picks link.
    EXPECT_EQ(action, Qt::LinkAction);
    EXPECT_TRUE(accepted);
    auto drops = shown_->delegate.drops();
    ASSERT_EQ(drops.size(), 1u);
    ASSERT_EQ(drops[0].size(), 1u);
    // Only the photo becomes a media item; the text file is left out of the list.
    EXPECT_EQ(drops[0][0]->mPath, photo);
    EXPECT_EQ(drops[0][0]->mediaType, kMediaImage);

    std::tie(action, accepted) = drop({QUrl::fromLocalFile(text)});
    EXPECT_TRUE(accepted);   // taken, with nothing in it
    drops = shown_->delegate.drops();
    ASSERT_EQ(drops.size(), 2u);
    // A drop with no media still reaches the delegate, as an empty list.
    EXPECT_TRUE(drops[1].empty());

    std::tie(action, accepted) = drop({}, false);
    EXPECT_EQ(action, Qt::IgnoreAction);
    EXPECT_FALSE(accepted);
    // Text without URLs is refused at enter and at drop, and the delegate receives no new list.
    EXPECT_EQ(shown_->delegate.drops().size(), 2u);

    QMimeData copyOnly;
    copyOnly.setUrls({QUrl::fromLocalFile(photo)});
    // With copy among the offered actions the view answers copy; with move alone it answers move.
    EXPECT_EQ(view().draggingEntered(&copyOnly, Qt::CopyAction | Qt::MoveAction, Qt::MoveAction), Qt::CopyAction);
    EXPECT_EQ(view().draggingEntered(&copyOnly, Qt::MoveAction, Qt::MoveAction), Qt::MoveAction);
}

}  // namespace
