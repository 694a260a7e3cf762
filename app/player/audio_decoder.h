// The audio decode thread: packets in, samples converted by swresample to
// the sink's rate and channels as 32-bit floats, scaled by the volume and
// written to the sink while the clock runs. The position of the sound being
// heard re-anchors the clock (audio master). After a seek the samples before
// the target are dropped, so the sound starts where the picture does.
// Internal to the player.
#pragma once

#include "app/player/stream_decoder.h"
#include "platform/audio_sink.h"

#include <atomic>
#include <vector>

struct SwrContext;

class AudioDecoder final : public StreamDecoder {
public:
    // Takes over `codec`; `sink` is open with `format`.
    AudioDecoder(PlayerCore& core, AVCodecContext* codec, double time_base, double start,
                 platform::AudioSink& sink, const platform::AudioFormat& format);
    ~AudioDecoder() override;

    // The clock follows the sound once it strays this far from it.
    static constexpr double kSyncTolerance = 0.03;

private:
    void beginSeek(int serial) override;
    bool handle(AVFrame* frame) override;
    bool finishStream() override;
    void idle() override;
    bool writeSamples(float* samples, size_t frames);   // false when cut short
    bool prepareResampler(const AVFrame* frame);
    bool stale() const;                   // quit, or a newer seek is waiting
    void followSound();                   // re-anchors the clock to what is heard
    void pauseSink(bool paused);

    SwrContext* swr_ = nullptr;
    int swr_in_format_ = -1, swr_in_rate_ = 0;
    uint64_t swr_in_layout_key_ = 0;
    platform::AudioSink& sink_;
    const platform::AudioFormat format_;
    double time_base_, start_;
    std::vector<float> samples_;

    SeekRequest seek_{};
    bool have_base_ = false;
    double base_ = 0.0;           // item time of the first frame written since the flush
    int64_t written_ = 0;         // frames written since the flush
    bool sink_paused_ = false;
};
