// The half sphere of one-lens media. HalfBallModel is seen with a free
// camera; HalfBallModelBottom is the same mesh held near the horizon, which
// the render view draws into a viewport twice the view's height so that only
// one half of the picture shows. Both have 181 x 49 vertices, one per pair of
// the one-lens calibration grid; the lens axis is +y and the last row lies at
// 96 degrees from it, just below the equator.
#pragma once

#include "app/models/shape_model.h"

class HalfBallModel : public ShapeModel {
public:
    HalfBallModel();

    // Texture set A from the one-lens grid (181 x 49 pairs); grid B is
    // ignored and nothing is written without grid A.
    void update(int32_t width, int32_t height, const float* gridA, const float* gridB) override;
    // Pitch turned by half a turn.
    void setUpsideDown(bool upsideDown) override;
    // Pitch limited to -90..90 (90..270 upside down), only while
    // isPreviewMode; uses the model's own upside-down flag.
    void checkParams(bool viewUpsideDown) override;
    // Zoom to normal, yaw 180, pitch -90 (270 upside down).
    void resetModel() override;

    static constexpr int32_t kGridColumns = 181;
    static constexpr int32_t kGridRows = 49;

protected:
    // Positions of the half sphere: row i at polar angle pi * (i / 90).
    void buildPositions();
    // Vertex (i, k) takes grid pair (i, k).
    void fillFromGrid(const float* grid);
};

class HalfBallModelBottom final : public HalfBallModel {
public:
    HalfBallModelBottom();

    // Pitch set to 180 upside down, 0 otherwise.
    void setUpsideDown(bool upsideDown) override;
    // Every frame: pitch kept within -70..5 (178..250 upside down), by the
    // model's own upside-down flag.
    void checkParams(bool viewUpsideDown) override;
    // Zoom to normal, yaw 180, pitch 0 (180 upside down).
    void resetModel() override;

    // Positions, texture coordinates (by the current texture size) and
    // indices in one pass.
    void initialShapeParams(const float* grid);
};
