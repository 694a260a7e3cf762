#include "app/convert/transcode_task.h"

#include "app/convert/failed_output.h"
#include "app/convert/transcode_arguments.h"
#include "calibration/calib_entry.h"
#include "engine/transcode.h"
#include "platform/system_log.h"

#include <QFile>

namespace app {
namespace {

std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

// The two-lens grid call without grids answers 1 for a file calibrated for
// another camera kind: such a file is cut by stream copy.
constexpr int kOtherCameraKind = 1;

}  // namespace

TranscodeTask::TranscodeTask(std::shared_ptr<ConversionState> mainRef, uint64_t quality,
                             std::shared_ptr<ConversionStop> stop)
    : mainRef_(std::move(mainRef)),
      stop_(stop ? std::move(stop) : std::make_shared<ConversionStop>(nullptr)),
      quality_(quality) {}

void TranscodeTask::main() {
    if (isCancelled()) return;
    ConversionState& state = *mainRef_;
    for (;;) {
        const CommonMediaRef item = state.lastOfPool();
        if (!item || stop_->requested()) break;
        state.setCurrentMedia(item);
        state.transState = kTransRunning;
        const bool video = item->mediaType == kMediaVideo;
        // The probe may read a whole large file; a stop meanwhile ends the
        // task before the engine, with nothing written and nothing recorded:
        // the controller has reported this start stopped already.
        const bool copy = video && isOtherCameraKind(*item);
        if (!stop_->enterEngine()) break;
        const FailedOutput output(outputPath_);
        const int ret = video ? runVideo(*item, quality_, copy) : transcodeImage(*item, quality_);
        platform::system_log(QStringLiteral("transcode ret = %1").arg(ret));
        if (ret == TC_STOPPED) {
            state.transState = kTransIdle;
            // Removed here, before the engine is given back, so that no later
            // run can have opened the same name in between.
            QFile::remove(outputPath_);
        } else if (ret == TC_OK) {
            state.transState = kTransSucceeded;
        } else {
            state.transState = kTransFailed;
            // What a failed run leaves (a full disk: an MP4 without its
            // movie box) cannot be played; it goes before the failure shows.
            output.remove();
        }
        state.removeLastOfPool();
        stop_->leaveEngine();
        if (isCancelled()) break;
    }
}

bool TranscodeTask::isOtherCameraKind(const CommonMedia& media) {
    const std::string input = utf8(media.mPath);
    return double_fisheye_fetch_video(input.c_str(), 0, 0, nullptr, nullptr) == kOtherCameraKind;
}

int TranscodeTask::transcodeVideo(const CommonMedia& media, uint64_t quality) {
    return runVideo(media, quality, isOtherCameraKind(media));
}

int TranscodeTask::runVideo(const CommonMedia& media, uint64_t quality, bool copy) {
    const ConversionState& state = *mainRef_;
    const std::vector<std::string> args =
        video_arguments(media.mPath, outputPath_, state.startTime, state.endTime, quality, copy);
    return state.engine().run(args, rotation_degrees(state.transAngle), 0, low_light_switch(quality), nullptr,
                              nullptr, 0, 0, 0, stop_->word());
}

int TranscodeTask::transcodeImage(const CommonMedia& media, uint64_t quality) {
    const ConversionState& state = *mainRef_;
    return state.engine().image(utf8(media.mPath), utf8(outputPath_), rotation_degrees(state.transAngle), 0,
                                photo_quality_selector(quality), nullptr, 0, 0, 0, stop_->word());
}

}  // namespace app
