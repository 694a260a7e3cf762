/*
 * Keeps the most recent lens circle for the whole process behind one mutex. lens_circle_store
 * saves it and says whether centre or whole-pixel radius differ from the previous store;
 * lens_circle_last hands it to later mesh calls.
 */
#include "calibration/lens_circle_state.h"

#include <mutex>

namespace {

struct CircleState {
    std::mutex lock;
    LensCircle last;
    // Radii are compared cut to int: 450.9 and 450.2 count as the same.
    int previous_cx = 0, previous_cy = 0, previous_radius = 0;
};

CircleState& state() {
    static CircleState s;
    return s;
}

}  // namespace

bool lens_circle_store(const LensCircle& circle) {
    CircleState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.last = circle;
    const int radius = static_cast<int>(circle.radius);
    if (circle.cx == s.previous_cx && circle.cy == s.previous_cy && radius == s.previous_radius) {
        return false;
    }
    s.previous_cx = circle.cx;
    s.previous_cy = circle.cy;
    s.previous_radius = radius;
    return true;
}

LensCircle lens_circle_last() {
    CircleState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.last;
}
