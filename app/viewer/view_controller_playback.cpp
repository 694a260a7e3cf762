// The viewer's playback: the player and its frames, play/pause/stop, the
// seek slider, volume and mute, the trim mode, and the entries of the
// conversion and merge panels.
#include "app/viewer/view_controller.h"

#include "app/media/utils.h"
#include "app/shell/storyboard.h"
#include "app/viewer/panel_entry.h"
#include "app/widgets/bundle_image.h"
#include "platform/services.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QUrl>

#include <cmath>

namespace {

// The volume slider's integer value divided by this gives the player volume, e.g. 35 gives 0.35.
constexpr int kVolumeSteps = 100;
constexpr float kDefaultVolume = 0.7f;

// The number of the player the render thread is asking for a picture, so
// that a stall it reports during that call can be told apart from a replaced
// player's.
thread_local uint64_t t_framePlayer = 0;

}  // namespace

// ---- the player

void ViewController::clearPlayer() {
    // The player is taken out of both fields first: videoPlayer_ directly, renderPlayer_ under the
    // lock that the render thread's reads use. Only then is the player paused, detached from this
    // delegate and released. The local reference keeps it alive until those calls return.
    if (!videoPlayer_) return;
    SPHVideoPlayer::Ref player = std::move(videoPlayer_);
    videoPlayer_.reset();
    {
        std::lock_guard lock(renderPlayerMutex_);
        renderPlayer_.reset();
    }
    player->pause();
    player->setDelegate(nullptr);
    player->releasePlayer();
}

// A previous player is always cleared first. With no selected media there is then no player. Each
// new player gets the next number (the third player built gets 3). onRendering and
// playerHasNoBuffer compare that number to tell the current player from a replaced one.
void ViewController::setUpVideoPlayer() {
    clearPlayer();
    if (!selectedMedia_) return;
    SPHVideoPlayer::Ref player = SPHVideoPlayer::initVideoPlayerWithURL(QUrl::fromLocalFile(selectedMedia_->mPath));
    player->setDelegate(this);
    videoPlayer_ = player;
    {
        std::lock_guard lock(renderPlayerMutex_);
        renderPlayer_ = player;
        renderPlayerNumber_ = ++playerNumber_;
    }
    // Preparation starts only after both fields point at the new player.
    player->prepareToPlay();
}

void ViewController::showPlaying(bool playing) {
    set_button_image(playPauseButton_, QString::fromLatin1(playing ? "pausebg" : "playbg"));
}

// Returns early if the player was cleared meanwhile. Both sliders take the duration as their
// maximum; setValueMax moves no trim handle. In trim mode, a running preview plays and seeks to
// the trim start; otherwise the player stays paused. Outside trim mode, playback starts at
// lastVolume_ and the button shows pause. Rendering is enabled in every case.
void ViewController::isReadyToPlay() {
    if (!videoPlayer_) return;
    videoDuration_ = videoPlayer_->getVideoDuration();
    playSlider_->setMaxValue(videoDuration_);
    mEditSlider_->setValueMax(videoDuration_);
    if (isEditModeOn_) {
        if (isEditPreview_) {
            videoPlayer_->play(float(lastVolume_));
            videoPlayer_->seekPositionAtProgress(mEditSlider_->valueMinCurrent(), false);
        } else {
            videoPlayer_->pause();
        }
    } else {
        totalTimeLabel_->setText(Utils::timeFormat(int32_t(videoDuration_)));
        videoPlayer_->play(float(lastVolume_));
        showPlaying(true);
    }
    glView_->setRenderEnable(true);
}

// The player and its number are copied under the lock, so that fetching the picture runs unlocked.
// renderedFrames_ counts every call, even when no picture comes of it.
void ViewController::onRendering() {
    ++renderedFrames_;
    SPHVideoPlayer::Ref player;
    uint64_t number = 0;
    {
        std::lock_guard lock(renderPlayerMutex_);
        player = renderPlayer_;
        number = renderPlayerNumber_;
    }
    if (!player || !player->canProvideFrame()) return;
    // While the fetch runs, a playerHasNoBuffer call on this thread can tell which player stalled.
    // Outside the fetch the value is 0, and the main thread ignores such a report.
    t_framePlayer = number;
    PixelBufferRef frame = player->getCurrentFramePicture();
    t_framePlayer = 0;
    if (!frame) return;
    // The player may have been cleared meanwhile (another file opened): its
    // picture neither reaches the texture nor makes the view ready to draw.
    // The readiness is set under the same lock under which the main thread
    // clears the player, and before it clears the readiness itself.
    const auto current = [&] {
        return renderPlayer_ == player && renderPlayerNumber_ == number;
    };
    {
        std::lock_guard lock(renderPlayerMutex_);
        if (!current()) return;
    }
    // The picture is handed over without the lock held. The second check covers a player cleared
    // during the hand-over.
    glView_->displayPixelBuffer(std::move(frame));
    std::lock_guard lock(renderPlayerMutex_);
    if (current()) glView_->setIsReadyToDraw(true);
}

