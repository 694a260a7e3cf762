// Switching projections with frames driven by hand: the drawn model and its
// buffers change together on the render thread, the delegate hears of it
// afterwards, the model updates pick their modes, upside-down follows the
// media, and nothing is bound after release.
#include "app/models/ball_model.h"
#include "app/render/projection.h"
#include "platform/services.h"
#include "platform/system_log.h"
#include "tests/app/render/render_view_support.h"
#include "tests/platform/support/qt_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace render_testing;

// Frames by hand, counting the stops.
class CountingLink final : public platform::DisplayLink {
public:
    // Each override forwards to the held `ManualDisplayLink`, so frames still run only on tick.
    // Only `stop` adds anything.
    void setFrame(Frame frame) override { link.setFrame(std::move(frame)); }
    void start() override { link.start(); }
    void stop() override {
        // Every call is counted, including one made after the link has already stopped. This lets
        // tests check that repeated releases stop it once.
        ++stops;
        link.stop();
    }
    bool isRunning() const override { return link.isRunning(); }
    void requestFrame() override { link.requestFrame(); }
    bool isIdle() const override { return link.isIdle(); }
    double refreshPeriod() const override { return link.refreshPeriod(); }
    void post(std::function<void()> task) override { link.post(std::move(task)); }
    void runSync(std::function<void()> task) override { link.runSync(std::move(task)); }
    // Public, so tests tick the inner link directly.
    platform::ManualDisplayLink link;
    int stops = 0;
};

// Each test gets a 320x240 shown view whose link counts stops.
class ModelSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
        auto counting = std::make_unique<CountingLink>();
        link_ = counting.get();
        shown_ = std::make_unique<ShownView>(320, 240, std::move(counting));
        tick();   // set-up and the first frame
    }
    void tick() {
        link_->link.tick();
        // After each frame the event loop is pumped briefly, so notices the frame posts to the
        // delegate are delivered before checks.
        qt_testing::pump_for(5);
    }
    GLRenderView& view() { return *shown_->view; }
    std::vector<int64_t> changes() const { return shown_->delegate.modelChanges(); }

    CountingLink* link_ = nullptr;
    std::unique_ptr<ShownView> shown_;
};

TEST_F(ModelSwitch, TakesEffectOnTheRenderThreadThenTellsTheDelegate) {
    view().setGLMode(kModeSphereClose);
    // `glModel` changes at once on the calling thread, and `faspect` with it: 320 / 240 is about
    // 1.333.
    EXPECT_EQ(view().glModel(), kModeSphereClose);
    EXPECT_NEAR(view().faspect(), 320.0 / 240.0, 1e-6);
    qt_testing::pump_for(10);
    // Pumping events alone delivers nothing; the switch waits for a frame.
    EXPECT_TRUE(changes().empty());   // not bound yet
    tick();
    EXPECT_EQ(changes(), std::vector<int64_t>{kModeSphereClose});
    view().setGLMode(kModeHalfSphereBottom);
    // This mode's aspect uses twice the height: 320 / 480 is about 0.667.
    EXPECT_NEAR(view().faspect(), 320.0 / 480.0, 1e-6);
    // Modes 7 and -1 have no model, so both calls are ignored and the last valid mode stays.
    view().setGLMode(7);    // no such model
    view().setGLMode(-1);
    EXPECT_EQ(view().glModel(), kModeHalfSphereBottom);
    tick();
    // Each frame reports one change for the mode set last before it.
    EXPECT_EQ(changes(), (std::vector<int64_t>{kModeSphereClose, kModeHalfSphereBottom}));
}

TEST_F(ModelSwitch, CloseSphereZoomsOnlyBetween1_6And1_7) {
    ShapeModel* close = view().model(kModeSphereClose);
    EXPECT_FLOAT_EQ(close->minScale(), 1.6f);
    EXPECT_FLOAT_EQ(close->maxScale(), 1.7f);
    EXPECT_FLOAT_EQ(close->normalScale(), 1.7f);
    view().setGLMode(kModeSphereClose);
    // Five steps in reach the lower limit of 1.6, and five out return to the upper limit of 1.7.
    view().scrollWheel(5);
    EXPECT_FLOAT_EQ(close->scaleValue(), 1.6f);
    view().scrollWheel(-5);
    EXPECT_FLOAT_EQ(close->scaleValue(), 1.7f);
}

