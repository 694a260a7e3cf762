// The conversion operation: takes the pool's items one by one, converts a
// video through the engine's argument vector or a photo through the photo
// entry, records the outcome and removes the output of a stopped run. Its
// engine calls carry the start's stop word and are bracketed by the start's
// stop (conversion_stop.h).
#pragma once

#include "app/convert/conversion_state.h"
#include "app/convert/conversion_stop.h"
#include "platform/operation_queue.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>

namespace app {

class TranscodeTask final : public platform::Operation {
public:
    // Without a stop of its own the task makes one, with no engine claim.
    TranscodeTask(std::shared_ptr<ConversionState> mainRef, uint64_t quality,
                  std::shared_ptr<ConversionStop> stop = nullptr);

    const std::shared_ptr<ConversionState>& mainRef() const { return mainRef_; }
    const std::shared_ptr<ConversionStop>& stop() const { return stop_; }
    void setOutputPath(const QString& path) { outputPath_ = path; }
    QString outputPath() const { return outputPath_; }
    uint64_t quality() const { return quality_; }

    // One engine call each (a video's calibration probe first); they return
    // its result, 2000 when the start was stopped before the call.
    int transcodeVideo(const CommonMedia& media, uint64_t quality);
    int transcodeImage(const CommonMedia& media, uint64_t quality);

    // Picture tools nothing in the application calls. The JPEG writer uses
    // this task's quality index (1: 99, 2: 90, any other: 100) and says
    // whether the file was written in full.
    bool CGImageRefToFile(const QImage& picture, const QString& path) const;
    // The first picture of a file as I420 (width x height x 3 / 2 bytes) of
    // its premultiplied RGBA; none when it cannot be read or its size is odd.
    static std::unique_ptr<uint8_t[]> localImageToYUV(const QString& path, int* width = nullptr,
                                                      int* height = nullptr);

protected:
    void main() override;

private:
    // The two-lens grid call without grids: true for a file calibrated for
    // another camera kind, which is cut by stream copy. Outside the engine.
    static bool isOtherCameraKind(const CommonMedia& media);
    int runVideo(const CommonMedia& media, uint64_t quality, bool copy);

    std::shared_ptr<ConversionState> mainRef_;
    std::shared_ptr<ConversionStop> stop_;
    QString outputPath_;   // set before the task is queued
    uint64_t quality_;
};

}  // namespace app
