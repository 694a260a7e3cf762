// The trim slider: where the values put the handles, the setters' pushes,
// dragging the handles (limits, the one-second gap, the pictures, the
// delegate), the play bar, and ranges too short for the gap.
#include "app/widgets/pv_custom_slider.h"

#include "tests/platform/support/qt_test_support.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Records the current start and end of the slider each time the slider notifies its delegate, so
// tests can see whether and with which values it was told.
class RecordingDelegate : public PVCustomSliderDelegate {
public:
    void customSliderValueChanged(PVCustomSlider* slider) override {
        calls.push_back({slider->valueMinCurrent(), slider->valueMaxCurrent()});
    }
    std::vector<std::pair<double, double>> calls;
};

// A slider of 400 x 24 points with the viewer's use: 0 to `duration`.
class TrimSlider : public ::testing::Test {
protected:
    // The full range is set before the current values, and the current values are set only after
    // initialParams. Setting values never notifies the delegate, so the call list starts empty.
    void make(double duration, int width = 400) {
        slider_ = std::make_unique<PVCustomSlider>();
        slider_->resize(width, 24);
        slider_->show();
        slider_->initialParams();
        slider_->setDelegate(&delegate_);
        slider_->setValueMax(duration);
        slider_->setValueMaxCurrent(duration);
        slider_->setValueMinCurrent(0);
    }
    // Drags a handle by dx points with the mouse.
    void drag(PVDraggableButton* handle, std::vector<int> steps) {
        QPoint p = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, p);
        for (int dx : steps) {
            const QPoint global = handle->mapToGlobal(p) + QPoint(dx, 0);
            QTest::mouseMove(handle, handle->mapFromGlobal(global));
        }
        // The release point is p in the handle's final coordinates, so releasing adds no movement.
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, p);
    }
    PVDraggableButton* left() const { return slider_->buttonLeft(); }
    PVDraggableButton* right() const { return slider_->buttonRight(); }

    RecordingDelegate delegate_;
    std::unique_ptr<PVCustomSlider> slider_;
};

TEST_F(TrimSlider, StartsAtZeroToAHundredWithItsPartsInOrder) {
    PVCustomSlider s;
    EXPECT_EQ(s.height(), 24);
    EXPECT_EQ(s.valueMin(), 0.0);
    EXPECT_EQ(s.valueMax(), 100.0);
    EXPECT_EQ(s.valueMinCurrent(), 0.0);
    EXPECT_EQ(s.valueMaxCurrent(), 100.0);
    const QObjectList children = s.children();
    std::vector<QObject*> widgets;
    for (QObject* c : children)
        if (c->isWidgetType()) widgets.push_back(c);
    // Widget children are listed back to front: both track backgrounds, the play bar, then the two
    // handles on top.
    ASSERT_EQ(widgets.size(), 5u);   // back to front
    EXPECT_EQ(widgets[0], s.mSliderBGGray());
    EXPECT_EQ(widgets[1], s.mSliderBGBlue());
    EXPECT_EQ(widgets[2], s.playBar());
    EXPECT_EQ(widgets[3], s.buttonLeft());
    EXPECT_EQ(widgets[4], s.buttonRight());
    EXPECT_EQ(s.playBar()->alphaValue(), 0.0);
    EXPECT_EQ(s.buttonLeft()->imageName(), QStringLiteral("left_slider_gray"));
    EXPECT_EQ(s.buttonRight()->imageName(), QStringLiteral("right_slider_gray"));
}

TEST_F(TrimSlider, TheFullRangePutsTheHandlesAtBothEndsOfTheTrack) {
    make(60);
    EXPECT_EQ(left()->frameX(), 0.0);
    // Handles are 12 points wide, so the right handle sits at 400 - 12 = 388. That leaves a track
    // of 400 - 24 = 376 points for the values.
    EXPECT_EQ(right()->frameX(), 400.0 - 12.0);
    EXPECT_EQ(left()->frame().width(), 12.0);
    // The selection runs from the middle of the left handle, at 6, to the middle of the right one,
    // at 394: 388 wide, 3 high and centred in the 24-point height.
    EXPECT_EQ(slider_->selectionFrame(), QRectF(6, 10.5, 388, 3));
    // Setting values leaves the pictures gray and tells nobody.
    EXPECT_EQ(left()->imageName(), QStringLiteral("left_slider_gray"));
    EXPECT_TRUE(delegate_.calls.empty());
}

