// The sink of the default audio device. The QAudioSink lives on the main
// thread and pulls, in its own rhythm, from a ring of bytes that the player's
// audio thread fills; when the ring runs dry the device gets silence, so that
// a late decoder does not stop the device.
#include "platform/audio_sink.h"

#include "platform/audio/main_thread_close.h"
#include "platform/audio/sink_pacer.h"
#include "platform/services.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace platform {

namespace {

// The byte ring that the QAudioSink pulls from on the main thread while write() fills it from the
// audio thread, so every member is guarded by one mutex. Its capacity is rounded down to whole
// frames: 1003 bytes at 8 bytes a frame gives 1000.
class RingSource final : public QIODevice {
public:
    RingSource(size_t capacity, size_t bytes_per_frame)
        : ring_(capacity - capacity % bytes_per_frame), bytes_per_frame_(bytes_per_frame) {}

    size_t freeBytes() {
        std::lock_guard lock(mutex_);
        return ring_.size() - filled_;
    }

    size_t push(const uint8_t* bytes, size_t n) {
        std::lock_guard lock(mutex_);
        // Takes only what fits and returns that count. write() has already limited itself to the
        // free room, so nothing is dropped in practice.
        n = std::min(n, ring_.size() - filled_);
        // The tail is the first free byte after the filled run, and the copy splits at the ring's
        // end. With a size of 1000, head 900 and 50 filled, the tail is 950, and pushing 100 bytes
        // copies 50 and then 50, leaving the tail at 50.
        size_t tail = (head_ + filled_) % ring_.size();
        for (size_t done = 0; done < n;) {
            const size_t part = std::min(n - done, ring_.size() - tail);
            std::memcpy(ring_.data() + tail, bytes + done, part);
            done += part;
            tail = (tail + part) % ring_.size();
        }
        filled_ += n;
        return n;
    }

    // Also zeroes pulled_, so that playedFrames() starts again from 0 after a flush.
    void clear() {
        std::lock_guard lock(mutex_);
        head_ = filled_ = 0;
        pulled_ = 0;
    }

    int64_t pulledFrames() const {
        std::lock_guard lock(mutex_);
        return int64_t(pulled_ / bytes_per_frame_);
    }

    bool isSequential() const override { return true; }
    // Reports the whole ring whatever is filled, to match readData, which always returns a full
    // request.
    qint64 bytesAvailable() const override { return qint64(ring_.size()) + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 max) override {
        if (max <= 0) return 0;
        std::lock_guard lock(mutex_);
        // A request is cut to whole frames, and only filled bytes are real. With max 1003, 8-byte
        // frames and 600 filled, want is 1000: 600 bytes are copied, 400 are zeroed, 1000 is
        // returned, and pulled_ grows by 600 only.
        const size_t want = size_t(max) - size_t(max) % bytes_per_frame_;
        const size_t n = std::min(want, filled_);
        for (size_t done = 0; done < n;) {
            const size_t part = std::min(n - done, ring_.size() - head_);
            std::memcpy(data + done, ring_.data() + head_, part);
            done += part;
            head_ = (head_ + part) % ring_.size();
        }
        filled_ -= n;
        pulled_ += n;
        std::memset(data + n, 0, want - n);
        return qint64(want);
    }
    // The device is only read from; writes are refused.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    mutable std::mutex mutex_;
    std::vector<uint8_t> ring_;
    size_t bytes_per_frame_;
    size_t head_ = 0, filled_ = 0;
    uint64_t pulled_ = 0;   // real (not silence) bytes handed to the device
};

class DeviceAudioSink final : public AudioSink {
public:
    ~DeviceAudioSink() override { close(); }

    // Main thread: the device and its sink belong to it.
    bool open(const AudioFormat& wanted, AudioFormat* got) override {
        // Closing first releases any sink from an earlier open.
        close();
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) return false;
        const AudioFormat w = clamp_audio_format(wanted);
        QAudioFormat format;
        format.setSampleRate(w.sample_rate);
        format.setChannelCount(w.channels);
        // Tries Float at the wanted rate and channels, then Int16, then the device's preferred
        // format. Any other sample format fails the open, and DeviceOrNullSink then falls back to
        // the null sink.
        format.setSampleFormat(QAudioFormat::Float);
        if (!device.isFormatSupported(format)) {
            format.setSampleFormat(QAudioFormat::Int16);
            if (!device.isFormatSupported(format)) {
                format = device.preferredFormat();
                if (format.sampleFormat() != QAudioFormat::Float &&
                    format.sampleFormat() != QAudioFormat::Int16)
                    return false;
            }
        }
        int16_ = format.sampleFormat() == QAudioFormat::Int16;
        channels_ = format.channelCount();
        const size_t bytes_per_frame = size_t(format.bytesPerFrame());
        if (channels_ < 1 || bytes_per_frame == 0) return false;
        // Holds 250 ms of audio plus one frame. At 48 kHz stereo Float that is 96000 + 8 = 96008
        // bytes, already a multiple of 8.
        source_ = new RingSource(size_t(format.bytesForDuration(250000)) + bytes_per_frame, bytes_per_frame);
        source_->open(QIODevice::ReadOnly);
        sink_ = new QAudioSink(device, format);
        sink_->start(source_);
        if (sink_->error() != QAudio::NoError) {
            close();
            return false;
        }
        // The device buffer in frames, which playedFrames() subtracts from what has been pulled.
        latency_frames_ = sink_->bufferSize() / qsizetype(bytes_per_frame);
        if (got) *got = {format.sampleRate(), channels_};
        return true;
    }

