// Host time: the monotonic clock in seconds that the display link, the
// player's steady clock and the null audio sink read. Tests replace it with a
// manual clock so that time only moves when they say so.
#pragma once

#include <atomic>

namespace platform {

class HostClock {
public:
    virtual ~HostClock() = default;
    // Seconds since an arbitrary start; never goes backwards.
    virtual double now() const = 0;
};

// The process's steady clock.
HostClock& steady_host_clock();

// A clock that stands still until it is set or advanced (any thread).
class ManualHostClock final : public HostClock {
public:
    explicit ManualHostClock(double start = 0.0) : t_(start) {}
    double now() const override { return t_.load(); }
    void set(double t) { t_.store(t); }
    void advance(double dt) {
        double t = t_.load();
        while (!t_.compare_exchange_weak(t, t + dt)) {
        }
    }

private:
    std::atomic<double> t_;
};

// Host time through the current services (platform/services.h).
double host_time();

}  // namespace platform
