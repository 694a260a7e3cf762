#include "enhance/tone/curve_walk.h"

#include <algorithm>
#include <cmath>

namespace enhance {

template <typename AfterEntry>
void CurveWalk::run(int count, AfterEntry after) {
    for (int i = 0; i < count && next_ < 256; ++i) {
        int32_t level = static_cast<int32_t>(v_ + 0.5f);
        if (capped_) level = std::min(level, 255);
        curve_[next_++] = level;
        v_ += d_;
        after();
    }
}

void CurveWalk::values(std::initializer_list<int32_t> levels) {
    for (int32_t level : levels) {
        if (next_ < 256) curve_[next_++] = level;
    }
}

void CurveWalk::start(float value, float step) {
    v_ = value;
    d_ = step;
}

void CurveWalk::keep(int count) {
    run(count, [] {});
}

void CurveWalk::step(int count, float s) {
    d_ = s;
    keep(count);
}

void CurveWalk::linear(int count, float target, float over) {
    d_ = (target - v_) / over;
    keep(count);
}

void CurveWalk::linear_from_floor(int count, float target, float over) {
    d_ = (target - std::floor(v_)) / over;
    keep(count);
}

void CurveWalk::bend(int count, float change) {
    run(count, [&] { d_ += change; });
}

void CurveWalk::bend_to(int count, float target) {
    const float n = static_cast<float>(count);
    const float a = 2.0f * (target - std::floor(v_)) / n - d_;
    const float c = (d_ - a) / n;
    run(count, [&] { d_ -= c; });
}

void CurveWalk::ease_to_step(int count, float end) {
    const float c = (d_ - end) / static_cast<float>(count);
    run(count, [&] { d_ -= c; });
}

}  // namespace enhance
