// The shell's rules in process: the main window's resize rule, the end of
// the application after its termination steps, and the storyboard.
#include "app/shell/app_delegate.h"
#include "app/shell/storyboard.h"
#include "app/shell/window_resize_rule.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each case gives the proposed size, the ratio, whether resizing is allowed, and the current size,
// which only matters when resizing is not allowed. For example, at 16:9 a height of 300 gives a
// width of 533.3. That is below 600, so the width becomes 600 and the height 600 / (16/9) = 337.5.
struct ResizeCase {
    const char* name;
    QSizeF proposed;
    double ratio;
    bool allowed;
    QSizeF current;
    QSizeF want;
};

class ResizeRule : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeRule, GivesTheDocumentedSize) {
    const ResizeCase& c = GetParam();
    const QSizeF got = window_resize_rule(c.proposed, c.ratio, c.allowed, c.current);
    // The 0.05 tolerance covers rounded expectations such as 888.9, from 500 * 16/9.
    EXPECT_NEAR(got.width(), c.want.width(), 0.05) << c.name;
    EXPECT_NEAR(got.height(), c.want.height(), 0.05) << c.name;
}

constexpr double k169 = 16.0 / 9.0;

// The test names are built from the index because the descriptive strings contain spaces and
// punctuation that gtest does not accept in names.
INSTANTIATE_TEST_SUITE_P(
    Table, ResizeRule,
    ::testing::Values(
        ResizeCase{"16:9, 300 high: too narrow, 600 wide", {1000, 300}, k169, true, {}, {600, 337.5}},
        ResizeCase{"16:9, 500 high: width from the height", {200, 500}, k169, true, {}, {888.9, 500}},
        ResizeCase{"16:9, exactly 600 wide", {10, 337.5}, k169, true, {}, {600, 337.5}},
        ResizeCase{"4:3, 600 high", {300, 600}, 4.0 / 3.0, true, {}, {800, 600}},
        ResizeCase{"4:3, 400 high: 533 < 600", {900, 400}, 4.0 / 3.0, true, {}, {600, 450}},
        ResizeCase{"recording: the current size", {1200, 700}, k169, false, {1066, 600}, {1066, 600}},
        ResizeCase{"recording, tiny proposal", {10, 10}, k169, false, {800, 450}, {800, 450}}),
    [](const ::testing::TestParamInfo<ResizeCase>& info) { return "case" + std::to_string(info.index); });

// A zero width or height falls back to 16:9 instead of dividing by zero.
TEST(ScreenRatio, IsWidthOverHeightOrSixteenByNineWithoutAScreen) {
    EXPECT_DOUBLE_EQ(screen_ratio(QSizeF(1920, 1080)), k169);
    EXPECT_DOUBLE_EQ(screen_ratio(QSizeF(1600, 1200)), 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(screen_ratio(QSizeF(0, 0)), k169);
    EXPECT_DOUBLE_EQ(screen_ratio(QSizeF(1920, 0)), k169);
}

// The quit callback runs after every kept step, and a repeated terminate leaves the order
// unchanged.
TEST(AppDelegateEnd, RunsEveryStepInOrderThenQuitsOnce) {
    std::vector<std::string> order;
    AppDelegate delegate([&] { order.push_back("quit"); });
    delegate.addTerminationStep([&] { order.push_back("stop conversions"); });
    delegate.addTerminationStep([&] { order.push_back("wait for merge"); });
    // A default-constructed function is dropped, so it neither runs nor throws.
    delegate.addTerminationStep({});   // an empty step is not kept
    EXPECT_FALSE(delegate.isTerminating());
    delegate.terminate();
    delegate.terminate();   // a second close or quit does not run them again
    EXPECT_EQ(order, (std::vector<std::string>{"stop conversions", "wait for merge", "quit"}));
    EXPECT_TRUE(delegate.isTerminating());
}

// Unknown identifiers give null from both lookups.
TEST(StoryboardMain, MakesControllersByIdentifierAndNothingForUnknownOnes) {
    EXPECT_EQ(Storyboard::instantiate(QStringLiteral("NoSuchController")), nullptr);
    EXPECT_EQ(Storyboard::instantiateController(QStringLiteral("NoSuchController")), nullptr);
    QWidget owner;
    // setController returns the factory it replaces, and that factory is put back at the end so
    // the registry is left as it was found.
    auto previous = Storyboard::setController(QStringLiteral("MergeViewController"), [](QWidget* parent) -> QObject* {
        auto* w = new QWidget(parent);
        w->setObjectName(QStringLiteral("made"));
        return w;
    });
    // The factory receives the owner as the new widget's parent.
    QWidget* made = Storyboard::instantiate(QStringLiteral("MergeViewController"), &owner);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->parent(), &owner);
    EXPECT_EQ(made->objectName(), QStringLiteral("made"));
    // A controller that is not a widget is not handed out as one.
    Storyboard::setController(QStringLiteral("MergeViewController"), [](QWidget*) -> QObject* { return new QObject; });
    // The factory now returns a plain QObject, so instantiate gives null instead of a widget.
    EXPECT_EQ(Storyboard::instantiate(QStringLiteral("MergeViewController")), nullptr);
    Storyboard::setController(QStringLiteral("MergeViewController"), previous);
}

}  // namespace
