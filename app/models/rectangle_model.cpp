/*
 * Builds two single-quad flat models. RectangleModel maps the whole picture onto a quad shaped by
 * the picture's height-to-width ratio. InscribedRectModel keeps a fixed 2 x 1.5 quad and takes its
 * texture coordinates from four calibration corners, swapping them to opposite corners upside
 * down. Both zero the camera every frame, so gestures do not move them.
 */
#include "app/models/rectangle_model.h"

#include "calibration/calib_entry.h"

#include <algorithm>
#include <iterator>

namespace {
constexpr float kDefaultRatio = 0.75f;
constexpr uint32_t kQuadIndices[6] = {0, 1, 2, 2, 3, 0};
}  // namespace

RectangleModel::RectangleModel() {
    allocateMesh(1, 1, false);
    setScales(1.0f, 1.0f, 1.0f);
    setCameraZ(-1.0f);
    setSupportSensor(false);
    // The uv pairs follow the corner order of initialRect: (-w,-h) takes (0,1) and (-w,h) takes
    // (0,0), so v = 0 sits on the upper edge.
    const float uv[8] = {0, 1, 0, 0, 1, 0, 1, 1};
    std::copy(std::begin(uv), std::end(uv), texA().begin());
    // Two triangles, 0-1-2 and 2-3-0, cover the quad. A 1 x 1 mesh has room for exactly 4 vertices
    // and 24 / 4 = 6 indices.
    std::copy(std::begin(kQuadIndices), std::end(kQuadIndices), indices().begin());
    initialRect(kDefaultRatio);
}

void RectangleModel::initialRect(float r) {
    float w = 1.0f, h = r;
    // For example, 1080 / 1920 = 0.5625 gives corners (+-1, +-0.5625), and 1.5 gives (+-0.667,
    // +-1).
    if (r > 1.0f) {
        w = 1.0f / r;
        h = 1.0f;
    }
    const float corners[4][2] = {{-w, -h}, {-w, h}, {w, h}, {w, -h}};
    for (int i = 0; i < 4; ++i) setPosition(0, i, corners[i][0], corners[i][1], 0.0);
}

void RectangleModel::update(int32_t width, int32_t height, const float* gridA, const float* gridB) {
    ShapeModel::update(width, height, gridA, gridB);
    initialRect(float(height) / float(width));
}

void RectangleModel::checkParams(bool /*viewUpsideDown*/) {
    setCameraX(0.0f);
    setCameraY(0.0f);
}

InscribedRectModel::InscribedRectModel() {
    allocateMesh(1, 1, false);
    setScales(0.9f, 1.0f, 0.97f);
    setSupportSensor(false);
    // Corners run upper left, lower left, lower right, upper right.
    const float corners[4][2] = {{-1.0f, 0.75f}, {-1.0f, -0.75f}, {1.0f, -0.75f}, {1.0f, 0.75f}};
    for (int i = 0; i < 4; ++i) setPosition(0, i, corners[i][0], corners[i][1], 0.0);
    std::copy(std::begin(kQuadIndices), std::end(kQuadIndices), indices().begin());
}

void InscribedRectModel::setCorners(const float* points) {
    if (texA().empty()) return;
    // Pair i of the 8-float points array becomes uv i, divided by the texture size from the last
    // update.
    for (int i = 0; i < 4; ++i) setFromGrid(texA().data() + 2 * i, points, 4, 0, i);
}

void InscribedRectModel::update(int32_t width, int32_t height, const float* gridA, const float* gridB) {
    ShapeModel::update(width, height, gridA, gridB);
    resetModel();
    inscribed_rect_corners(fourPoints_);
    setCorners(fourPoints_);
    hasUpDownPoints_ = false;   // the next upside-down turn rebuilds it
}

void InscribedRectModel::setUpsideDown(bool upsideDown) {
    ShapeModel::setUpsideDown(upsideDown);
    // The model is flagged as changed on every call, even when the flag keeps its value.
    setHasChanged(true);
    if (isUpsideDown() && !hasUpDownPoints_) {
        for (int i = 0; i < 4; ++i) {
            // Corner 0 takes corner 2 and corner 1 takes corner 3: each takes its diagonal
            // opposite, which is a half turn of the picture.
            upDownPoints_[2 * i] = fourPoints_[2 * ((i + 2) % 4)];
            upDownPoints_[2 * i + 1] = fourPoints_[2 * ((i + 2) % 4) + 1];
        }
        hasUpDownPoints_ = true;
    }
    setCorners(isUpsideDown() ? upDownPoints_ : fourPoints_);
}

void InscribedRectModel::checkParams(bool /*viewUpsideDown*/) {
    setCameraX(0.0f);
    setCameraY(0.0f);
}
