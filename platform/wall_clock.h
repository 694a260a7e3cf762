// Wall time: the local date and time that output names carry (recordings,
// merged clips, screenshots). Tests replace it with a fixed time, so that
// outputs started within one second can be made to share that second.
#pragma once

#include <QDateTime>

#include <mutex>

namespace platform {

class WallClock {
public:
    virtual ~WallClock() = default;
    virtual QDateTime now() const = 0;
};

// The system's local date and time.
WallClock& system_wall_clock();

// A clock that shows the time it is set to (any thread).
class FixedWallClock final : public WallClock {
public:
    explicit FixedWallClock(QDateTime time) : time_(std::move(time)) {}
    QDateTime now() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return time_;
    }
    void set(QDateTime time) {
        std::lock_guard<std::mutex> lock(mutex_);
        time_ = std::move(time);
    }

private:
    mutable std::mutex mutex_;
    QDateTime time_;
};

}  // namespace platform
