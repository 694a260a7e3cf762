/*
 * Encodes test pictures through the engine's registry wrappers around libavcodec, using the
 * libx264 encoder. encode_frames opens the encoder with the setup's options and keeps the open
 * status. It then records the stream size reported after open and the extradata. For each picture
 * it builds a padded frame with make_frame, sends it, and drains whatever packets are ready with
 * take_packets. A final null send flushes the encoder. Everything lands in one EncodeResult: the
 * first send error, the packet counts and the concatenated bytes.
 */
#include "tests/engine/h264/adapter_encode.h"

#include <cstring>

#include "engine/h264/codec_registry.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace adapter_test {

namespace {

// Copies a contiguous I420 picture into a frame with the allocator's
// padded line sizes.
AVFrame* make_frame(const InputFrame& in, enum AVPixelFormat fmt, int64_t pts) {
    AVFrame* f = av_frame_alloc();
    f->width = in.width;
    f->height = in.height;
    f->format = fmt;
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        return nullptr;
    }
    // Chroma sizes round up, so a 5 x 3 picture has 3 x 2 chroma planes. The source planes follow
    // each other with no padding, and each plane's row stride equals its width.
    const int cw = (in.width + 1) / 2, ch = (in.height + 1) / 2;
    const uint8_t* src = in.data;
    // Copied row by row because the allocated linesize can be wider than the picture.
    for (int y = 0; y < in.height; ++y) std::memcpy(f->data[0] + y * f->linesize[0], src + size_t(y) * in.width, in.width);
    src += size_t(in.width) * in.height;
    for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < ch; ++y) std::memcpy(f->data[p] + y * f->linesize[p], src + size_t(y) * cw, cw);
        src += size_t(cw) * ch;
    }
    f->pts = pts;
    return f;
}

void take_packets(AVCodecContext* ctx, AVPacket* pkt, EncodeResult& r) {
    while (registry_receive_packet(ctx, pkt) == 0) {
        r.stream.insert(r.stream.end(), pkt->data, pkt->data + pkt->size);
        ++r.packets;
        size_t size = 0;
        // Only packets carrying quality-stats side data of at least 5 bytes are counted as having
        // stats.
        if (av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &size) && size >= 5)
            ++r.packets_with_stats;
        // Unreferenced so the same packet can be reused by the next receive.
        av_packet_unref(pkt);
    }
}

}  // namespace

EncodeResult encode_frames(const EncodeSetup& setup, const std::vector<InputFrame>& frames) {
    EncodeResult r;
    const AVCodec* codec = registry_find_encoder_by_name("libx264");
    AVCodecContext* ctx = registry_alloc_context(codec);
    ctx->width = setup.width;
    ctx->height = setup.height;
    ctx->pix_fmt = setup.pix_fmt;
    ctx->time_base = setup.time_base;
    ctx->framerate = av_inv_q(setup.time_base);
    // With a global header the parameter sets go into extradata, which is written at the start of
    // the stream.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    for (const auto& [k, v] : setup.options) av_dict_set(&opts, k.c_str(), v.c_str(), 0);
    r.open_result = registry_open_encoder(ctx, codec, &opts);
    av_dict_free(&opts);
    if (r.open_result < 0) {
        registry_free_context(&ctx);
        return r;
    }
    AVCodecParameters* par = avcodec_parameters_alloc();
    registry_parameters_from_context(par, ctx);
    r.encode_width = par->width;
    r.encode_height = par->height;
    avcodec_parameters_free(&par);
    r.stream.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);

    AVPacket* pkt = av_packet_alloc();
    int64_t pts = 0;
    for (const InputFrame& in : frames) {
        AVFrame* f = make_frame(in, setup.pix_fmt, pts++);
        const int ret = registry_send_frame(ctx, f);
        av_frame_free(&f);
        // Only the first failure is kept; the loop still sends the remaining frames and drains
        // after each.
        if (ret < 0 && !r.first_send_error) r.first_send_error = ret;
        take_packets(ctx, pkt, r);
    }
    // A null frame puts the encoder into drain mode; the following receive loop collects the
    // delayed packets.
    registry_send_frame(ctx, nullptr);
    take_packets(ctx, pkt, r);
    av_packet_free(&pkt);
    registry_free_context(&ctx);
    return r;
}

}  // namespace adapter_test
