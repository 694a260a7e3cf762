/*
 * Exercises audio sinks paced by a manually advanced host clock. The null sink buffers a quarter
 * second and counts frames as heard only while the clock runs unpaused. The recording sink keeps
 * its samples in a record that outlives it, can be paced at another speed, and closes on the main
 * thread. The system outputs fall back to the null sink when no device exists.
 */
#include "platform/audio_sink.h"
#include "platform/services.h"
#include "tests/platform/support/qt_test_support.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace platform;

TEST(NullSink, PlaysAtThePaceOfTheHostClockAndHoldsAQuarterSecond) {
    // The clock starts at 100 s, so frames played count from open, not from clock zero.
    ManualHostClock clock(100.0);
    auto sink = make_null_sink(clock);
    AudioFormat got;
    ASSERT_TRUE(sink->open({48000, 2}, &got));
    EXPECT_EQ(got.sample_rate, 48000);
    EXPECT_EQ(got.channels, 2);
    std::vector<float> samples(2 * 20000, 0.25f);
    // A quarter second at 48000 Hz is 12000 frames.
    EXPECT_EQ(sink->writableFrames(), 12000u);
    EXPECT_EQ(sink->write(samples.data(), 20000), 12000u);   // never more than it holds
    EXPECT_EQ(sink->playedFrames(), 0);
    clock.advance(0.1);
    // 0.1 s at 48000 Hz is 4800 frames heard, which frees 4800 frames of room.
    EXPECT_EQ(sink->playedFrames(), 4800);
    EXPECT_EQ(sink->writableFrames(), 4800u);
    sink->setPaused(true);
    clock.advance(1.0);
    EXPECT_EQ(sink->playedFrames(), 4800);   // paused: nothing heard
    sink->setPaused(false);
    clock.advance(0.05);
    // After the pause, 0.05 s adds 2400 frames: 4800 + 2400 = 7200.
    EXPECT_EQ(sink->playedFrames(), 7200);
    sink->flush();
    // Flush drops the buffered frames and resets the played count.
    EXPECT_EQ(sink->playedFrames(), 0);
    EXPECT_EQ(sink->writableFrames(), 12000u);
}

TEST(NullSink, ARunDrySinkHearsNothingMoreAndResumesFromTheNextWrite) {
    ManualHostClock clock;
    auto sink = make_null_sink(clock);
    ASSERT_TRUE(sink->open({8000, 1}, nullptr));
    std::vector<float> samples(8000, 0.0f);
    sink->write(samples.data(), 400);
    clock.advance(1.0);
    // The 400 frames last 0.05 s at 8000 Hz; the rest of the second adds nothing.
    EXPECT_EQ(sink->playedFrames(), 400);
    sink->write(samples.data(), 800);
    clock.advance(0.05);
    // The next write resumes at once: 0.05 s adds another 400 frames.
    EXPECT_EQ(sink->playedFrames(), 800);
}

TEST(NullSink, AcceptsOnlyFormatsItCanPlay) {
    ManualHostClock clock;
    auto sink = make_null_sink(clock);
    AudioFormat got;
    ASSERT_TRUE(sink->open({1000, 0}, &got));
    // Requests outside the playable range are clamped: rate to 8000..192000, channels to 1..8.
    EXPECT_EQ(got.sample_rate, 8000);
    EXPECT_EQ(got.channels, 1);
    ASSERT_TRUE(sink->open({1000000, 32}, &got));
    EXPECT_EQ(got.sample_rate, 192000);
    EXPECT_EQ(got.channels, 8);
}

