/*
 * The thread waits on the condition variable until it is disarmed or the delay passes. disarm()
 * sets the flag under the mutex, then wakes and joins the thread, so fired_ is read only after
 * release_ has finished.
 */
#include "tests/support/watchdog.h"

#include <utility>

namespace testing_support {

Watchdog::Watchdog(std::function<void()> release, std::chrono::milliseconds delay) : release_(std::move(release))
{
    thread_ = std::thread([this, delay] {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, delay, [this] { return disarmed_; })) return;
        fired_ = true;
        lock.unlock();
        release_();
    });
}

Watchdog::~Watchdog() { disarm(); }

bool Watchdog::disarm()
{
    {
        const std::lock_guard lock(mutex_);
        disarmed_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
}

}  // namespace testing_support
