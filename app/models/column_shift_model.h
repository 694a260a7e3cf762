// The flat one-lens models whose picture is moved sideways by whole grid
// columns: the layer (two stacked strips, each holding half of the
// panorama; the render view's model 3) and the strip (one strip holding the
// whole grid; not created by the application). A pan sets cameraX in grid
// columns, which the model consumes every frame by shifting its working copy
// of the one-lens grid around the ring of 180 distinct columns.
#pragma once

#include "app/models/shape_model.h"

#include <vector>

class ColumnShiftModel : public ShapeModel {
public:
    // Zoom to normal, then texture set A from grid A, which becomes the
    // working grid (copied: the caller's grid is neither kept nor written).
    void update(int32_t width, int32_t height, const float* gridA, const float* gridB) override;
    // Shifts by the pending cameraX and re-maps the picture turned by half a
    // turn (or back).
    void setUpsideDown(bool upsideDown) override;
    // When cameraX differs from its value at the last upside-down turn:
    // shifts by cameraX truncated toward zero. Then cameraX = 0.
    void checkParams(bool viewUpsideDown) override;
    void releaseCapacity() override;

    // Shifts the working grid by n columns (-n upside down) and rebuilds
    // texture set A; the shifts accumulate.
    void transformMatrixByOffset(int32_t n);

    float lastCameraX() const { return lastCameraX_; }
    // The working grid (181 x 49 pairs), empty before the first update.
    const std::vector<float>& lastMarkData() const { return *last_; }

    static constexpr int32_t kGridColumns = 181;
    static constexpr int32_t kGridRows = 49;
    static constexpr size_t kGridFloats = size_t(kGridColumns) * kGridRows * 2;

protected:
    ColumnShiftModel() = default;
    // Texture set A from a grid as it is (not turned).
    virtual void fill(const float* grid) = 0;
    // Texture set A from a grid turned by half a turn.
    virtual void fillTurned(const float* grid) = 0;

private:
    void shiftAndFill(int32_t n);

    std::vector<float> gridOne_, gridTwo_;   // the two working grids
    std::vector<float>* last_ = &gridOne_;   // the current one
    std::vector<float>* next_ = &gridTwo_;   // destination of the next shift
    std::vector<float> upsideDownOut_;
    float lastCameraX_ = 0.0f;
};

class LayerModel final : public ColumnShiftModel {
public:
    LayerModel();

protected:
    void fill(const float* grid) override;
    void fillTurned(const float* grid) override;
};

class StripModel final : public ColumnShiftModel {
public:
    StripModel();

protected:
    void fill(const float* grid) override;
    void fillTurned(const float* grid) override;
};
