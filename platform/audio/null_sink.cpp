/*
 * Provides the silent sink: every operation passes to a SinkPacer under one mutex, so the count of
 * heard frames advances with the host clock as a device would. Open clamps the format, restarts
 * the pacer and always succeeds. Close only stops writes from being taken, while playedFrames,
 * setPaused and flush keep acting on the pacer.
 */
#include "platform/audio_sink.h"

#include "platform/audio/sink_pacer.h"

namespace platform {

namespace {

// Plays nothing, at the pace of the host clock.
class NullAudioSink final : public AudioSink {
public:
    // A speed of 1.0 plays at real time.
    NullAudioSink(const HostClock& clock, double buffer_seconds) : pacer_(&clock, 1.0, buffer_seconds) {}

    bool open(const AudioFormat& wanted, AudioFormat* got) override {
        std::lock_guard lock(mutex_);
        const AudioFormat f = clamp_audio_format(wanted);
        pacer_.reset(f.sample_rate);
        open_ = true;
        if (got) *got = f;
        return true;
    }
    void close() override {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    size_t writableFrames() override {
        std::lock_guard lock(mutex_);
        // A closed sink offers no room, and its write takes nothing.
        return open_ ? pacer_.writable() : 0;
    }
    size_t write(const float*, size_t frames) override {
        std::lock_guard lock(mutex_);
        return open_ ? pacer_.write(frames) : 0;
    }
    int64_t playedFrames() override {
        std::lock_guard lock(mutex_);
        return pacer_.played();
    }
    void setPaused(bool paused) override {
        std::lock_guard lock(mutex_);
        pacer_.setPaused(paused);
    }
    void flush() override {
        std::lock_guard lock(mutex_);
        pacer_.flush();
    }

private:
    std::mutex mutex_;
    SinkPacer pacer_;
    bool open_ = false;
};

}  // namespace

std::unique_ptr<AudioSink> make_null_sink(const HostClock& clock, double buffer_seconds) {
    return std::make_unique<NullAudioSink>(clock, buffer_seconds);
}

}  // namespace platform
