// The display link: a render thread that calls its frame function at screen
// refreshes while it runs. The frame function answers whether it wants the
// next refresh too; when it does not, the link rests (its thread sleeps)
// until a frame is asked for with requestFrame() or the link is started
// again. Work other threads must do on the render thread (texture uploads,
// buffer binding, release) is posted to it and runs before the next frame,
// also while the link is stopped or resting.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QScreen;

namespace platform {

class DisplayLink {
public:
    // Returns true to be called again at the next refresh.
    using Frame = std::function<bool()>;
    virtual ~DisplayLink() = default;

    // Set before the first start; called on the render thread.
    virtual void setFrame(Frame frame) = 0;
    // Runs a frame at the next refresh and goes on from there.
    virtual void start() = 0;
    // After stop() returns, no frame is running or will start until the next
    // start(), except when stop() is called from the frame itself. Do not call
    // it while holding a lock the frame function takes.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Any thread: a frame at the next refresh, also when the link rests.
    // Asked for while stopped, it is the first frame after start().
    virtual void requestFrame() = 0;
    // Running, and nothing to do: no frame asked for or running, no task
    // waiting.
    virtual bool isIdle() const = 0;
    // Seconds between frames.
    virtual double refreshPeriod() const = 0;
    // Runs `task` on the render thread before the next frame.
    virtual void post(std::function<void()> task) = 0;
    // Runs `task` on the render thread and waits for it (inline when called
    // there).
    virtual void runSync(std::function<void()> task) = 0;
};

// A thread of its own paced by the steady clock at `refresh_hz` (60 when not
// positive).
std::unique_ptr<DisplayLink> make_thread_display_link(double refresh_hz);
// Paced at the screen's refresh rate (the primary screen when null). When
// there is no screen or it gives no rate, the link writes "CVDispaly set
// fialed" to the system log and runs at 60 Hz.
std::unique_ptr<DisplayLink> make_screen_display_link(QScreen* screen = nullptr);

// A link whose refreshes happen only when the test calls tick(), on the
// calling thread; the test's thread is its render thread. A refresh runs a
// frame when the real link would: running, and a frame asked for (by
// start(), requestFrame() or the previous frame's answer).
class ManualDisplayLink final : public DisplayLink {
public:
    void setFrame(Frame frame) override;
    void start() override;
    void stop() override;
    bool isRunning() const override;
    void requestFrame() override;
    bool isIdle() const override;
    double refreshPeriod() const override { return 1.0 / 60.0; }
    void post(std::function<void()> task) override;
    void runSync(std::function<void()> task) override;

    // Runs the posted tasks, then one frame when one is due; true when a
    // frame ran.
    bool tick();
    int frames() const;

private:
    mutable std::mutex mutex_;
    Frame frame_;
    bool running_ = false;
    bool wanted_ = false;
    int frames_ = 0;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace platform
