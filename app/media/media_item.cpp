/*
 * Builds media items from paths: the kind comes from the name, the camera type from the
 * calibration probe, and, for a video, the duration and size from a header-only asset load. The
 * file size is filled in last, in megabytes, so an item is still returned when the video header
 * cannot be read.
 */
#include "app/media/media_item.h"

#include "app/media/media_asset.h"
#include "app/media/utils.h"
#include "calibration/calib_entry.h"

#include <QFileInfo>

uint64_t megabytes_of(uint64_t bytes) {
    // For example, 2,500,000 bytes gives 2.5 and then 2.
    const float mb = float(bytes) / 1000.0f / 1000.0f;
    return uint64_t(mb);
}

// A probe result of 3 (two-to-one) is not passed through and also becomes 0.
unsigned camera_type_from_probe(int result) {
    switch (result) {
    case int(kCameraSingleLens):
    case int(kCameraDualLens):
    case int(kCameraOtherKind):
        return unsigned(result);
    default:
        return kCameraPlain;
    }
}

CommonMediaRef media_item_from_file(const QString& path) {
    const unsigned kind = Utils::getFileType(path);
    if (kind == kMediaNone) return nullptr;
    auto item = std::make_shared<CommonMedia>();
    item->mediaType = kind;
    item->mName = last_path_component(path);
    item->mPath = path;
    item->cameraType = camera_type_from_probe(camera_type_of_file(path.toUtf8().constData()));
    item->mDate = QDateTime::currentDateTime();
    if (kind == kMediaVideo) {
        MediaAsset asset(path);
        // The header tells the size and the duration without decoding a
        // picture.
        if (asset.loadHeader()) {
            // When loadHeader() fails, duration stays 0 and mSize stays 0 x 0.
            item->duration = float(asset.info().duration);
            if (asset.info().has_video) item->mSize = QSizeF(asset.info().natural_size);
        }
    }
    const QFileInfo info(path);
    // A missing file leaves fileSize at 0, and the max keeps a negative size from wrapping in the
    // unsigned conversion.
    if (info.exists()) item->fileSize = megabytes_of(uint64_t(std::max<qint64>(0, info.size())));
    return item;
}

std::vector<CommonMediaRef> media_items_from_files(const QStringList& paths) {
    std::vector<CommonMediaRef> items;
    for (const QString& p : paths)
        if (auto item = media_item_from_file(p)) items.push_back(std::move(item));
    return items;
}
