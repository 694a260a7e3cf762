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

}  // namespace

bool MediaAsset::loadTracks() {
    std::lock_guard lock(mutex_);
    if (status_ != Status::NotLoaded) return status_ == Status::Loaded;
    FormatContextPtr ctx;
    if (open_media_input(path_, &ctx, &error_) < 0) {
        status_ = Status::Failed;
        return false;
    }
    AssetInfo info;
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0)
        info.duration = double(ctx->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (!info.has_video && is_video_track(st)) {
            info.has_video = true;
            info.natural_size = QSize(st->codecpar->width, st->codecpar->height);
        } else if (!info.has_audio && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            info.has_audio = true;
            info.audio_sample_rate = st->codecpar->sample_rate;
            info.audio_channels = st->codecpar->ch_layout.nb_channels;
        }
    }
    info_ = info;
    status_ = Status::Loaded;
    return true;
}

QString MediaAsset::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}
