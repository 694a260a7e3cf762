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
        completion = std::move(completion_);
    }
    if (completion) completion();
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        for (auto& op : waiting_) op->cancel();
        quit_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void SerialQueue::add(std::shared_ptr<Operation> operation) {
    if (!operation) return;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(operation));
        if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    }
    wake_.notify_one();
}

void SerialQueue::cancelAll() {
    std::lock_guard lock(mutex_);
    for (auto& op : waiting_) op->cancel();
    if (running_) running_->cancel();
}

void SerialQueue::waitUntilAllFinished() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return waiting_.empty() && !running_; });
}

size_t SerialQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size() + (running_ ? 1 : 0);
}

void SerialQueue::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !waiting_.empty(); });
        // On quit the waiting operations are already cancelled: they are
        // still taken in turn so that each completion runs.
        if (waiting_.empty()) return;
        running_ = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        running_->run();
        lock.lock();
        running_.reset();
        if (waiting_.empty()) idle_.notify_all();
    }
}

}  // namespace platform
