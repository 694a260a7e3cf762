// One conversion's shared values, and the ticker thread that turns them into
// the time left once a second. Both outlive the panel that started them: the
// thread holds the values, and reaches the panel only through a guarded post
// to the main thread.
#pragma once

#include "app/panels/time_left_estimate.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace app {

class ConversionRun {
public:
    // The last reported percentage (written on the converting thread).
    std::atomic<double> convertProgress{0.0};
    TimeLeftEstimate estimate;

    bool isRunning() const;
    // The conversion has ended: its ticker stops at once.
    void finish();
    // Waits `period`; false when the conversion ended meanwhile.
    bool waitTick(std::chrono::milliseconds period);

private:
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    bool running_ = true;
};

// Starts the ticker thread of `run`: every `period` it ticks the estimate and,
// when there is a value to show, runs `show` with it on the main thread if
// `guard` still exists. It ends when the run finishes.
void start_time_left_ticker(const std::shared_ptr<ConversionRun>& run, const QPointer<QObject>& guard,
                            std::function<void(int64_t secondsLeft)> show,
                            std::chrono::milliseconds period = std::chrono::seconds(1));

}  // namespace app
