// A guard for a test step that waits for something the test holds (a
// reader held on a pipe, an operation held on a promise): should the step
// wait for it when it must not, the watchdog lets the hold go after a few
// seconds, so that the step returns and the test fails instead of hanging
// until the test runner's time-out. The test then asserts that the watchdog
// was not needed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace testing_support {

// How long a guarded step may wait before the watchdog lets the hold go:
// seconds longer than any step that does not wait for the hold takes on a
// busy two-core machine under the sanitizers.
inline constexpr std::chrono::seconds kWatchdogDelay{5};

class Watchdog {
public:
    // Runs `release` on a thread of its own after `delay`, unless disarmed first.
    explicit Watchdog(std::function<void()> release, std::chrono::milliseconds delay = kWatchdogDelay);
    ~Watchdog();   // disarms
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Ends the watch (at once when the watchdog has not fired; after its
    // release has run when it has) and tells whether it fired, that is,
    // whether the hold was let go by the watchdog rather than by the test.
    bool disarm();

private:
    std::function<void()> release_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool disarmed_ = false;
    bool fired_ = false;
    std::thread thread_;
};

}  // namespace testing_support
