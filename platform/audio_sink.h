// Audio output. A sink takes interleaved 32-bit float samples at the format
// it accepted when opened, plays them at its own pace, and says how many
// frames have been heard: that count is the player's audio clock. When the
// machine has no audio device, the null sink plays silently at the pace of
// the host clock, so that playback keeps its timing.
#pragma once

#include "platform/host_clock.h"

#include <QUrl>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

struct AudioFormat {
    int sample_rate = 48000;
    int channels = 2;
};

// One sink is driven from one thread at a time (the player's audio thread).
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Opens the output for `wanted`; `got` receives the format the sink will
    // play (its rate and channel count may differ). False when it cannot play.
    virtual bool open(const AudioFormat& wanted, AudioFormat* got) = 0;
    // Takes nothing more from now on. An output that belongs to the main
    // thread (the device's) is stopped there: at once when closed on the main
    // thread, otherwise by the main event loop or, after that loop has ended,
    // by finish_posted_audio_closes().
    virtual void close() = 0;
    // Frames write() would take now.
    virtual size_t writableFrames() = 0;
    // Queues up to `frames` frames without blocking; returns how many it took.
    virtual size_t write(const float* samples, size_t frames) = 0;
    // Frames heard since open() or the last flush().
    virtual int64_t playedFrames() = 0;
    virtual void setPaused(bool paused) = 0;
    // Drops what was queued and not heard; playedFrames() starts again at 0.
    virtual void flush() = 0;
};

// Makes the sinks the player plays through.
class AudioOutputs {
public:
    virtual ~AudioOutputs() = default;
    virtual std::unique_ptr<AudioSink> makeSink() = 0;
};

// The default audio device through QAudioSink; the null sink when there is no
// device or it refuses every format.
AudioOutputs& system_audio_outputs();

// Main thread, at the application's end once its event loop has returned
// and the sinks are closed: stops the outputs whose close was posted to the
// main thread and has not run.
void finish_posted_audio_closes();

// Silent, paced by `clock`, holding `buffer_seconds` of sound.
std::unique_ptr<AudioSink> make_null_sink(const HostClock& clock, double buffer_seconds = 0.25);

// Everything a recording sink was given, for tests.
struct RecordedAudio {
    AudioFormat format() const;
    std::vector<float> samples() const;   // interleaved, as written
    size_t frames() const;
    // Opened and not yet stopped: the close has not run on the main thread.
    bool isOpen() const;

    mutable std::mutex mutex;
    AudioFormat format_;
    std::vector<float> samples_;
    bool open_ = false;
};

// A sink that keeps every sample it takes. Paced by a host clock at `speed`
// times the sample rate (a speed of 0.5 plays at half speed), or, without a
// clock, taking and "hearing" everything at once. It closes as the device's
// sink does: it takes nothing from the close on, and its output is stopped
// on the main thread (closed on another thread, when the main thread runs
// the posted close). Its destruction closes it.
class RecordingAudioSink final : public AudioSink {
public:
    RecordingAudioSink(std::shared_ptr<RecordedAudio> record, const HostClock* clock,
                       double speed = 1.0, double buffer_seconds = 0.25);
    ~RecordingAudioSink() override;
    bool open(const AudioFormat& wanted, AudioFormat* got) override;
    void close() override;
    size_t writableFrames() override;
    size_t write(const float* samples, size_t frames) override;
    int64_t playedFrames() override;
    void setPaused(bool paused) override;
    void flush() override;

private:
    struct Pacer;
    std::shared_ptr<RecordedAudio> record_;
    std::unique_ptr<Pacer> pacer_;
};

// Makes recording sinks; the records of the sinks made stay available after
// the sinks are gone.
class RecordingAudioOutputs final : public AudioOutputs {
public:
    explicit RecordingAudioOutputs(const HostClock* clock = nullptr, double speed = 1.0)
        : clock_(clock), speed_(speed) {}
    std::unique_ptr<AudioSink> makeSink() override;
    std::shared_ptr<RecordedAudio> last() const;
    int made() const;
    // Sinks made whose output is open (not stopped).
    int openSinks() const;

private:
    const HostClock* clock_;
    double speed_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<RecordedAudio>> made_;
};

// Multiplies `count` samples by `gain` (the player's volume).
void apply_volume(float* samples, size_t count, float gain);

// A short sound played on request (the shutter). Any thread.
class SoundEffect {
public:
    virtual ~SoundEffect() = default;
    virtual void play() = 0;
};

// QSoundEffect on the main thread; silent without an audio device.
std::unique_ptr<SoundEffect> make_sound_effect(const QUrl& wav);

// Counts its plays, for tests.
class RecordingSoundEffect final : public SoundEffect {
public:
    void play() override { ++plays_; }
    int plays() const { return plays_; }

private:
    std::atomic<int> plays_{0};
};

}  // namespace platform
