// ViewController: the viewer, content of the main window. It owns the
// OpenGL render view, the bars with their buttons and sliders, the video
// player and the trim mode; it turns a chosen or dropped file into a
// configured render view.
//
// Its work is split by concern:
//   view_controller.cpp           start-up, bars, opening files, showing an
//                                 item, projection buttons, view controls,
//                                 window events
//   view_controller_playback.cpp  player, play/pause/stop, seek slider,
//                                 volume, trim mode, the panels' entries
//   view_controller_capture.cpp   screenshots and screen recording
//
// Threads: everything runs on the main thread except the calibration step
// (one serial background queue; a newer item makes an older step's result
// stale, and stale results are dropped) and onRendering()/onGrapFrame()
// (render thread, context lock held).
#pragma once

#include "app/media/common_media.h"
#include "app/player/sph_video_player.h"
#include "app/render/gl_render_view.h"
#include "app/viewer/calibration_step.h"
#include "app/viewer/on_media_name_changed.h"
#include "app/widgets/pv_custom_slider.h"
#include "app/widgets/touch_feedback_slider.h"
#include "platform/operation_queue.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CMediaRecorder;
class QAbstractButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;

class ViewController : public QWidget,
                       public OnGLRenderDelegate,
                       public SPHVideoPlayerDelegate,
                       public PVCustomSliderDelegate,
                       public SliderTouchFeedback {
    Q_OBJECT

public:
    // The render view is driven by `displayLink` (the screen's refresh when
    // none) and sounds `shutter` (the bundle's when none).
    explicit ViewController(QWidget* parent = nullptr, std::unique_ptr<platform::DisplayLink> displayLink = nullptr,
                            std::unique_ptr<platform::SoundEffect> shutter = nullptr);
    ~ViewController() override;

    // ---- outlets
    GLRenderView* glView() const { return glView_; }
    QWidget* glViewContainer() const { return glContainer_; }
    QWidget* topCoverView() const { return topCoverView_; }
    QWidget* bottomCoverView() const { return bottomCoverView_; }
    QWidget* editLayout() const { return editLayout_; }
    TouchFeedbackSlider* playSlider() const { return playSlider_; }
    QPushButton* playPauseButton() const { return playPauseButton_; }
    QLabel* currentTimeLabel() const { return currentTimeLabel_; }
    QLabel* totalTimeLabel() const { return totalTimeLabel_; }
    PVCustomSlider* mEditSlider() const { return mEditSlider_; }
    QLabel* startTimeLabel() const { return startTimeLabel_; }
    QLabel* endTimeLabel() const { return endTimeLabel_; }
    QPushButton* volumeButton() const { return volumeButton_; }
    QSlider* volumeSlider() const { return volumeSlider_; }
    QPushButton* upsideDownBtn() const { return upsideDownBtn_; }
    QWidget* redDot() const { return redDot_; }
    QWidget* singleModelGroup() const { return singleModelGroup_; }
    QWidget* doubleModelGroup() const { return doubleModelGroup_; }
    QProgressBar* indicatorView() const { return indicatorView_; }

    const CommonMediaRef& selectedMedia() const { return selectedMedia_; }
    onMediaNameChanged* changeDelegate() const { return changeDelegate_; }
    void setChangeDelegate(onMediaNameChanged* delegate) { changeDelegate_ = delegate; }
    // The name of the item shown (set by the window controller).
    QString title() const { return title_; }
    void setTitle(const QString& title) { title_ = title; }

    // ---- state
    const SPHVideoPlayer::Ref& videoPlayer() const { return videoPlayer_; }
    double videoDuration() const { return videoDuration_; }
    double lastVolume() const { return lastVolume_; }
    int64_t lastModel() const { return lastModel_; }
    bool isEditModeOn() const { return isEditModeOn_; }
    bool isEditPreview() const { return isEditPreview_; }
    double startTime() const { return startTime_; }
    double stopTime() const { return stopTime_; }
    bool isFullScreen() const { return isFullScreen_; }
    bool isRecordingOn() const { return isRecordingOn_; }
    // The recording code reports its state here; while it is on, opening,
    // playback controls, trim mode, the panels and window resizing are
    // refused.
    void setRecordingOn(bool on);
    // YES unless a recording runs.
    bool resizeEnable() const { return !isRecordingOn_; }
    // The file of the recording running or made last.
    QString recordFilePath() const { return recordFilePath_; }
    bool hasMediaRecorder() const { return mediaRecorder_.load() != nullptr; }

    // ---- actions
    void onOpenDirAction();
    void DoubleFishModelChangeAction(QAbstractButton* sender);
    void SingleFishModelChangeAction(QAbstractButton* sender);
    void onResetAction();
    void setUpsideDown();
    void fullscreenAction() {}
    void togglePlayList() {}
    void onPlayPauseAction();
    void onPlayStopAction();
    void volumeSliderChange();
    void volumeMuteToggle();
    void startEdit();
    void cancelEdit();
    void onPreviewAction();
    void onSyntheticAction();
    void toMergeAction();
    void screenShotAction();
    void screenRecordAction();

    // ---- own operations
    void updateRenderMedia(const CommonMediaRef& media);
    void fetchMarkDataOnBackground(const CommonMediaRef& media);
    void showBarToolsButton(unsigned cameraType);
    void showDefaultLogo();
    void clearPlayer();
    void setUpVideoPlayer();

    // ---- window events (from the window controller)
    void windowWillClose();
    void windowWillMiniaturize();
    void windowDidDeminiaturize();
    void windowEnterFull();
    void windowExitFull();

    // ---- render view delegate
    void dragInMediaFile(const std::vector<CommonMediaRef>& items) override;
    void onGLModelChange(int64_t model) override;
    void onRendering() override;
    void onSingleTouch() override;
    void onGrapFrame(const uint8_t* rgba, float width, float height) override;
    RenderDemand renderDemand() override;

    // ---- player delegate
    void isReadyToPlay() override;
    void playFinished() override;
    void progressDidUpdate(double seconds) override;
    void playerHasNoBuffer() override;
    void playerFailedToLoad() override;
    void progressTimeChanged(double) override {}
    void downloadingProgress(double) override {}

    // ---- trim slider and seek slider
    void customSliderValueChanged(PVCustomSlider* slider) override;
    void mouseTouching(bool touching) override;
    void mouseMoving() override;

    // Calibration steps started and not yet delivered.
    int pendingCalibrationSteps() const { return pendingSteps_; }
    // Frames the render view has drawn for this viewer.
    int renderedFrames() const { return renderedFrames_.load(); }

signals:
    // A recording started or stopped.
    void recordingChanged(bool on);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void viewDidLoad();
    void buildBars();
    QWidget* buildTopBar();
    QWidget* buildBottomBar();
    QWidget* buildEditBar();
    void fetchDataFeedBack(uint64_t generation, const CalibrationResult& result);
    // A file that cannot be shown: the alert names it, and the start
    // picture comes back under the application's name.
    void showUnreadable(const QString& path);
    void showPlaying(bool playing);
    void setLogoShown();
    void stopRecordingAtClose();
    void startRecording();
    void stopRecording();
    // Stops and destroys the recorder (if any); the result of its Stop.
    int destroyRecorder();

    // The render view and its container.
    GLRenderView* glView_ = nullptr;
    QWidget* glContainer_ = nullptr;
    QWidget* topCoverView_ = nullptr;
    QWidget* bottomCoverView_ = nullptr;
    QWidget* editLayout_ = nullptr;
    TouchFeedbackSlider* playSlider_ = nullptr;
    QPushButton* playPauseButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QLabel* currentTimeLabel_ = nullptr;
    QLabel* totalTimeLabel_ = nullptr;
    PVCustomSlider* mEditSlider_ = nullptr;
    QLabel* startTimeLabel_ = nullptr;
    QLabel* endTimeLabel_ = nullptr;
    QPushButton* editCancelBtn_ = nullptr;
    QPushButton* toConvertBtn_ = nullptr;
    QPushButton* editPreviewBtn_ = nullptr;
    QPushButton* editButton_ = nullptr;
    QPushButton* volumeButton_ = nullptr;
    QSlider* volumeSlider_ = nullptr;
    QPushButton* upsideDownBtn_ = nullptr;
    QPushButton* resetBtn_ = nullptr;
    QPushButton* screenShotBtn_ = nullptr;
    QPushButton* screenRecordBtn_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QPushButton* mergeButton_ = nullptr;
    QWidget* redDot_ = nullptr;
    QWidget* singleModelGroup_ = nullptr;
    QWidget* doubleModelGroup_ = nullptr;
    QPushButton* halfModelBtn_ = nullptr;
    QPushButton* domeModelBtn_ = nullptr;
    QPushButton* layerModelBtn_ = nullptr;
    QPushButton* ballModelBtn_ = nullptr;
    QPushButton* ballDomeModelBtn_ = nullptr;
    QPushButton* planetModelBtn_ = nullptr;
    QProgressBar* indicatorView_ = nullptr;

    CommonMediaRef selectedMedia_;
    CommonMediaRef defaultLogo_;
    QImage defaultLogoImage_;
    onMediaNameChanged* changeDelegate_ = nullptr;
    QString title_;

    // The player; the render thread reads it (and its number) through
    // renderPlayer_. Each player made gets the next number, so that a stall
    // report names the player it came from.
    SPHVideoPlayer::Ref videoPlayer_;
    // The video being opened, its tracks read in the background while its
    // calibration step runs; the first player made for it plays it.
    std::shared_ptr<MediaAsset> openingAsset_;
    std::mutex renderPlayerMutex_;
    SPHVideoPlayer::Ref renderPlayer_;
    uint64_t playerNumber_ = 0;
    uint64_t renderPlayerNumber_ = 0;
    // The player being replaced after a stall (its further reports are ignored).
    uint64_t stalledPlayer_ = 0;
    double videoDuration_ = 0.0;
    double lastVolume_ = 0.0;
    int64_t lastModel_ = -1;
    bool isEditModeOn_ = false;
    bool isEditPreview_ = false;
    double startTime_ = 0.0, stopTime_ = 0.0;
    bool isFullScreen_ = false;
    bool isRecordingOn_ = false;
    // The screen recorder while a recording runs: made, started, stopped
    // and destroyed on the main thread; the render thread pushes frames to
    // it between the render view's startRecord() and stopRecord().
    std::atomic<CMediaRecorder*> mediaRecorder_{nullptr};
    // The recorder said its file can take no more; the stop is on its way.
    std::atomic<bool> recordingFailed_{false};
    QString recordFilePath_;
    std::atomic<int> renderedFrames_{0};

    // The calibration step: its buffers (written only by the queue's
    // worker), the generation of the item shown last, and the queue.
    MarkBuffers marks_;
    std::atomic<uint64_t> generation_{0};
    int pendingSteps_ = 0;
    QPointer<ViewController> self_;
    // Last member: destroyed first, so a running step ends before the
    // buffers and the view it uses go.
    std::unique_ptr<platform::SerialQueue> calibrationQueue_;
};
