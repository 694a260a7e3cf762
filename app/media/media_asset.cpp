/*
 * Reads a video file's duration, first video track size and first audio format once per asset,
 * under a mutex. load() opens the file through open_media_input and summarises its streams with
 * info_of. For a header-only probe that lacks the duration or a picture size, it also reads the
 * stream information on the same context. Only a stream-information load keeps the context for
 * takeInput(), and status_ records the outcome so that later calls return it without opening the
 * file again.
 */
#include "app/media/media_asset.h"

#include "app/media/media_input.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Pictures attached to a file (cover art) are stored as video streams but are
// not video tracks.
bool is_video_track(const AVStream* st) {
    return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

AssetInfo info_of(const AVFormatContext* ctx) {
    AssetInfo info;
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0)
        info.duration = double(ctx->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        // Only the first video and first audio track count; later tracks of either kind are passed
        // over.
        if (!info.has_video && is_video_track(st)) {
            info.has_video = true;
            info.natural_size = QSize(st->codecpar->width, st->codecpar->height);
        } else if (!info.has_audio && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            info.has_audio = true;
            info.audio_sample_rate = st->codecpar->sample_rate;
            info.audio_channels = st->codecpar->ch_layout.nb_channels;
        }
    }
    return info;
}

}  // namespace

bool MediaAsset::loadTracks() { return load(MediaProbe::StreamInfo); }

bool MediaAsset::loadHeader() { return load(MediaProbe::Header); }

// Moves the context out, so only the first caller gets it; the mutex keeps a concurrent load()
// from racing with the move.
FormatContextPtr MediaAsset::takeInput() {
    std::lock_guard lock(mutex_);
    return std::move(input_);
}

bool MediaAsset::load(MediaProbe probe) {
    std::lock_guard lock(mutex_);
    // The first probe decides: a loadTracks() after a successful loadHeader() returns true without
    // opening the file, so takeInput() then gives none.
    if (status_ != Status::NotLoaded) return status_ == Status::Loaded;
    FormatContextPtr ctx;
    if (open_media_input(path_, &ctx, &error_, probe) < 0) {
        status_ = Status::Failed;
        return false;
    }
    AssetInfo info = info_of(ctx.get());
    if (probe == MediaProbe::Header && (info.duration <= 0 || (info.has_video && info.natural_size.isEmpty()))) {
        // The header does not say enough: the stream information does.
        const int ret = avformat_find_stream_info(ctx.get(), nullptr);
        if (ret < 0) {
            error_ = av_error_text(ret);
            status_ = Status::Failed;
            return false;
        }
        info = info_of(ctx.get());
    }
    info_ = info;
    status_ = Status::Loaded;
    // A header-only context is closed here when ctx goes out of scope.
    if (probe == MediaProbe::StreamInfo) input_ = std::move(ctx);
    return true;
}

QString MediaAsset::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}
