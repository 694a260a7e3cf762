/*
 * Builds a unit half sphere of 180 x 48 cells around the lens axis (+y), maps texture set A from
 * the one-lens calibration grid, and keeps the camera pitch within fixed bounds. The constructor
 * allocates the mesh, sets zoom and camera, then lays out positions and indices; update records
 * the picture size, resets the camera and maps the grid. The bottom variant reuses the base
 * constructor's mesh and replaces only zoom and pitch. setUpsideDown, resetModel and checkParams
 * all read the shared upside-down flag, so it must be set before a reset.
 */
#include "app/models/half_ball_model.h"

#include <cmath>
#include <numbers>

namespace {
constexpr int32_t kCellsAround = 180;
constexpr int32_t kCellsDown = 48;
// The polar step is 1/90 of a half turn, not 1/iDV: the mesh reaches 96
// degrees from the lens axis.
constexpr float kPolarDivisor = 90.0f;
constexpr float kYaw = 180.0f;
}  // namespace

HalfBallModel::HalfBallModel() {
    allocateMesh(kCellsAround, kCellsDown, false);
    setScales(0.8f, 2.0f, 0.92f);
    setCameraX(kYaw);
    setCameraY(-90.0f);
    setCameraZ(-1.3f);
    buildPositions();
    fillStandardIndices();
}

void HalfBallModel::buildPositions() {
    const double pi = std::numbers::pi;
    for (int32_t i = 0; i <= iDV(); ++i) {
        // Row i lies i/90 of a half turn from the axis: row 0 is the pole, and row 48 is at 180 *
        // 48 / 90 = 96 degrees.
        const double theta = pi * double(float(i) / kPolarDivisor);
        for (int32_t k = 0; k <= iDU(); ++k) {
            // Column 0 starts at -90 degrees, so it lies on -z; column 45 gives p = 0, on +x.
            // Column 180 gives 270 degrees, the same point as column 0, which closes the seam.
            const double p = 2.0 * pi * k / iDU() - pi / 2.0;
            // y = cos(theta): 1 at the pole, about -0.10 on the last row.
            setPosition(i, k, std::cos(p) * std::sin(theta), std::cos(theta), std::sin(p) * std::sin(theta));
        }
    }
}

void HalfBallModel::fillFromGrid(const float* grid) {
    // The grid is read with a stride of 181 pairs, so it must hold at least 49 rows of 181 pairs.
    for (int32_t i = 0; i <= iDV(); ++i)
        for (int32_t k = 0; k <= iDU(); ++k) setFromGrid(texcoordA(i, k), grid, kGridColumns, i, k);
}

void HalfBallModel::update(int32_t width, int32_t height, const float* gridA, const float* gridB) {
    ShapeModel::update(width, height, gridA, gridB);
    // The reset comes before the mapping, so new media always starts at normal zoom and the
    // default pitch.
    resetModel();
    if (gridA) fillFromGrid(gridA);
}

void HalfBallModel::setUpsideDown(bool upsideDown) {
    ShapeModel::setUpsideDown(upsideDown);
    // A relative turn: a pitch of -90 becomes 90 when set upside down, and -90 again when set
    // back.
    turnCamera(0.0, isUpsideDown() ? 180.0 : -180.0);
}

void HalfBallModel::checkParams(bool /*viewUpsideDown*/) {
    if (isPreviewMode()) clampPitchToHalfTurn(isUpsideDown());
}

void HalfBallModel::resetModel() {
    ShapeModel::resetModel();
    setCameraX(kYaw);
    setCameraY(isUpsideDown() ? 270.0f : -90.0f);
}

HalfBallModelBottom::HalfBallModelBottom() {
    setScales(1.06f, 1.6f, 1.06f);
    setCameraX(kYaw);
    setCameraY(0.0f);
}

void HalfBallModelBottom::setUpsideDown(bool upsideDown) {
    ShapeModel::setUpsideDown(upsideDown);
    // Unlike the base class, the pitch is set outright here rather than turned.
    setCameraY(isUpsideDown() ? 180.0f : 0.0f);
}

void HalfBallModelBottom::checkParams(bool /*viewUpsideDown*/) {
    const float old = cameraY();
    float y = old;
    // "not >= lower" also catches a pitch that is not a number.
    if (isUpsideDown()) {
        if (y > 250.0f) y = 250.0f;
        // For example, 260 upside down becomes 250, and -80 the right way up becomes -70.
        if (!(y >= 178.0f)) y = 178.0f;
    } else {
        if (y > 5.0f) y = 5.0f;
        if (!(y >= -70.0f)) y = -70.0f;
    }
    // The pitch is stored only when a clamp changed it, so an unchanged pitch is never rewritten.
    if (!(y == old)) setCameraY(y);
}

void HalfBallModelBottom::resetModel() {
    ShapeModel::resetModel();
    setCameraX(kYaw);
    setCameraY(isUpsideDown() ? 180.0f : 0.0f);
}

void HalfBallModelBottom::initialShapeParams(const float* grid) {
    // The texture coordinates are divided by the size the last update recorded.
    buildPositions();
    if (grid) fillFromGrid(grid);
    fillStandardIndices();
}
