// Playing a video in the application's window: play and pause, the end of
// the video, stop, the seek slider pressed, dragged and released, and the
// volume slider and mute button.
#include "tests/app/viewer/support/viewer_testing.h"

#include "app/media/utils.h"
#include "tests/app/support/media_fixtures.h"
#include "app/widgets/bundle_image.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace viewer_testing;

namespace {

class ViewerPlayback : public WindowTest {
protected:
    // Drops a clip and waits until it plays.
    void play(double seconds) {
        drop_files(app_->viewer, {q(make_clip(dir_, "clip.mp4", seconds))});
        ASSERT_TRUE(wait_until([this] { return playing(); }, 20000));
    }
    bool playing() const { return app_->viewer->videoPlayer() && app_->viewer->videoPlayer()->isPlaying(); }
    QString playImage() const { return button_image(app_->find<QAbstractButton>("playPauseButton")); }
    QString label(const char* name) const { return app_->find<QLabel>(name)->text(); }
    TouchFeedbackSlider* seek() const { return app_->viewer->playSlider(); }
    // The seek slider's point for a time.
    QPoint at(double seconds) const {
        return QPoint(int(seconds / seek()->maxValue() * seek()->width()), seek()->height() / 2);
    }
};

TEST_F(ViewerPlayback, AVideoPlaysToItsEndThenStartsAgainFromTheBeginning) {
    // Three seconds, so that a slow machine still sees the clip playing
    // after the checks and the screenshot below.
    play(3.0);
    EXPECT_EQ(playImage(), QStringLiteral("pausebg"));
    EXPECT_EQ(label("totalTimeLabel"), QStringLiteral("00:00:03"));
    EXPECT_NEAR(seek()->maxValue(), 3.0, 0.05);
    EXPECT_EQ(app_->viewer->selectedMedia()->cameraType, kCameraTwoToOne);   // 64 x 32: 2:1
    // The seek slider follows the playback.
    ASSERT_TRUE(wait_until([this] { return seek()->doubleValue() > 0.3; }, 5000));
    ASSERT_TRUE(app_->waitFrames(5));
    app_->saveShot("viewer_video_playing");
    ASSERT_TRUE(wait_until([this] { return !app_->viewer->videoPlayer(); }, 10000));
    EXPECT_EQ(playImage(), QStringLiteral("playbg"));
    EXPECT_EQ(seek()->doubleValue(), 0.0);
    EXPECT_EQ(label("currentTimeLabel"), QStringLiteral("00:00:00"));
    app_->saveShot("viewer_video_ended");
    // Play prepares the video again and plays it from its start.
    click(app_->find<QWidget>("playPauseButton"));
    ASSERT_TRUE(wait_until([this] { return playing(); }, 20000));
    EXPECT_LT(app_->viewer->videoPlayer()->currentProgress(), 1.0);
    EXPECT_EQ(playImage(), QStringLiteral("pausebg"));
}

TEST_F(ViewerPlayback, PlayPauseAndStop) {
    play(6);
    QWidget* button = app_->find<QWidget>("playPauseButton");
    click(button);
    EXPECT_FALSE(playing());
    EXPECT_EQ(playImage(), QStringLiteral("playbg"));
    const double paused = app_->viewer->videoPlayer()->currentProgress();
    QTest::qWait(300);
    EXPECT_NEAR(app_->viewer->videoPlayer()->currentProgress(), paused, 0.05);
    click(button);
    EXPECT_TRUE(playing());
    EXPECT_EQ(playImage(), QStringLiteral("pausebg"));
    ASSERT_TRUE(wait_until([&] { return app_->viewer->videoPlayer()->currentProgress() > paused + 0.2; }));

    // Stop: no player, the play picture and the slider at 0; the time label stays.
    ASSERT_TRUE(wait_until([this] { return label("currentTimeLabel") != QStringLiteral("00:00:00"); }, 5000));
    const QString shown = label("currentTimeLabel");
    click(app_->find<QWidget>("stopButton"));
    EXPECT_FALSE(app_->viewer->videoPlayer());
    EXPECT_EQ(playImage(), QStringLiteral("playbg"));
    EXPECT_EQ(seek()->doubleValue(), 0.0);
    EXPECT_EQ(label("currentTimeLabel"), shown);
}

TEST_F(ViewerPlayback, TheSeekSliderPausesOnPressSeeksOnDragAndPlaysOnRelease) {
    play(6);
    click(app_->find<QWidget>("playPauseButton"));   // paused before the drag
    ASSERT_FALSE(playing());

    QTest::mousePress(seek(), Qt::LeftButton, Qt::NoModifier, at(3.0));
    EXPECT_TRUE(seek()->isDragging());
    EXPECT_FALSE(playing());
    EXPECT_NEAR(seek()->doubleValue(), 3.0, 0.1);
    EXPECT_EQ(label("currentTimeLabel"), Utils::timeFormat(int(seek()->doubleValue())));
    EXPECT_TRUE(wait_until([this] { return std::abs(app_->viewer->videoPlayer()->currentProgress() - 3.0) < 0.2; }));

    QTest::mouseMove(seek(), at(4.5));
    EXPECT_NEAR(seek()->doubleValue(), 4.5, 0.1);
    EXPECT_EQ(label("currentTimeLabel"), QStringLiteral("00:00:04"));
    EXPECT_TRUE(wait_until([this] { return std::abs(app_->viewer->videoPlayer()->currentProgress() - 4.5) < 0.2; }));
    // The player's progress does not move the slider while it is held.
    QTest::qWait(450);
    EXPECT_NEAR(seek()->doubleValue(), 4.5, 0.1);

    QTest::mouseRelease(seek(), Qt::LeftButton, Qt::NoModifier, at(4.5));
    EXPECT_FALSE(seek()->isDragging());
    EXPECT_TRUE(playing());   // a drag ends in playback, also from a pause
    EXPECT_EQ(playImage(), QStringLiteral("pausebg"));
    EXPECT_TRUE(wait_until([this] { return seek()->doubleValue() > 4.6; }, 5000));
}

TEST_F(ViewerPlayback, TheSeekSliderAtAndLeftOfItsEdgeMeansTheStart) {
    play(6);
    QTest::mousePress(seek(), Qt::LeftButton, Qt::NoModifier, QPoint(0, seek()->height() / 2));
    EXPECT_EQ(seek()->doubleValue(), 0.0);
    QTest::mouseMove(seek(), QPoint(-40, seek()->height() / 2));
    EXPECT_EQ(seek()->doubleValue(), 0.0);
    EXPECT_EQ(label("currentTimeLabel"), QStringLiteral("00:00:00"));
    QTest::mouseRelease(seek(), Qt::LeftButton, Qt::NoModifier, QPoint(-40, seek()->height() / 2));
}

TEST_F(ViewerPlayback, MutingAndUnmutingRestoreTheVolume) {
    play(6);
    auto* mute = app_->find<QPushButton>("volumeButton");
    auto* slider = app_->find<QSlider>("volumeSlider");
    SPHVideoPlayer* player = app_->viewer->videoPlayer().get();
    EXPECT_NEAR(player->getPlayerVolume(), 0.7, 1e-6);

    click(mute);   // sound off
    EXPECT_FALSE(mute->isChecked());
    EXPECT_EQ(button_image(mute), QStringLiteral("volume_off"));
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(player->getPlayerVolume(), 0.0);
    EXPECT_NEAR(app_->viewer->lastVolume(), 0.7, 1e-6);
    click(mute);   // sound on: the previous volume
    EXPECT_TRUE(mute->isChecked());
    EXPECT_EQ(slider->value(), 70);
    EXPECT_NEAR(player->getPlayerVolume(), 0.7, 1e-6);

    // The slider dragged to 0 turns the sound off; unmuting then gives 0.7.
    // The knob is taken and dragged past the left end.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = option.sliderValue = slider->value();
    const QPoint knob = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, knob);
    for (int x = knob.x(); x > -30; x -= 10) QTest::mouseMove(slider, QPoint(x, knob.y()));
    QTest::mouseMove(slider, QPoint(-30, knob.y()));
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(-10, slider->height() / 2));
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(app_->viewer->lastVolume(), 0.0);
    EXPECT_FALSE(mute->isChecked());
    EXPECT_EQ(player->getPlayerVolume(), 0.0);
    click(mute);
    EXPECT_EQ(slider->value(), 70);
    EXPECT_NEAR(app_->viewer->lastVolume(), 0.7, 1e-6);
    EXPECT_NEAR(player->getPlayerVolume(), 0.7, 1e-6);
}

