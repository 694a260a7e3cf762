// The media item passed between the choosers, the drop target, the viewer and
// the panels: one photo or video file and what the application knows of it.
#pragma once

#include <QDateTime>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <memory>

// Media types of an item (an item is never made for a file of neither kind).
inline constexpr unsigned kMediaNone = 0;
inline constexpr unsigned kMediaVideo = 1;
inline constexpr unsigned kMediaImage = 2;

// Camera types of an item.
inline constexpr unsigned kCameraPlain = 0;        // no usable calibration
inline constexpr unsigned kCameraSingleLens = 1;
inline constexpr unsigned kCameraDualLens = 2;
inline constexpr unsigned kCameraTwoToOne = 3;     // a 2:1 picture or video without calibration
inline constexpr unsigned kCameraOtherKind = 512;  // calibrated file of another camera kind

struct CommonMedia {
    QString mName;              // last path component of mPath
    QString mPath;              // full path of the file
    unsigned mediaType = kMediaNone;
    QSizeF mSize{0.0, 0.0};     // pixel size; 0 x 0 until known
    QDateTime mDate;            // when the item was built
    uint64_t fileSize = 0;      // whole megabytes
    float duration = 0.0f;      // seconds; 0 for images
    bool isLogo = false;        // the built-in start picture
    unsigned cameraType = kCameraPlain;
};

using CommonMediaRef = std::shared_ptr<CommonMedia>;

// True when a picture of this size is exactly twice as wide as high. A
// picture that could not be decoded (0 x 0) is not 2:1.
bool is_two_to_one(const QSizeF& size);
