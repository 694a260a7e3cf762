// The engine's encoder lookup (see codec_registry.h).
#include "engine/h264/codec_registry.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "engine/h264/x264_adapter.h"
#include "engine/run/run_state.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The adapter encoders that are open, by their context.
std::mutex adapters_lock;
// A function-local static map keyed by context address that owns each open adapter encoder. Every
// access takes adapters_lock.
std::map<const AVCodecContext*, std::unique_ptr<X264Encoder>>& adapters() {
    static std::map<const AVCodecContext*, std::unique_ptr<X264Encoder>> open;
    return open;
}

// The lock is released before returning, so the pointer stays valid only until
// registry_free_context removes that context's entry.
X264Encoder* adapter_of(const AVCodecContext* ctx) {
    std::lock_guard<std::mutex> lock(adapters_lock);
    auto it = adapters().find(ctx);
    return it == adapters().end() ? nullptr : it->second.get();
}

}  // namespace

const AVCodec* registry_find_encoder(enum AVCodecID id) {
    // Every H.264 request by id resolves to the adapter, never to libavcodec's H.264 encoders.
    if (id == AV_CODEC_ID_H264) return x264_adapter_codec();
    return avcodec_find_encoder(id);
}

const AVCodec* registry_find_encoder_by_name(const char* name) {
    if (!name) return nullptr;
    // The adapter's name is matched first, so it shadows libavcodec's encoder of the same name.
    if (!strcmp(name, x264_adapter_codec()->name)) return x264_adapter_codec();
    if (!strcmp(name, "libfdk_aac")) {
        av_log(nullptr, AV_LOG_WARNING,
               "Encoder 'libfdk_aac' is not available: using the native 'aac' encoder.\n");
        return avcodec_find_encoder_by_name("aac");
    }
    return avcodec_find_encoder_by_name(name);
}

bool registry_is_engine_encoder(const AVCodec* codec) {
    return codec && codec == x264_adapter_codec();
}

bool registry_codec_is_encoder(const AVCodec* codec) {
    return registry_is_engine_encoder(codec) || av_codec_is_encoder(codec);
}

// Non-encoders are skipped. A libavcodec encoder sharing the adapter's name is replaced by the
// adapter record at the same position in the order.
const AVCodec* registry_encoder_iterate(void** opaque) {
    while (const AVCodec* c = av_codec_iterate(opaque)) {
        if (!av_codec_is_encoder(c)) continue;
        if (!strcmp(c->name, x264_adapter_codec()->name)) return x264_adapter_codec();
        return c;
    }
    return nullptr;
}

const enum AVPixelFormat* registry_lens_pix_fmts(const AVCodec* codec) {
    if (!registry_is_engine_encoder(codec)) return nullptr;
    // stitch_mode is run-wide state. Outside single and dual stitching the adapter takes any
    // format, so null is returned.
    if (stitch_mode != STITCH_MODE_SINGLE && stitch_mode != STITCH_MODE_DUAL) return nullptr;
    return x264_adapter_lens_pix_fmts();
}

AVCodecContext* registry_alloc_context(const AVCodec* codec) {
    if (!registry_is_engine_encoder(codec)) return avcodec_alloc_context3(codec);
    // The context is allocated without a codec so that libavcodec never sees the descriptor. Type
    // and id are copied in by hand. If the defaults fail, avcodec_free_context nulls ctx and null
    // is returned.
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    if (!ctx) return nullptr;
    ctx->codec_type = codec->type;
    ctx->codec_id = codec->id;
    if (x264_adapter_apply_defaults(ctx) < 0) avcodec_free_context(&ctx);
    return ctx;
}

int registry_open_encoder(AVCodecContext* ctx, const AVCodec* codec, AVDictionary** options) {
    if (!registry_is_engine_encoder(codec)) return avcodec_open2(ctx, codec, options);
    if (!ctx) return AVERROR(EINVAL);
    // A context opens at most once. A second open gives EINVAL.
    if (adapter_of(ctx)) return AVERROR(EINVAL);   // already open
    std::unique_ptr<X264Encoder> encoder;
    try {
        encoder = std::make_unique<X264Encoder>();
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    // The encoder is opened outside the lock. On failure the unique_ptr destroys it and nothing is
    // registered.
    const int ret = encoder->open(ctx, options);
    if (ret < 0) return ret;
    std::lock_guard<std::mutex> lock(adapters_lock);
    try {
        adapters().emplace(ctx, std::move(encoder));
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    return 0;
}

int registry_send_frame(AVCodecContext* ctx, const AVFrame* frame) {
    if (X264Encoder* e = adapter_of(ctx)) return e->send_frame(frame);
    return avcodec_send_frame(ctx, frame);
}

int registry_receive_packet(AVCodecContext* ctx, AVPacket* pkt) {
    if (X264Encoder* e = adapter_of(ctx)) return e->receive_packet(pkt);
    return avcodec_receive_packet(ctx, pkt);
}

int registry_parameters_from_context(AVCodecParameters* par, const AVCodecContext* ctx) {
    const int ret = avcodec_parameters_from_context(par, ctx);
    if (ret < 0) return ret;
    // The adapter's encode size replaces the context's, since stitching and remapping change the
    // picture size.
    if (const X264Encoder* e = adapter_of(ctx)) {
        par->width = e->encode_width();
        par->height = e->encode_height();
    }
    return 0;
}

void registry_free_context(AVCodecContext** ctx) {
    if (!ctx || !*ctx) return;
    std::unique_ptr<X264Encoder> encoder;
    {
        std::lock_guard<std::mutex> lock(adapters_lock);
        auto it = adapters().find(*ctx);
        if (it != adapters().end()) {
            // The encoder is moved out under the lock and destroyed after it is released. Its
            // shutdown therefore does not block lookups for other contexts.
            encoder = std::move(it->second);
            adapters().erase(it);
        }
    }
    encoder.reset();   // closes x264 and the lens stage before the context goes
    avcodec_free_context(ctx);
}
