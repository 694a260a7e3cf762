#include "app/player/media_player.h"

#include "app/media/media_input.h"
#include "app/player/audio_decoder.h"
#include "app/player/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>

namespace {

// Read-ahead: a queue holds enough once it has this many packets or bytes;
// the demuxer rests when every stream has enough, or when all queues together
// reach the hard limit (a stream whose decoder waits does not starve the other).
// A queue that falls short of enough wakes the demuxer.
constexpr size_t kEnoughPackets = 64;
constexpr int64_t kEnoughBytes = 16 << 20;
constexpr int64_t kMaxBytes = 192 << 20;
// Frame threads of the picture decoder. A 3840 x 1920 picture decodes in
// about 10 ms of one core, so two threads keep far ahead of the video's rate;
// each further thread is one more decoding context to set up and one more
// picture in flight before the first comes out (with one per core, the first
// picture of such a video came about 0.4 s later).
constexpr int kPictureThreads = 2;

double seconds(AVRational r) { return r.den ? double(r.num) / r.den : 0.0; }

AVCodecContext* open_decoder(const AVStream* st, bool threads) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return nullptr;
    if (avcodec_parameters_to_context(ctx, st->codecpar) < 0) {
        avcodec_free_context(&ctx);
        return nullptr;
    }
    ctx->pkt_timebase = st->time_base;
    if (threads) ctx->thread_count = kPictureThreads;
    if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
    return ctx;
}

}  // namespace

struct MediaPlayer::Demux {
    FormatContextPtr format;
    int video_stream = -1, audio_stream = -1;
    double start = 0.0;   // the container's start time, taken off every timestamp
    int serial = 0;
    bool at_end = false;
    AVPacket* packet = nullptr;
    ~Demux() { av_packet_free(&packet); }
};

MediaPlayer::MediaPlayer(const QString& path, const AssetInfo& asset, Env env, Events events, FormatContextPtr input)
    : path_(path),
      asset_(asset),
      core_(*env.clock, std::move(events)),
      d_(std::make_unique<Demux>()) {
    d_->format = std::move(input);
    auto wake = [this] { core_.wakeDemuxer(); };
    core_.video_packets.setMark(kEnoughPackets, kEnoughBytes, wake);
    core_.audio_packets.setMark(kEnoughPackets, kEnoughBytes, wake);
    if (asset_.has_audio && env.audio) {
        sink_ = env.audio->makeSink();
        const platform::AudioFormat wanted{asset_.audio_sample_rate > 0 ? asset_.audio_sample_rate : 48000,
                                           asset_.audio_channels == 1 ? 1 : 2};
        if (sink_ && !sink_->open(wanted, &sink_format_)) sink_.reset();
    }
    demux_thread_ = std::thread([this] { demux(); });
}

MediaPlayer::~MediaPlayer() {
    core_.quit = true;
    core_.wakeWaiters();
    core_.video_packets.abort();
    core_.audio_packets.abort();
    core_.output.abort();
    core_.wakeDemuxer();
    if (demux_thread_.joinable()) demux_thread_.join();
    video_.reset();
    audio_.reset();
    if (sink_) sink_->close();
}

void MediaPlayer::setVolume(float volume) {
    core_.volume = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
}

double MediaPlayer::currentTime() const {
    const double t = std::max(0.0, core_.clock.now());
    return asset_.duration > 0 ? std::min(t, asset_.duration) : t;
}

void MediaPlayer::seek(double target, double before, double after) {
    if (!std::isfinite(target)) return;
    core_.requestSeek(std::max(0.0, target), std::max(0.0, before), std::max(0.0, after));
}