TEST(RecordingSink, KeepsWhatItTookAndCanPlayAtAnotherSpeed) {
    ManualHostClock clock;
    // Sinks made here follow the clock at half speed.
    RecordingAudioOutputs outputs(&clock, 0.5);
    auto sink = outputs.makeSink();
    ASSERT_TRUE(sink->open({44100, 2}, nullptr));
    std::vector<float> samples = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f};
    EXPECT_EQ(sink->write(samples.data(), 3), 3u);
    sink.reset();   // the record outlives the sink
    auto record = outputs.last();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->samples(), samples);
    EXPECT_EQ(record->frames(), 3u);
    EXPECT_EQ(record->format().sample_rate, 44100);

    auto slow = outputs.makeSink();
    ASSERT_TRUE(slow->open({1000 * 48, 1}, nullptr));
    std::vector<float> second(48000, 0.0f);
    slow->write(second.data(), 12000);
    clock.advance(0.2);
    // 0.2 s at 48000 Hz at half speed is 4800 frames.
    EXPECT_EQ(slow->playedFrames(), 4800);   // half of 0.2 s at 48 kHz
    EXPECT_EQ(outputs.made(), 2);
}

TEST(RecordingSink, ClosesAsTheDeviceSinkDoesOnTheMainThread) {
    RecordingAudioOutputs outputs;
    std::vector<std::unique_ptr<AudioSink>> sinks;
    for (int i = 0; i < 3; ++i) {
        sinks.push_back(outputs.makeSink());
        ASSERT_TRUE(sinks.back()->open({48000, 2}, nullptr));
    }
    EXPECT_EQ(outputs.openSinks(), 3);
    // A close on the main thread drops the open count immediately.
    sinks[0]->close();   // on the main thread: stopped at once
    EXPECT_EQ(outputs.openSinks(), 2);

    // Closed elsewhere: it takes nothing more, and is stopped when the main
    // thread runs the posted close.
    std::thread([&] { sinks[1]->close(); }).join();
    const std::vector<float> samples(2, 0.0f);
    // Once closed, a write takes no frames even though the stop is still pending.
    EXPECT_EQ(sinks[1]->write(samples.data(), 1), 0u);
    EXPECT_EQ(outputs.openSinks(), 2);
    EXPECT_TRUE(qt_testing::pump_until([&] { return outputs.openSinks() == 1; }, 3000)) << "the event loop did not run it";

    // After the event loop has ended, the application runs what is left.
    std::thread([&] { sinks[2].reset(); }).join();   // destroyed unclosed: closed then
    EXPECT_EQ(outputs.openSinks(), 1);
    // This runs the closes still posted, so the count reaches 0.
    finish_posted_audio_closes();
    EXPECT_EQ(outputs.openSinks(), 0);
    EXPECT_EQ(outputs.made(), 3);
}

// A sink with no clock counts every written frame as heard and takes writes past the
// quarter-second buffer.
TEST(RecordingSink, WithoutAClockHearsEverythingAtOnce) {
    RecordingAudioOutputs outputs;
    auto sink = outputs.makeSink();
    ASSERT_TRUE(sink->open({48000, 2}, nullptr));
    std::vector<float> samples(2 * 100000, 0.5f);
    EXPECT_EQ(sink->write(samples.data(), 100000), 100000u);
    EXPECT_EQ(sink->playedFrames(), 100000);
}

TEST(SystemAudioOutputs, WithoutADeviceFallBackToTheNullSinkAtTheHostClocksPace) {
    if (!QMediaDevices::audioOutputs().isEmpty())
        GTEST_SKIP() << "this machine has an audio device; the fallback is not reached";
    ManualHostClock clock;
    // ScopedServices installs the manual clock that the fallback sink paces itself by.
    ScopedServices scope({.clock = &clock});
    auto sink = system_audio_outputs().makeSink();
    AudioFormat got;
    ASSERT_TRUE(sink->open({44100, 2}, &got));
    EXPECT_EQ(got.sample_rate, 44100);
    std::vector<float> samples(2 * 4410, 0.0f);
    EXPECT_EQ(sink->write(samples.data(), 4410), 4410u);
    EXPECT_EQ(sink->playedFrames(), 0);
    clock.advance(0.05);
    // 0.05 s at 44100 Hz is 2205 frames.
    EXPECT_EQ(sink->playedFrames(), 2205);
}
