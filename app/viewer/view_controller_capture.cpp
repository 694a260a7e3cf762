// The viewer's screenshots and screen recording: the two bar buttons, the
// frames the render view grabs while recording, and stopping a recording
// when the window closes.
#include "app/viewer/view_controller.h"

#include "app/media/output_file.h"
#include "app/media/utils.h"
#include "app/widgets/animation_utils.h"
#include "app/widgets/bundle_image.h"
#include "media/screen_recorder.h"
#include "platform/dispatch.h"
#include "platform/services.h"
#include "platform/strings.h"

#include <QFile>
#include <QPushButton>

#include <cfloat>

namespace {

// The recorded video's size, whatever the view's size.
constexpr int32_t kRecordWidth = 1920;
constexpr int32_t kRecordHeight = 1080;
// Frames handed to the recorder are RGBA, rows top-down.
constexpr int32_t kRecordFrameRGBA = 2;
// Blink period of the recording mark, seconds.
constexpr float kBlinkPeriod = 0.5f;

QString text(const char* key) { return platform::localized(QString::fromLatin1(key)); }

}  // namespace

// ---- screenshots

void ViewController::screenShotAction() {
    if (!selectedMedia_ || selectedMedia_->isLogo) {
        Utils::showALert(text("no_file_tip"), QString());
        return;
    }
    // The render view writes the next drawn frame and reports on the main
    // thread once the file is complete (or failed), so the alert tells
    // about this screenshot and never about an earlier file.
    glView_->takeScreenShot([](const QString& path, bool ok) {
        if (ok && !path.isEmpty() && QFile::exists(path))
            Utils::showALert(text("screenshot_saved_tip"), path);
        else
            Utils::showALert(text("fialed_title_str"), text("screenshot_failed_tip"));
    });
}

// ---- recording

void ViewController::screenRecordAction() {
    if (!selectedMedia_ || selectedMedia_->mediaType != kMediaVideo) return;
    if (isRecordingOn_)
        stopRecording();
    else
        startRecording();
}

int ViewController::destroyRecorder() {
    CMediaRecorder* recorder = mediaRecorder_.exchange(nullptr);
    if (!recorder) return 0;
    const int result = recorder->Stop();
    delete recorder;
    return result;
}

void ViewController::startRecording() {
    // A recording starts only while the video plays.
    if (videoPlayer_ && !videoPlayer_->isPlaying()) return;
    const QString path = reserve_output_file(platform::services().folders->documents(),
                                             QStringLiteral("ScreenRecord_%1").arg(Utils::getCurrentTimeString()),
                                             QStringLiteral("mp4"));
    if (path.isEmpty()) return;
    auto* recorder = new CMediaRecorder();
    recordingFailed_.store(false);
    mediaRecorder_.store(recorder);
    recordFilePath_ = path;
    const QByteArray source = selectedMedia_->mPath.toUtf8();
    const QByteArray output = path.toUtf8();
    bool started = recorder->Start(source.constData(), output.constData(), kRecordWidth, kRecordHeight) == 0;
    if (started) {
        const int32_t position = videoPlayer_ ? int32_t(videoPlayer_->currentProgress() * 1000.0) : 0;
        started = recorder->SeekAudio(position) == 0;
    }
    if (!started) {
        // Silently nothing: no recorder is kept, and the name claimed for
        // the file is given back.
        destroyRecorder();
        QFile::remove(path);
        return;
    }
    setRecordingOn(true);
    redDot_->show();
    add_animation(redDot_, AnimationUtils::opacity_Animation(kBlinkPeriod, FLT_MAX));
    set_button_image(screenRecordBtn_, QStringLiteral("btn_record_stop_normal"));
    glView_->startRecord();
}

void ViewController::stopRecording() {
    setRecordingOn(false);
    remove_all_animations(redDot_);
    redDot_->hide();
    set_button_image(screenRecordBtn_, QStringLiteral("btn_record_pre"));
    // No frame reaches the recorder after this returns.
    glView_->stopRecord();
    if (destroyRecorder() == 0)
        Utils::showALert(text("record_file_saved_tip"), recordFilePath_);
    else
        Utils::showALert(text("fialed_title_str"), text("record_failed_tip"));
}

void ViewController::onGrapFrame(const uint8_t* rgba, float width, float height) {
    CMediaRecorder* recorder = mediaRecorder_.load();
    if (!recorder) return;
    const int32_t pushed =
        recorder->PushFrame(reinterpret_cast<const char*>(rgba), uint32_t(width), uint32_t(height), kRecordFrameRGBA);
    // The file can take no more (a full disk): the recording ends now, at
    // its last complete part, and the failure is shown.
    if (pushed == kPushWriteFailed && !recordingFailed_.exchange(true)) {
        // A copy of the viewer's own guard (made on the main thread) is
        // safe to take here; the viewer may be gone when the task runs.
        platform::dispatch_main([guard = self_, recorder] {
            if (guard && guard->isRecordingOn_ && guard->mediaRecorder_.load() == recorder) guard->stopRecording();
        });
    }
}

void ViewController::stopRecordingAtClose() {
    glView_->stopRecord();
    destroyRecorder();
    setRecordingOn(false);
}