// In trim mode, the play bar follows playback. Reaching the trim end (e.g. 12.04 s against an end
// of 12.0) pauses, sends the bar to the right handle and ends the preview. Otherwise the main
// slider and time label follow only once the view draws and while no drag is under way, so a drag
// is not overwritten.
void ViewController::progressDidUpdate(double seconds) {
    if (isEditModeOn_) {
        mEditSlider_->setPlayProgress(seconds);
        if (seconds >= mEditSlider_->valueMaxCurrent()) {
            if (videoPlayer_) videoPlayer_->pause();
            mEditSlider_->playFinished();
            isEditPreview_ = false;
        }
        return;
    }
    if (glView_->isReadyToDraw() && !playSlider_->isDragging()) {
        playSlider_->setDoubleValue(seconds);
        currentTimeLabel_->setText(Utils::timeFormat(int32_t(seconds)));
    }
}

// A recording still running is ended through screenRecordAction, which stops it while the selected
// media is a video.
void ViewController::playFinished() {
    clearPlayer();
    showPlaying(false);
    playSlider_->setDoubleValue(0);
    currentTimeLabel_->setText(Utils::timeFormat(0));
    if (isRecordingOn_) screenRecordAction();
}

// t_framePlayer is read here, on the calling thread, because the main-thread task would see its
// own thread's value. The task ignores a report made outside a frame fetch, one with no player,
// and one from a player already replaced. For example, player 4 stalls twice: the first report
// builds player 5, and the second no longer matches playerNumber_. It also ignores a report from a
// player already rebuilt once, and any report during a slider drag.
void ViewController::playerHasNoBuffer() {
    // Render thread: the rebuild happens on the main thread, once per
    // stalled player.
    const uint64_t stalled = t_framePlayer;
    platform::dispatch_main(QPointer<QObject>(self_.data()), [this, stalled] {
        if (!stalled || !videoPlayer_ || stalled != playerNumber_ || stalled == stalledPlayer_) return;
        if (playSlider_->isDragging()) return;
        stalledPlayer_ = stalled;
        indicatorView_->show();
        setUpVideoPlayer();
    });
}

// ---- play, pause, stop, seek

void ViewController::onPlayPauseAction() {
    // Blocked while recording and for anything but a video. With no player (after stop or finish),
    // the media is set up again through updateRenderMedia instead of toggling.
    if (isRecordingOn_ || !selectedMedia_ || selectedMedia_->mediaType != kMediaVideo) return;
    if (videoPlayer_) {
        if (videoPlayer_->isPlaying()) {
            videoPlayer_->pause();
            showPlaying(false);
        } else {
            videoPlayer_->play(float(lastVolume_));
            showPlaying(true);
        }
        return;
    }
    updateRenderMedia(selectedMedia_);
}

// Stopping is refused while recording. The player is stopped before it is cleared, and the slider
// goes back to 0.
void ViewController::onPlayStopAction() {
    if (isRecordingOn_) return;
    if (videoPlayer_) videoPlayer_->stop();
    clearPlayer();
    showPlaying(false);
    playSlider_->setDoubleValue(0);
}

// Pressing pauses and jumps to the slider's position. Releasing resumes playback if paused. Either
// does nothing without a player.
void ViewController::mouseTouching(bool touching) {
    if (isRecordingOn_) return;
    if (touching) {
        if (!videoPlayer_) return;
        if (videoPlayer_->isPlaying()) videoPlayer_->pause();
        videoPlayer_->seekPositionAtProgress(playSlider_->doubleValue(), false);
        currentTimeLabel_->setText(Utils::timeFormat(int32_t(playSlider_->doubleValue())));
        return;
    }
    if (!videoPlayer_) return;
    if (!videoPlayer_->isPlaying()) {
        videoPlayer_->play(float(lastVolume_));
        showPlaying(true);
    }
}

// Each drag step seeks. The time label follows even without a player.
void ViewController::mouseMoving() {
    if (isRecordingOn_) return;
    if (videoPlayer_) videoPlayer_->seekPositionAtProgress(playSlider_->doubleValue(), false);
    currentTimeLabel_->setText(Utils::timeFormat(int32_t(playSlider_->doubleValue())));
}

// ---- volume

void ViewController::volumeSliderChange() {
    // The button reads as muted exactly when the volume is 0.
    lastVolume_ = double(volumeSlider_->value()) / kVolumeSteps;
    volumeButton_->setChecked(lastVolume_ > 0);
    set_button_image(volumeButton_, QString::fromLatin1(lastVolume_ > 0 ? "volume_on" : "volume_off"));
    if (videoPlayer_) {
        videoPlayer_->setPlayerVolume(lastVolume_);
        showPlaying(videoPlayer_->isPlaying());
    }
}

