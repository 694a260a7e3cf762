#include "platform/display_link.h"
#include "platform/services.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using Clock = std::chrono::steady_clock;

TEST(ThreadDisplayLink, CallsItsFrameAtTheRefreshRateOnOneRenderThread) {
    std::mutex m;
    std::vector<Clock::time_point> times;
    std::vector<std::thread::id> threads;
    auto link = make_thread_display_link(200.0);
    EXPECT_DOUBLE_EQ(link->refreshPeriod(), 0.005);
    link->setFrame([&] {
        std::lock_guard lock(m);
        times.push_back(Clock::now());
        threads.push_back(std::this_thread::get_id());
        return true;
    });
    const auto started = Clock::now();
    link->start();
    EXPECT_TRUE(link->isRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    link->stop();
    std::lock_guard lock(m);
    // 250 ms at 200 Hz is 50 frames; a busy machine may run fewer, but a
    // paced link never runs more, and never bursts to catch up.
    ASSERT_GE(times.size(), 10u);
    EXPECT_LE(times.size(), 52u);
    // Frames keep to the refresh grid from the start: frame i comes no
    // earlier than i periods after it (a late frame brings no extra ones).
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_GE(times[i] - started, std::chrono::microseconds(5000 * int64_t(i))) << i;
    for (auto id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(ThreadDisplayLink, NoFrameRunsAfterStopReturnsUntilItStartsAgain) {
    // The frame's state outlives the link, whose thread may still be
    // running frames when the test's scope ends.
    std::atomic<int> frames{0};
    std::atomic<bool> stopped{false}, frame_after_stop{false};
    auto link = make_thread_display_link(500.0);
    link->setFrame([&] {
        if (stopped) frame_after_stop = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++frames;
        return true;
    });
    link->start();
    while (frames < 3) std::this_thread::yield();
    link->stop();
    stopped = true;
    const int at_stop = frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(frames, at_stop);
    EXPECT_FALSE(frame_after_stop);
    stopped = false;
    link->start();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (frames < at_stop + 3 && Clock::now() < deadline) std::this_thread::yield();
    EXPECT_GE(frames, at_stop + 3);
}

TEST(ThreadDisplayLink, PostedWorkRunsOnTheRenderThreadAlsoWhileStopped) {
    std::thread::id frame_thread, task_thread, sync_thread, inline_thread;
    std::atomic<bool> framed{false};
    auto link = make_thread_display_link(60.0);
    link->setFrame([&] {
        frame_thread = std::this_thread::get_id();
        // From the render thread itself, runSync runs at once.
        link->runSync([&] { inline_thread = std::this_thread::get_id(); });
        link->stop();   // a frame may stop its own link
        framed = true;
        return true;
    });
    link->runSync([&] { sync_thread = std::this_thread::get_id(); });   // stopped: still served
    std::atomic<bool> posted{false};
    link->post([&] {
        task_thread = std::this_thread::get_id();
        posted = true;
    });
    while (!posted) std::this_thread::yield();
    link->start();
    while (!framed) std::this_thread::yield();
    EXPECT_FALSE(link->isRunning());
    EXPECT_NE(sync_thread, std::this_thread::get_id());
    EXPECT_EQ(task_thread, sync_thread);
    EXPECT_EQ(frame_thread, sync_thread);
    EXPECT_EQ(inline_thread, sync_thread);
}

TEST(ManualDisplayLink, RunsPostedWorkThenAFrameOnEachTickWhileRunning) {
    ManualDisplayLink link;
    std::vector<std::string> events;
    link.setFrame([&] {
        events.push_back("frame");
        return true;
    });
    link.post([&] { events.push_back("task"); });
    EXPECT_FALSE(link.tick());   // stopped: the task runs, no frame
    link.start();
    EXPECT_TRUE(link.tick());
    link.stop();
    EXPECT_FALSE(link.tick());
    EXPECT_EQ(events, (std::vector<std::string>{"task", "frame"}));
    EXPECT_EQ(link.frames(), 1);
}

TEST(ManualDisplayLink, RestsAfterAFrameThatWantsNoMoreUntilOneIsAskedFor) {
    ManualDisplayLink link;
    int frames = 0;
    bool more = true;
    link.setFrame([&] {
        ++frames;
        return more;
    });
    link.start();
    EXPECT_FALSE(link.isIdle());
    EXPECT_TRUE(link.tick());
    EXPECT_TRUE(link.tick());   // the frame asked for the next refresh
    more = false;
    EXPECT_TRUE(link.tick());
    EXPECT_TRUE(link.isIdle());
    EXPECT_FALSE(link.tick());   // resting
    EXPECT_FALSE(link.tick());
    EXPECT_EQ(frames, 3);
    link.requestFrame();
    EXPECT_FALSE(link.isIdle());
    EXPECT_TRUE(link.tick());
    EXPECT_FALSE(link.tick());
    // A request while stopped is the first frame after the start.
    link.stop();
    EXPECT_FALSE(link.isIdle());
    link.requestFrame();
    EXPECT_FALSE(link.tick());
    link.start();
    EXPECT_TRUE(link.tick());
    EXPECT_EQ(frames, 5);
}

TEST(ThreadDisplayLink, RestsWithoutFramesUntilAFrameIsAskedFor) {
    std::atomic<int> frames{0};
    std::atomic<int> wanted{3};   // frames that ask for the next refresh
    auto link = make_thread_display_link(500.0);
    link->setFrame([&] {
        ++frames;
        return --wanted > 0;
    });
    link->start();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!link->isIdle() && Clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(link->isIdle());
    EXPECT_EQ(frames, 3);
    // Resting: at 500 Hz a running link would draw 25 frames here.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(frames, 3);
    EXPECT_TRUE(link->isRunning());
    // Asked for, a frame comes at once and the link rests again; asked for
    // from inside a frame, the next refresh brings one more.
    wanted = 0;
    link->requestFrame();
    while (frames < 4 && Clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(frames, 4);
    link->setFrame([&] {
        if (++frames == 5) link->requestFrame();
        return false;
    });
    link->requestFrame();
    while ((frames < 6 || !link->isIdle()) && Clock::now() < deadline) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(frames, 6);
    link->stop();
}

// With a screen, the link is paced at its rate and logs nothing (without
// one it logs its failed bind: display_link_bind_test).
TEST(ScreenDisplayLink, IsPacedAtTheScreensRateWithoutAWord) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_GT(screen->refreshRate(), 0.0);
    platform::RecordingLog log;
    platform::Services services;
    services.log = &log;
    const platform::ScopedServices scope(services);
    auto link = make_screen_display_link(screen);
    EXPECT_NEAR(link->refreshPeriod(), 1.0 / screen->refreshRate(), 1e-6);
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'|').toStdString();
}
