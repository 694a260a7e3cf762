// Bitmap subtitles drawn into the canvas frame that feeds a video filter
// input (see sub2video.h).
#include "engine/io/sub2video.h"

#include <algorithm>
#include <cstring>

#include "engine/io/ffmpeg_filter.h"
#include "engine/io/input_file.h"
#include "engine/run/run_state.h"

extern "C" {
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixfmt.h>
}

namespace {

constexpr int kPaletteSize = 256;

// Gives the stream's canvas frame a new, fully transparent buffer. The
// previous buffer stays with the frames the graph still holds.
int blank_canvas(InputStream* ist) {
    AVFrame* frame = ist->sub2video.frame;
    av_frame_unref(frame);
    frame->width = ist->sub2video.w;
    frame->height = ist->sub2video.h;
    frame->format = AV_PIX_FMT_RGB32;
    const int ret = av_frame_get_buffer(frame, 0);
    if (ret < 0) return ret;
    for (int y = 0; y < frame->height; y++)
        memset(frame->data[0] + ptrdiff_t(y) * frame->linesize[0], 0, size_t(frame->width) * 4);
    return 0;
}

// Draws one rectangle of palette indices into the canvas; each pixel takes
// its palette entry (native-endian ARGB words, as the canvas stores them).
void draw_rect(AVFrame* canvas, const AVSubtitleRect* r) {
    if (r->type != SUBTITLE_BITMAP) {
        av_log(nullptr, AV_LOG_WARNING, "sub2video: non-bitmap subtitle\n");
        return;
    }
    const int64_t w = canvas->width, h = canvas->height;
    if (r->x < 0 || int64_t(r->x) + r->w > w || r->y < 0 || int64_t(r->y) + r->h > h) {
        av_log(nullptr, AV_LOG_WARNING, "sub2video: rectangle (%d %d %d %d) overflowing %d %d\n", r->x, r->y,
               r->w, r->h, canvas->width, canvas->height);
        return;
    }
    if (r->w <= 0 || r->h <= 0 || !r->data[0] || !r->data[1] || r->linesize[0] < r->w) return;

    // Entries past the rectangle's colour count are transparent.
    uint32_t palette[kPaletteSize] = {};
    memcpy(palette, r->data[1], sizeof(uint32_t) * size_t(std::clamp(r->nb_colors, 0, kPaletteSize)));

    uint8_t* dst_row = canvas->data[0] + ptrdiff_t(r->y) * canvas->linesize[0] + ptrdiff_t(r->x) * 4;
    const uint8_t* src_row = r->data[0];
    for (int y = 0; y < r->h; y++) {
        uint32_t* dst = reinterpret_cast<uint32_t*>(dst_row);
        for (int x = 0; x < r->w; x++) dst[x] = palette[src_row[x]];
        dst_row += canvas->linesize[0];
        src_row += r->linesize[0];
    }
}

// Sends the canvas, stamped pts (stream time base), to every filter input
// of the stream. The graphs keep their own reference.
void push_canvas(InputStream* ist, int64_t pts) {
    AVFrame* frame = ist->sub2video.frame;
    if (!frame->data[0]) return;
    ist->sub2video.last_pts = frame->pts = pts;
    for (int i = 0; i < ist->nb_filters; i++) {
        AVFilterContext* source = ist->filters[i]->filter;
        // A canvas a graph refuses is passed over, like any frame the
        // engine cannot pass on; the next canvas replaces it.
        if (source)
            (void)av_buffersrc_add_frame_flags(source, frame, AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH);
    }
}

}  // namespace

int sub2video_prepare(InputStream* ist) {
    AVFormatContext* avf = input_files[ist->file_index]->ctx;
    int w = ist->dec_ctx->width, h = ist->dec_ctx->height;
    if (!(w && h)) {
        for (unsigned i = 0; i < avf->nb_streams; i++) {
            if (avf->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                w = std::max(w, avf->streams[i]->codecpar->width);
                h = std::max(h, avf->streams[i]->codecpar->height);
            }
        }
        if (!(w && h)) {
            w = std::max(w, 720);
            h = std::max(h, 576);
        }
        av_log(avf, AV_LOG_INFO, "sub2video: using %dx%d canvas\n", w, h);
    }
    ist->sub2video.w = ist->resample_width = ist->dec_ctx->width = w;
    ist->sub2video.h = ist->resample_height = ist->dec_ctx->height = h;
    // Each rectangle has a palette of its own: the canvas is full colour.
    ist->resample_pix_fmt = ist->dec_ctx->pix_fmt = AV_PIX_FMT_RGB32;
    if (!ist->sub2video.frame) ist->sub2video.frame = av_frame_alloc();
    return ist->sub2video.frame ? 0 : AVERROR(ENOMEM);
}

void sub2video_update(InputStream* ist, AVSubtitle* sub) {
    AVFrame* frame = ist->sub2video.frame;
    if (!frame) return;
    int64_t pts = 0;
    int64_t end_pts = 0;
    unsigned num_rects = 0;
    if (sub) {
        pts = av_rescale_q(sub->pts + int64_t(sub->start_display_time) * 1000, AV_TIME_BASE_Q, ist->st->time_base);
        // The largest display time means "until the next subtitle" (the
        // decoders of streams that carry no end time give it).
        end_pts = sub->end_display_time == UINT32_MAX
                      ? INT64_MAX
                      : av_rescale_q(sub->pts + int64_t(sub->end_display_time) * 1000, AV_TIME_BASE_Q,
                                     ist->st->time_base);
        num_rects = sub->num_rects;
    } else {
        pts = ist->sub2video.end_pts;
        end_pts = INT64_MAX;
    }
    if (blank_canvas(ist) < 0) {
        av_log(ist->dec_ctx, AV_LOG_ERROR, "Impossible to get a blank canvas.\n");
        return;
    }
    for (unsigned i = 0; i < num_rects; i++) draw_rect(frame, sub->rects[i]);
    push_canvas(ist, pts);
    ist->sub2video.end_pts = end_pts;
}

void sub2video_heartbeat(InputStream* ist, int64_t pts) {
    if (pts == AV_NOPTS_VALUE) return;
    const InputFile* f = input_files[ist->file_index];
    for (int i = 0; i < f->nb_streams; i++) {
        InputStream* other = input_streams[f->ist_index + i];
        if (!other->sub2video.frame) continue;
        // Subtitles are usually stored ahead of the pictures they go with:
        // the canvas is sent for the moment just before this packet.
        const int64_t canvas_pts = av_rescale_q(pts, ist->st->time_base, other->st->time_base) - 1;
        if (canvas_pts <= other->sub2video.last_pts) continue;  // already ahead
        if (canvas_pts >= other->sub2video.end_pts || !other->sub2video.frame->data[0])
            sub2video_update(other, nullptr);
        unsigned requests = 0;
        for (int j = 0; j < other->nb_filters; j++)
            if (other->filters[j]->filter) requests += av_buffersrc_get_nb_failed_requests(other->filters[j]->filter);
        if (requests) push_canvas(other, canvas_pts);
    }
}

void sub2video_flush(InputStream* ist) {
    if (ist->sub2video.end_pts < INT64_MAX) sub2video_update(ist, nullptr);
}
