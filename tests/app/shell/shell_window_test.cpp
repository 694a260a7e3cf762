// The main window under Xvfb: its title, the resize rule as the window
// keeps it, the menus and their keys, full screen and the bars, minimising,
// and closing, which releases the view and ends the application after its
// termination steps.
#include "tests/app/viewer/support/viewer_testing.h"

#include "app/shell/app_delegate.h"
#include "app/shell/application.h"
#include "app/shell/storyboard.h"
#include "app/widgets/storyboard/main_view_controller.h"
#include "app/widgets/storyboard/play_list_controller.h"
#include "app/widgets/storyboard/pv_split_view.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace viewer_testing;

namespace {

// Each test gets a fresh ShownApp in app_ from WindowTest::SetUp, which skips the test when the Qt
// platform is not xcb.
class ShellWindow : public WindowTest {};

// Before any file is open the title is the application's name, and the controller gives that same
// title for the placeholder name Untitled. Once a dropped picture is shown, both the window and
// the viewer take the file's name, and opening it leaves the document unedited.
TEST_F(ShellWindow, TheTitleIsTheApplicationsNameThenTheChosenFilesName) {
    EXPECT_EQ(app_->window->windowTitle(), QStringLiteral("panoview"));
    EXPECT_EQ(app_->controller->windowTitleForDocumentDisplayName(QStringLiteral("Untitled")),
              QStringLiteral("panoview"));
    // drop_files sends a drag-enter then a drop with the file's URL to the viewer; waitShown then
    // waits for the calibration queue to drain and for frames to be drawn.
    drop_files(app_->viewer, {q(make_picture(dir_, "holiday.jpg", 320, 240))});
    ASSERT_TRUE(app_->waitShown());
    EXPECT_EQ(app_->window->windowTitle(), QStringLiteral("holiday.jpg"));
    EXPECT_EQ(app_->viewer->title(), QStringLiteral("holiday.jpg"));
    EXPECT_FALSE(app_->document->isDocumentEdited());
    EXPECT_FALSE(Document::autosavesInPlace());
    EXPECT_EQ(app_->controller->document(), app_->document.get());
    app_->saveShot("shell_window");
}

// The text file comes first in the list, so the title becoming first.jpg shows that the unusable
// file is passed over and the first picture of the drop is selected.
TEST_F(ShellWindow, FilesNamedOnTheCommandLineOpenAsOneDrop) {
    const std::string text = dir_.file("readme.txt");
    testing_support::write_file(text, "text");
    const std::string first = make_picture(dir_, "first.jpg", 320, 240);
    const std::string second = make_picture(dir_, "second.jpg", 320, 240);
    open_command_line_files(app_->viewer, {q(text), q(first), q(second)});
    ASSERT_TRUE(wait_until([this] { return app_->window->windowTitle() == QStringLiteral("first.jpg"); }));
    EXPECT_TRUE(app_->waitShown());
    // Comparing the selected item's path makes sure it is the first picture and not the second.
    EXPECT_EQ(app_->viewer->selectedMedia()->mPath, q(first));
}

TEST_F(ShellWindow, ResizingKeepsTheScreensRatioAndAtLeast600PointsOfWidth) {
    // Xvfb's screen is 1920 x 1080: 16:9.
    EXPECT_NEAR(app_->controller->whRatio(), 16.0 / 9.0, 1e-9);
    struct Case {
        QSize asked, want;
    };
    // The rule keeps the asked height, derives the width from it by the screen's ratio, and raises
    // a width under 600 to 600 with the height following. 1000 x 300 gives 300 x 16/9 = 533,
    // raised to 600, height 600 x 9/16 = 337.5, shown as 338; 200 x 500 gives 889 x 500; 1300 x
    // 720 gives 1280 x 720.
    for (const Case c : {Case{{1000, 300}, {600, 338}}, Case{{200, 500}, {889, 500}}, Case{{1300, 720}, {1280, 720}}}) {
        app_->window->resize(c.asked);
        // The size is polled for up to 3 s; on failure the message gives the asked and the reached
        // size.
        EXPECT_TRUE(wait_until([&] { return app_->window->size() == c.want; }, 3000))
            << c.asked.width() << "x" << c.asked.height() << " gave " << app_->window->width() << "x"
            << app_->window->height();
    }
    // While a recording runs the size is held.
    const QSize held = app_->window->size();
    app_->viewer->setRecordingOn(true);
    app_->window->resize(900, 500);
    // A size that must stay the same cannot be waited for, so a fixed 200 ms lets a pending resize
    // be processed before the comparison.
    QTest::qWait(200);
    EXPECT_EQ(app_->window->size(), held);
    // The controller's own hook gives the same answer directly: any asked size maps back to the
    // held one.
    EXPECT_EQ(app_->controller->windowWillResize(QSizeF(900, 500)), QSizeF(held));
    app_->viewer->setRecordingOn(false);
    // Once recording stops the rule applies again, so the first case's numbers come back.
    app_->window->resize(1000, 300);
    EXPECT_TRUE(wait_until([&] { return app_->window->size() == QSize(600, 338); }, 3000));
}

TEST_F(ShellWindow, TheMenusHoldOpenMergeCloseQuitAndFullScreenWithTheirKeys) {
    struct Item {
        const char* name;
        QKeySequence keys;
    };
    // The open action uses the platform's standard Open key; merge has an empty sequence, so it is
    // reachable only from the menu.
    for (const Item& i : {Item{"openAction", QKeySequence::Open}, Item{"mergeAction", {}},
                         Item{"closeAction", QKeySequence(Qt::CTRL | Qt::Key_W)},
                         Item{"quitAction", QKeySequence(Qt::CTRL | Qt::Key_Q)},
                         Item{"fullScreenAction", QKeySequence(Qt::Key_F11)}}) {
        auto* action = app_->window->findChild<QAction*>(QString::fromLatin1(i.name));
        // ASSERT stops the loop on a missing action, since the next line would dereference it.
        ASSERT_TRUE(action) << i.name;
        EXPECT_EQ(action->shortcut(), i.keys) << i.name;
    }
    // Ctrl+O shows the open panel; Escape dismisses it without a change.
    app_->window->activateWindow();
    // The key click reaches a window shortcut only while the window is active, so activation is
    // waited for first.
    ASSERT_TRUE(wait_until([this] { return QApplication::activeWindow() == app_->window; }, 3000));
    QTest::keyClick(app_->window, Qt::Key_O, Qt::ControlModifier);
    QFileDialog* panel = nullptr;
    // The panel is searched for on every poll because it is created only after the key press; it
    // must also be visible.
    ASSERT_TRUE(wait_until([&] {
        panel = app_->window->findChild<QFileDialog*>(QStringLiteral("openPanel"));
        return panel && panel->isVisible();
    }));
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Choose photos or videos to open"));
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
    QTest::qWait(300);   // the panel drawn
    // The whole screen is grabbed because the panel is a separate top-level window and would not
    // appear in a grab of the main window alone.
    app_->saveShot("shell_open_panel", true);
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_TRUE(wait_until([&] { return !panel->isVisible(); }));
    // After Escape the selection is still the logo item, so nothing was opened.
    EXPECT_TRUE(app_->viewer->selectedMedia()->isLogo);

    // Merge from the menu opens the merge panel.
    int made = 0;
    // The factory for MergeViewController is swapped for one that counts calls and returns null,
    // so no real panel appears; the previous factory comes back when merge goes out of scope.
    ScopedController merge(QStringLiteral("MergeViewController"), [&made](QWidget*) -> QObject* {
        ++made;
        return nullptr;
    });
    app_->window->findChild<QAction*>(QStringLiteral("mergeAction"))->trigger();
    // Exactly one request to the storyboard shows that triggering the action asks for the merge
    // panel once.
    EXPECT_EQ(made, 1);
}

TEST_F(ShellWindow, FullScreenLetsAClickHideAndShowTheBars) {
    // Outside full screen, with the bars shown, a click changes nothing.
    QWindow* view = app_->viewer->glView();
    // A click at the centre of the GL view; a fixed 50 ms wait stands in for polling because the
    // test expects no change.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(view->width() / 2, view->height() / 2));
    QTest::qWait(50);
    EXPECT_TRUE(visible("topCoverView"));
    EXPECT_TRUE(visible("bottomCoverView"));

    app_->window->activateWindow();
    ASSERT_TRUE(wait_until([this] { return QApplication::activeWindow() == app_->window; }, 3000));
    // F11 reaches the fullScreenAction shortcut; the viewer's own flag is then polled.
    QTest::keyClick(app_->window, Qt::Key_F11);
    ASSERT_TRUE(wait_until([this] { return app_->viewer->isFullScreen(); }, 3000));
    // Inside full screen each click toggles both bars: the first hides them, the next shows them.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(view->width() / 2, view->height() / 2));
    EXPECT_TRUE(wait_until([this] { return !visible("topCoverView") && !visible("bottomCoverView"); }, 3000));
    // Three more frames are drawn so the shot shows the view without the bars.
    app_->waitFrames(3);
    app_->saveShot("shell_full_screen_bars_hidden");
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(view->width() / 2, view->height() / 2));
    EXPECT_TRUE(wait_until([this] { return visible("topCoverView") && visible("bottomCoverView"); }, 3000));
    // Hidden again, then leaving full screen shows the bars.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(view->width() / 2, view->height() / 2));
    ASSERT_TRUE(wait_until([this] { return !visible("topCoverView"); }, 3000));
    app_->window->findChild<QAction*>(QStringLiteral("fullScreenAction"))->trigger();
    // The viewer's flag is already false right after the trigger, while the window leaves full
    // screen later, which is why the window check below is polled.
    EXPECT_FALSE(app_->viewer->isFullScreen());   // told at the start of leaving
    EXPECT_TRUE(wait_until([this] { return visible("topCoverView") && visible("bottomCoverView"); }, 3000));
    EXPECT_TRUE(wait_until([this] { return !app_->window->isFullScreen(); }, 3000));
}

