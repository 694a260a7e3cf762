/*
 * Runs one item's calibration on the calling thread. A picture is decoded first so that its real
 * size drives the calibration, while a video uses its stored size. The camera type then picks a
 * one-lens, two-lens, 2:1 or flat mesh. The grid buffers are reused across items, so two steps
 * must not run at once on the same MarkBuffers. The stillCurrent check sits between the slow calls
 * and the mesh update, so an item replaced meanwhile never changes the render view.
 */
#include "app/viewer/calibration_step.h"

#include "calibration/calib_entry.h"
#include "calibration/dual_grid.h"
#include "platform/large_memory.h"

#include <QImageReader>

namespace {

// What the fetches return when they make no call to the calibration entry points.
constexpr int kFailedCall = CALIB_ENTRY_CANNOT_OPEN;
// Results of 1000 and above show the media flat.
constexpr int kFirstFailure = 1000;

QImage decode_first_image(const QString& path, const std::function<void(QSize)>& reserve) {
    QImageReader reader(path);
    // The picture as stored: the first image of the file, no orientation
    // applied.
    reader.setAutoTransform(false);
    // The header tells the size: the render view makes the texture for it
    // while the picture is decoded, into memory meant for large pictures.
    const QSize size = reader.size();
    // When the header gives no size, the picture is read the plain way and no texture is reserved.
    if (size.isEmpty()) return reader.read();
    if (reserve) reserve(size);
    QImage picture = platform::large_image(size, reader.imageFormat());
    // If the large buffer cannot be made, the reader allocates its own. A failed read into the
    // buffer gives a null image, which the step reports as undecodable.
    if (picture.isNull()) return reader.read();
    return reader.read(&picture) ? picture : QImage();
}

}  // namespace

int single_fetch(const CalibrationRequest& item, float* mark) {
    const QByteArray path = item.path.toUtf8();
    const int w = int(item.size.width()), h = int(item.size.height());
    if (item.mediaType == kMediaImage) return single_fisheye_fetch_image(path.constData(), w, h, mark);
    if (item.mediaType == kMediaVideo) {
        // The video form needs the frame size, so a video of unknown size gets kFailedCall without
        // a call.
        if (item.size.isEmpty()) return kFailedCall;
        return single_fisheye_fetch_video(path.constData(), w, h, mark);
    }
    return kFailedCall;
}

int double_fetch(const CalibrationRequest& item, float* gridA, float* gridB) {
    const QByteArray path = item.path.toUtf8();
    const int w = int(item.size.width()), h = int(item.size.height());
    if (item.mediaType == kMediaImage) return double_fisheye_fetch_image(path.constData(), w, h, gridA, gridB);
    if (item.mediaType == kMediaVideo) {
        if (item.size.isEmpty()) return kFailedCall;
        return double_fisheye_fetch_video(path.constData(), w, h, gridA, gridB);
    }
    return kFailedCall;
}

CalibrationResult run_calibration_step(const CalibrationRequest& request, MarkBuffers& marks, const MeshTarget& target,
                                       const std::function<bool()>& stillCurrent) {
    CalibrationResult result;
    CalibrationRequest item = request;
    if (item.mediaType == kMediaImage) {
        result.picture = decode_first_image(item.path, target.reserveTexture);
        if (result.picture.isNull()) {
            result.undecodable = true;
            result.size = QSizeF(0, 0);
            result.cameraType = item.cameraType;
            return result;
        }
        // The decoded size replaces the stored one, so the grids and meshes match the picture as
        // it was read.
        item.size = QSizeF(result.picture.width(), result.picture.height());
    }
    result.size = item.size;
    result.cameraType = item.cameraType;
    const int w = int(item.size.width()), h = int(item.size.height());
    // A video's pictures have its size.
    if (item.mediaType == kMediaVideo && target.reserveTexture && !item.size.isEmpty())
        target.reserveTexture(QSize(w, h));

    if (item.cameraType == kCameraSingleLens) {
        // Sized on first use to columns x rows x 2 floats, one (u, v) pair per grid point; later
        // items reuse the buffer.
        if (marks.single.empty()) marks.single.resize(size_t(kSingleMarkColumns) * kSingleMarkRows * 2);
        result.fetchResult = single_fetch(item, marks.single.data());
        result.meshes = result.fetchResult >= kFirstFailure ? MeshKind::Flat : MeshKind::SingleLens;
    } else if (item.cameraType == kCameraDualLens) {
        if (marks.doubleA.empty()) {
            marks.doubleA.resize(size_t(kDualGridColumns) * kDualGridRows * 2);
            marks.doubleB.resize(size_t(kDualGridColumns) * kDualGridRows * 2);
        }
        result.fetchResult = double_fetch(item, marks.doubleA.data(), marks.doubleB.data());
        // A result of 1000 or more falls back to the flat mesh, and the fetched grids are not
        // used.
        result.meshes = result.fetchResult >= kFirstFailure ? MeshKind::Flat : MeshKind::DualLens;
    } else if (is_two_to_one(item.size)) {
        // A 2:1 picture or video maps straight onto the sphere.
        if (item.cameraType != kCameraOtherKind) result.cameraType = kCameraTwoToOne;
        result.meshes = MeshKind::DualLens;
    } else {
        result.meshes = MeshKind::Flat;
    }

    if (stillCurrent && !stillCurrent()) {
        result.stale = true;
        // A stale step builds nothing, and None tells the caller that no mesh changed.
        result.meshes = MeshKind::None;
        return result;
    }
    switch (result.meshes) {
    case MeshKind::Flat:
        target.updateNormal(w, h);
        break;
    case MeshKind::SingleLens:
        target.updateSingle(marks.single.data(), w, h);
        break;
    case MeshKind::DualLens:
        if (item.cameraType == kCameraDualLens)
            target.updateDouble(marks.doubleA.data(), marks.doubleB.data(), w, h);
        else
            target.updateDouble(nullptr, nullptr, w, h);
        break;
    case MeshKind::None:
        break;
    }
    return result;
}
