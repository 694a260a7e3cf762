/*
 * Implements the StreamDecoder hooks for video. handle turns each decoded frame into item time.
 * While a seek is unsettled, it skips frames that end before the target less its tolerance,
 * remembering the last one skipped. Kept frames are converted to BGRA in a pooled buffer and
 * pushed to the core's output, and the first one after a seek settles it. finishStream drains the
 * codec and, if the seek passed every picture, shows the held frame. It then records where the
 * video ended for the current serial.
 */
#include "app/player/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

namespace {

// A picture that ends this little after the target still counts as ending at
// it (timestamps are rounded to their time base).
constexpr double kEndSlack = 1e-4;

}  // namespace

// A non-positive frame duration falls back to 0.04 s. The pool holds 6 picture buffers.
VideoDecoder::VideoDecoder(PlayerCore& core, AVCodecContext* codec, double time_base, double start,
                           double frame_duration)
    : StreamDecoder(core, core.video_packets, codec),
      held_(av_frame_alloc()),
      time_base_(time_base),
      start_(start),
      frame_duration_(frame_duration > 0 ? frame_duration : 0.04),
      pool_(6) {}

VideoDecoder::~VideoDecoder() {
    join();
    av_frame_free(&held_);
    sws_freeContext(sws_);
}

double VideoDecoder::itemTime(const AVFrame* f) const {
    int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f->pts;
    // Without any timestamp, a frame is placed one default duration after the previous frame's
    // time.
    if (ts == AV_NOPTS_VALUE) return last_time_ + frame_duration_;
    // For example, a timestamp of 90000 in a 1/90000 time base with a start of 0.5 gives item time
    // 0.5.
    return double(ts) * time_base_ - start_;
}

double VideoDecoder::frameDuration(const AVFrame* f) const {
    return f->pkt_duration > 0 ? double(f->pkt_duration) * time_base_ : frame_duration_;
}

void VideoDecoder::beginSeek(int) {
    av_frame_unref(held_);
    seek_ = core_.currentSeek();
    awaiting_first_ = true;
    last_end_ = 0.0;
}

bool VideoDecoder::handle(AVFrame* frame) {
    const double t = itemTime(frame);
    const double d = frameDuration(frame);
    last_time_ = t;
    // For example, with target 10, tolerance 0.5 and d = 0.04, a frame at 9.40 ends at 9.44 ≤ 9.5
    // and is skipped. A frame at 9.48 ends at 9.52 and is kept.
    if (awaiting_first_ && t + d - kEndSlack <= seek_.target - seek_.before) {
        // Ends before the target: skipped, but kept in case nothing follows.
        av_frame_unref(held_);
        av_frame_move_ref(held_, frame);
        return !core_.quit;
    }
    // Frames of an older serial are dropped before any conversion work.
    if (serial_ < core_.latestSerial()) return !core_.quit;   // a newer seek is on its way

    const int w = frame->width, h = frame->height;
    // Both limits apply. For example, 16384×8192 has both sides within bounds but 134,217,728
    // pixels, over 2^26 (67,108,864), so it is dropped.
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || int64_t(w) * h > kMaxPixels)
        return !core_.quit;
    const auto format = AVPixelFormat(frame->format);
    sws_ = sws_getCachedContext(sws_, w, h, format, w, h, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr,
                                nullptr, nullptr);
    if (!sws_) return !core_.quit;
    const int colorspace = frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : frame->colorspace;
    const int range = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    // The colour matrix and range are reconfigured only when they change from the previous frame.
    // A JPEG range means full range (1).
    if (colorspace != sws_colorspace_ || range != sws_range_) {
        sws_setColorspaceDetails(sws_, sws_getCoefficients(colorspace), range,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        sws_colorspace_ = colorspace;
        sws_range_ = range;
    }
    PixelBufferRef picture = pool_.take(w, h);
    // With no free pool buffer the frame is dropped, and the seek stays unsettled.
    if (!picture) return !core_.quit;
    uint8_t* dst[4] = {picture->data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {picture->bytesPerRow(), 0, 0, 0};
    sws_scale(sws_, frame->data, frame->linesize, 0, h, dst, dst_stride);
    picture->place(t, d, serial_, awaiting_first_);
    last_end_ = std::max(last_end_, t + d);

    const bool first = awaiting_first_;
    awaiting_first_ = false;
    av_frame_unref(held_);
    if (!core_.output.push(std::move(picture))) return !core_.quit;
    // A seek is settled only after its first picture has actually been queued.
    if (first) core_.seekSettled(serial_);
    return true;
}

bool VideoDecoder::finishStream() {
    // The pictures the decoder still holds.
    if (!drain()) return false;
    // A seek past the last picture shows the last picture.
    if (awaiting_first_ && held_->buf[0]) {
        // An infinite tolerance makes the skip test in handle false, so the held frame is kept
        // whatever its time.
        seek_.before = INFINITY;   // keep it whatever its time
        AVFrame* last = av_frame_alloc();
        if (!last) return !core_.quit;
        av_frame_move_ref(last, held_);
        const bool ok = handle(last);
        av_frame_free(&last);
        if (!ok) return false;
    }
    // Still unsettled means no picture came at all, and the seek is settled anyway.
    if (awaiting_first_) core_.seekSettled(serial_);   // nothing to show at all
    // last_end_ counts only the pictures queued since the latest seek.
    core_.video_end = last_end_;
    core_.video_done_serial = serial_;
    return true;
}
