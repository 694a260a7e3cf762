/*
 * Shows a flat 96 x 54 vertex grid whose texture coordinates are recomputed for a viewing
 * direction. The direction comes from dome_view_grid: it fills a work buffer of source-pixel
 * pairs, and fillFromWork normalises that buffer into texture set A. checkParams treats the camera
 * values as increments: it adds them to lastX_/lastY_, recomputes the coordinates and sets the
 * camera back to zero.
 */
#include "app/models/indome_model.h"

#include "calibration/calib_entry.h"

namespace {
constexpr int32_t kColumnsStep = 95;
constexpr int32_t kRowsStep = 53;
constexpr float kLensFov = 190.0f;
constexpr float kViewFov = 90.0f;
constexpr float kStraightDown = 90.0f;
}  // namespace

IndomeModel::IndomeModel() {
    allocateMesh(kColumnsStep, kRowsStep, false);
    setScales(0.88f, 1.0f, 0.9f);
    setCameraZ(0.0f);
    // x runs from -1 at k = 0 to 47/48 at k = 95, and y from -1 at i = 0 to 26/27 at i = 53.
    for (int32_t i = 0; i <= kRowsStep; ++i)
        for (int32_t k = 0; k <= kColumnsStep; ++k)
            setPosition(i, k, float(k - 48) / 48.0f, float(i - 27) / 27.0f, 0.0);
    fillStandardIndices();
    // The buffer is sized like texture set A: 41472 bytes / 4 = 10368 floats, which is 96 x 54
    // pairs.
    tempTextureArray_.assign(size_t(coordCapacity()) / sizeof(float), 0.0f);
}

void IndomeModel::transformMatrix(float* grid, float theta, float phi) const {
    dome_view_grid(grid, texcoordW(), texcoordH(), kColumnsStep + 1, kRowsStep + 1, kLensFov, theta, phi,
                   kViewFov);
}

void IndomeModel::fillFromWork() {
    // The buffer is empty after releaseCapacity, and then nothing is written.
    if (tempTextureArray_.empty()) return;
    for (int32_t i = 0; i <= kRowsStep; ++i)
        for (int32_t k = 0; k <= kColumnsStep; ++k)
            setFromGrid(texcoordA(i, k), tempTextureArray_.data(), kColumnsStep + 1, i, k);
}

void IndomeModel::update(int32_t width, int32_t height, const float* gridA, const float* gridB) {
    ShapeModel::update(width, height, gridA, gridB);
    resetModel();
    lastY_ = kStraightDown;
    if (tempTextureArray_.empty()) return;
    // Theta 0 and phi 90 give the view straight along the lens axis.
    transformMatrix(tempTextureArray_.data(), 0.0f, kStraightDown);
    fillFromWork();
}

void IndomeModel::checkParams() {
    // The camera holds only what moved since the last frame, because it is zeroed below; lastX_ is
    // not bounded.
    lastX_ += cameraX();
    lastY_ += cameraY();
    // For example, a lastY_ of 80 plus a pitch of 15 gives 95, which is held at 90.
    if (lastY_ >= kStraightDown) lastY_ = kStraightDown;
    if (lastY_ <= 0.0f) lastY_ = 0.0f;
    if (!tempTextureArray_.empty()) {
        transformMatrix(tempTextureArray_.data(), lastX_, lastY_);
        fillFromWork();
    }
    setCameraX(0.0f);
    setCameraY(0.0f);
}

void IndomeModel::resetModel() {
    ShapeModel::resetModel();
    lastX_ = 0.0f;
    lastY_ = kStraightDown;
}

void IndomeModel::releaseCapacity() {
    ShapeModel::releaseCapacity();
    // Swapping with an empty vector frees the storage, not just the contents.
    std::vector<float>().swap(tempTextureArray_);
}
