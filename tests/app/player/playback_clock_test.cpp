#include "app/player/playback_clock.h"

#include <gtest/gtest.h>

TEST(PlaybackClock, StandsWhileStoppedAndMovesWithHostTimeWhileRunning) {
    platform::ManualHostClock host(50.0);
    PlaybackClock clock(host);
    clock.set(2.0);
    host.advance(1.0);
    EXPECT_DOUBLE_EQ(clock.now(), 2.0);
    clock.setRunning(true);
    host.advance(0.5);
    EXPECT_DOUBLE_EQ(clock.now(), 2.5);
    EXPECT_DOUBLE_EQ(clock.at(host.now() + 0.25), 2.75);   // a refresh's host time ahead
    clock.setRunning(false);
    host.advance(3.0);
    EXPECT_DOUBLE_EQ(clock.now(), 2.5);
}

TEST(PlaybackClock, FollowsTheSoundOnlyBeyondTheTolerance) {
    platform::ManualHostClock host;
    PlaybackClock clock(host);
    clock.setRunning(true);
    host.advance(1.0);
    clock.syncTo(0.98, 0.03);   // within tolerance: kept
    EXPECT_DOUBLE_EQ(clock.now(), 1.0);
    clock.syncTo(0.9, 0.03);    // the sound is behind: the clock follows it
    EXPECT_DOUBLE_EQ(clock.now(), 0.9);
    host.advance(0.1);
    EXPECT_DOUBLE_EQ(clock.now(), 1.0);
    clock.setRunning(false);
    clock.syncTo(5.0, 0.03);    // a stopped clock is not moved by the sound
    EXPECT_DOUBLE_EQ(clock.now(), 1.0);
}
