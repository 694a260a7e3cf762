// Model updates racing a mode switch: the viewer's background queue updates
// the meshes of the next item while the main thread switches modes. The
// switch is made to land right inside the update, where the update posts its
// own switch to the render thread; the update must go on with the model it
// chose.
#include "app/models/ball_model.h"
#include "app/render/projection.h"
#include "tests/app/render/render_view_support.h"
#include "tests/platform/support/qt_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using namespace render_testing;

// Frames by hand; the first task posted after `onPost` is set runs it first,
// on the posting thread.
class HookedLink final : public platform::DisplayLink {
public:
    void setFrame(Frame frame) override { link.setFrame(std::move(frame)); }
    void start() override { link.start(); }
    void stop() override { link.stop(); }
    bool isRunning() const override { return link.isRunning(); }
    double refreshPeriod() const override { return link.refreshPeriod(); }
    void post(std::function<void()> task) override {
        if (auto hook = std::exchange(onPost, nullptr)) hook();
        link.post(std::move(task));
    }
    void runSync(std::function<void()> task) override { link.runSync(std::move(task)); }
    platform::ManualDisplayLink link;
    std::function<void()> onPost;
};

class ModelUpdateRace : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
        auto hooked = std::make_unique<HookedLink>();
        link_ = hooked.get();
        shown_ = std::make_unique<ShownView>(320, 240, std::move(hooked));
        link_->link.tick();
        qt_testing::pump_for(5);
    }
    GLRenderView& view() { return *shown_->view; }

    HookedLink* link_ = nullptr;
    std::unique_ptr<ShownView> shown_;
};

// A 2:1 picture without calibration arrives while a one-lens mode was the
// person's last choice; the person picks the half sphere again just as the
// update switches to the planet.
TEST_F(ModelUpdateRace, ATwoLensUpdateResetsAndReadsItsOwnModelWhenTheModeChangesUnderIt) {
    view().setGLMode(kModeHalfSphere);
    view().model(kModeHalfSphere)->setCameraX(40.0f);
    view().model(kModePlanet)->setCameraX(40.0f);
    link_->onPost = [this] { view().setGLMode(kModeHalfSphere); };
    std::thread background([this] { view().updateDoubleFishModel(nullptr, nullptr, 400, 200); });
    background.join();
    EXPECT_EQ(view().glModel(), kModeHalfSphere) << "the switch did not land inside the update";
    const auto* planet = static_cast<const BallModel*>(view().model(kModePlanet));
    EXPECT_NE(planet->cameraX(), 40.0f) << "the planet the update picked was not reset";
    EXPECT_EQ(view().model(kModeHalfSphere)->cameraX(), 40.0f) << "the update reset another model";
    EXPECT_TRUE(planet->isSynthetic());
    EXPECT_EQ(view().renderType(), 3u);
    // The render thread draws the mode asked for last, whatever the order of
    // the two switches' tasks.
    link_->link.tick();
    qt_testing::pump_for(5);
    ASSERT_FALSE(shown_->delegate.modelChanges().empty());
    EXPECT_EQ(shown_->delegate.modelChanges().back(), kModeHalfSphere);
}

TEST_F(ModelUpdateRace, OneLensAndFlatUpdatesResetTheirOwnModelToo) {
    struct Case {
        std::function<void(GLRenderView&)> update;
        int64_t own;
    };
    const std::vector<float> mark(size_t(181) * 49 * 2, 0.5f);
    const Case cases[] = {
        {[&](GLRenderView& v) { v.updateSingleFishModel(mark.data(), 400, 400); }, kModeHalfSphere},
        {[](GLRenderView& v) { v.updateNormalModel(400, 300); }, kModeFlat},
    };
    // Every model's reset brings its zoom back to its normal scale.
    const auto zoomed = [](ShapeModel* m) { return m->normalScale() * 1.25f; };
    for (const Case& c : cases) {
        ShapeModel* own = view().model(c.own);
        ShapeModel* sphere = view().model(kModeSphere);
        view().setGLMode(kModeSphere);
        sphere->setScaleValue(zoomed(sphere));
        own->setScaleValue(zoomed(own));
        link_->onPost = [this] { view().setGLMode(kModeSphere); };
        std::thread background([&] { c.update(view()); });
        background.join();
        EXPECT_EQ(view().glModel(), kModeSphere);
        EXPECT_FLOAT_EQ(own->scaleValue(), own->normalScale()) << c.own;
        EXPECT_FLOAT_EQ(sphere->scaleValue(), zoomed(sphere)) << c.own;
    }
}

}  // namespace
