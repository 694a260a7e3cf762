/*
 * Runs the time-left ticker of one conversion on a detached thread: it sleeps on the run's
 * condition variable, ticks the estimate with the latest progress and posts any value through the
 * guard, and finish() wakes it at once instead of after the period.
 */
#include "app/panels/time_left_ticker.h"

#include "platform/dispatch.h"

#include <thread>

namespace app {

bool ConversionRun::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void ConversionRun::finish() {
    std::lock_guard lock(mutex_);
    running_ = false;
    finished_.notify_all();
}

bool ConversionRun::waitTick(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns true once running_ is false, so the loop goes on only
    // while the run is running.
    return !finished_.wait_for(lock, period, [this] { return !running_; });
}

void start_time_left_ticker(const std::shared_ptr<ConversionRun>& run, const QPointer<QObject>& guard,
                            std::function<void(int64_t)> show, std::chrono::milliseconds period) {
    std::thread([run, guard, show = std::move(show), period] {
        while (run->waitTick(period)) {
            const std::optional<int64_t> left = run->estimate.tick(run->convertProgress);
            if (left && run->isRunning()) platform::dispatch_main(guard, [show, value = *left] { show(value); });
        }
    }).detach();
}

}  // namespace app
