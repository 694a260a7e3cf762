// Frames drawn on change: each change of what the view shows draws a frame,
// a refresh without a change draws none, a fling and a video's pictures draw
// at their own pace, and a still view lets its render thread sleep. What a
// resting view shows is what a frame drawn afresh shows. A view whose
// OpenGL context cannot be made current shows nothing and rests all the same.
#include "app/render/projection.h"
#include "tests/app/render/render_view_support.h"
#include "tests/platform/support/qt_test_support.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace render_testing;

// A picture of four coloured quarters, so that a turn, a zoom or a flip
// changes what the view shows.
QImage quarters_picture() {
    QImage image(256, 128, QImage::Format_RGBA8888);
    const QColor colours[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 0)};
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) image.setPixelColor(x, y, colours[(x / 128) + 2 * (y / 64)]);
    return image;
}

class DrawOnChange : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
        auto manual = std::make_unique<platform::ManualDisplayLink>();
        link_ = manual.get();
        shown_ = std::make_unique<ShownView>(320, 240, std::move(manual));
        view().updateDoubleFishModel(nullptr, nullptr, 256, 128);
        view().setupTextureWithImage(quarters_picture());
        view().setIsReadyToDraw(true);
        settle();
    }
    GLRenderView& view() { return *shown_->view; }
    ShapeModel& sphere() { return *view().model(view().glModel()); }
    // Refreshes until the link rests (at most 20), also after the window's
    // own events (a late expose on a busy machine asks for a frame).
    void settle() {
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < 20 && !link_->isIdle(); ++i) link_->tick();
            qt_testing::pump_for(20);
            if (link_->isIdle()) return;
        }
    }
    // Frames drawn by `change` and the refreshes after it.
    int framesFor(const std::function<void()>& change) {
        const int before = shown_->delegate.renderings();
        change();
        for (int i = 0; i < 5; ++i) link_->tick();
        qt_testing::pump_for(5);
        EXPECT_TRUE(link_->isIdle());
        return shown_->delegate.renderings() - before;
    }

    platform::ManualDisplayLink* link_ = nullptr;
    std::unique_ptr<ShownView> shown_;
};

