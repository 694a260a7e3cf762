// What the gestures do to a model's camera and zoom: a drag turns it half a
// degree per point, a released drag keeps turning it and slows down (the
// fling), a pinch and the scroll wheel zoom within the model's limits.
#pragma once

#include <QPointF>

class ShapeModel;

// A drag from `from` to `to` in view coordinates (y grows upward): the yaw
// goes against the horizontal motion, the pitch with the vertical one.
void pan_turn(ShapeModel& model, QPointF from, QPointF to);

// One frame of the fling with `velocity` in points per second: the velocity
// decays by 0.9 and turns the camera by 0.05 times the decayed velocity.
// Returns false, with the velocity and the model's fling values set to 0,
// once a frame's turn would be below 0.1 in both directions.
bool fling_step(QPointF& velocity, ShapeModel& model);

// The zoom a pinch or a wheel asks for, limited to the model's range.
double clamp_scale(const ShapeModel& model, double scale);
// The scroll wheel: the zoom goes down by 0.1 per unit of vertical delta.
void wheel_zoom(ShapeModel& model, double verticalDelta);
