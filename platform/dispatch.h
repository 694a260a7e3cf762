// Main-queue and global-queue dispatch. The main queue is the Qt main
// thread's event loop: tasks run there in the order they were queued. The
// global queue is a shared pool of background threads. Results of background
// work go back to the main queue, guarded so that a task whose owner has gone
// is dropped instead of run.
#pragma once

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <mutex>

namespace platform {

using Task = std::function<void()>;

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    virtual void toMain(Task task) = 0;     // any thread; runs later on the main thread
    virtual void toGlobal(Task task) = 0;   // any thread; runs on a pool thread
};

// Queued calls on the application object and QThreadPool's global pool.
Dispatcher& qt_dispatcher();

// Keeps both queues until the test runs them, so that a test decides when
// background work and its deliveries happen.
class ManualDispatcher final : public Dispatcher {
public:
    void toMain(Task task) override;
    void toGlobal(Task task) override;
    int runMain();     // runs queued main tasks (and those they queue); returns how many ran
    int runGlobal();   // the same for the global queue, on the calling thread
    int pendingMain() const;
    int pendingGlobal() const;

private:
    static int drain(std::mutex& mutex, std::deque<Task>& queue);
    mutable std::mutex mutex_;
    std::deque<Task> main_, global_;
};

// Through the current services (platform/services.h).
void dispatch_main(Task task);
void dispatch_global(Task task);

// Runs `task` on the main queue only if `guard` still exists then. Make the
// QPointer on the main thread (where the object is deleted) and copy it to the
// posting thread.
void dispatch_main(const QPointer<QObject>& guard, Task task);

// True on the thread that runs the main queue.
bool on_main_thread();

}  // namespace platform