TEST_F(ViewerPlayback, TouchingTheVolumeWhilePausedStartsPlayback) {
    play(6);
    auto* mute = app_->find<QPushButton>("volumeButton");
    auto* slider = app_->find<QSlider>("volumeSlider");
    click(app_->find<QWidget>("playPauseButton"));
    ASSERT_FALSE(playing());
    click(mute);
    EXPECT_TRUE(playing());
    EXPECT_EQ(playImage(), QStringLiteral("pausebg"));
    click(app_->find<QWidget>("playPauseButton"));
    ASSERT_FALSE(playing());
    // A click on the slider's groove steps it and plays.
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() - 3, slider->height() / 2));
    EXPECT_TRUE(wait_until([this] { return playing(); }, 3000));
    EXPECT_GT(app_->viewer->lastVolume(), 0.0);
}

TEST_F(ViewerPlayback, OpeningFilesPausesTheVideoEvenWhenThePanelIsCancelled) {
    play(6);
    click(app_->find<QWidget>("openButton"));
    EXPECT_FALSE(playing());
    EXPECT_EQ(playImage(), QStringLiteral("playbg"));
    QFileDialog* panel = app_->window->findChild<QFileDialog*>(QStringLiteral("openPanel"));
    ASSERT_TRUE(panel);
    ASSERT_TRUE(wait_until([&] { return panel->isVisible(); }));
    QTest::keyClick(panel, Qt::Key_Escape);
    ASSERT_TRUE(wait_until([&] { return !panel->isVisible(); }));
    QTest::qWait(300);
    EXPECT_FALSE(playing());
    EXPECT_TRUE(app_->viewer->videoPlayer());   // the same video, paused
}

