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

// Silent, paced by `clock`, holding `buffer_seconds` of sound.
std::unique_ptr<AudioSink> make_null_sink(const HostClock& clock, double buffer_seconds = 0.25);

// Everything a recording sink was given, for tests.
struct RecordedAudio {
    AudioFormat format() const;
    std::vector<float> samples() const;   // interleaved, as written
    size_t frames() const;

    mutable std::mutex mutex;
    AudioFormat format_;
    std::vector<float> samples_;
};

// A sink that keeps every sample it takes. Paced by a host clock at `speed`
// times the sample rate (a speed of 0.5 plays at half speed), or, without a
// clock, taking and "hearing" everything at once.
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

// Makes recording sinks; the record of the last one made stays available
// after the sink is gone.
class RecordingAudioOutputs final : public AudioOutputs {
public:
    explicit RecordingAudioOutputs(const HostClock* clock = nullptr, double speed = 1.0)
        : clock_(clock), speed_(speed) {}
    std::unique_ptr<AudioSink> makeSink() override;
    std::shared_ptr<RecordedAudio> last() const;
    int made() const;

private:
    const HostClock* clock_;
    double speed_;
    mutable std::mutex mutex_;
    std::shared_ptr<RecordedAudio> last_;
    int made_ = 0;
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
