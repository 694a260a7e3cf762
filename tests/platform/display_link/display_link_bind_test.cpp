// The screen's display link in a process with no screen at all (no Qt
// application): it cannot be paced by a display, says so in the system log
// and runs its frames at 60 Hz all the same.
#include "platform/display_link.h"
#include "platform/services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(ScreenDisplayLink, WithoutAScreenItLogsTheFailedBindAndStillRunsFrames) {
    platform::RecordingLog log;
    platform::Services services;
    services.log = &log;
    const platform::ScopedServices scope(services);
    std::atomic<int> frames{0};
    auto link = platform::make_screen_display_link(nullptr);
    EXPECT_EQ(log.lines().join(u'|').toStdString(), "CVDispaly set fialed");
    EXPECT_NEAR(link->refreshPeriod(), 1.0 / 60.0, 1e-6);
    link->setFrame([&frames] {
        ++frames;
        return true;
    });
    link->start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (frames < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    link->stop();
    EXPECT_GE(frames, 3);
}
