// The seek slider (press, drag and release reported; the value where the
// pointer is) and the blinking animation.
#include "app/widgets/animation_utils.h"
#include "app/widgets/touch_feedback_slider.h"

#include <QAbstractAnimation>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include "tests/platform/support/qt_test_support.h"

#include <QTest>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// Delegate that logs each callback as text with the slider's value truncated to an int at that
// moment. Touch events add " dragging" if the slider reports a drag at callback time.
class Recorder : public SliderTouchFeedback {
public:
    explicit Recorder(TouchFeedbackSlider* s) : slider(s) {}
    void mouseTouching(bool touching) override {
        events.push_back(std::string(touching ? "press " : "release ") + std::to_string(int(slider->doubleValue())) +
                         (slider->isDragging() ? " dragging" : ""));
    }
    void mouseMoving() override { events.push_back("move " + std::to_string(int(slider->doubleValue()))); }
    TouchFeedbackSlider* slider;
    std::vector<std::string> events;
};

TEST(SeekSlider, ReportsPressMovesAndReleaseWithTheValueUnderThePointer) {
    TouchFeedbackSlider slider;
    // A 300-point slider with a maximum of 60 maps x to x / 300 * 60: 150 gives 30, 250 gives 50.
    slider.resize(300, 20);
    slider.setMaxValue(60);
    slider.show();
    Recorder recorder(&slider);
    slider.setTouchDelegate(&recorder);
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(150, 10));
    EXPECT_EQ(slider.doubleValue(), 30.0);
    QTest::mouseMove(&slider, QPoint(250, 10));
    QTest::mouseMove(&slider, QPoint(400, 10));   // past the right end: the maximum
    QTest::mouseMove(&slider, QPoint(-20, 10));   // left of the slider: 0
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(-20, 10));
    // The press already reports dragging, and the release does not: the drag flag is set before
    // the press callback and cleared before the release callback. Values outside the slider clamp
    // to 0 and 60.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"press 30 dragging", "move 50", "move 60", "move 0", "release 0"}));
    EXPECT_FALSE(slider.isDragging());
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(0, 10));
    EXPECT_EQ(slider.doubleValue(), 0.0);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(0, 10));
}

TEST(SeekSlider, KeepsItsValueWithinItsRange) {
    TouchFeedbackSlider slider;
    slider.setMaxValue(10);
    // The setter clamps into 0 to max: 12 becomes 10, and -1 becomes 0.
    slider.setDoubleValue(12);
    EXPECT_EQ(slider.doubleValue(), 10.0);
    slider.setDoubleValue(-1);
    EXPECT_EQ(slider.doubleValue(), 0.0);
    // With a maximum of 0, a press anywhere maps to 0.
    slider.setMaxValue(0);   // no video yet: a press gives 0
    slider.resize(100, 20);
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
    EXPECT_EQ(slider.doubleValue(), 0.0);
}

TEST(Blinking, FadesToThirtyPercentAndBackForeverUntilRemoved) {
    // A half-second fade with the largest float as repeat count, which the animation turns into an
    // endless loop.
    const OpacityAnimation a = AnimationUtils::opacity_Animation(0.5f, std::numeric_limits<float>::max());
    EXPECT_EQ(a.keyPath, QStringLiteral("opacity"));
    EXPECT_EQ(a.fromValue, 1.0);
    EXPECT_EQ(a.toValue, 0.3);
    EXPECT_TRUE(a.autoreverses);
    EXPECT_EQ(a.duration, 0.5);
    EXPECT_FALSE(a.removedOnCompletion);
    EXPECT_TRUE(a.fillForwards);

    QWidget dot;
    dot.show();
    QAbstractAnimation* running = add_animation(&dot, a);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->loopCount(), -1);
    // The autoreverse doubles one loop: 0.5 s down plus 0.5 s up gives 1000.
    EXPECT_EQ(running->duration(), 1000);   // 0.5 s out and 0.5 s back
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(dot.graphicsEffect());
    ASSERT_TRUE(effect);
    // Opacity must first fall below 0.5 and then rise above 0.9, proving the fade runs both ways.
    EXPECT_TRUE(qt_testing::pump_until([&] { return effect->opacity() < 0.5; }, 2000));
    EXPECT_TRUE(qt_testing::pump_until([&] { return effect->opacity() > 0.9; }, 2000));
    // Removing the animations also removes the opacity effect and deletes the animation children.
    remove_all_animations(&dot);
    EXPECT_EQ(dot.graphicsEffect(), nullptr);
    EXPECT_TRUE(dot.findChildren<QPropertyAnimation*>().isEmpty());

    // A finite repeat count of 2.0 becomes a loop count of 2.
    QAbstractAnimation* twice = add_animation(&dot, AnimationUtils::opacity_Animation(0.1f, 2.0f));
    EXPECT_EQ(twice->loopCount(), 2);
}

}  // namespace
