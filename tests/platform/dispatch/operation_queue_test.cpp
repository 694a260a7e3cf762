/*
 * Checks SerialQueue, which runs shared operations one at a time, in order, on a single worker
 * thread other than the caller's. cancelAll cancels the running operation, skips the waiting ones
 * and still runs every completion. Destruction waits for the running operation unless the queue
 * was detached first. The queue takes work again after going idle.
 */
#include "platform/operation_queue.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// Wraps a lambda in a shared FunctionOperation; the body gets its own operation so it can wait for
// cancellation.
std::shared_ptr<Operation> op(std::function<void(Operation&)> body) {
    return std::make_shared<FunctionOperation>(std::move(body));
}

}  // namespace

TEST(SerialQueue, RunsOneOperationAtATimeInOrderOnOneThread) {
    SerialQueue queue;
    std::mutex m;
    std::vector<int> order;
    // running counts bodies now inside; most records the highest count seen, which must stay 1.
    std::atomic<int> running{0}, most{0};
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 6; ++i)
        queue.add(op([&, i](Operation&) {
            const int now = ++running;
            most = std::max(most.load(), now);
            // The sleep widens the window in which a second body could overlap.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            {
                std::lock_guard lock(m);
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            }
            --running;
        }));
    queue.waitUntilAllFinished();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(most, 1);
    for (auto id : threads) EXPECT_EQ(id, threads.front());
    // The worker is a single thread, and not the test's own.
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    // Finished operations leave the queue's count.
    EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(SerialQueue, CancelAllStopsTheRunningOperationAndSkipsTheWaitingOnesButRunsEveryCompletion) {
    SerialQueue queue;
    std::promise<void> started;
    std::atomic<bool> second_ran{false};
    std::atomic<int> completions{0};
    auto first = op([&](Operation& self) {
        started.set_value();
        self.waitUntilCancelled();   // an operation that only waits for its cancellation
    });
    auto second = op([&](Operation&) { second_ran = true; });
    first->setCompletion([&] { ++completions; });
    second->setCompletion([&] { ++completions; });
    queue.add(first);
    queue.add(second);
    // Waiting for the start makes sure cancelAll hits a running operation, not only queued ones.
    started.get_future().wait();
    EXPECT_EQ(queue.operationCount(), 2u);
    queue.cancelAll();
    queue.waitUntilAllFinished();
    EXPECT_TRUE(first->isCancelled());
    EXPECT_TRUE(first->isFinished());
    EXPECT_TRUE(second->isFinished());
    EXPECT_FALSE(second_ran);
    // Completions run for the cancelled and the skipped operation alike.
    EXPECT_EQ(completions, 2);
}

TEST(SerialQueue, DestructionCancelsWhatWaitsAndLetsTheRunningOperationEnd) {
    std::atomic<bool> first_done{false}, second_ran{false};
    std::promise<void> started;
    {
        SerialQueue queue;
        queue.add(op([&](Operation&) {
            started.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            first_done = true;
        }));
        queue.add(op([&](Operation&) { second_ran = true; }));
        started.get_future().wait();
    }
    // The queue's end waited about 20 ms for the running operation while dropping the queued one.
    EXPECT_TRUE(first_done);
    EXPECT_FALSE(second_ran);
}

// An operation stuck in work that cannot be interrupted: a detached queue
// goes at once, and the operation and its completion still end later.
TEST(SerialQueue, ADetachedQueueGoesWithoutWaitingForItsRunningOperation) {
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    std::once_flag released_once;
    // call_once lets both the watchdog and the test release the operation without setting the
    // promise twice.
    const auto let_go = [&] { std::call_once(released_once, [&] { release.set_value(); }); };
    std::promise<void> completed;
    // The body holds its own copy of the shared future.
    auto stuck = op([&, released](Operation&) {
        started.set_value();
        released.wait();
    });
    stuck->setCompletion([&] { completed.set_value(); });
    // Should the queue's end wait for the operation after all, the watchdog
    // lets the operation go, so that the test fails instead of hanging.
    testing_support::Watchdog watchdog(let_go);
    {
        SerialQueue queue;
        queue.add(stuck);
        started.get_future().wait();
        queue.detach();
    }
    // disarm reports whether the watchdog had to fire, which would mean the queue's end waited.
    EXPECT_FALSE(watchdog.disarm()) << "the detached queue waited for its running operation";
    EXPECT_FALSE(stuck->isFinished());
    let_go();
    // Ten seconds bounds the wait for the completion after release.
    EXPECT_EQ(completed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(stuck->isFinished());
}

// The second add must start the queue again after it went idle.
TEST(SerialQueue, AQueueIsUsableAgainAfterItWasIdle) {
    SerialQueue queue;
    std::atomic<int> runs{0};
    queue.add(op([&](Operation&) { ++runs; }));
    queue.waitUntilAllFinished();
    queue.add(op([&](Operation&) { ++runs; }));
    queue.waitUntilAllFinished();
    EXPECT_EQ(runs, 2);
}
