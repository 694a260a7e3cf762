// Turning a frame read back from OpenGL (bottom row first) into what the
// screenshot and the screen recorder take (top row first, opaque), and
// writing a screenshot file.
#pragma once

#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>

// Destination row (height - 1 - r) = source row r, width * 4 bytes a row.
void rgb32_flip_vertical(const uint8_t* src, uint8_t* dst, int width, int height);

// Sets the alpha byte of every RGBA pixel to 255.
void set_alpha_opaque(uint8_t* rgba, size_t pixels);

// JPEG quality of screenshots (a compression quality of 0.992).
inline constexpr int kScreenShotQuality = 99;

struct ScreenShotFile {
    QString path;     // the file written, or tried
    bool ok = false;  // the whole file was written
};

// Writes `image` as "screenshot_<timeString>.jpg" in `folder`. A name that
// is taken (a second screenshot within the same second) gets "_1", "_2", ...
// before the extension instead of replacing the earlier file. A failed write
// leaves no file.
ScreenShotFile write_screenshot(const QImage& image, const QString& folder, const QString& timeString);
