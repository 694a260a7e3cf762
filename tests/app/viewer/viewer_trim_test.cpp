// The trim mode of a camera video in the application's window: entering it,
// the preview that stops at the end handle, moving a handle, cancelling,
// the conversion and merge panels' entries, and what a running recording
// refuses.
#include "tests/app/viewer/support/viewer_testing.h"

#include "app/media/utils.h"
#include "app/shell/storyboard.h"
#include "app/viewer/panel_entry.h"
#include "app/widgets/bundle_image.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace viewer_testing;

namespace {

// Fixture whose SetUp drops a 4-second clip of another camera kind and waits until it plays. Every
// test therefore starts with that clip selected and playing. If the base setup leaves no app_,
// SetUp returns before touching the viewer.
class ViewerTrim : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (!app_) return;
        // A recording of another camera kind: it may be trimmed and converted.
        drop_files(app_->viewer, {q(make_camera_clip(dir_, "other", 4.0))});
        // Playback must have begun before the camera kind is read, so the selected media is the
        // dropped clip and not whatever was shown before.
        ASSERT_TRUE(wait_until([this] { return playing(); }, 20000));
        ASSERT_EQ(app_->viewer->selectedMedia()->cameraType, kCameraOtherKind);
    }
    // Yields false when no player exists, so tests can call it after cancelling or confirming,
    // when the player is gone.
    bool playing() const { return app_->viewer->videoPlayer() && app_->viewer->videoPlayer()->isPlaying(); }
    PVCustomSlider* trim() const { return app_->viewer->mEditSlider(); }
    // Enters the trim mode and waits until the player stands ready.
    void enter() {
        click(app_->find<QWidget>("editButton"));
        ASSERT_TRUE(app_->viewer->isEditModeOn());
        // The handles are only usable once the player can provide a frame; clicking Preview
        // earlier could find no player ready.
        ASSERT_TRUE(wait_until([this] { return app_->viewer->videoPlayer() && app_->viewer->videoPlayer()->canProvideFrame(); }));
        // The slider's range arrives with the loaded 4-second clip; the bound just under 4.0 waits
        // for it without requiring an exact duration.
        ASSERT_TRUE(wait_until([this] { return trim()->valueMax() > 3.9; }));
    }
    // Drags a trim handle by `dx` points, as a person drags it.
    void dragHandle(PVDraggableButton* handle, int dx) {
        // Integer division spreads dx over eight moves and drops the remainder: dx = -50 gives -6
        // per step, so the pointer ends 48 points left of where it started.
        const QPoint from = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, from);
        const int steps = 8;
        for (int i = 1; i <= steps; ++i) {
            // The handle moves under the pointer: positions are given in the
            // handle's coordinates at the time of the move.
            const QPoint global = handle->mapToGlobal(from) + QPoint(dx / steps, 0);
            QTest::mouseMove(handle, handle->mapFromGlobal(global));
        }
        // The release is sent at the handle's centre in its own final coordinates, so it adds no
        // further movement.
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, handle->rect().center());
    }
};