    // The members are cleared at once, so this sink takes nothing more. The lambda then owns the
    // sink and the ring, which are stopped and deleted on the main thread.
    void close() override {
        if (!sink_) return;
        QAudioSink* sink = sink_;
        RingSource* source = source_;
        sink_ = nullptr;
        source_ = nullptr;
        close_on_main_thread([sink, source] {
            sink->stop();
            delete sink;
            delete source;
        });
    }

    size_t writableFrames() override {
        // Frame size comes from the channel count and the sample size (2 bytes for Int16, 4 for
        // Float). For example, 800 free bytes in stereo Float give 100 frames.
        return source_ ? source_->freeBytes() / (size_t(channels_) * (int16_ ? 2 : 4)) : 0;
    }

    size_t write(const float* samples, size_t frames) override {
        if (!source_) return 0;
        // Capping at the free room keeps push() from cutting a frame short.
        frames = std::min(frames, writableFrames());
        const size_t count = frames * size_t(channels_);
        if (!int16_) {
            source_->push(reinterpret_cast<const uint8_t*>(samples), count * 4);
        } else {
            convert_.resize(count);
            for (size_t i = 0; i < count; ++i)
                convert_[i] = int16_t(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f);
            source_->push(reinterpret_cast<const uint8_t*>(convert_.data()), count * 2);
        }
        written_ += int64_t(frames);
        return frames;
    }

    // What the device has pulled, less what its own buffer still holds.
    int64_t playedFrames() override {
        if (!source_) return 0;
        // Uses pulled minus latency, clamped to [0, written_]. With 10000 pulled, a latency of
        // 4800 and 20000 written, that is 5200; until the device has pulled past its buffer, it is
        // 0.
        return std::clamp<int64_t>(source_->pulledFrames() - latency_frames_, 0, written_);
    }

    void setPaused(bool paused) override {
        if (!sink_ || paused == paused_) return;
        paused_ = paused;
        QAudioSink* sink = sink_;
        // QAudioSink belongs to the main thread, so suspend and resume are queued to it. A
        // repeated state was already skipped above.
        QMetaObject::invokeMethod(
            sink, [sink, paused] { paused ? sink->suspend() : sink->resume(); }, Qt::QueuedConnection);
    }

    // The ring's clear() zeroes its pulled count, so with written_ at 0 the played frames start
    // again at 0.
    void flush() override {
        if (source_) source_->clear();
        written_ = 0;
    }

private:
    QAudioSink* sink_ = nullptr;
    RingSource* source_ = nullptr;
    int channels_ = 2;
    bool int16_ = false;
    bool paused_ = false;
    int64_t latency_frames_ = 0;
    int64_t written_ = 0;
    std::vector<int16_t> convert_;
};

// The device's sink when it opens, the null sink otherwise.
class DeviceOrNullSink final : public AudioSink {
public:
    // The null sink's open always returns true, so this open succeeds even without a device, paced
    // by the services' clock.
    bool open(const AudioFormat& wanted, AudioFormat* got) override {
        auto device = std::make_unique<DeviceAudioSink>();
        if (device->open(wanted, got)) {
            sink_ = std::move(device);
            return true;
        }
        sink_ = make_null_sink(*services().clock);
        return sink_->open(wanted, got);
    }
    void close() override {
        if (sink_) sink_->close();
    }
    size_t writableFrames() override { return sink_ ? sink_->writableFrames() : 0; }
    size_t write(const float* s, size_t n) override { return sink_ ? sink_->write(s, n) : 0; }
    int64_t playedFrames() override { return sink_ ? sink_->playedFrames() : 0; }
    void setPaused(bool paused) override {
        if (sink_) sink_->setPaused(paused);
    }
    void flush() override {
        if (sink_) sink_->flush();
    }

private:
    // Null until the first open, so every call before then does nothing and returns 0.
    std::unique_ptr<AudioSink> sink_;
};

class SystemAudioOutputs final : public AudioOutputs {
public:
    // The device or the null sink is chosen at each open, not here.
    std::unique_ptr<AudioSink> makeSink() override { return std::make_unique<DeviceOrNullSink>(); }
};

}  // namespace

AudioOutputs& system_audio_outputs() {
    static SystemAudioOutputs outputs;
    return outputs;
}

}  // namespace platform
