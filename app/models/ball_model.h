// The sphere of two-lens media and of 2:1 panoramas: a unit sphere of
// 180 x 90 cells (2 degrees per row and column) with two layouts. The
// two-lens layout has lens A's axis along +x and takes texture set A from
// calibration grid A (mesh rows 0-51) and set B from grid B (rows 39-90); the
// equirectangular ("synthetic") layout has its poles on the y axis and
// addresses a 2:1 picture directly through set A.
#pragma once

#include "app/models/shape_model.h"

class BallModel : public ShapeModel {
public:
    BallModel();

    // Two-lens layout when both grids are given, else the equirectangular one.
    void update(int32_t width, int32_t height, const float* gridA, const float* gridB) override;
    // Pitch turned by half a turn.
    void setUpsideDown(bool upsideDown) override;
    // Pitch limited to -90..90 (90..270 upside down), only while isYLimited.
    void checkParams(bool viewUpsideDown) override;
    // Zoom to normal, yaw -90, pitch 0 (180 upside down).
    void resetModel() override;

    bool isSynthetic() const { return isSynthetic_; }
    void setIsSynthetic(bool v) { isSynthetic_ = v; }

    // Fills the index buffer in the standard cell order.
    void createIndex();
    // Writes every position in the layout asked for; the equirectangular
    // layout also writes texture set A.
    void createBall(bool synthetic);

    // Grid rows of each lens in the two-lens layout.
    static constexpr int32_t kLensRows = 52;
    static constexpr int32_t kLensBFirstRow = 39;
    static constexpr int32_t kGridColumns = 181;

protected:
    // The reset pitch of this kind of model.
    virtual float resetPitch(bool upsideDown) const;

private:
    bool isSynthetic_ = false;
};

// The little planet: the same sphere with a wider base field of view
// (chosen by the render view), looked at from above its north pole.
class PlanetModel final : public BallModel {
public:
    PlanetModel();

protected:
    float resetPitch(bool upsideDown) const override;
};
