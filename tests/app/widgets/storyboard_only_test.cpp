// The classes a window layout may use and nothing else creates: the split
// view, its controller's collapse rule, the play-list panel and store, and
// the holder of default mark data.
#include "app/widgets/storyboard/default_mark_util.h"
#include "app/widgets/storyboard/play_list_controller.h"
#include "app/widgets/storyboard/play_list_manager.h"
#include "app/widgets/storyboard/pv_split_view.h"
#include "platform/services.h"

#include "tests/platform/support/qt_test_support.h"

#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The right panel's width of 200 is taken from the right widget's size before the view is built.
// At load the panel collapses, and each toggle alternates between collapsed and 200 wide.
TEST(SplitView, ClosesTheRightPanelAtLoadAndTwoTogglesBringItBack) {
    auto* left = new QWidget;
    auto* right = new QWidget;
    right->resize(200, 300);
    PVSplitView split(left, right, QSize(800, 300));
    split.show();
    EXPECT_EQ(split.leftPanel(), left);
    EXPECT_EQ(split.rightPanel(), right);
    EXPECT_EQ(split.rightPanelWidth(), 200.0);
    EXPECT_TRUE(qt_testing::pump_until([&] { return split.isRightPanelCollapsed(); }, 2000));
    split.onToggle();
    // The stream message prints the actual width if the wait times out.
    EXPECT_TRUE(qt_testing::pump_until([&] { return split.sizes().value(1) == 200; }, 2000)) << split.sizes().value(1);
    split.onToggle();
    EXPECT_TRUE(qt_testing::pump_until([&] { return split.isRightPanelCollapsed(); }, 2000));
    split.onToggle();
    EXPECT_TRUE(qt_testing::pump_until([&] { return split.sizes().value(1) == 200; }, 2000)) << split.sizes().value(1);
    // Only the divider position has a default animation value; a frame key gets 0.
    EXPECT_EQ(PVSplitView::defaultAnimationForKey(QStringLiteral("dividerPosition")), 100);
    EXPECT_EQ(PVSplitView::defaultAnimationForKey(QStringLiteral("frame")), 0);
}

// Four threads fetch the store at once, and each must see the same object as a later call.
TEST(PlayList, TheStoreIsOneEmptyInstanceForEveryCaller) {
    PlayListManager* seen[4] = {};
    std::thread threads[4];
    for (int i = 0; i < 4; ++i) threads[i] = std::thread([&seen, i] { seen[i] = &PlayListManager::sharedManager(); });
    for (auto& t : threads) t.join();
    for (PlayListManager* m : seen) EXPECT_EQ(m, &PlayListManager::sharedManager());
    PlayListManager& store = PlayListManager::sharedManager();
    EXPECT_EQ(store.getListCount(), 0);
    EXPECT_TRUE(store.getPlayListArray().isEmpty());
    // Deleting from an empty store leaves its count at 0.
    store.deleteItem(QVariant(1));
    EXPECT_EQ(store.getListCount(), 0);
}

TEST(PlayList, ThePanelLogsWhenItDisappears) {
    platform::RecordingLog log;
    platform::Services s;
    s.log = &log;
    // The scoped services route logging to the recording log for the lifetime of the scope. Hiding
    // the panel must log its disappearance exactly once.
    platform::ScopedServices scope(s);
    PlayListController panel;
    panel.show();
    panel.hide();
    EXPECT_EQ(log.count(QStringLiteral("playList disappear")), 1);
}

// Neither saving data nor creating a default makes a default mark exist.
TEST(DefaultMarks, ThereAreNone) {
    EXPECT_FALSE(DefaultMarkUtil::isDefaultMarkExist());
    DefaultMarkUtil::saveNewData(QByteArray("x"));
    DefaultMarkUtil::createDefault();
    EXPECT_FALSE(DefaultMarkUtil::isDefaultMarkExist());
}

}  // namespace
