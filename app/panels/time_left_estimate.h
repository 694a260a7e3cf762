// The conversion panel's estimate of the time left, one tick per second:
// recomputed from the average speed whenever the whole percentage grows,
// counted down by one second per tick in between, and recomputed when the
// count-down reaches 0 before the next whole percent. The fields are single
// values read and written whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace app {

class TimeLeftEstimate {
public:
    // One second has passed with `percent` the last reported progress.
    // Returns the seconds left to show, or nothing when the label keeps its
    // text (no progress yet, or a negative estimate).
    std::optional<int64_t> tick(double percent);

    int timeUsed() const { return timeUsed_; }
    int64_t lastTimeLeft() const { return lastTimeLeft_; }

private:
    std::atomic<int> timeUsed_{0};
    std::atomic<int64_t> lastIntegerProgress_{0};
    std::atomic<int64_t> lastTimeLeft_{0};
};

}  // namespace app
