/*
 * Tests NotificationCenter. Observers register under an owner pointer and a name, and a post
 * reaches only observers of that name, synchronously on the posting thread. Removal works by owner
 * for all of its names or by the returned token, may happen from inside the observer's own call,
 * and blocks while that observer is running on another thread.
 */
#include "platform/notifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace platform;

namespace {
// The name most cases post under; "other" and "x" serve only as names that differ from it.
const QString kProgress = QStringLiteral("com.vorand.pilu360player.progress");
}

TEST(NotificationCenter, DeliversTheObjectToObserversOfTheNameOnThePostingThread) {
    NotificationCenter center;
    int a = 0, b = 0;
    float value = -1;
    std::thread::id where;
    center.addObserver(&a, kProgress, [&](const QVariant& v) {
        ++a;
        value = v.toFloat();
        where = std::this_thread::get_id();
    });
    center.addObserver(&b, QStringLiteral("other"), [&](const QVariant&) { ++b; });
    // Posting from a second thread lets the test see that the callback ran there and not on the
    // test's thread.
    std::thread poster([&] { center.post(kProgress, QVariant(42.5f)); });
    const auto poster_id = poster.get_id();
    poster.join();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_FLOAT_EQ(value, 42.5f);
    // where is written on the poster thread and read only after join, which orders the two.
    EXPECT_EQ(where, poster_id);
}

TEST(NotificationCenter, RemovingAnOwnerStopsAllOfItsObservationsOnly) {
    NotificationCenter center;
    int mine = 0, theirs = 0;
    int owner = 0, other = 0;
    center.addObserver(&owner, kProgress, [&](const QVariant&) { ++mine; });
    center.addObserver(&owner, QStringLiteral("x"), [&](const QVariant&) { ++mine; });
    const auto token = center.addObserver(&other, kProgress, [&](const QVariant&) { ++theirs; });
    center.post(kProgress);
    // Removing &owner drops both of its observations, the one under "x" too, while &other's stays
    // and counts both kProgress posts.
    center.removeObservers(&owner);
    center.post(kProgress);
    center.post(QStringLiteral("x"));
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(theirs, 2);
    // The token returned by addObserver removes just that one observation.
    center.removeObserver(token);
    center.post(kProgress);
    EXPECT_EQ(theirs, 2);
}

TEST(NotificationCenter, AnObserverMayRemoveItselfFromInsideItsCall) {
    NotificationCenter center;
    int calls = 0;
    int owner = 0;
    center.addObserver(&owner, kProgress, [&](const QVariant&) {
        ++calls;
        // Removing itself mid-call must neither hang nor fail, and the second post then finds no
        // observer, so calls stays 1.
        center.removeObservers(&owner);
    });
    center.post(kProgress);
    center.post(kProgress);
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, RemovalWaitsForACallInProgressOnAnotherThread) {
    NotificationCenter center;
    std::atomic<bool> inside{false}, finished{false};
    int owner = 0;
    center.addObserver(&owner, kProgress, [&](const QVariant&) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    std::thread poster([&] { center.post(kProgress); });
    while (!inside) std::this_thread::yield();
    // This runs while the observer sleeps its 50 ms on the poster thread; finished already being
    // true afterwards shows removeObservers waited for the call.
    center.removeObservers(&owner);
    // After the removal the observer's call has ended: its owner may go now.
    EXPECT_TRUE(finished);
    poster.join();
}