TEST_F(ModelSwitch, UpdatesPickTheirModesAndRenderTypes) {
    // Constant-filled buffers of the lengths given to each kind of update.
    std::vector<float> a(181 * 52 * 2, 10.0f), b(181 * 52 * 2, 20.0f), one(181 * 49 * 2, 5.0f);
    view().updateDoubleFishModel(a.data(), b.data(), 3840, 1920);
    // With no mode chosen yet, a two-lens update picks the planet. Render type 2 goes with
    // two-lens data, and 3 with an update whose data pointers are null.
    EXPECT_EQ(view().glModel(), kModePlanet);   // from no mode: the little planet
    EXPECT_EQ(view().renderType(), 2u);
    view().setGLMode(kModeSphereClose);
    view().updateDoubleFishModel(nullptr, nullptr, 2048, 1024);
    // A two-lens update keeps a mode already chosen among its own models.
    EXPECT_EQ(view().glModel(), kModeSphereClose);   // stays
    EXPECT_EQ(view().renderType(), 3u);
    view().updateDoubleFishModel(a.data(), b.data(), 3840, 1920);
    EXPECT_EQ(view().renderType(), 2u);
    view().setGLMode(kModeSphere);
    view().updateSingleFishModel(one.data(), 1920, 1080);
    // A one-lens update made while the sphere is shown moves to the half sphere, with render type
    // 1. From the layer it stays on the layer.
    EXPECT_EQ(view().glModel(), kModeHalfSphere);
    EXPECT_EQ(view().renderType(), 1u);
    view().setGLMode(kModeLayer);
    view().updateSingleFishModel(one.data(), 1920, 1080);
    EXPECT_EQ(view().glModel(), kModeLayer);
    view().updateNormalModel(4000, 3000);
    // A flat update always lands on the flat model, with render type 0.
    EXPECT_EQ(view().glModel(), kModeFlat);
    EXPECT_EQ(view().renderType(), 0u);
    tick();
    // The last change the delegate hears of after the frame is flat.
    EXPECT_EQ(changes().back(), kModeFlat);
}

TEST_F(ModelSwitch, UpdateResetsTheCameraOfTheModeItPicks) {
    view().setGLMode(kModeSphere);
    ShapeModel* sphere = view().model(kModeSphere);
    sphere->setCameraX(33.0f);
    sphere->setScaleValue(1.5f);
    view().updateDoubleFishModel(nullptr, nullptr, 2048, 1024);
    // The update put the picked sphere back to yaw -90 and scale 0.75, dropping 33 and 1.5.
    EXPECT_FLOAT_EQ(sphere->cameraX(), -90.0f);
    EXPECT_FLOAT_EQ(sphere->scaleValue(), 0.75f);
    sphere->setCameraY(40.0f);
    view().resetModel();
    // `resetModel` brings the shown model's pitch back to 0.
    EXPECT_FLOAT_EQ(sphere->cameraY(), 0.0f);
}

TEST_F(ModelSwitch, UpsideDownTurnsTheModelsOfTheMediaShownOnly) {
    view().updateNormalModel(640, 480);
    const float spherePitch = view().model(kModeSphere)->cameraY();
    view().setUpsideDown(true);
    EXPECT_TRUE(view().isUpsideDown());
    // With flat media shown, switching upside-down on turns neither the sphere nor the bottom half
    // sphere.
    EXPECT_FLOAT_EQ(view().model(kModeSphere)->cameraY(), spherePitch);
    EXPECT_FALSE(view().model(kModeHalfSphereBottom)->isUpsideDown());
    view().setUpsideDown(false);
    view().updateDoubleFishModel(nullptr, nullptr, 2048, 1024);
    view().setUpsideDown(true);
    for (int64_t m : {kModeSphere, kModeSphereClose, kModePlanet}) EXPECT_TRUE(view().model(m)->isUpsideDown()) << m;
    // The sphere's pitch after the update's reset, 0, plus a half turn.
    EXPECT_FLOAT_EQ(view().model(kModeSphere)->cameraY(), 180.0f);
    EXPECT_FALSE(view().model(kModeHalfSphere)->isUpsideDown());
}