TEST_F(DrawOnChange, EachChangeDrawsOneFrameAndARefreshWithoutOneDrawsNothing) {
    ASSERT_TRUE(link_->isIdle());
    ASSERT_GT(shown_->delegate.renderings(), 0);
    struct Case {
        const char* name;
        std::function<void()> change;
        int frames;
    };
    const Case cases[] = {
        {"nothing", [] {}, 0},
        {"another mode", [&] { view().setGLMode(kModeSphere); }, 1},
        {"the same mode again", [&] { view().setGLMode(kModeSphere); }, 1},   // its buffers are bound again
        {"a drag", [&] {
             view().handlePanGesture(GLRenderView::GestureState::Began, QPointF(100, 100));
             view().handlePanGesture(GLRenderView::GestureState::Changed, QPointF(110, 104));
             view().handlePanGesture(GLRenderView::GestureState::Ended, QPointF(110, 104), QPointF(0, 0));
         }, 1},
        {"a wheel step", [&] { view().scrollWheel(-1); }, 1},
        {"wheel steps to the zoom's limit", [&] { view().scrollWheel(-100); view().scrollWheel(-100); }, 1},
        {"a wheel step beyond it", [&] { view().scrollWheel(-100); }, 0},
        {"upside down", [&] { view().setUpsideDown(true); }, 1},
        {"upright again", [&] { view().setUpsideDown(false); }, 1},
        {"reset", [&] { view().resetModel(); }, 1},
        {"reset again", [&] { view().resetModel(); }, 0},
        {"a new picture", [&] { view().setupTextureWithImage(quarters_picture()); }, 1},
        {"not ready to draw", [&] { view().setIsReadyToDraw(false); }, 1},
        {"ready again", [&] { view().setIsReadyToDraw(true); }, 1},
        {"a larger window", [&] {
             view().resize(400, 300);
             qt_testing::pump_until([&] { return view().width() == 400; });
             qt_testing::pump_for(200);   // the window's events, the expose among them
         }, 1},
        {"a frame asked for", [&] { view().setNeedsDisplay(); }, 1},
        {"a refresh asked for", [&] { view().requestRefresh(); }, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(framesFor(c.change), c.frames) << c.name;
}

TEST_F(DrawOnChange, AFlingDrawsEveryRefreshUntilItEnds) {
    view().handlePanGesture(GLRenderView::GestureState::Began, QPointF(10, 10));
    view().handlePanGesture(GLRenderView::GestureState::Ended, QPointF(10, 10), QPointF(300, 0));
    const int before = shown_->delegate.renderings();
    int refreshes = 0;
    while (!view().flingVelocity().isNull() && refreshes < 200) {
        link_->tick();
        ++refreshes;
    }
    EXPECT_EQ(shown_->delegate.renderings() - before, refreshes);
    // The fling's last frame is the first where 300 points per second have
    // decayed below 1.
    int expected = 0;
    while (300.0 * std::pow(0.9, expected) >= 1.0) ++expected;
    EXPECT_EQ(refreshes, expected);
    settle();
    EXPECT_TRUE(link_->isIdle());
    EXPECT_LE(shown_->delegate.renderings() - before, refreshes + 1);
}

TEST_F(DrawOnChange, ARecordingDrawsEveryRefresh) {
    view().startRecord();
    const int before = shown_->delegate.grabbed();
    for (int i = 0; i < 6; ++i) link_->tick();
    EXPECT_EQ(shown_->delegate.grabbed() - before, 6);
    view().stopRecord();
    settle();
    EXPECT_TRUE(link_->isIdle());
}

// A delegate with a video: a new picture at every third refresh while it
// plays; nothing coming once it stops.
class PlayingDelegate final : public OnGLRenderDelegate {
public:
    void dragInMediaFile(const std::vector<CommonMediaRef>&) override {}
    void onGLModelChange(int64_t) override {}
    void onSingleTouch() override {}
    void onGrapFrame(const uint8_t*, float, float) override {}
    void onRendering() override {
        ++frames;
        if (due) due = false;
    }
    RenderDemand renderDemand() override {
        ++asked;
        if (!playing) return RenderDemand::Nothing;
        if (++refreshes % 3 == 0) due = true;
        return due ? RenderDemand::NewPicture : RenderDemand::Waiting;
    }
    bool playing = true, due = false;
    int refreshes = 0, frames = 0, asked = 0;
};

TEST_F(DrawOnChange, AVideoIsDrawnAtItsPicturesRateAndNotAfterItStops) {
    PlayingDelegate video;
    view().setRenderDelegate(&video);
    for (int i = 0; i < 30; ++i) link_->tick();
    EXPECT_EQ(video.frames, 10);
    EXPECT_FALSE(link_->isIdle());
    video.playing = false;
    link_->tick();
    EXPECT_TRUE(link_->isIdle());
    const int asked = video.asked;
    for (int i = 0; i < 10; ++i) link_->tick();
    EXPECT_EQ(video.asked, asked);   // resting: no refresh asks it
    EXPECT_EQ(video.frames, 10);
    view().setRenderDelegate(&shown_->delegate);
}

// The render thread of a still view sleeps: over a third of a second at
// 60 Hz no refresh happens at all, until something changes.
TEST(DrawOnChangeThread, AStillViewSleepsUntilSomethingChanges) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    ShownView shown(320, 240);
    PlayingDelegate still;
    still.playing = false;
    shown.view->setRenderDelegate(&still);
    shown.view->updateNormalModel(256, 128);
    shown.view->setupTextureWithImage(quarters_picture());
    shown.view->setIsReadyToDraw(true);
    ASSERT_TRUE(qt_testing::pump_until([&] { return still.frames > 0 && shown.view->isResting(); }));
    const int frames = still.frames, asked = still.asked;
    qt_testing::pump_for(350);
    EXPECT_EQ(still.frames, frames);
    EXPECT_EQ(still.asked, asked);
    EXPECT_TRUE(shown.view->isResting());
    shown.view->setUpsideDown(true);
    EXPECT_TRUE(qt_testing::pump_until([&] { return still.frames > frames && shown.view->isResting(); }));
    shown.view->setRenderDelegate(&shown.delegate);
}

// What a resting view leaves on the screen after turns, a zoom, a flip and a
// mode switch is what a frame drawn afresh from the same state shows.
TEST(DrawOnChangeThread, TheRestingPictureIsTheOneAFreshFrameDraws) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    ShownView shown(320, 240);
    GLRenderView& view = *shown.view;
    view.updateDoubleFishModel(nullptr, nullptr, 256, 128);
    view.setupTextureWithImage(quarters_picture());
    view.setIsReadyToDraw(true);
    auto settled = [&] {
        const bool resting = qt_testing::pump_until([&] { return view.isResting(); });
        qt_testing::pump_for(50);   // the swapped frame reaches the screen
        return resting;
    };
    auto screen = [&] { return view.screen()->grabWindow(view.winId()).toImage(); };
    ASSERT_TRUE(settled());
    view.handlePanGesture(GLRenderView::GestureState::Began, QPointF(100, 100));
    for (int i = 1; i <= 5; ++i) view.handlePanGesture(GLRenderView::GestureState::Changed, QPointF(100 + 7 * i, 100));
    view.handlePanGesture(GLRenderView::GestureState::Ended, QPointF(135, 100), QPointF(0, 0));
    view.scrollWheel(2);
    view.setUpsideDown(true);
    view.setGLMode(kModeSphere);
    ASSERT_TRUE(settled());
    const QImage resting = screen();
    view.setNeedsDisplay();
    ASSERT_TRUE(settled());
    const QImage fresh = screen();
    ASSERT_FALSE(resting.isNull());
    EXPECT_EQ(resting, fresh);
    // The picture is shown, not an empty view.
    const QImage small = fresh.scaled(8, 8);
    int coloured = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) coloured += qGray(small.pixel(x, y)) > 30;
    EXPECT_GT(coloured, 16);
}

