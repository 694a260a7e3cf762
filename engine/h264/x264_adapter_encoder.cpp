// The adapter as an encoder with the send/receive life cycle (see
// x264_adapter.h).
#include <new>

#include "engine/h264/x264_adapter.h"
#include "engine/h264/x264_adapter_context.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

bool supported_format(enum AVPixelFormat fmt) {
    for (const enum AVPixelFormat* p = X264_init_static(); *p != AV_PIX_FMT_NONE; ++p)
        if (*p == fmt) return true;
    return false;
}

// The checks libavcodec makes of a video encoder context before opening it.
int check_context(AVCodecContext* avctx, void* log) {
    if (avctx->codec_type != AVMEDIA_TYPE_VIDEO) {
        av_log(log, AV_LOG_ERROR, "Codec type does not match the encoder.\n");
        return AVERROR(EINVAL);
    }
    if (avctx->width <= 0 || avctx->height <= 0) {
        av_log(log, AV_LOG_ERROR, "dimensions not set\n");
        return AVERROR(EINVAL);
    }
    if (av_image_check_size2(unsigned(avctx->width), unsigned(avctx->height), avctx->max_pixels,
                             AV_PIX_FMT_NONE, 0, log) < 0)
        return AVERROR(EINVAL);
    if (!supported_format(avctx->pix_fmt)) {
        const char* name = av_get_pix_fmt_name(avctx->pix_fmt);
        av_log(log, AV_LOG_ERROR, "Specified pixel format %s is invalid or not supported\n",
               name ? name : "none");
        return AVERROR(EINVAL);
    }
    if (avctx->time_base.num <= 0 || avctx->time_base.den <= 0) {
        av_log(log, AV_LOG_ERROR, "The encoder timebase is not set.\n");
        return AVERROR(EINVAL);
    }
    return 0;
}

}  // namespace

X264Encoder::X264Encoder() = default;

X264Encoder::~X264Encoder() { close(); }

int X264Encoder::open(AVCodecContext* avctx, AVDictionary** options) {
    close();
    // Reopening starts from nothing: whatever an earlier open made is freed first, so no x264
    // encoder or packet from it survives.
    try {
        // std::make_unique throws on a failed allocation; that is turned into AVERROR(ENOMEM)
        // before anything else exists to free.
        x4_ = std::make_unique<X264Context>();
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    // pending_ holds at most one encoded packet between send_frame and receive_packet; it is
    // allocated once per open and reused.
    pending_ = av_packet_alloc();
    if (!pending_) {
        close();
        return AVERROR(ENOMEM);
    }
    avctx_ = avctx;
    X264Options* opt = &x4_->opt;
    // The class pointer must be set before av_opt_set_defaults, which walks the option table
    // through it and fills fields such as preset with their defaults.
    opt->av_class = x264_adapter_class();
    av_opt_set_defaults(opt);

    // Private options first, then the encoder context's own; what neither
    // knows goes back to the caller.
    AVDictionary* rest = nullptr;
    // The options are copied so *options stays untouched on failure. Each av_opt_set_dict removes
    // the keys it used from rest. Example: {preset=fast, g=50, foo=1} leaves rest = {foo=1} after
    // both calls.
    if (options) av_dict_copy(&rest, *options, 0);
    int ret = av_opt_set_dict(opt, &rest);
    if (ret >= 0) ret = av_opt_set_dict(avctx, &rest);
    if (ret >= 0) {
        // Fixed to H.264 before check_context and X264_init read the context.
        avctx->codec_id = AV_CODEC_ID_H264;
        ret = check_context(avctx, opt);
    }
    if (ret >= 0) ret = X264_init(x4_.get(), avctx);
    // Any failure frees rest and everything open made, so the encoder is left closed and avctx_
    // null.
    if (ret < 0) {
        av_dict_free(&rest);
        close();
        return ret;
    }
    if (options) {
        // On success the caller's dictionary is replaced by the keys neither option set knew.
        av_dict_free(options);
        *options = rest;
    } else {
        av_dict_free(&rest);
    }
    return 0;
}

int X264Encoder::send_frame(const AVFrame* frame) {
    // Before open, or after close or a failed open, every call fails with EINVAL.
    if (!x4_ || !x4_->enc) return AVERROR(EINVAL);
    if (draining_) return AVERROR_EOF;
    // Only one packet can wait: X264_frame writes into pending_, so a new frame is refused until
    // receive_packet has taken the last one.
    if (has_pending_) return AVERROR(EAGAIN);
    // A null frame only marks the drain; x264 is flushed one packet per receive_packet call.
    if (!frame) {
        draining_ = true;
        return 0;
    }
    int got = 0;
    const int ret = X264_frame(x4_.get(), avctx_, pending_, frame, &got);
    if (ret < 0) return ret;
    // x264 may keep a frame back (got 0); then no packet waits and the next frame can be sent at
    // once.
    has_pending_ = got != 0;
    return 0;
}

int X264Encoder::receive_packet(AVPacket* pkt) {
    if (!x4_ || !x4_->enc) return AVERROR(EINVAL);
    // A packet left by send_frame is handed over first; the move leaves pending_ blank for the
    // next frame.
    if (has_pending_) {
        av_packet_move_ref(pkt, pending_);
        has_pending_ = false;
        return 0;
    }
    if (!draining_) return AVERROR(EAGAIN);
    if (drained_) return AVERROR_EOF;
    int got = 0;
    // While draining, X264_frame is called with no frame and writes straight into pkt. got 0 means
    // x264 has no delayed frames left, and drained_ then makes later calls return EOF without
    // calling x264.
    const int ret = X264_frame(x4_.get(), avctx_, pkt, nullptr, &got);
    if (ret < 0) return ret;
    if (!got) {
        drained_ = true;
        return AVERROR_EOF;
    }
    return 0;
}

// Can run more than once: after the first call x4_ and pending_ are null, and av_packet_free takes
// a null packet pointer.
void X264Encoder::close() {
    if (x4_) {
        X264_close(x4_.get(), avctx_);
        // av_opt_free releases the strings the option system stored in the record (preset, tune,
        // ...) before the record itself is destroyed.
        av_opt_free(&x4_->opt);
        x4_.reset();
    }
    av_packet_free(&pending_);
    avctx_ = nullptr;
    has_pending_ = draining_ = drained_ = false;
}

// 0 while no context exists. After open, this is the i_width given to x264 rather than
// avctx->width.
int X264Encoder::encode_width() const { return x4_ ? x4_->params.i_width : 0; }

int X264Encoder::encode_height() const { return x4_ ? x4_->params.i_height : 0; }
