/*
 * Checks that dispatch_main runs tasks on the main thread in posting order once the event loop is
 * pumped. A task guarded by a QPointer is dropped if its owner is deleted first. dispatch_global
 * runs off the main thread. A ManualDispatcher installed through ScopedServices holds both queues
 * until the test runs them.
 */
#include "platform/dispatch.h"
#include "platform/services.h"
#include "tests/platform/support/qt_test_support.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using qt_testing::pump_until;

TEST(MainQueue, RunsTasksOnTheMainThreadInTheOrderTheyWereQueued) {
    std::vector<int> order;
    std::atomic<bool> all_on_main{true};
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i)
            dispatch_main([&, i] {
                if (!on_main_thread()) all_on_main = false;
                order.push_back(i);
            });
    });
    // All 50 tasks are queued before pumping begins, so order reflects the queue alone.
    poster.join();
    ASSERT_TRUE(pump_until([&] { return order.size() == 50; }));
    EXPECT_TRUE(all_on_main);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[size_t(i)], i);
}

TEST(MainQueue, DropsAGuardedTaskWhoseOwnerIsGone) {
    auto* owner = new QObject;
    QPointer<QObject> guard(owner);
    int kept = 0, dropped = 0;
    auto* other = new QObject;
    dispatch_main(guard, [&] { ++dropped; });
    dispatch_main(QPointer<QObject>(other), [&] { ++kept; });
    delete owner;   // before the main queue gets to the task
    ASSERT_TRUE(pump_until([&] { return kept == 1; }));
    // Pumping longer gives a wrongly kept task time to run before dropped is checked.
    qt_testing::pump_for(20);
    EXPECT_EQ(dropped, 0);
    delete other;
}

TEST(GlobalQueue, RunsOffTheMainThreadAndDeliversBackToIt) {
    std::atomic<bool> ran_off_main{false};
    bool delivered_on_main = false;
    dispatch_global([&] {
        ran_off_main = !on_main_thread();
        dispatch_main([&] { delivered_on_main = on_main_thread(); });
    });
    ASSERT_TRUE(pump_until([&] { return delivered_on_main; }));
    EXPECT_TRUE(ran_off_main);
}

TEST(ManualDispatcher, HoldsBothQueuesUntilTheTestRunsThem) {
    ManualDispatcher manual;
    ScopedServices scope({.dispatcher = &manual});
    std::vector<std::string> events;
    dispatch_global([&] {
        events.push_back("global");
        dispatch_main([&] { events.push_back("main"); });
    });
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(manual.pendingGlobal(), 1);
    // The main queue is empty until the global task runs, so runMain runs 0 tasks here.
    EXPECT_EQ(manual.runMain(), 0);
    EXPECT_EQ(manual.runGlobal(), 1);
    EXPECT_EQ(manual.pendingMain(), 1);
    EXPECT_EQ(manual.runMain(), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"global", "main"}));
}
