/*
 * Turns a frame read back bottom row first into top row first with opaque alpha, and writes a
 * screenshot as a JPEG under a name no file has yet.
 */
#include "app/render/frame_capture.h"

#include <QDir>
#include <QFile>
#include <QImageWriter>

#include <cstring>

namespace {
constexpr int kMaxNameTries = 1000;
}

void rgb32_flip_vertical(const uint8_t* src, uint8_t* dst, int width, int height) {
    // The row size is computed in size_t, so width times height times 4 is not limited to int; a
    // width of 1920 gives 7680 bytes a row.
    const size_t row = size_t(width) * 4;
    for (int r = 0; r < height; ++r) std::memcpy(dst + size_t(height - 1 - r) * row, src + size_t(r) * row, row);
}

void set_alpha_opaque(uint8_t* rgba, size_t pixels) {
    for (size_t n = 0; n < pixels; ++n) rgba[4 * n + 3] = 255;
}

ScreenShotFile write_screenshot(const QImage& image, const QString& folder, const QString& timeString) {
    ScreenShotFile result;
    const QDir dir(folder);
    for (int n = 0; n < kMaxNameTries; ++n) {
        const QString name = n == 0 ? QStringLiteral("screenshot_%1.jpg").arg(timeString)
                                    : QStringLiteral("screenshot_%1_%2.jpg").arg(timeString).arg(n);
        result.path = dir.filePath(name);
        QFile file(result.path);
        // Made here and only here: an existing file is never replaced.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // A taken name moves on to the next n, so n = 1 tries "screenshot_<time>_1.jpg".
            if (file.exists()) continue;
            return result;   // the folder cannot take files
        }
        QImageWriter writer(&file, "jpeg");
        writer.setQuality(kScreenShotQuality);
        // The flush brings write errors out before the close.
        result.ok = writer.write(image) && file.flush();
        file.close();
        // Errors the close reports also count, and the partial file is removed.
        if (!result.ok || file.error() != QFileDevice::NoError) {
            result.ok = false;
            file.remove();
        }
        return result;
    }
    // All names are taken: ok stays false, and path is the last name tried.
    return result;
}
