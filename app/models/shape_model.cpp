/*
 * Holds the mesh buffers, their byte capacities and the camera, zoom and flag values that
 * subclasses and the render view share. allocateMesh must run before fillStandardIndices,
 * setPosition or any texcoord accessor, because all of them index into the buffers it sizes, using
 * iDU + 1 vertices per row. setFromGrid divides by the size that update last stored, so grid-based
 * texture coordinates are only meaningful after an update. Camera changes go through atomics:
 * turnCamera adds to the value, and the plain setters overwrite it.
 */
#include "app/models/shape_model.h"

#include <cstddef>

ShapeModel::ShapeModel() : supportSensor_(true) {}

void ShapeModel::update(int32_t width, int32_t height, const float* /*gridA*/, const float* /*gridB*/) {
    // These values are stored before any subclass maps a grid, because the mapping divides by
    // them.
    texcoordW_ = width;
    texcoordH_ = height;
}

void ShapeModel::setUpsideDown(bool upsideDown) { setIsUpsideDown(upsideDown); }

void ShapeModel::checkParams(bool /*viewUpsideDown*/) {}

void ShapeModel::releaseCapacity() {
    // clear() would keep the allocation; the swap frees it, and the data accessors then return
    // null.
    std::vector<float>().swap(texA_);
    std::vector<float>().swap(texB_);
    std::vector<float>().swap(vertices_);
    std::vector<uint32_t>().swap(indices_);
}

void ShapeModel::resetModel() { setScaleValue(normalScale()); }

void ShapeModel::turnCamera(double deltaX, double deltaY) {
    // Compare-and-swap so that a frame's own write (a clamp, a consumed
    // shift) between our read and our write is never overwritten by stale
    // arithmetic.
    if (deltaX != 0.0) {
        float old = cameraX_.load(std::memory_order_relaxed);
        // On failure, compare_exchange_weak reloads old, so the sum is recomputed from the newest
        // value. The loop also absorbs spurious failures.
        while (!cameraX_.compare_exchange_weak(old, float(double(old) + deltaX), std::memory_order_relaxed)) {
        }
    }
    if (deltaY != 0.0) {
        float old = cameraY_.load(std::memory_order_relaxed);
        while (!cameraY_.compare_exchange_weak(old, float(double(old) + deltaY), std::memory_order_relaxed)) {
        }
    }
}

int64_t ShapeModel::coordCapacityFor(int32_t iDU, int32_t iDV) {
    // There are (iDU + 1) * (iDV + 1) vertices, with 2 floats of 4 bytes each. For 180 x 48 that
    // is 362 * 49 * 4 = 70952 bytes.
    return (2 * int64_t(iDU) + 2) * (int64_t(iDV) + 1) * 4;
}

int64_t ShapeModel::vertexCapacityFor(int32_t iDU, int32_t iDV) {
    // Three floats per vertex: for 180 x 48, 543 * 49 * 4 = 106428 bytes.
    return (3 * int64_t(iDU) + 3) * (int64_t(iDV) + 1) * 4;
}

// Each cell has 6 indices of 4 bytes: 180 * 48 * 24 = 207360 bytes.
int32_t ShapeModel::indexCapacityFor(int32_t iDU, int32_t iDV) { return iDU * iDV * 24; }

void ShapeModel::allocateMesh(int32_t iDU, int32_t iDV, bool withSetB) {
    iDU_ = iDU;
    iDV_ = iDV;
    coordCapacity_ = coordCapacityFor(iDU, iDV);
    vertexCapacity_ = vertexCapacityFor(iDU, iDV);
    indexCapacity_ = indexCapacityFor(iDU, iDV);
    // Byte capacities are turned into element counts. Set B stays empty unless asked for, so
    // modelTexcoordDataB then returns null.
    texA_.assign(size_t(coordCapacity_) / sizeof(float), 0.0f);
    if (withSetB) texB_.assign(size_t(coordCapacity_) / sizeof(float), 0.0f);
    vertices_.assign(size_t(vertexCapacity_) / sizeof(float), 0.0f);
    indices_.assign(size_t(indexCapacity_) / sizeof(uint32_t), 0u);
}

void ShapeModel::fillStandardIndices() {
    size_t n = 0;
    // row is the vertex count of one row. With iDU = 1, cell 0 gives 0, 1, 2, 2, 1, 3.
    const uint32_t row = uint32_t(iDU_) + 1;
    for (int32_t i = 0; i < iDV_; ++i) {
        for (int32_t k = 0; k < iDU_; ++k) {
            const uint32_t e = uint32_t(i) * row + uint32_t(k);
            indices_[n++] = e;
            indices_[n++] = e + 1;
            indices_[n++] = e + row;
            indices_[n++] = e + row;
            indices_[n++] = e + 1;
            indices_[n++] = e + row + 1;
        }
    }
}

void ShapeModel::setScales(float minScale, float maxScale, float normalScale) {
    setMinScale(minScale);
    setMaxScale(maxScale);
    setNormalScale(normalScale);
    // The current zoom starts at the normal value.
    setScaleValue(normalScale);
}

void ShapeModel::clampPitchToHalfTurn(bool upsideDown) {
    const float old = cameraY();
    float y = old;
    if (upsideDown) {
        if (y < 90.0f) y = 90.0f;
        if (y > 270.0f) y = 270.0f;
    } else {
        if (y < -90.0f) y = -90.0f;
        if (y > 90.0f) y = 90.0f;
    }
    // Only a clamp that changed the value is written back.
    if (y != old) setCameraY(y);
}

float* ShapeModel::position(int32_t row, int32_t column) {
    // Row 1, column 0 of a 180-column mesh is vertex 181, which starts at float 543.
    return vertices_.data() + 3 * (size_t(row) * size_t(iDU_ + 1) + size_t(column));
}

float* ShapeModel::texcoordA(int32_t row, int32_t column) {
    return texA_.data() + 2 * (size_t(row) * size_t(iDU_ + 1) + size_t(column));
}

float* ShapeModel::texcoordB(int32_t row, int32_t column) {
    return texB_.data() + 2 * (size_t(row) * size_t(iDU_ + 1) + size_t(column));
}

void ShapeModel::setPosition(int32_t row, int32_t column, double x, double y, double z) {
    float* p = position(row, column);
    p[0] = float(x);
    p[1] = float(y);
    p[2] = float(z);
}

void ShapeModel::setFromGrid(float* out, const float* grid, int32_t gridColumns, int32_t gridRow,
                             int32_t gridColumn) const {
    const float* pair = grid + 2 * (size_t(gridRow) * size_t(gridColumns) + size_t(gridColumn));
    // For example, the pair (960, 540) in a 1920 x 1080 picture becomes (0.5, 0.5).
    out[0] = pair[0] / float(texcoordW_);
    out[1] = pair[1] / float(texcoordH_);
}
