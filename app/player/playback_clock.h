// The player's clock: the position on the item's timeline as a function of
// host time. While it runs it advances with host time from its last anchor;
// the audio thread re-anchors it to the position of the sound being heard,
// so that the audio is the master and the pictures follow it. Without sound
// it is a steady clock.
#pragma once

#include "platform/host_clock.h"

#include <mutex>

class PlaybackClock {
public:
    explicit PlaybackClock(const platform::HostClock& host) : host_(host) {}

    double now() const { return at(host_.now()); }
    double at(double host_time) const;

    // Jumps to `position` (seek, end).
    void set(double position);
    // Starts or stops the clock where it stands.
    void setRunning(bool running);
    bool running() const;
    // Moves the anchor to `position` now when the clock has drifted from it by
    // more than `tolerance` seconds (audio master). Nothing while stopped.
    void syncTo(double position, double tolerance);

    const platform::HostClock& host() const { return host_; }

private:
    const platform::HostClock& host_;
    mutable std::mutex mutex_;
    double position_ = 0.0;    // at host time anchor_
    double anchor_ = 0.0;
    bool running_ = false;
};