TEST_F(ModelSwitch, TheModelsOfNewMediaFollowTheUpsideDownSwitch) {
    std::vector<float> one(181 * 49 * 2, 5.0f);
    view().updateDoubleFishModel(nullptr, nullptr, 2048, 1024);
    view().setUpsideDown(true);
    view().setUpsideDown(true);   // the same switch again turns nothing more
    // The second `true` is ignored: the planet is at 90 + 180, not 90 + 360.
    EXPECT_FLOAT_EQ(view().model(kModePlanet)->cameraY(), 90.0f + 180.0f);
    // Media of the other kind: its models open upright, then take the
    // switch's half turn, as if it were pressed after they were shown.
    view().updateSingleFishModel(one.data(), 1920, 1080);
    for (int64_t m : {kModeHalfSphere, kModeHalfSphereBottom, kModeLayer})
        EXPECT_TRUE(view().model(m)->isUpsideDown()) << m;
    // The update reset the half sphere to -90 and the bottom half sphere to 0, then flipped each
    // by 180.
    EXPECT_FLOAT_EQ(view().model(kModeHalfSphere)->cameraY(), -90.0f + 180.0f);
    EXPECT_FLOAT_EQ(view().model(kModeHalfSphereBottom)->cameraY(), 180.0f);
    // Media of the same kind again: the same.
    view().model(kModeHalfSphere)->setCameraY(10.0f);
    view().updateSingleFishModel(one.data(), 1920, 1080);
    // The pitch of 10 is lost: the update resets to -90 again, then flips.
    EXPECT_FLOAT_EQ(view().model(kModeHalfSphere)->cameraY(), -90.0f + 180.0f);
    // Off: the shown media's models turn back; the two-lens models, flipped
    // while shown before, open upright with their next media.
    view().setUpsideDown(false);
    for (int64_t m : {kModeHalfSphere, kModeHalfSphereBottom, kModeLayer})
        EXPECT_FALSE(view().model(m)->isUpsideDown()) << m;
    view().updateDoubleFishModel(nullptr, nullptr, 2048, 1024);
    for (int64_t m : {kModeSphere, kModeSphereClose, kModePlanet}) EXPECT_FALSE(view().model(m)->isUpsideDown()) << m;
    // Once the switch is off, the next two-lens update opens the planet upright, back at its reset
    // pitch of 90.
    EXPECT_FLOAT_EQ(view().model(kModePlanet)->cameraY(), 90.0f);
}

// A `RecordingLog` is installed for the test's scope, so log lines can be counted.
TEST_F(ModelSwitch, AfterReleaseQueuedBindsAreIgnoredAndTheLinkStopsOnce) {
    platform::RecordingLog log;
    platform::Services fakes;
    fakes.log = &log;
    platform::ScopedServices scope(fakes);
    // The mode switch and the texture are queued for the render thread but not yet run when the
    // view is released.
    view().setGLMode(kModeSphere);   // queued, not yet run
    view().setupTextureWithImage(QImage(16, 16, QImage::Format_RGBA8888));
    view().handleReleaseAction();
    EXPECT_EQ(link_->stops, 1);
    // Release freed the sphere's vertex data at once.
    EXPECT_EQ(view().model(kModeSphere)->modelVertexData(), nullptr);
    tick();
    tick();
    // Frames after release run no queued bind, so no change reaches the delegate.
    EXPECT_TRUE(changes().empty());
    view().setGLMode(kModePlanet);
    view().updateNormalModel(100, 100);
    tick();
    EXPECT_TRUE(changes().empty());
    // Moving off the window after release writes its log line once but does not stop the link a
    // second time.
    view().viewWillMoveToSuperview(false);
    view().handleReleaseAction();
    EXPECT_EQ(link_->stops, 1);
    EXPECT_EQ(log.count(QStringLiteral("viewWillMoveToSuperView")), 1);
    view().setRenderEnable(true);
    // Render enable cannot restart frames once the view has been released.
    EXPECT_FALSE(view().isRendering());
}

