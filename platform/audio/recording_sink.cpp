/*
 * Keeps everything written to recording sinks, for tests. Each RecordingAudioSink paces itself
 * with a SinkPacer and appends the frames the pacer accepts to a shared RecordedAudio, whose
 * accessors copy under its mutex. RecordingAudioOutputs holds a shared pointer to every record, so
 * records outlive their sinks. Where both locks are held, the pacer's is taken before the
 * record's.
 */
#include "platform/audio_sink.h"

#include "platform/audio/main_thread_close.h"
#include "platform/audio/sink_pacer.h"

#include <algorithm>

namespace platform {

AudioFormat RecordedAudio::format() const {
    std::lock_guard lock(mutex);
    return format_;
}

std::vector<float> RecordedAudio::samples() const {
    std::lock_guard lock(mutex);
    return samples_;
}

size_t RecordedAudio::frames() const {
    std::lock_guard lock(mutex);
    // A record with zero channels reports 0 frames rather than dividing by zero.
    return format_.channels > 0 ? samples_.size() / size_t(format_.channels) : 0;
}

bool RecordedAudio::isOpen() const {
    std::lock_guard lock(mutex);
    return open_;
}

// Bundles the pacer with its own mutex, format and open flag, hidden behind the header's forward
// declaration.
struct RecordingAudioSink::Pacer : SinkPacer {
    using SinkPacer::SinkPacer;
    std::mutex mutex;
    AudioFormat format;
    bool open = false;
};

RecordingAudioSink::RecordingAudioSink(std::shared_ptr<RecordedAudio> record, const HostClock* clock,
                                       double speed, double buffer_seconds)
    : record_(std::move(record)), pacer_(std::make_unique<Pacer>(clock, speed, buffer_seconds)) {}

RecordingAudioSink::~RecordingAudioSink() { close(); }

// Reopening restarts the pacer but keeps the samples recorded before.
bool RecordingAudioSink::open(const AudioFormat& wanted, AudioFormat* got) {
    std::lock_guard lock(pacer_->mutex);
    pacer_->format = clamp_audio_format(wanted);
    pacer_->reset(pacer_->format.sample_rate);
    pacer_->open = true;
    {
        std::lock_guard rec(record_->mutex);
        record_->format_ = pacer_->format;
        record_->open_ = true;
    }
    if (got) *got = pacer_->format;
    return true;
}

void RecordingAudioSink::close() {
    {
        std::lock_guard lock(pacer_->mutex);
        // A second close, such as the destructor's after an explicit close, returns here without
        // posting again.
        if (!pacer_->open) return;
        pacer_->open = false;
    }
    // The record stays open, and counted by openSinks(), until this runs on the main thread.
    close_on_main_thread([record = record_] {
        std::lock_guard rec(record->mutex);
        record->open_ = false;
    });
}

size_t RecordingAudioSink::writableFrames() {
    std::lock_guard lock(pacer_->mutex);
    return pacer_->open ? pacer_->writable() : 0;
}

size_t RecordingAudioSink::write(const float* samples, size_t frames) {
    std::lock_guard lock(pacer_->mutex);
    if (!pacer_->open) return 0;
    // Appends n frames times the channel count. Asking for 512 stereo frames with room for 300
    // appends 600 floats and returns 300.
    const size_t n = pacer_->write(frames);
    std::lock_guard rec(record_->mutex);
    record_->samples_.insert(record_->samples_.end(), samples,
                             samples + n * size_t(pacer_->format.channels));
    return n;
}

int64_t RecordingAudioSink::playedFrames() {
    std::lock_guard lock(pacer_->mutex);
    return pacer_->played();
}

void RecordingAudioSink::setPaused(bool paused) {
    std::lock_guard lock(pacer_->mutex);
    pacer_->setPaused(paused);
}

void RecordingAudioSink::flush() {
    std::lock_guard lock(pacer_->mutex);
    pacer_->flush();
}

std::unique_ptr<AudioSink> RecordingAudioOutputs::makeSink() {
    auto record = std::make_shared<RecordedAudio>();
    {
        std::lock_guard lock(mutex_);
        made_.push_back(record);
    }
    return std::make_unique<RecordingAudioSink>(record, clock_, speed_);
}

std::shared_ptr<RecordedAudio> RecordingAudioOutputs::last() const {
    std::lock_guard lock(mutex_);
    // Null when no sink has been made.
    return made_.empty() ? nullptr : made_.back();
}

int RecordingAudioOutputs::made() const {
    std::lock_guard lock(mutex_);
    return int(made_.size());
}

int RecordingAudioOutputs::openSinks() const {
    std::lock_guard lock(mutex_);
    // Counts records whose close has not yet run on the main thread.
    return int(std::count_if(made_.begin(), made_.end(), [](const auto& r) { return r->isOpen(); }));
}

void apply_volume(float* samples, size_t count, float gain) {
    // A gain of exactly 1 skips the loop. Any other gain scales in place, without clamping.
    if (gain == 1.0f) return;
    for (size_t i = 0; i < count; ++i) samples[i] *= gain;
}

}  // namespace platform
