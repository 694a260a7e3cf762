/*
 * Turns pointer gestures into changes on a ShapeModel. A pan turns the camera in proportion to the
 * pointer's movement. A fling decays a velocity once per call and turns by a share of it until the
 * step gets small. The wheel moves the scale in fixed steps within the model's bounds.
 */
#include "app/render/camera_gestures.h"

#include "app/models/shape_model.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kDegreesPerPointStep = 0.005;
constexpr double kDegreesPerPointScale = 100.0;
constexpr double kFlingDecay = 0.9;
// The per-frame factor is the single-precision 0.1 widened to double.
constexpr double kFlingFrameFactor = double(0.1f);
constexpr double kFlingEnd = 0.1;
constexpr double kFlingTurn = 0.5;
constexpr double kWheelStep = 0.1;
}  // namespace

void pan_turn(ShapeModel& model, QPointF from, QPointF to) {
    // 0.005 × 100 gives 0.5 per point, so a 10-point drag turns by 5. The x turn is negated.
    const double dx = (to.x() - from.x()) * kDegreesPerPointStep * kDegreesPerPointScale;
    const double dy = (to.y() - from.y()) * kDegreesPerPointStep * kDegreesPerPointScale;
    model.turnCamera(-dx, dy);
}

bool fling_step(QPointF& velocity, ShapeModel& model) {
    // For example, a velocity of (20, 0) decays to 18. The step is then about 1.8, and the camera
    // turns by about -0.9.
    velocity *= kFlingDecay;
    const double dx = velocity.x() * kFlingFrameFactor;
    const double dy = velocity.y() * kFlingFrameFactor;
    // The fling ends once both steps fall under 0.1, that is a decayed velocity below about 1 in
    // each axis.
    if (std::abs(dx) < kFlingEnd && std::abs(dy) < kFlingEnd) {
        velocity = QPointF(0, 0);
        model.setFlingX(0.0f);
        model.setFlingY(0.0f);
        return false;
    }
    model.turnCamera(-dx * kFlingTurn, dy * kFlingTurn);
    return true;
}

double clamp_scale(const ShapeModel& model, double scale) {
    return std::max(double(model.minScale()), std::min(scale, double(model.maxScale())));
}

void wheel_zoom(ShapeModel& model, double verticalDelta) {
    // A wheel delta of 2 lowers the scale by 0.2, held between the model's minimum and maximum.
    model.setScaleValue(float(clamp_scale(model, double(model.scaleValue()) - kWheelStep * verticalDelta)));
}