// A view whose context the driver refuses to make current on the render
// thread; it counts the attempts. Its frames run only at the test's ticks,
// on the test's thread.
class RefusedContextView final : public GLRenderView {
public:
    using GLRenderView::GLRenderView;
    int attempts = 0;

protected:
    bool makeCurrent() override {
        ++attempts;
        return false;
    }
};

// The first refresh tries to draw and cannot; later refreshes try nothing
// until something changes, and then try once (the refresh after it looks
// again, as after every frame, and finds nothing new). Neither the delegate
// nor a screenshot is given a frame, and the screenshot says so.
TEST(DrawOnChangeWithoutContext, AViewWhoseContextCannotBeMadeCurrentTriesOnceAndRests) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    auto manual = std::make_unique<platform::ManualDisplayLink>();
    platform::ManualDisplayLink& link = *manual;
    RecordingDelegate delegate;
    RefusedContextView view(std::move(manual), std::make_unique<platform::RecordingSoundEffect>());
    view.setRenderDelegate(&delegate);
    view.resize(320, 240);
    view.show();
    ASSERT_TRUE(qt_testing::pump_until([&] { return view.isExposed(); }));
    view.updateDoubleFishModel(nullptr, nullptr, 256, 128);
    view.setupTextureWithImage(quarters_picture());
    view.setIsReadyToDraw(true);
    auto refreshes = [&](int count) {
        for (int i = 0; i < count; ++i) {
            link.tick();
            qt_testing::pump_for(2);
        }
    };
    // The window's own events (a late expose) may each bring one attempt.
    refreshes(10);
    ASSERT_TRUE(view.isRendering());
    ASSERT_GE(view.attempts, 1);
    const int frames = link.frames(), attempts = view.attempts;
    refreshes(30);
    EXPECT_EQ(link.frames(), frames) << "refreshes without a change tried to draw again";
    EXPECT_EQ(view.attempts, attempts);
    EXPECT_TRUE(link.isIdle());

    struct Change {
        const char* name;
        std::function<void()> make;
    };
    int shots = 0;
    bool shotOk = true;
    const Change changes[] = {
        {"a wheel step", [&] { view.scrollWheel(-1); }},
        {"a screenshot", [&] {
             view.takeScreenShot([&](const QString&, bool ok) {
                 ++shots;
                 shotOk = ok;
             });
         }},
    };
    for (const Change& change : changes) {
        const int framesBefore = link.frames(), attemptsBefore = view.attempts;
        change.make();
        refreshes(30);
        EXPECT_EQ(view.attempts - attemptsBefore, 1) << change.name;
        EXPECT_LE(link.frames() - framesBefore, 2) << change.name;
        EXPECT_TRUE(link.isIdle()) << change.name;
    }
    EXPECT_EQ(shots, 1);
    EXPECT_FALSE(shotOk);
    EXPECT_EQ(delegate.renderings(), 0);
    view.setRenderDelegate(nullptr);
}

}  // namespace
