// The playing pace of a sink without a device: a buffer of written frames
// drained at the sample rate (times a speed) by a host clock while not paused.
#pragma once

#include "platform/host_clock.h"

#include <algorithm>
#include <cstdint>

namespace platform {

class SinkPacer {
public:
    SinkPacer(const HostClock* clock, double speed, double buffer_seconds)
        : clock_(clock), speed_(speed), buffer_seconds_(buffer_seconds) {}

    void reset(int sample_rate) {
        rate_ = sample_rate;
        written_ = 0;
        played_ = 0.0;
        last_ = clock_ ? clock_->now() : 0.0;
    }

    // Unpaced (no clock): everything written is heard at once and room never
    // runs out.
    size_t writable() {
        update();
        if (!clock_) return size_t(1) << 20;
        const int64_t capacity = int64_t(buffer_seconds_ * rate_);
        return size_t(std::max<int64_t>(0, capacity - (written_ - heard())));
    }

    size_t write(size_t frames) {
        const size_t n = std::min(frames, writable());
        written_ += int64_t(n);
        if (!clock_) played_ = double(written_);
        return n;
    }

    int64_t played() {
        update();
        return heard();
    }

    void setPaused(bool paused) {
        update();
        paused_ = paused;
    }

    void flush() {
        update();
        written_ = 0;
        played_ = 0.0;
    }

private:
    // Whole frames heard; the slack absorbs the rounding of host-time steps.
    int64_t heard() const { return int64_t(played_ + 1e-6); }

    void update() {
        if (!clock_) return;
        const double now = clock_->now();
        if (!paused_ && now > last_)
            played_ = std::min(double(written_), played_ + (now - last_) * rate_ * speed_);
        last_ = now;
    }

    const HostClock* clock_;
    double speed_, buffer_seconds_;
    int rate_ = 48000;
    int64_t written_ = 0;
    double played_ = 0.0;
    double last_ = 0.0;
    bool paused_ = false;
};

// The formats a sink without a device accepts.
inline AudioFormat clamp_audio_format(const AudioFormat& f) {
    return {std::clamp(f.sample_rate, 8000, 192000), std::clamp(f.channels, 1, 8)};
}

}  // namespace platform
