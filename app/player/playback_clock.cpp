/*
 * Keeps the position as a position and host-time anchor pair under one mutex. Reads add the host
 * time since the anchor only while the clock runs.
 */
#include "app/player/playback_clock.h"

#include <cmath>

double PlaybackClock::at(double host_time) const {
    std::lock_guard lock(mutex_);
    return running_ ? position_ + (host_time - anchor_) : position_;
}

void PlaybackClock::set(double position) {
    std::lock_guard lock(mutex_);
    position_ = position;
    anchor_ = host_.now();
}

void PlaybackClock::setRunning(bool running) {
    std::lock_guard lock(mutex_);
    if (running == running_) return;
    const double now = host_.now();
    // Stopping folds the run into position_. At position 3.0, anchored at host 10.0 and stopped at
    // 10.5, the clock freezes at 3.5.
    if (running_) position_ += now - anchor_;
    anchor_ = now;
    running_ = running;
}

bool PlaybackClock::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void PlaybackClock::syncTo(double position, double tolerance) {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    const double now = host_.now();
    if (std::fabs(position_ + (now - anchor_) - position) <= tolerance) return;
    position_ = position;
    anchor_ = now;
}