TEST_F(ShellWindow, MinimisingAndRestoringAreLogged) {
    app_->window->showMinimized();
    // Each log entry must appear exactly once, so a second notice for the same change would fail
    // the test.
    EXPECT_TRUE(wait_until([this] { return app_->services.log.count(QStringLiteral("windowWillMiniaturize")) == 1; }, 3000));
    app_->window->showNormal();
    EXPECT_TRUE(wait_until([this] { return app_->services.log.count(QStringLiteral("windowDidDeminiaturize")) == 1; }, 3000));
}

TEST_F(ShellWindow, ClosingTheWindowReleasesTheViewAndEndsTheApplicationAfterItsSteps) {
    std::vector<std::string> order;
    // The delegate's quit callback records its turn and ends the loop started below.
    AppDelegate delegate([&] {
        order.push_back("quit");
        QCoreApplication::quit();
    });
    delegate.addTerminationStep([&] {
        // The step runs while the viewer has already let its player go.
        order.push_back(app_->viewer->videoPlayer() ? "steps with a player" : "engine runs stopped");
    });
    // quitOnLastWindowClosed is a process-wide setting; it is saved here and restored at the end
    // so later tests start from the same value.
    const bool quitOnLast = QApplication::quitOnLastWindowClosed();
    delegate.endWithLastWindowOf(app_->document.get());
    drop_files(app_->viewer, {q(make_clip(dir_, "clip.mp4", 4))});
    // Up to 20 s for the clip to be decoded and playing, so that closing has a live player to
    // release.
    ASSERT_TRUE(wait_until([this] { return app_->viewer->videoPlayer() && app_->viewer->videoPlayer()->isPlaying(); }, 20000));

    // The application's loop runs while the person closes the window.
    QTimer::singleShot(0, app_->window, [this] {
        // Queued with a zero delay, so the close is triggered only once exec below is running the
        // loop.
        app_->window->findChild<QAction*>(QStringLiteral("closeAction"))->trigger();
    });
    // The guard ends the loop after 10 s if quitting never happens, recording timed out so the
    // order check fails instead of the test hanging.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [&] {
        order.push_back("timed out");
        QCoreApplication::quit();
    });
    guard.start(10000);
    QApplication::exec();
    // The step must run before the quit callback and see no player; a timeout would add timed out
    // to the list.
    EXPECT_EQ(order, (std::vector<std::string>{"engine runs stopped", "quit"}));
    EXPECT_FALSE(app_->window->isVisible());
    EXPECT_FALSE(app_->viewer->videoPlayer());
    // After closing, the player is gone and the GL view no longer renders.
    EXPECT_FALSE(app_->viewer->glView()->isRendering());
    QApplication::setQuitOnLastWindowClosed(quitOnLast);
}

// The layout is built without a window. Only the play list on the right may collapse; it starts
// collapsed, and onToggleSplitView opens it.
TEST_F(ShellWindow, TheSplitLayoutCollapsesOnlyItsRightPanel) {
    auto* viewer = new ViewController;
    auto* playList = new PlayListController;
    MainViewController layout(viewer, playList);
    EXPECT_EQ(layout.mainController(), viewer);
    EXPECT_EQ(layout.playListController(), playList);
    EXPECT_FALSE(layout.splitViewCanCollapseSubview(viewer));
    EXPECT_TRUE(layout.splitViewCanCollapseSubview(playList));
    EXPECT_TRUE(wait_until([&] { return layout.mainSpitView()->isRightPanelCollapsed(); }, 2000));
    layout.onToggleSplitView();
    EXPECT_TRUE(wait_until([&] { return !layout.mainSpitView()->isRightPanelCollapsed(); }, 2000));
}

}  // namespace