TEST_F(ModelSwitch, ViewWillMoveWithoutParentStopsTheFrames) {
    EXPECT_TRUE(view().isRendering());
    view().viewWillMoveToSuperview(true);
    // Moving into a parent keeps the frames running; moving out stops the link once.
    EXPECT_TRUE(view().isRendering());
    view().viewWillMoveToSuperview(false);
    EXPECT_FALSE(view().isRendering());
    EXPECT_EQ(link_->stops, 1);
    view().setRenderEnable(true);   // no display link is held any more
    EXPECT_FALSE(view().isRendering());
}

// A file opened while the window is still being made turns the frames off
// before they ever ran: they start at the first expose only once asked.
TEST(RenderEnable, AskedOffBeforeTheFirstExposeTheFramesWaitUntilAskedOn) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    auto link = std::make_unique<platform::ManualDisplayLink>();
    platform::ManualDisplayLink* manual = link.get();
    // The view is built directly, not through `ShownView`, so frames can be turned off before it
    // is ever shown.
    GLRenderView view(std::move(link), std::make_unique<platform::RecordingSoundEffect>());
    view.setRenderEnable(false);
    view.resize(160, 120);
    view.show();
    ASSERT_TRUE(qt_testing::pump_until([&] { return view.isExposed(); }));
    manual->tick();
    EXPECT_FALSE(view.isRendering());
    // The link never ran a frame, even after the first expose and a tick.
    EXPECT_EQ(manual->frames(), 0);
    view.setRenderEnable(true);
    EXPECT_TRUE(view.isRendering());
    // After enabling, the next tick draws a frame and returns true.
    EXPECT_TRUE(manual->tick());
}

// With the fixture's settings the frame buffer reports four samples.
TEST_F(ModelSwitch, FramesAreMultisampledAsAsked) { EXPECT_EQ(view().frameSamples(), 4); }

TEST(FrameSamples, ASoftwareRasteriserDrawsWithoutSamplesByDefault) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    auto manual = std::make_unique<platform::ManualDisplayLink>();
    platform::ManualDisplayLink* link = manual.get();
    // The -1 lets the view pick its own sample count.
    ShownView shown(160, 120, std::move(manual), -1);
    link->tick();
    // Xvfb's OpenGL is Mesa's software rasteriser.
    EXPECT_EQ(shown.view->frameSamples(), 0);
    QImage picture(32, 32, QImage::Format_RGBA8888);
    picture.fill(QColor(255, 0, 0));
    shown.view->updateNormalModel(32, 32);
    shown.view->setupTextureWithImage(picture);
    shown.view->setIsReadyToDraw(true);
    shown.view->startRecord();
    link->tick();
    // The centre of the flat red picture is classed as red only, so drawing works without samples.
    EXPECT_EQ(classify(shown.delegate.lastFrame().pixelColor(80, 60)), (ColourClass{2, 0, 0}));
}

TEST_F(ModelSwitch, TextureStorageMadeAheadTakesThePictureOfItsSize) {
    struct Case {
        QSize picture;
        int limit;
        QSize texture;
    };
    // With limit 0 the reserved size is kept. With limit 256, 1000x300 keeps its shape: 300 * 256
    // / 1000 = 76.8, stored as 76 rows.
    for (const Case c : {Case{{640, 320}, 0, {640, 320}}, Case{{1000, 300}, 256, {256, 76}}}) {
        view().setTextureLimit(c.limit);
        view().reserveTexture(c.picture);
        tick();
        // The storage already has its final size before any picture arrives.
        EXPECT_EQ(view().textureSize(), c.texture);
        QImage picture(c.picture, QImage::Format_RGB32);
        picture.fill(QColor(0, 0, 255));
        view().updateNormalModel(c.picture.width(), c.picture.height());
        view().setupTextureWithImage(picture);
        view().setIsReadyToDraw(true);
        view().startRecord();
        tick();
        view().stopRecord();
        // Uploading the picture reused the reserved storage at the same size.
        EXPECT_EQ(view().textureSize(), c.texture);
        const QImage frame = shown_->delegate.lastFrame();
        ASSERT_FALSE(frame.isNull());
        EXPECT_EQ(classify(frame.pixelColor(160, 120)), (ColourClass{0, 0, 2}));
    }
}