// The button's checked state has already flipped when this runs. Unmuting from volume 0 restores
// 0.7, and the slider is set to lround(0.7 x 100) = 70. Muting keeps lastVolume_, so the next
// unmute returns to it. The blockers keep the slider from signalling while it is set.
void ViewController::volumeMuteToggle() {
    const bool soundOn = volumeButton_->isChecked();
    set_button_image(volumeButton_, QString::fromLatin1(soundOn ? "volume_on" : "volume_off"));
    if (soundOn) {
        if (lastVolume_ == 0) lastVolume_ = kDefaultVolume;
        const QSignalBlocker quiet(volumeSlider_);
        volumeSlider_->setValue(int(std::lround(lastVolume_ * kVolumeSteps)));
        if (videoPlayer_) videoPlayer_->setPlayerVolume(lastVolume_);
    } else {
        const QSignalBlocker quiet(volumeSlider_);
        volumeSlider_->setValue(0);
        if (videoPlayer_) videoPlayer_->setPlayerVolume(0.0);
    }
    if (videoPlayer_) showPlaying(videoPlayer_->isPlaying());
}

// ---- trim mode

void ViewController::startEdit() {
    // Refused while recording. Two camera types are refused with an alert, whose text depends on
    // isLogo. Media that is not a video goes straight to the conversion panel. For a video,
    // playback ends and the trim range is reset to the whole length. These setters do not tell the
    // delegate, so startTime_ and stopTime_ keep their earlier values. The new player stays paused
    // in isReadyToPlay unless a preview is running.
    if (isRecordingOn_ || !selectedMedia_) return;
    const unsigned type = selectedMedia_->cameraType;
    if (type == kCameraPlain || type == kCameraTwoToOne) {
        Utils::showALert(platform::localized(QString::fromLatin1(selectedMedia_->isLogo ? "no_file_tip" : "file_unsupport")),
                         QString());
        return;
    }
    if (selectedMedia_->mediaType != kMediaVideo) {
        onSyntheticAction();
        return;
    }
    playFinished();
    isEditModeOn_ = true;
    mEditSlider_->setPlayBarShow(false);
    mEditSlider_->setValueMaxCurrent(mEditSlider_->valueMax());
    mEditSlider_->setValueMinCurrent(mEditSlider_->valueMin());
    endTimeLabel_->setText(Utils::timeFormat(int32_t(mEditSlider_->valueMax())));
    startTimeLabel_->setText(Utils::timeFormat(int32_t(mEditSlider_->valueMin())));
    setUpVideoPlayer();
    bottomCoverView_->hide();
    editLayout_->show();
}

void ViewController::cancelEdit() {
    clearPlayer();
    editLayout_->hide();
    bottomCoverView_->show();
    isEditModeOn_ = false;
    isEditPreview_ = false;
}

// With the preview flag set first, the rebuilt player plays from the trim start in isReadyToPlay.
void ViewController::onPreviewAction() {
    isEditPreview_ = true;
    mEditSlider_->setPlayBarShow(true);
    setUpVideoPlayer();
}

// Compares against the stored startTime_ and stopTime_ to find what moved. If the start moved
// (e.g. 5 to 8), the preview ends, the player seeks to 5 and both values are stored. An end move
// is handled the same way. When neither moved, the play bar was dragged, and the player seeks to
// its position.
void ViewController::customSliderValueChanged(PVCustomSlider* slider) {
    const auto endPreview = [this] {
        if (videoPlayer_ && videoPlayer_->isPlaying()) videoPlayer_->pause();
        mEditSlider_->setPlayBarShow(false);
        isEditPreview_ = false;
    };
    const auto showRange = [this] {
        startTimeLabel_->setText(Utils::timeFormat(int32_t(startTime_)));
        endTimeLabel_->setText(Utils::timeFormat(int32_t(stopTime_)));
    };
    if (startTime_ != slider->valueMinCurrent()) {
        endPreview();
        // The seek goes to the start stored before this move.
        if (videoPlayer_) videoPlayer_->seekPositionAtProgress(startTime_, false);
        startTime_ = slider->valueMinCurrent();
        stopTime_ = slider->valueMaxCurrent();
        showRange();
    } else if (stopTime_ != slider->valueMaxCurrent()) {
        endPreview();
        if (videoPlayer_) videoPlayer_->seekPositionAtProgress(stopTime_, false);
        stopTime_ = slider->valueMaxCurrent();
        startTime_ = slider->valueMinCurrent();
        showRange();
    } else if (videoPlayer_) {
        videoPlayer_->seekPositionAtProgress(slider->playProgress(), false);
    }
}

// ---- the panels

void ViewController::onSyntheticAction() {
    // The panel gets the media and the trim range only when it is a SyntheticEntry. Trim mode is
    // left whether or not a panel was created.
    if (isRecordingOn_) return;
    clearPlayer();
    isEditPreview_ = false;
    if (QWidget* panel = Storyboard::instantiate(QStringLiteral("SyntheticController"), window())) {
        if (auto* entry = dynamic_cast<SyntheticEntry*>(panel)) {
            entry->setTransMedia(selectedMedia_);
            entry->setStartTime(mEditSlider_->valueMinCurrent());
            entry->setEndTime(mEditSlider_->valueMaxCurrent());
        }
        present_as_modal_window(panel);
    }
    cancelEdit();
}

void ViewController::toMergeAction() {
    // Refused while recording.
    if (isRecordingOn_) return;
    if (QWidget* panel = Storyboard::instantiate(QStringLiteral("MergeViewController"), window()))
        present_as_modal_window(panel);
}
