// The conversion task's picture tools: a JPEG writer and a loader into I420.
#include "app/convert/transcode_task.h"

#include "app/convert/yuv_rgba.h"
#include "platform/system_log.h"

#include <QImageReader>
#include <QImageWriter>

#include <new>

namespace app {

bool TranscodeTask::CGImageRefToFile(const QImage& picture, const QString& path) const {
    if (picture.isNull()) return false;
    QImageWriter writer(path, "jpeg");
    writer.setQuality(quality_ == 1 ? 99 : quality_ == 2 ? 90 : 100);
    // The JPEG file keeps no alpha channel.
    return writer.write(picture);
}

std::unique_ptr<uint8_t[]> TranscodeTask::localImageToYUV(const QString& path, int* width, int* height) {
    QImageReader reader(path);
    const QImage decoded = reader.read();
    if (decoded.isNull()) return nullptr;
    const QImage rgba = decoded.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (rgba.isNull()) {
        platform::system_log(QStringLiteral("Error allocating color space RGB\n"));
        return nullptr;
    }
    const int w = rgba.width(), h = rgba.height();
    if (w % 2 != 0 || h % 2 != 0) return nullptr;
    // Rows of exactly width x 4 bytes, as the converter reads them.
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[size_t(w) * size_t(h) * 4]);
    std::unique_ptr<uint8_t[]> yuv(new (std::nothrow) uint8_t[size_t(w) * size_t(h) * 3 / 2]);
    if (!packed || !yuv) return nullptr;
    for (int row = 0; row < h; ++row)
        std::copy_n(rgba.constScanLine(row), size_t(w) * 4, packed.get() + size_t(row) * size_t(w) * 4);
    if (rgba_frame_to_i420(packed.get(), yuv.get(), w, h) != 0) return nullptr;
    if (width) *width = w;
    if (height) *height = h;
    return yuv;
}

}  // namespace app
