// The flat picture: one quad in the plane z = 0 with the picture's
// proportions, 2 units across its longer side. It cannot be turned or zoomed.
#pragma once

#include "app/models/shape_model.h"

class RectangleModel final : public ShapeModel {
public:
    RectangleModel();

    // The quad for a picture of this size; the grids are not read.
    void update(int32_t width, int32_t height, const float* gridA, const float* gridB) override;
    // The camera is set back to 0 every frame.
    void checkParams(bool viewUpsideDown) override;
    // Corners for a height-to-width ratio r: (+-1, +-r) when r <= 1, else
    // (+-1/r, +-1).
    void initialRect(float ratio);
};

// The rectangle inscribed in the last lens circle the calibration code
// read, shown flat; the application does not create it.
class InscribedRectModel final : public ShapeModel {
public:
    InscribedRectModel();

    // Texture coordinates of the four corners of the inscribed rectangle.
    void update(int32_t width, int32_t height, const float* gridA, const float* gridB) override;
    // Corner i takes corner (i + 2) mod 4 upside down.
    void setUpsideDown(bool upsideDown) override;
    void checkParams(bool viewUpsideDown) override;

private:
    void setCorners(const float* points);

    float fourPoints_[8] = {};
    float upDownPoints_[8] = {};
    bool hasUpDownPoints_ = false;
};
