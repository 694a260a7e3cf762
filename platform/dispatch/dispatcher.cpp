/*
 * Carries tasks to the main thread's event loop or to Qt's global thread pool; for tests, it holds
 * them in two queues until they are run by hand. The free functions go through the dispatcher the
 * current services hold. The guarded form checks its QPointer on the main thread when the task is
 * about to run, not when it is posted.
 */
#include "platform/dispatch.h"

#include "platform/services.h"
#include "platform/system_log.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace platform {

namespace {

class QtDispatcher final : public Dispatcher {
public:
    void toMain(Task task) override {
        QCoreApplication* app = QCoreApplication::instance();
        // Before the application exists, or once it is gone, there is no event loop to carry the
        // task.
        if (!app) {
            stderr_log().write(QStringLiteral("main queue: no application object, task dropped"));
            return;
        }
        // The queued call posts the functor to the application object's thread, which runs it from
        // its event loop.
        QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
    }
    void toGlobal(Task task) override { QThreadPool::globalInstance()->start(std::move(task)); }
};

}  // namespace

Dispatcher& qt_dispatcher() {
    static QtDispatcher dispatcher;
    return dispatcher;
}

void ManualDispatcher::toMain(Task task) {
    std::lock_guard lock(mutex_);
    main_.push_back(std::move(task));
}

void ManualDispatcher::toGlobal(Task task) {
    std::lock_guard lock(mutex_);
    global_.push_back(std::move(task));
}

int ManualDispatcher::drain(std::mutex& mutex, std::deque<Task>& queue) {
    int ran = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex);
            if (queue.empty()) return ran;
            task = std::move(queue.front());
            queue.pop_front();
        }
        task();
        ++ran;
    }
}

int ManualDispatcher::runMain() { return drain(mutex_, main_); }
int ManualDispatcher::runGlobal() { return drain(mutex_, global_); }

int ManualDispatcher::pendingMain() const {
    std::lock_guard lock(mutex_);
    return int(main_.size());
}

int ManualDispatcher::pendingGlobal() const {
    std::lock_guard lock(mutex_);
    return int(global_.size());
}

void dispatch_main(Task task) { services().dispatcher->toMain(std::move(task)); }
void dispatch_global(Task task) { services().dispatcher->toGlobal(std::move(task)); }

void dispatch_main(const QPointer<QObject>& guard, Task task) {
    services().dispatcher->toMain([guard, task = std::move(task)] {
        if (guard) task();
    });
}

bool on_main_thread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace platform
