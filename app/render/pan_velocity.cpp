/*
 * Keeps the last 16 pointer samples in a ring: add() writes at next_ and wraps, and velocity()
 * walks back from the newest sample to the oldest one within 100 ms of it, then divides the
 * displacement by that time span.
 */
#include "app/render/pan_velocity.h"

namespace {
constexpr uint64_t kWindowMs = 100;
}

void PanVelocity::reset() {
    count_ = 0;
    next_ = 0;
}

void PanVelocity::add(uint64_t ms, QPointF position) {
    samples_[size_t(next_)] = Sample{ms, position};
    next_ = (next_ + 1) % kSamples;
    if (count_ < kSamples) ++count_;
}

QPointF PanVelocity::velocity(uint64_t ms) const {
    if (count_ < 2) return {};
    const Sample& last = samples_[size_t((next_ + kSamples - 1) % kSamples)];
    if (ms > last.ms + kWindowMs) return {};   // the pointer rested before the release
    // The oldest sample still inside the window before the last one.
    const Sample* first = &last;
    for (int n = 2; n <= count_; ++n) {
        const Sample& s = samples_[size_t((next_ + kSamples - n) % kSamples)];
        if (s.ms > last.ms || last.ms - s.ms > kWindowMs) break;
        first = &s;
    }
    if (first->ms == last.ms) return {};
    // Example: 40 points moved over 80 ms gives 0.08 s and 500 points per second.
    const double seconds = double(last.ms - first->ms) / 1000.0;
    return (last.position - first->position) / seconds;
}