bool MediaPlayer::openStreams() {
    QString error;
    if (!d_->format && open_media_input(path_, &d_->format, &error) < 0) return false;
    AVFormatContext* fmt = d_->format.get();
    d_->packet = av_packet_alloc();
    if (!d_->packet) return false;
    if (fmt->start_time != AV_NOPTS_VALUE) d_->start = double(fmt->start_time) / AV_TIME_BASE;

    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        const bool picture = st->disposition & AV_DISPOSITION_ATTACHED_PIC;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !picture && d_->video_stream < 0) {
            if (AVCodecContext* ctx = open_decoder(st, true)) {
                AVRational rate = av_guess_frame_rate(fmt, st, nullptr);
                const double frame = rate.num > 0 ? 1.0 / seconds(rate) : 0.0;
                video_ = std::make_unique<VideoDecoder>(core_, ctx, seconds(st->time_base), d_->start, frame);
                d_->video_stream = int(i);
            }
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && d_->audio_stream < 0 && sink_) {
            if (AVCodecContext* ctx = open_decoder(st, false)) {
                audio_ = std::make_unique<AudioDecoder>(core_, ctx, seconds(st->time_base), d_->start,
                                                        *sink_, sink_format_);
                d_->audio_stream = int(i);
            }
        }
        if (st->index != d_->video_stream && st->index != d_->audio_stream) st->discard = AVDISCARD_ALL;
    }
    if (!video_ && !audio_) return false;
    if (video_) video_->start();
    if (audio_) audio_->start();
    return true;
}

void MediaPlayer::carryOutSeek(const SeekRequest& request) {
    AVFormatContext* fmt = d_->format.get();
    const int64_t ts = int64_t((request.target + d_->start) * AV_TIME_BASE);
    // The key frame at or before the target; the decoder walks on from there.
    if (avformat_seek_file(fmt, -1, INT64_MIN, ts, ts, 0) < 0)
        av_seek_frame(fmt, -1, int64_t(d_->start * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
    d_->serial = request.serial;
    d_->at_end = false;
    core_.publishSeek(request);
    core_.video_packets.flush();
    core_.audio_packets.flush();
    core_.loaded_start = request.target;
    core_.loaded_end = request.target;
    if (!video_) core_.seekSettled(request.serial);
}

bool MediaPlayer::queuesFull() const {
    const int64_t bytes = core_.video_packets.bytes() + core_.audio_packets.bytes();
    if (bytes >= kMaxBytes) return true;
    return (!video_ || core_.video_packets.enough()) && (!audio_ || core_.audio_packets.enough());
}

void MediaPlayer::checkEnd() {
    if (core_.seeking() || core_.ended()) return;
    const bool video_done = !video_ || (core_.video_done_serial == d_->serial &&
                                        core_.clock.now() >= core_.video_end - 1e-3);
    const bool audio_done = !audio_ || core_.audio_done_serial == d_->serial;
    if (video_done && audio_done) core_.reachEnd(d_->serial);
}

void MediaPlayer::demux() {
    if (!openStreams()) {
        core_.fail();
        return;
    }
    core_.publishSeek({});
    if (!video_) core_.seekSettled(0);
    AVFormatContext* fmt = d_->format.get();
    AVPacket* pkt = d_->packet;
    while (!core_.quit) {
        SeekRequest request;
        if (core_.takeSeek(&request)) carryOutSeek(request);
        // Full queues or the end of the file. While the clock runs the end
        // is looked for every few milliseconds; while it stands nothing
        // changes until the clock starts (play, a seek settling), a queue
        // falls short of enough (a seek's decoder walking to its target), a
        // new seek or quit, and each of those wakes the thread.
        const int rest_ms = core_.clock.running() ? 10 : PlayerCore::kStillWaitMs;
        if (d_->at_end) {
            checkEnd();
            core_.waitForDemuxWork(rest_ms);
            continue;
        }
        if (queuesFull()) {
            core_.waitForDemuxWork(rest_ms);
            continue;
        }
        const int r = av_read_frame(fmt, pkt);
        if (r < 0) {
            // The end of the file, or a read error: either way nothing more comes.
            if (video_) core_.video_packets.pushEnd(d_->serial);
            if (audio_) core_.audio_packets.pushEnd(d_->serial);
            d_->at_end = true;
            core_.loaded_end = std::max(core_.loaded_end.load(), asset_.duration);
            continue;
        }
        const AVStream* st = fmt->streams[pkt->stream_index];
        if (pkt->pts != AV_NOPTS_VALUE) {
            const double end = (double(pkt->pts) + double(std::max<int64_t>(0, pkt->duration))) * seconds(st->time_base) - d_->start;
            if (end > core_.loaded_end) core_.loaded_end = end;
        }
        if (pkt->stream_index == d_->video_stream)
            core_.video_packets.push(pkt, d_->serial);
        else if (pkt->stream_index == d_->audio_stream)
            core_.audio_packets.push(pkt, d_->serial);
        else
            av_packet_unref(pkt);
    }
}