TEST_F(ViewerTrim, EnteringShowsTheTrimBarWithTheWholeVideoPausedAtItsStart) {
    enter();
    // Entering trim mode swaps the bottom controls for the trim layout.
    EXPECT_FALSE(visible("bottomCoverView"));
    EXPECT_TRUE(visible("editLayout"));
    EXPECT_FALSE(playing());
    EXPECT_EQ(trim()->valueMinCurrent(), 0.0);
    EXPECT_NEAR(trim()->valueMaxCurrent(), 4.0, 0.05);
    EXPECT_EQ(app_->find<QLabel>("startTimeLabel")->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(app_->find<QLabel>("endTimeLabel")->text(), QStringLiteral("00:00:04"));
    // The play bar stays fully transparent until a preview starts.
    EXPECT_EQ(trim()->playBar()->alphaValue(), 0.0);
    EXPECT_EQ(app_->find<QPushButton>("editCancelBtn")->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(app_->find<QPushButton>("editPreviewBtn")->text(), QStringLiteral("Preview"));
    EXPECT_EQ(app_->find<QPushButton>("toConvertBtn")->text(), QStringLiteral("OK"));
    app_->waitFrames(3);
    app_->saveShot("viewer_trim_bar");
}

TEST_F(ViewerTrim, ThePreviewStopsAtTheEndHandle) {
    enter();
    // The end handle dragged in by about half the track: the end near 2 s.
    const double k = (trim()->width() - 2 * trim()->buttonLeft()->width()) / trim()->valueMax();
    dragHandle(trim()->buttonRight(), -int(2.0 * k));
    const double end = trim()->valueMaxCurrent();
    // The window of 1.5 to 2.5 s absorbs the pixels dropped by the integer steps of dragHandle.
    ASSERT_GT(end, 1.5);
    ASSERT_LT(end, 2.5);
    // The viewer takes its stop time from the handle's value unchanged, hence exact equality.
    EXPECT_EQ(app_->viewer->stopTime(), end);
    // The label shows whole seconds by truncation: an end of 1.9 s reads as 1 s.
    EXPECT_EQ(app_->find<QLabel>("endTimeLabel")->text(), Utils::timeFormat(int(end)));
    EXPECT_EQ(trim()->buttonRight()->imageName(), QStringLiteral("right_slider_checked"));

    click(app_->find<QWidget>("editPreviewBtn"));
    EXPECT_TRUE(app_->viewer->isEditPreview());
    EXPECT_EQ(trim()->playBar()->alphaValue(), 1.0);
    ASSERT_TRUE(wait_until([this] { return playing(); }, 20000));
    app_->waitFrames(3);
    app_->saveShot("viewer_trim_preview");
    // The preview ends by itself once playback reaches the stop time; no click is needed.
    ASSERT_TRUE(wait_until([this] { return !app_->viewer->isEditPreview(); }, 10000));
    EXPECT_FALSE(playing());
    const double stoppedAt = app_->viewer->videoPlayer()->currentProgress();
    // Playback may stop slightly before or after the stop time, depending on frame timing, so the
    // stopping point is only bounded: from 0.05 s before the end to under 0.5 s after it.
    EXPECT_GE(stoppedAt, end - 0.05);
    EXPECT_LT(stoppedAt, end + 0.5);
    // The play bar stands at the end handle, then fades.
    EXPECT_EQ(trim()->playBar()->frameX(), trim()->buttonRight()->frameX());
    EXPECT_TRUE(wait_until([this] { return trim()->playBar()->alphaValue() == 0.0; }, 2000));
}

TEST_F(ViewerTrim, MovingAHandleDuringThePreviewEndsIt) {
    enter();
    click(app_->find<QWidget>("editPreviewBtn"));
    ASSERT_TRUE(wait_until([this] { return playing(); }, 20000));
    const double k = (trim()->width() - 2 * trim()->buttonLeft()->width()) / trim()->valueMax();
    // A one-second drag of the start handle during playback must cancel the preview at once, pause
    // the video and hide the play bar.
    dragHandle(trim()->buttonLeft(), int(1.0 * k));
    EXPECT_FALSE(app_->viewer->isEditPreview());
    EXPECT_FALSE(playing());
    EXPECT_EQ(trim()->playBar()->alphaValue(), 0.0);
    // The viewer's start time follows the handle's value, so a later preview starts from the new
    // start handle.
    EXPECT_NEAR(app_->viewer->startTime(), trim()->valueMinCurrent(), 1e-9);
    EXPECT_GT(trim()->valueMinCurrent(), 0.5);
    EXPECT_EQ(app_->find<QLabel>("startTimeLabel")->text(), Utils::timeFormat(int(trim()->valueMinCurrent())));
}

TEST_F(ViewerTrim, CancelLeavesTheTrimMode) {
    enter();
    click(app_->find<QWidget>("editCancelBtn"));
    EXPECT_FALSE(app_->viewer->isEditModeOn());
    // Cancelling releases the player as well as leaving the mode.
    EXPECT_FALSE(app_->viewer->videoPlayer());
    EXPECT_TRUE(visible("bottomCoverView"));
    EXPECT_FALSE(visible("editLayout"));
}

TEST_F(ViewerTrim, ConfirmHandsTheRangeToTheConversionPanel) {
    ScopedConversionPanel conversion;
    enter();
    const double k = (trim()->width() - 2 * trim()->buttonLeft()->width()) / trim()->valueMax();
    dragHandle(trim()->buttonLeft(), int(1.0 * k));
    // The range is read before confirming, because confirming leaves the trim mode and releases
    // the player.
    const double start = trim()->valueMinCurrent(), end = trim()->valueMaxCurrent();
    click(app_->find<QWidget>("toConvertBtn"));
    // RecordingConversionPanel's static fields capture what the conversion panel was made with:
    // one creation, the selected media and the exact handle values.
    EXPECT_EQ(RecordingConversionPanel::made, 1);
    EXPECT_EQ(RecordingConversionPanel::media, app_->viewer->selectedMedia());
    EXPECT_EQ(RecordingConversionPanel::start, start);
    EXPECT_EQ(RecordingConversionPanel::end, end);
    EXPECT_FALSE(app_->viewer->isEditModeOn());
    EXPECT_FALSE(app_->viewer->videoPlayer());
    auto* panel = app_->window->findChild<QWidget*>(QStringLiteral("conversionPanel"));
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    // The conversion panel opens application-modal, and the test closes it so it does not outlive
    // the test.
    EXPECT_EQ(panel->windowModality(), Qt::ApplicationModal);
    panel->close();
}

TEST_F(ViewerTrim, MergeOpensItsPanelWithoutTouchingPlayback) {
    int made = 0;
    // The factory registered for the merge controller counts its calls and returns a plain dialog
    // widget named mergePanel, which the test then finds by that name.
    ScopedController merge(QStringLiteral("MergeViewController"), [&made](QWidget* parent) -> QObject* {
        ++made;
        auto* panel = new QWidget(parent, Qt::Dialog);
        panel->setObjectName(QStringLiteral("mergePanel"));
        return panel;
    });
    click(app_->find<QWidget>("mergeButton"));
    EXPECT_EQ(made, 1);
    auto* panel = app_->window->findChild<QWidget*>(QStringLiteral("mergePanel"));
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    // Opening the merge panel leaves the clip playing, unlike confirming a trim, which releases
    // the player.
    EXPECT_TRUE(playing());
    panel->close();
}

TEST_F(ViewerTrim, ARunningRecordingRefusesOpeningPlaybackTrimAndThePanels) {
    int made = 0;
    // The factory returns nullptr because it must never be called while recording; the count alone
    // is checked.
    ScopedController merge(QStringLiteral("MergeViewController"), [&made](QWidget*) -> QObject* {
        ++made;
        return nullptr;
    });
    app_->viewer->setRecordingOn(true);
    const CommonMediaRef shown = app_->viewer->selectedMedia();
    // Dropping a picture during a recording must not change the selected media.
    drop_files(app_->viewer, {q(make_picture(dir_, "other.jpg", 320, 240))});
    click(app_->find<QWidget>("openButton"));
    click(app_->find<QWidget>("playPauseButton"));
    click(app_->find<QWidget>("stopButton"));
    click(app_->find<QWidget>("editButton"));
    click(app_->find<QWidget>("mergeButton"));
    // A press and release on the seek slider, which must not move or stop playback while
    // recording.
    QTest::mousePress(app_->viewer->playSlider(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseRelease(app_->viewer->playSlider(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // Gives queued reactions to the clicks time to run before the checks.
    QTest::qWait(200);
    EXPECT_EQ(app_->viewer->selectedMedia(), shown);
    EXPECT_FALSE(app_->window->findChild<QWidget*>(QStringLiteral("openPanel")));
    EXPECT_TRUE(playing());
    EXPECT_FALSE(app_->viewer->isEditModeOn());
    EXPECT_EQ(made, 0);
    // Resizing is disabled while a recording runs.
    EXPECT_FALSE(app_->viewer->resizeEnable());
    // Recording is switched off again before the fixture tears down.
    app_->viewer->setRecordingOn(false);
}

}  // namespace