// A view not yet shown, with frames by hand.
struct UnshownView {
    // Delegate attached and samples set to 0, sized but not shown, so nothing is exposed until
    // `show`.
    UnshownView() {
        auto manual = std::make_unique<platform::ManualDisplayLink>();
        link = manual.get();
        view = std::make_unique<GLRenderView>(std::move(manual), std::make_unique<platform::RecordingSoundEffect>());
        view->setRenderDelegate(&delegate);
        view->setFrameSamples(0);
        view->resize(320, 240);
    }
    ~UnshownView() {
        // The delegate is detached first, then the view is destroyed explicitly, ahead of member
        // destruction order.
        view->setRenderDelegate(nullptr);
        view.reset();
    }
    void show() {
        view->show();
        // The ASSERT returns only from `show`, not from the calling test.
        ASSERT_TRUE(qt_testing::pump_until([this] { return view->isExposed(); }));
    }
    RecordingDelegate delegate;
    platform::ManualDisplayLink* link = nullptr;
    std::unique_ptr<GLRenderView> view;
};

TEST(EarlyContext, TextureMadeBeforeTheWindowShowsHoldsThePictureDrawnOnTheWindow) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    UnshownView unshown;
    GLRenderView& view = *unshown.view;
    // A context is made before the window exists, so the texture storage can be built on the first
    // tick.
    view.prepareContext();
    view.reserveTexture(QSize(640, 320));
    unshown.link->tick();
    EXPECT_FALSE(view.isExposed());
    EXPECT_EQ(view.textureSize(), QSize(640, 320));
    QImage picture(640, 320, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 255));
    view.updateNormalModel(640, 320);
    view.setupTextureWithImage(picture);
    view.setIsReadyToDraw(true);
    unshown.link->tick();
    // A picture and a ready flag are not enough: no frame runs before the window is exposed.
    EXPECT_EQ(unshown.link->frames(), 0);   // nothing is drawn before the window shows

    unshown.show();
    view.startRecord();
    unshown.link->tick();
    view.stopRecord();
    EXPECT_EQ(view.textureSize(), QSize(640, 320));
    const QImage frame = unshown.delegate.lastFrame();
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(classify(frame.pixelColor(160, 120)), (ColourClass{0, 0, 2}));
    // The bars above and below the picture: the draw made on the window
    // before its first frame (into its bottom-left pixel) is not seen.
    EXPECT_EQ(classify(frame.pixelColor(0, frame.height() - 1)), (ColourClass{0, 0, 0}));
    EXPECT_EQ(classify(frame.pixelColor(0, 0)), (ColourClass{0, 0, 0}));
}

TEST(EarlyContext, APictureStillWaitingForTheContextGivesWayToTheNextItemsStorage) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    UnshownView unshown;
    GLRenderView& view = *unshown.view;
    // The start picture waits for the context; then a file of another size
    // is opened.
    QImage start(32, 32, QImage::Format_RGB32);
    start.fill(QColor(255, 0, 0));
    view.setupTextureWithImage(start);
    unshown.link->tick();
    view.reserveTexture(QSize(64, 48));
    unshown.link->tick();
    unshown.show();
    unshown.link->tick();
    // The reserved 64x48 storage replaces the 32x32 start picture that was still waiting for the
    // context.
    EXPECT_EQ(view.textureSize(), QSize(64, 48));
}

TEST_F(ModelSwitch, PicturesLargerThanTheTextureLimitAreDownscaled) {
    view().setTextureLimit(256);
    QImage wide(1000, 300, QImage::Format_RGBA8888);
    wide.fill(QColor(0, 255, 0));
    view().updateNormalModel(1000, 300);
    view().setupTextureWithImage(wide);
    view().setIsReadyToDraw(true);
    view().startRecord();
    tick();
    // The 1000x300 picture is scaled down to 256 wide and 76 high, and the centre still shows its
    // green.
    EXPECT_EQ(view().textureSize(), QSize(256, 76));
    const QImage frame = shown_->delegate.lastFrame();
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(classify(frame.pixelColor(160, 120)), (ColourClass{0, 2, 0}));
}

}  // namespace
