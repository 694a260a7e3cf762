/*
 * Drives a frame function from a render thread of its own, paced by the steady clock at the
 * screen's rate or 60 Hz, plus a hand-ticked link for tests. The threaded link keeps its state
 * under one mutex. Public calls set flags or queue tasks and wake the thread. Its loop runs posted
 * tasks first, then a frame once the link runs, a frame is wanted and its time has come. Frames
 * and tasks run with the lock released, so they may call back into the link.
 */
#include "platform/display_link.h"

#include "platform/system_log.h"

#include <QGuiApplication>
#include <QScreen>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

class ThreadDisplayLink final : public DisplayLink {
public:
    // The period is truncated to the clock's tick; 60 Hz gives about 16.667 ms.
    explicit ThreadDisplayLink(double hz)
        : period_(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(1.0 / (hz > 0 ? hz : 60.0)))),
          thread_([this] { loop(); }) {}

    // quit_ is checked at the top of the loop: a task or frame in progress finishes, and tasks
    // still queued are not run.
    ~ThreadDisplayLink() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void setFrame(Frame frame) override {
        std::lock_guard lock(mutex_);
        frame_ = std::move(frame);
    }

    void start() override {
        {
            std::lock_guard lock(mutex_);
            // Starting a running link changes nothing and does not reset its pacing.
            if (running_) return;
            running_ = true;
            wanted_ = true;
            // next_ at now makes the first frame due at once.
            next_ = Clock::now();
        }
        wake_.notify_all();
    }

    void requestFrame() override {
        {
            std::lock_guard lock(mutex_);
            if (wanted_) return;
            wanted_ = true;
        }
        wake_.notify_all();
    }

    bool isIdle() const override {
        std::lock_guard lock(mutex_);
        return running_ && !wanted_ && !in_frame_ && tasks_.empty();
    }

    void stop() override {
        std::unique_lock lock(mutex_);
        running_ = false;
        // Waiting here from the frame would never end, since in_frame_ clears only after the frame
        // returns.
        if (std::this_thread::get_id() == render_id_) return;   // from the frame itself
        idle_.wait(lock, [this] { return !in_frame_; });
    }

    bool isRunning() const override {
        std::lock_guard lock(mutex_);
        return running_;
    }

    double refreshPeriod() const override {
        return std::chrono::duration<double>(period_).count();
    }

    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_all();
    }

    void runSync(std::function<void()> task) override {
        // On the render thread, a posted task would wait behind this call forever.
        if (std::this_thread::get_id() == render_id_) {
            task();
            return;
        }
        std::promise<void> done;
        auto finished = done.get_future();
        // The captured references stay valid because the call waits on finished before it returns.
        post([&] {
            task();
            done.set_value();
        });
        finished.wait();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        render_id_ = std::this_thread::get_id();
        for (;;) {
            if (quit_) return;
            // Tasks run whether or not the link is running, one per pass, so quit_ is checked
            // between them.
            if (!tasks_.empty()) {
                auto task = std::move(tasks_.front());
                tasks_.pop_front();
                lock.unlock();
                task();
                lock.lock();
                continue;
            }
            if (!running_ || !wanted_) {
                // With no deadline: start(), requestFrame(), post() or destruction wakes it.
                wake_.wait(lock);
                continue;
            }
            const auto now = Clock::now();
            if (now < next_) {
                // After an early wake by a post or request, the loop checks everything again.
                wake_.wait_until(lock, next_);
                continue;
            }
            // A late frame, or the first after a rest, does not bring a burst
            // of catch-up frames.
            next_ += period_;
            // Period 16.7 ms, next_ was 50 ms, the frame runs at 100 ms: next_ becomes 66.7, still
            // behind, so it is set to 116.7.
            if (next_ <= now) next_ = now + period_;
            // A copy, so setFrame() during the frame does not destroy the function being run.
            Frame frame = frame_;
            in_frame_ = true;
            // Cleared before the frame: a request made while it runs is kept.
            wanted_ = false;
            lock.unlock();
            const bool more = frame && frame();
            lock.lock();
            in_frame_ = false;
            if (more) wanted_ = true;
            // Wakes stop() callers waiting for the frame to end.
            idle_.notify_all();
        }
    }

    const Clock::duration period_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> tasks_;
    Frame frame_;
    bool running_ = false, wanted_ = false, in_frame_ = false, quit_ = false;
    Clock::time_point next_{};
    std::atomic<std::thread::id> render_id_{};
    std::thread thread_;   // last: starts after the members above exist
};

}  // namespace

std::unique_ptr<DisplayLink> make_thread_display_link(double refresh_hz) {
    return std::make_unique<ThreadDisplayLink>(refresh_hz);
}

std::unique_ptr<DisplayLink> make_screen_display_link(QScreen* screen) {
    if (!screen) screen = QGuiApplication::primaryScreen();
    const double hz = screen ? screen->refreshRate() : 0.0;
    // Without a screen, or with no usable rate from it, the link cannot be
    // paced by the display: it says so and runs at 60 Hz.
    const bool bound = std::isfinite(hz) && hz > 0.0;
    if (!bound) system_log(QStringLiteral("CVDispaly set fialed"));
    return make_thread_display_link(bound ? hz : 0.0);
}

void ManualDisplayLink::setFrame(Frame frame) {
    std::lock_guard lock(mutex_);
    frame_ = std::move(frame);
}

void ManualDisplayLink::start() {
    std::lock_guard lock(mutex_);
    if (!running_) wanted_ = true;
    running_ = true;
}

void ManualDisplayLink::stop() {
    std::lock_guard lock(mutex_);
    running_ = false;
}

bool ManualDisplayLink::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void ManualDisplayLink::requestFrame() {
    std::lock_guard lock(mutex_);
    wanted_ = true;
}

bool ManualDisplayLink::isIdle() const {
    std::lock_guard lock(mutex_);
    return running_ && !wanted_ && tasks_.empty();
}

void ManualDisplayLink::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

// The calling thread is this link's render thread, so the task runs inline.
void ManualDisplayLink::runSync(std::function<void()> task) { task(); }

// Tasks run with the lock released, so one that posts more gets them run in this same tick.
bool ManualDisplayLink::tick() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
    Frame frame;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || !wanted_) return false;
        frame = frame_;
        // Cleared before the frame, so a request made from inside it is kept.
        wanted_ = false;
        ++frames_;
    }
    const bool more = frame && frame();
    if (more) {
        std::lock_guard lock(mutex_);
        wanted_ = true;
    }
    return true;
}

int ManualDisplayLink::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

}  // namespace platform
