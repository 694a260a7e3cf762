/*
 * Runs operations one at a time, in the order they were added, on a worker thread that the first
 * add() starts. An operation runs its main() only when not cancelled first, then calls its
 * completion. A queue being destroyed cancels what waits and lets the worker take each operation
 * in turn, so every completion still runs. It then joins the worker, unless detach() was called.
 */
#include "platform/operation_queue.h"

namespace platform {

void Operation::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    cancelled_cv_.notify_all();
}

bool Operation::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool Operation::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void Operation::setCompletion(std::function<void()> completion) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(completion);
}

void Operation::waitUntilCancelled() {
    std::unique_lock lock(mutex_);
    cancelled_cv_.wait(lock, [this] { return cancelled_; });
}

void Operation::run() {
    if (!isCancelled()) main();
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        // The completion is moved out under the lock and called after it, so it may call back into
        // this operation without deadlock.
        completion = std::move(completion_);
    }
    if (completion) completion();
}

// What the queue and its worker share; the worker holds it too, so that a
// detached worker outlives the queue safely.
struct SerialQueue::Shared {
    mutable std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<std::shared_ptr<Operation>> waiting;
    std::shared_ptr<Operation> running;
    bool quit = false;
};

SerialQueue::SerialQueue() : shared_(std::make_shared<Shared>()) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(shared_->mutex);
        for (auto& op : shared_->waiting) op->cancel();
        shared_->quit = true;
    }
    shared_->wake.notify_all();
    // A queue that never got an operation has no worker.
    if (!worker_.joinable()) return;
    if (detached_)
        worker_.detach();
    else
        worker_.join();
}

void SerialQueue::add(std::shared_ptr<Operation> operation) {
    if (!operation) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->waiting.push_back(std::move(operation));
        // Started under the lock, so two adds at once cannot both start a worker.
        if (!worker_.joinable()) worker_ = std::thread([shared = shared_] { work(shared); });
    }
    shared_->wake.notify_one();
}

void SerialQueue::cancelAll() {
    std::lock_guard lock(shared_->mutex);
    for (auto& op : shared_->waiting) op->cancel();
    if (shared_->running) shared_->running->cancel();
}

void SerialQueue::waitUntilAllFinished() {
    std::unique_lock lock(shared_->mutex);
    // Returns at once when nothing waits or runs; otherwise the worker wakes it after emptying the
    // queue.
    shared_->idle.wait(lock, [this] { return shared_->waiting.empty() && !shared_->running; });
}

size_t SerialQueue::operationCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->waiting.size() + (shared_->running ? 1 : 0);
}

void SerialQueue::detach() { detached_ = true; }

void SerialQueue::work(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&s] { return s.quit || !s.waiting.empty(); });
        // On quit the waiting operations are already cancelled: they are
        // still taken in turn so that each completion runs.
        if (s.waiting.empty()) return;
        s.running = std::move(s.waiting.front());
        s.waiting.pop_front();
        std::shared_ptr<Operation> running = s.running;
        lock.unlock();
        // Run outside the lock, so add(), cancelAll() and counting go on while the operation
        // works.
        running->run();
        lock.lock();
        s.running.reset();
        if (s.waiting.empty()) s.idle.notify_all();
    }
}

}  // namespace platform
