/*
 * Turns decoded audio into sound that steers the player's clock. beginSeek clears the resampler,
 * sink and counters. handle converts each frame to the sink's float format, drops what lies before
 * the seek target and takes base_ from the first kept frame. writeSamples feeds the sink as much
 * as it has room for, and only while the clock runs, and followSound reports base_ plus the frames
 * played as the heard position. finishStream waits until every written frame has played before
 * marking the audio done.
 */
#include "app/player/audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Poll interval while the clock stands or the sink is full; stale() is checked again after each.
void nap() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// A key that tells channel layouts apart well enough to notice a change.
uint64_t layout_key(const AVChannelLayout& l) {
    // Puts the order in the top byte and the channel count below it, and adds the channel mask
    // only for native order, where the mask is defined.
    return (uint64_t(l.order) << 56) ^ (uint64_t(l.nb_channels) << 48) ^
           (l.order == AV_CHANNEL_ORDER_NATIVE ? l.u.mask : 0);
}

}  // namespace

AudioDecoder::AudioDecoder(PlayerCore& core, AVCodecContext* codec, double time_base, double start,
                           platform::AudioSink& sink, const platform::AudioFormat& format)
    : StreamDecoder(core, core.audio_packets, codec),
      sink_(sink),
      format_(format),
      time_base_(time_base),
      start_(start) {}

AudioDecoder::~AudioDecoder() {
    join();
    swr_free(&swr_);
}

bool AudioDecoder::stale() const { return core_.quit || serial_ < core_.latestSerial(); }

void AudioDecoder::pauseSink(bool paused) {
    if (paused == sink_paused_) return;
    sink_.setPaused(paused);
    sink_paused_ = paused;
}

void AudioDecoder::beginSeek(int) {
    if (swr_) swr_init(swr_);   // drops what the resampler holds
    sink_.flush();
    seek_ = core_.currentSeek();
    have_base_ = false;
    written_ = 0;
}

void AudioDecoder::followSound() {
    // With no frame written since the flush, or with the clock stopped, there is no heard position
    // to report.
    if (!have_base_ || !core_.clock.running()) return;
    const int64_t played = sink_.playedFrames();
    // A sink that has run dry says nothing of where playback is.
    if (played >= written_) return;
    // For example, base_ 10.0 s and 24000 frames played at 48000 Hz give 10.5 s.
    core_.followAudio(serial_, base_ + double(played) / format_.sample_rate, kSyncTolerance);
}

void AudioDecoder::idle() {
    pauseSink(!core_.clock.running());
    followSound();
}

bool AudioDecoder::prepareResampler(const AVFrame* f) {
    AVChannelLayout in_layout{};
    // An unspecified or empty layout becomes the default layout for its channel count, at least
    // mono.
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&in_layout, std::max(1, f->ch_layout.nb_channels));
    else
        av_channel_layout_copy(&in_layout, &f->ch_layout);
    const uint64_t key = layout_key(in_layout);
    // With the same format, rate and layout the existing resampler is kept; in_layout is freed
    // either way.
    if (swr_ && f->format == swr_in_format_ && f->sample_rate == swr_in_rate_ && key == swr_in_layout_key_) {
        av_channel_layout_uninit(&in_layout);
        return true;
    }
    swr_free(&swr_);
    AVChannelLayout out_layout{};
    av_channel_layout_default(&out_layout, format_.channels);
    int r = swr_alloc_set_opts2(&swr_, &out_layout, AV_SAMPLE_FMT_FLT, format_.sample_rate, &in_layout,
                                AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out_layout);
    av_channel_layout_uninit(&in_layout);
    // On failure swr_ stays null and handle skips the frame, so the next frame tries to build it
    // again.
    if (r < 0 || swr_init(swr_) < 0) {
        swr_free(&swr_);
        return false;
    }
    swr_in_format_ = f->format;
    swr_in_rate_ = f->sample_rate;
    swr_in_layout_key_ = key;
    return true;
}

bool AudioDecoder::handle(AVFrame* f) {
    // Frames from before a newer seek are dropped; the thread goes on unless it is quitting.
    if (stale()) return !core_.quit;
    if (f->nb_samples <= 0 || f->sample_rate <= 0 || !prepareResampler(f)) return true;
    // This is an upper bound that includes samples the resampler still holds; the buffer only ever
    // grows.
    const int capacity = swr_get_out_samples(swr_, f->nb_samples);
    if (capacity <= 0) return true;
    const size_t need = size_t(capacity) * size_t(format_.channels);
    if (samples_.size() < need) samples_.resize(need);
    uint8_t* out = reinterpret_cast<uint8_t*>(samples_.data());
    const int got = swr_convert(swr_, &out, capacity, const_cast<const uint8_t**>(f->extended_data),
                                f->nb_samples);
    if (got <= 0) return true;

    int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f->pts;
    // Without a timestamp the frame continues where the last written frame ended, or starts at 0
    // before any base is set.
    double t = ts == AV_NOPTS_VALUE ? (have_base_ ? base_ + double(written_) / format_.sample_rate : 0.0)
                                    : double(ts) * time_base_ - start_;
    size_t skip = 0;
    if (t < seek_.target) {
        // Sound before the seek target is not heard.
        const double late = (seek_.target - t) * format_.sample_rate;
        // For example, target 2.0 s and t 1.99 s at 48000 Hz give late 480, so 480 frames are
        // skipped and t becomes 2.0; the 1e-6 keeps rounding noise from adding a frame.
        skip = size_t(std::min<double>(got, std::ceil(late - 1e-6)));
        t += double(skip) / format_.sample_rate;
    }
    if (skip >= size_t(got)) return true;
    if (!have_base_) {
        have_base_ = true;
        base_ = t;
    }
    writeSamples(samples_.data() + skip * size_t(format_.channels), size_t(got) - skip);
    return !core_.quit;
}

bool AudioDecoder::writeSamples(float* samples, size_t frames) {
    while (frames > 0) {
        if (stale()) return false;
        if (!core_.clock.running()) {
            pauseSink(true);
            nap();
            continue;
        }
        pauseSink(false);
        // The sink takes only what fits, and took may fall short of room as well.
        const size_t room = std::min(frames, sink_.writableFrames());
        if (room == 0) {
            followSound();
            nap();
            continue;
        }
        // The volume is applied just before the samples leave, so a change is
        // heard after the sink's own buffer only.
        const size_t count = room * size_t(format_.channels);
        platform::apply_volume(samples, count, core_.volume.load());
        const size_t took = sink_.write(samples, room);
        written_ += int64_t(took);
        samples += took * size_t(format_.channels);
        frames -= took;
        followSound();
    }
    return true;
}

bool AudioDecoder::finishStream() {
    if (!drain()) return false;
    // Wait until what was written has been heard.
    while (!stale()) {
        if (!core_.clock.running()) {
            pauseSink(true);
            nap();
            continue;
        }
        pauseSink(false);
        if (sink_.playedFrames() >= written_) break;
        followSound();
        nap();
    }
    // This is set only when no newer seek came, since MediaPlayer::checkEnd compares this serial
    // with the demuxer's.
    if (!stale()) core_.audio_done_serial = serial_;
    return !core_.quit;
}
