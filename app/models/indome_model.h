// A one-lens model the application does not create: a flat 96 x 54 vertex
// mesh whose texture coordinates are recomputed for a viewing direction
// inside the last lens circle the calibration code read. The camera's turns
// are accumulated into the direction and consumed.
#pragma once

#include "app/models/shape_model.h"

#include <vector>

class IndomeModel final : public ShapeModel {
public:
    IndomeModel();
    using ShapeModel::checkParams;

    // Texture coordinates of the view straight along the lens axis; the
    // grids passed in are not read.
    void update(int32_t width, int32_t height, const float* gridA, const float* gridB) override;
    // Zoom to normal and the direction back along the lens axis.
    void resetModel() override;
    void releaseCapacity() override;
    // Takes the camera's turns into the direction (pitch kept within 0..90),
    // recomputes the texture coordinates and sets the camera back to 0.
    void checkParams();
    // Fills `grid` (96 x 54 source-pixel pairs) for the direction theta, phi
    // in degrees.
    void transformMatrix(float* grid, float theta, float phi) const;

    float lastX() const { return lastX_; }
    float lastY() const { return lastY_; }

private:
    void fillFromWork();

    std::vector<float> tempTextureArray_;
    float lastX_ = 0.0f, lastY_ = 0.0f;
};