TEST_F(TrimSlider, ValuesPlaceTheHandlesAtValueTimesScale) {
    make(60);
    // k is about 6.27 points per second. The left handle sits at value * k, and the right handle
    // one handle width further at 12 + value * k: 30 s gives 188, and 45 s gives about 350.4.
    const double k = 376.0 / 60.0;
    slider_->setValueMinCurrent(30);
    EXPECT_DOUBLE_EQ(left()->frameX(), 188.0);
    slider_->setValueMaxCurrent(45);
    EXPECT_DOUBLE_EQ(right()->frameX(), 12 + 45 * k);
    // The selection runs from the middle of one handle to the other's.
    EXPECT_DOUBLE_EQ(slider_->selectionFrame().x(), 188 + 6);
    // The selection's width equals the distance between the handles' x positions, since it spans
    // middle to middle.
    EXPECT_DOUBLE_EQ(slider_->selectionFrame().width(), 12 + 45 * k - 188);
}

// One row of the push table: the current values to set, which one is set first, and the values
// expected afterwards.
struct PushCase {
    const char* name;
    double minCurrent, maxCurrent;   // set in this order
    bool maxFirst;
    double wantMin, wantMax;
};

class TrimSliderPushes : public TrimSlider, public ::testing::WithParamInterface<PushCase> {};

// Each setter clamps its own value to the range and then moves the other value to keep them one
// second apart. The moved value is not clamped: for example, a start of 75 is held at 60 and the
// end becomes 61.
TEST_P(TrimSliderPushes, KeepOneSecondBetweenTheValues) {
    const PushCase& c = GetParam();
    make(60);
    if (c.maxFirst) {
        slider_->setValueMaxCurrent(c.maxCurrent);
        slider_->setValueMinCurrent(c.minCurrent);
    } else {
        slider_->setValueMinCurrent(c.minCurrent);
        slider_->setValueMaxCurrent(c.maxCurrent);
    }
    EXPECT_DOUBLE_EQ(slider_->valueMinCurrent(), c.wantMin) << c.name;
    EXPECT_DOUBLE_EQ(slider_->valueMaxCurrent(), c.wantMax) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrimSliderPushes,
    ::testing::Values(PushCase{"start above end - 1 pushes the end", 40.5, 0, true, 40.5, 41.5},
                      PushCase{"start limited to the maximum", 75, 0, true, 60, 61},
                      PushCase{"end below start + 1 pushes the start", 30, 30.5, false, 29.5, 30.5},
                      PushCase{"end limited to the minimum", 10, -5, false, -1, 0},
                      PushCase{"a range of a second stays", 20, 21, false, 20, 21}));

TEST_F(TrimSlider, DraggingAHandleInHighlightsBothAndBackToTheEndMakesThemGray) {
    make(60);
    drag(left(), {20, 20, 20});
    // Three 20-point steps put the left handle at 60 points, which is 60 / k, about 9.57 s,
    // reported to the delegate.
    EXPECT_NEAR(left()->frameX(), 60, 1e-9);
    ASSERT_FALSE(delegate_.calls.empty());
    EXPECT_NEAR(delegate_.calls.back().first, 60 / (376.0 / 60.0), 1e-9);
    // Any narrowing of the range switches both handle pictures to the checked ones and tags the
    // right handle with 1.
    EXPECT_EQ(left()->imageName(), QStringLiteral("left_slider_checked"));
    EXPECT_EQ(right()->imageName(), QStringLiteral("right_slider_checked"));
    EXPECT_EQ(right()->tag(), 1);
    drag(left(), {-100});
    // A 100-point drag left stops at 0, and with the full range restored both pictures turn gray
    // again.
    EXPECT_EQ(left()->frameX(), 0.0);   // stopped at its limit
    EXPECT_EQ(slider_->valueMinCurrent(), 0.0);
    EXPECT_EQ(left()->imageName(), QStringLiteral("left_slider_gray"));
    EXPECT_EQ(right()->imageName(), QStringLiteral("right_slider_gray"));
}

// While the pointer is past a limit, the handle waits at the limit. When the pointer comes back,
// the handle follows it from there; the overshoot is not kept.
TEST_F(TrimSlider, AHandlePastItsLimitStopsThereAndFollowsThePointerBackAtOnce) {
    make(60);
    drag(left(), {-30});   // already at 0
    EXPECT_EQ(left()->frameX(), 0.0);
    QPoint p = left()->rect().center();
    QTest::mousePress(left(), Qt::LeftButton, Qt::NoModifier, p);
    QTest::mouseMove(left(), p + QPoint(-50, 0));
    EXPECT_EQ(left()->frameX(), 0.0);
    // 10 points back to the right moves it 10 points, not 60.
    QTest::mouseMove(left(), p + QPoint(-40, 0));
    // The pointer moves from -50 to -40, 10 points right, so the handle moves 10 points from 0 and
    // not the 60 points back from the first move.
    EXPECT_NEAR(left()->frameX(), 10.0, 1e-9);
    QTest::mouseRelease(left(), Qt::LeftButton, Qt::NoModifier, p);
    EXPECT_FALSE(left()->isDragging());
}

