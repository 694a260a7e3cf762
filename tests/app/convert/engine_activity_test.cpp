/*
 * Tests the process-wide engine activity flag: a claim takes it only when it is free and gives it
 * back when destroyed, and among racing threads exactly one tryBegin wins.
 */
#include "app/convert/engine_activity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/notifications.h"

namespace {

TEST(EngineActivity, OneClaimAtATimeAndEveryChangeAnnounced) {
  int announcements = 0;
  int owner = 0;
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(&owner, app::kEngineActivityChanged, [&](const QVariant&) { ++announcements; });
  {
    app::EngineRunClaim first;
    ASSERT_TRUE(first.owns());
    EXPECT_TRUE(app::EngineActivity::isActive());
    app::EngineRunClaim second;
    EXPECT_FALSE(second.owns());
  }
  EXPECT_FALSE(app::EngineActivity::isActive());
  app::EngineActivity::end();  // a stray end changes nothing
  center.removeObservers(&owner);
  // Two announcements, one for the first claim and one for its release; the refused second claim
  // and the stray end add none.
  EXPECT_EQ(announcements, 2);
}

TEST(EngineActivity, RacingThreadsGetExactlyOneClaim) {
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { winners += app::EngineActivity::tryBegin() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  // The winning thread's hold is still open after the joins, so it is ended here for the tests
  // that follow.
  app::EngineActivity::end();
}

}  // namespace
