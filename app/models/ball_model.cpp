/*
 * Builds a sphere of (180 + 1) x (90 + 1) vertices that can switch between two position layouts.
 * The constructor writes the two-lens layout and the index buffer once. Each update resets the
 * camera, rewrites positions only when the layout changes, and, for two lenses, fills texture sets
 * A and B from the calibration grids. PlanetModel reuses everything and changes only scales,
 * camera and reset pitch.
 */
#include "app/models/ball_model.h"

#include <cmath>
#include <numbers>

namespace {
constexpr int32_t kCellsAround = 180;
constexpr int32_t kCellsDown = 90;
// Azimuth offset of the two-lens layout, in columns: a quarter turn that
// cancels the -pi/2 of the azimuth formula.
constexpr int32_t kTwoLensColumnOffset = 45;
constexpr float kDefaultYaw = -90.0f;
}  // namespace

BallModel::BallModel() {
    allocateMesh(kCellsAround, kCellsDown, true);
    setScales(0.7f, 1.7f, 0.75f);
    setCameraX(kDefaultYaw);
    setCameraZ(-1.3f);
    // Matches the layout that createBall(false) writes just below, so update rebuilds only on a
    // real change.
    isSynthetic_ = false;
    createBall(false);
    createIndex();
}

PlanetModel::PlanetModel() {
    setScales(0.9f, 1.2f, 0.9f);
    setCameraX(kDefaultYaw);
    setCameraY(90.0f);
    setCameraZ(-0.93f);
}

void BallModel::createIndex() { fillStandardIndices(); }

void BallModel::createBall(bool synthetic) {
    const double pi = std::numbers::pi;
    const int32_t du = iDU(), dv = iDV();
    for (int32_t i = 0; i <= dv; ++i) {
        const double t = double(i) / dv;
        // θ runs from 0 at row 0 to π at row dv, pole to pole.
        const double theta = pi * t;
        const double st = std::sin(theta), ct = std::cos(theta);
        for (int32_t k = 0; k <= du; ++k) {
            if (synthetic) {
                const double u = double(k) / du;
                const double p = 2.0 * pi * u - pi / 2.0;
                // Equirectangular: y = cos θ puts the poles on the y axis, and u, t address the
                // picture directly, 0 to 1 across and down.
                setPosition(i, k, std::cos(p) * st, ct, std::sin(p) * st);
                float* uv = texcoordA(i, k);
                uv[0] = float(u);
                uv[1] = float(t);
            } else {
                const double a = 2.0 * pi * double(k + kTwoLensColumnOffset) / du - pi / 2.0;
                // Two-lens: x = cos θ, so row 0 lies on +x. For example, at k = 0 (a = 0) this
                // gives y = 0 and z = sin θ.
                setPosition(i, k, ct, std::sin(a) * st, std::cos(a) * st);
            }
        }
    }
}

void BallModel::update(int32_t width, int32_t height, const float* gridA, const float* gridB) {
    ShapeModel::update(width, height, gridA, gridB);
    // Every update resets the view, including updates that keep the layout.
    resetModel();
    const bool synthetic = gridA == nullptr || gridB == nullptr;
    if (synthetic != isSynthetic_) {
        isSynthetic_ = synthetic;
        createBall(synthetic);
    }
    if (synthetic) return;
    const int32_t du = iDU(), dv = iDV();
    for (int32_t r = 0; r < kLensRows; ++r)
        for (int32_t k = 0; k <= du; ++k) setFromGrid(texcoordA(r, k), gridA, kGridColumns, r, k);
    for (int32_t r = kLensBFirstRow; r <= dv; ++r)
        for (int32_t k = 0; k <= du; ++k) setFromGrid(texcoordB(r, k), gridB, kGridColumns, r - kLensBFirstRow, k);
}

void BallModel::setUpsideDown(bool upsideDown) {
    ShapeModel::setUpsideDown(upsideDown);
    turnCamera(0.0, isUpsideDown() ? 180.0 : -180.0);
}

void BallModel::checkParams(bool viewUpsideDown) {
    // Without the Y limit the pitch is left as it is.
    if (isYLimited()) clampPitchToHalfTurn(viewUpsideDown);
}

void BallModel::resetModel() {
    ShapeModel::resetModel();
    setCameraX(kDefaultYaw);
    setCameraY(resetPitch(isUpsideDown()));
}

// resetModel calls this virtually, so PlanetModel resets to 90 (−90 upside down) instead.
float BallModel::resetPitch(bool upsideDown) const { return upsideDown ? 180.0f : 0.0f; }

float PlanetModel::resetPitch(bool upsideDown) const { return upsideDown ? -90.0f : 90.0f; }
