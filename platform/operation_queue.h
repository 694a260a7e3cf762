// A queue that runs its operations one at a time, in order, on one worker
// thread of its own (the conversion queue). An operation can be cancelled
// before or while it runs; a cancelled operation that has not started is
// skipped, and its completion still runs.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class Operation {
public:
    virtual ~Operation() = default;

    void cancel();                  // any thread; wakes waitUntilCancelled()
    bool isCancelled() const;
    bool isFinished() const;        // main has returned, or was skipped
    // Runs on the queue's thread once the operation has finished or been
    // skipped. Set it before the operation is added.
    void setCompletion(std::function<void()> completion);
    // Blocks until cancel() (no spinning); for operations that only wait.
    void waitUntilCancelled();

protected:
    virtual void main() = 0;

private:
    friend class SerialQueue;
    void run();

    mutable std::mutex mutex_;
    std::condition_variable cancelled_cv_;
    bool cancelled_ = false;
    bool finished_ = false;
    std::function<void()> completion_;
};

// An operation made of one function, which gets the operation so that it can
// look at isCancelled().
class FunctionOperation final : public Operation {
public:
    explicit FunctionOperation(std::function<void(Operation&)> body) : body_(std::move(body)) {}

protected:
    void main() override { body_(*this); }

private:
    std::function<void(Operation&)> body_;
};

class SerialQueue {
public:
    SerialQueue();
    // Cancels what has not started, lets the running operation finish (it
    // should watch isCancelled()), then stops the worker; after detach() it
    // does not wait for the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void add(std::shared_ptr<Operation> operation);
    void cancelAll();                 // cancels the running and the waiting operations
    void waitUntilAllFinished();      // not from an operation of this queue
    size_t operationCount() const;    // waiting plus running
    // Lets the worker end on its own: the queue's destruction no longer
    // waits for the running operation (which must hold what it uses itself).
    // For an operation stuck in work that cannot be interrupted.
    void detach();

private:
    struct Shared;
    static void work(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
    std::thread worker_;
    bool detached_ = false;
};

}  // namespace platform
