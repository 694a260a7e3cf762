/*
 * Shifts the one-lens grid sideways by whole columns and rebuilds the flat meshes' texture set A
 * from it. update copies grid A into one of two buffers. transformMatrixByOffset shifts the
 * current buffer into the other and swaps them, so shifts build on each other. checkParams
 * consumes the pan amount each frame and setUpsideDown applies it at once. The layer and the strip
 * differ only in how they map grid cells to their vertices.
 */
#include "app/models/column_shift_model.h"

#include "calibration/calib_entry.h"

#include <cmath>

namespace {
// Layer: 91 x 80 vertices; rows 0-39 are the top strip, rows 40-79 the
// bottom one. Both strips show grid rows 9 to 48; the top strip grid columns
// 0-90, the bottom strip columns 90-180.
constexpr int32_t kLayerColumns = 90;
constexpr int32_t kLayerRows = 79;
// With kLayerRows = 79 there are 80 vertex rows, 0–79, and rows 40 and up form the bottom strip.
constexpr int32_t kLayerSplitRow = 40;
constexpr int32_t kTopStripGridRow = 9;
// Bottom row 40 − 31 = 9, so both strips start at grid row 9.
constexpr int32_t kBottomStripGridShift = 31;
constexpr float kLayerHalfWidth = 0.93f;

constexpr int32_t kStripColumns = 180;
constexpr int32_t kStripRows = 48;
}  // namespace

void ColumnShiftModel::update(int32_t width, int32_t height, const float* gridA, const float* gridB) {
    ShapeModel::update(width, height, gridA, gridB);
    ShapeModel::resetModel();
    if (!gridA) return;
    // The grid must hold kGridFloats values; it becomes the unturned working grid that later
    // shifts build on.
    last_->assign(gridA, gridA + kGridFloats);
    fill(last_->data());
}

void ColumnShiftModel::setUpsideDown(bool upsideDown) {
    ShapeModel::setUpsideDown(upsideDown);
    const float x = cameraX();
    // Recorded so that the next checkParams, which takes this same value, does not shift a second
    // time.
    lastCameraX_ = x;
    setHasChanged(true);
    transformMatrixByOffset(int32_t(std::trunc(x)));
}

void ColumnShiftModel::checkParams(bool /*viewUpsideDown*/) {
    // Taking the value and setting 0 in one step keeps a pan that arrives
    // meanwhile for the next frame.
    const float x = takeCameraX();
    // A shift happens only when the taken value differs from the recorded one. For example, with 0
    // recorded, a pan of 3.7 shifts by 3 columns. A NaN on either side triggers a rebuild with no
    // shift.
    if (lastCameraX_ != x || std::isnan(x) || std::isnan(lastCameraX_)) {
        setHasChanged(true);
        transformMatrixByOffset(std::isnan(x) ? 0 : int32_t(std::trunc(x)));
    }
}

void ColumnShiftModel::transformMatrixByOffset(int32_t n) {
    if (last_->size() != kGridFloats) return;   // no grid yet
    next_->resize(kGridFloats);
    mesh_shift_columns(last_->data(), next_->data(), kGridColumns, kGridRows, isUpsideDown() ? -n : n);
    // The shifted grid becomes current and the old one is the next destination, so no copy is
    // needed.
    std::swap(last_, next_);
    if (isUpsideDown()) {
        upsideDownOut_.resize(kGridFloats);
        // The turned copy goes to a separate buffer, which keeps the working grid unturned for
        // later shifts.
        mesh_flip_rows(last_->data(), kGridColumns, kGridRows, upsideDownOut_.data());
        fillTurned(upsideDownOut_.data());
    } else {
        fill(last_->data());
    }
}

void ColumnShiftModel::releaseCapacity() {
    // Swapping with empty vectors frees the memory; last_ still points at a member, and shifts do
    // nothing until the next update fills it.
    std::vector<float>().swap(gridOne_);
    std::vector<float>().swap(gridTwo_);
    std::vector<float>().swap(upsideDownOut_);
    ShapeModel::releaseCapacity();
}

LayerModel::LayerModel() {
    allocateMesh(kLayerColumns, kLayerRows, false);
    setScales(1.0f, 1.6f, 1.0f);
    setCameraZ(-1.3f);
    setSupportSensor(false);
    for (int32_t i = 0; i <= kLayerRows; ++i) {
        // Top rows run y = 39/40 down to 0 and bottom rows run 0 down to −39/40, so the two strips
        // meet at y = 0.
        const float y = i < kLayerSplitRow ? float(39 - i) / 40.0f : float(40 - i) / 40.0f;
        for (int32_t k = 0; k <= kLayerColumns; ++k)
            setPosition(i, k, kLayerHalfWidth * float(45 - k) / 45.0f, y, 0.0);
    }
    fillStandardIndices();
}

void LayerModel::fill(const float* grid) {
    if (texA().empty()) return;
    for (int32_t i = 0; i <= kLayerRows; ++i) {
        const bool top = i < kLayerSplitRow;
        // Both halves end at grid row 48: top row 39 + 9 and bottom row 79 − 31.
        const int32_t gridRow = top ? i + kTopStripGridRow : i - kBottomStripGridShift;
        const int32_t firstColumn = top ? 0 : kLayerColumns;
        for (int32_t k = 0; k <= kLayerColumns; ++k)
            setFromGrid(texcoordA(i, k), grid, kGridColumns, gridRow, firstColumn + k);
    }
}

void LayerModel::fillTurned(const float* grid) {
    if (texA().empty()) return;
    mesh_normalise_layer(grid, texA().data(), kLayerColumns, kLayerRows, texcoordW(), texcoordH());
}

StripModel::StripModel() {
    allocateMesh(kStripColumns, kStripRows, false);
    setScales(0.85f, 1.0f, 0.85f);
    setSupportSensor(false);
    for (int32_t i = 0; i <= kStripRows; ++i)
        for (int32_t k = 0; k <= kStripColumns; ++k)
            setPosition(i, k, float(90 - k) * 2.0f / 90.0f, float(24 - i) / 24.0f * 0.6f, 0.0);
    fillStandardIndices();
}

void StripModel::fill(const float* grid) {
    if (texA().empty()) return;
    for (int32_t i = 0; i <= kStripRows; ++i)
        for (int32_t k = 0; k <= kStripColumns; ++k) setFromGrid(texcoordA(i, k), grid, kGridColumns, i, k);
}

// The strip maps the turned grid the same way as the unturned one.
void StripModel::fillTurned(const float* grid) { fill(grid); }