TEST_F(ViewerPlayback, AStalledPictureStreamGetsANewPlayerAndTheBusyIndicatorUntilItIsReady) {
    // One picture every five seconds: more than 30 refreshes in a row bring
    // no new picture while the video plays (also on a slow machine), which
    // the player reports as a stall.
    const std::string slow = dir_.file("slow.mp4");
    ASSERT_TRUE(media_fixtures::ffmpeg_make({"-f", "lavfi", "-i", "testsrc=s=64x32:r=0.2", "-t", "15", "-c:v", "libx264",
                                             "-pix_fmt", "yuv420p"},
                                            slow));
    drop_files(app_->viewer, {q(slow)});
    ASSERT_TRUE(wait_until([this] { return playing(); }, 20000));
    const SPHVideoPlayer* first = app_->viewer->videoPlayer().get();
    EXPECT_FALSE(app_->find<QWidget>("indicatorView")->isVisible());
    ASSERT_TRUE(wait_until([&] { return app_->viewer->videoPlayer() && app_->viewer->videoPlayer().get() != first; },
                           15000));
    EXPECT_TRUE(app_->find<QWidget>("indicatorView")->isVisible());
    // The new player starts from the beginning when it is ready, and the
    // busy indicator goes then (its own stall is half a second away).
    ASSERT_TRUE(wait_until([this] { return playing(); }, 20000));
    EXPECT_FALSE(app_->find<QWidget>("indicatorView")->isVisible());
    EXPECT_LT(app_->viewer->videoPlayer()->currentProgress(), 4.0);
}

}  // namespace
