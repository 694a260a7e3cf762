// The viewer's calibration step for one media item, run on a background
// queue while rendering is off: decode a picture, ask the calibration entry
// points for the item's grids, and rebuild the render view's meshes for the
// projection its camera type gets.
#pragma once

#include "app/media/common_media.h"

#include <QImage>
#include <QSizeF>
#include <QString>

#include <functional>
#include <vector>

// The grids the calibration calls fill. Made on first use and kept for every
// later item: one lens 181 x 49 (u, v) pairs, two lenses 181 x 52 pairs each.
struct MarkBuffers {
    std::vector<float> single;
    std::vector<float> doubleA, doubleB;
};

// The render view's mesh updates the step calls, and (optional) the
// texture storage it asks for as soon as the picture's size is known.
struct MeshTarget {
    std::function<void(int width, int height)> updateNormal;
    std::function<void(const float* mark, int width, int height)> updateSingle;
    std::function<void(const float* a, const float* b, int width, int height)> updateDouble;
    std::function<void(QSize size)> reserveTexture;
};

// What the step needs of the item (a copy: the item itself stays on the
// main thread).
struct CalibrationRequest {
    QString path;
    unsigned mediaType = kMediaNone;
    unsigned cameraType = kCameraPlain;
    QSizeF size;
};

// Which meshes the step built.
enum class MeshKind { None, Flat, SingleLens, DualLens };

struct CalibrationResult {
    QImage picture;             // pictures: the decoded picture
    bool undecodable = false;   // a picture that could not be decoded: nothing built
    bool stale = false;         // a newer item was chosen: nothing built
    QSizeF size;                // the item's size (a picture's decoded size)
    unsigned cameraType = kCameraPlain;   // 3 for a 2:1 item without calibration
    MeshKind meshes = MeshKind::None;
    int fetchResult = 0;        // the calibration call's result (1001 without a call)
};

// The one-lens and two-lens calibration calls for the item, as the viewer
// makes them: pictures through the image form, videos of a known size
// through the video form, anything else 1001 without a call.
int single_fetch(const CalibrationRequest& item, float* mark);
int double_fetch(const CalibrationRequest& item, float* gridA, float* gridB);

// Runs the step. `stillCurrent` is asked before the meshes are rebuilt; when
// it answers false the step ends there, marked stale.
CalibrationResult run_calibration_step(const CalibrationRequest& item, MarkBuffers& marks, const MeshTarget& target,
                                       const std::function<bool()>& stillCurrent);
