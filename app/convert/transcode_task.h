// The conversion operation: takes the pool's items one by one, converts a
// video through the engine's argument vector or a photo through the photo
// entry, records the outcome and removes the output of a stopped run.
#pragma once

#include "app/convert/conversion_state.h"
#include "platform/operation_queue.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>

namespace app {

class TranscodeTask final : public platform::Operation {
public:
    TranscodeTask(std::shared_ptr<ConversionState> mainRef, uint64_t quality)
        : mainRef_(std::move(mainRef)), quality_(quality) {}

    const std::shared_ptr<ConversionState>& mainRef() const { return mainRef_; }
    void setOutputPath(const QString& path) { outputPath_ = path; }
    QString outputPath() const { return outputPath_; }
    uint64_t quality() const { return quality_; }

    // One engine call each; they return its result.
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
    std::shared_ptr<ConversionState> mainRef_;
    QString outputPath_;   // set before the task is queued
    uint64_t quality_;
};

}  // namespace app
