// The display link: a render thread that calls its frame function once per
// screen refresh while it runs. Work other threads must do on the render
// thread (texture uploads, buffer binding, release) is posted to it and runs
// before the next frame, also while the link is stopped.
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
    using Frame = std::function<void()>;
    virtual ~DisplayLink() = default;

    // Set before the first start; called on the render thread.
    virtual void setFrame(Frame frame) = 0;
    virtual void start() = 0;
    // After stop() returns, no frame is running or will start until the next
    // start(), except when stop() is called from the frame itself. Do not call
    // it while holding a lock the frame function takes.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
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
// Paced at the screen's refresh rate (the primary screen when null).
std::unique_ptr<DisplayLink> make_screen_display_link(QScreen* screen = nullptr);

// A link whose frames happen only when the test calls tick(), on the calling
// thread; the test's thread is its render thread.
class ManualDisplayLink final : public DisplayLink {
public:
    void setFrame(Frame frame) override;
    void start() override;
    void stop() override;
    bool isRunning() const override;
    double refreshPeriod() const override { return 1.0 / 60.0; }
    void post(std::function<void()> task) override;
    void runSync(std::function<void()> task) override;

    // Runs the posted tasks, then one frame when running; true when a frame ran.
    bool tick();
    int frames() const;

private:
    mutable std::mutex mutex_;
    Frame frame_;
    bool running_ = false;
    int frames_ = 0;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace platform