TEST_F(TrimSlider, HandlesDraggedTogetherStayASecondApart) {
    make(60);
    // 400 points of drag would pass the right handle; the left handle stops one second, k points,
    // short of it.
    drag(left(), {100, 100, 100, 100});   // far past the right handle
    EXPECT_NEAR(slider_->valueMaxCurrent() - slider_->valueMinCurrent(), 1.0, 1e-9);
    drag(right(), {-300, -300});
    EXPECT_NEAR(slider_->valueMaxCurrent() - slider_->valueMinCurrent(), 1.0, 1e-9);
    // Placing the handles from values keeps the gap too.
    slider_->setValueMinCurrent(10);
    slider_->setValueMaxCurrent(30);
    const double k = 376.0 / 60.0;
    // With 10 and 30 s, the left handle may move right to 12 + 30k - 12 - k = 29k, about 181.7.
    // The right handle may move left to 10k + 12 + k, about 80.9.
    EXPECT_NEAR(left()->limitRight(), right()->frameX() - 12 - k, 1e-9);
    EXPECT_NEAR(right()->limitLeft(), left()->frameX() + 12 + k, 1e-9);
}

TEST_F(TrimSlider, ThePlayBarStaysWithinTheRange) {
    make(60);
    slider_->setValueMinCurrent(10);
    slider_->setValueMaxCurrent(20);
    const double k = 376.0 / 60.0;
    struct Case {
        double progress, want_value, want_x;
    };
    // Progress is clamped into the range: 15 stays at 15k. A progress of 2 becomes 10 with the bar
    // at the left handle's inner edge, 10k + 12. A progress of 50 becomes 20 with the bar at 20k.
    for (const Case c : {Case{15, 15, 15 * k}, Case{2, 10, 10 * k + 12}, Case{50, 20, 20 * k}}) {
        slider_->setPlayProgress(c.progress);
        EXPECT_DOUBLE_EQ(slider_->playProgress(), c.want_value) << c.progress;
        EXPECT_NEAR(slider_->playBar()->frameX(), c.want_x, 1e-9) << c.progress;
    }
    // Showing the bar makes it opaque and puts it at the start of the range.
    slider_->setPlayBarShow(true);
    EXPECT_EQ(slider_->playBar()->alphaValue(), 1.0);
    EXPECT_DOUBLE_EQ(slider_->playBar()->frameX(), 10 * k + 12);
    // The end of play moves the bar onto the right handle and leaves it visible; it then fades to
    // transparent on its own.
    slider_->playFinished();
    EXPECT_DOUBLE_EQ(slider_->playBar()->frameX(), right()->frameX());
    EXPECT_EQ(slider_->playBar()->alphaValue(), 1.0);
    EXPECT_TRUE(qt_testing::pump_until([&] { return slider_->playBar()->alphaValue() == 0.0; }, 2000)) << slider_->playBar()->alphaValue();
}

TEST_F(TrimSlider, RangesShorterThanTheGapGiveFiniteValuesWithinTheRange) {
    // These durations are shorter than the one-second gap, and 0 is a zero-length range, so no
    // positions can keep the gap. The test only demands finite, in-range and ordered values.
    for (double duration : {0.0, 0.4, 0.999}) {
        make(duration);
        EXPECT_EQ(slider_->valueMinCurrent(), 0.0) << duration;
        EXPECT_DOUBLE_EQ(slider_->valueMaxCurrent(), duration) << duration;
        EXPECT_TRUE(std::isfinite(left()->frameX()) && std::isfinite(right()->frameX())) << duration;
        // Each duration's drag and progress run on a fresh slider from make(), which replaces the
        // previous one.
        drag(left(), {50, 50});
        EXPECT_TRUE(std::isfinite(slider_->valueMinCurrent())) << duration;
        EXPECT_TRUE(std::isfinite(slider_->valueMaxCurrent())) << duration;
        EXPECT_GE(slider_->valueMinCurrent(), 0.0) << duration;
        EXPECT_LE(slider_->valueMaxCurrent(), duration + 1e-9) << duration;
        EXPECT_LE(slider_->valueMinCurrent(), slider_->valueMaxCurrent()) << duration;
        slider_->setPlayProgress(5);
        EXPECT_TRUE(std::isfinite(slider_->playBar()->frameX())) << duration;
    }
}

// Raising the minimum above the maximum lifts the maximum to it. Lowering the maximum below the
// minimum drops the minimum to it.
TEST_F(TrimSlider, TheMinimumAndMaximumSettersKeepTheirOrder) {
    PVCustomSlider s;
    s.setValueMin(150);
    EXPECT_EQ(s.valueMax(), 150.0);
    s.setValueMax(20);
    EXPECT_EQ(s.valueMin(), 20.0);
    EXPECT_EQ(s.valueMax(), 20.0);
}

}  // namespace
