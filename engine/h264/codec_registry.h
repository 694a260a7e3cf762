// The engine's encoder lookup: every encoder the engine uses is found here,
// so that names the engine serves itself resolve to its own encoders and
// the rest fall through to libavcodec.
//
// The engine's own H.264 encoder (the x264 adapter, named "libx264") is not
// a libavcodec codec: its AVCodec record is a descriptor that libavcodec
// must never see. Encoder contexts are therefore made, opened, fed, read
// and freed through the registry_* calls below, which pass every other
// codec straight to libavcodec's own calls:
//
//   avcodec_alloc_context3(codec)            -> registry_alloc_context(codec)
//   avcodec_open2(ctx, codec, &opts)         -> registry_open_encoder(ctx, codec, &opts)
//   avcodec_send_frame(ctx, frame)           -> registry_send_frame(ctx, frame)
//   avcodec_receive_packet(ctx, pkt)         -> registry_receive_packet(ctx, pkt)
//   avcodec_parameters_from_context(par, ctx)-> registry_parameters_from_context(par, ctx)
//   avcodec_free_context(&ctx)               -> registry_free_context(&ctx)
//
// An adapter context's `codec` field stays null (libavcodec never opened
// it): take the codec's record from the AVCodec the lookup returned
// (OutputStream::enc), never from ctx->codec.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

// The encoder for a codec id, or null. H.264 is the engine's adapter.
const AVCodec* registry_find_encoder(enum AVCodecID id);
// The encoder of that name, or null. "libx264" is the engine's adapter;
// "libfdk_aac" is served by the native "aac" encoder, with a warning.
const AVCodec* registry_find_encoder_by_name(const char* name);

// True for the encoders the engine implements itself.
bool registry_is_engine_encoder(const AVCodec* codec);
// True when the codec record is an encoder (the engine's or libavcodec's).
bool registry_codec_is_encoder(const AVCodec* codec);
// Every encoder, libavcodec's in its order, with the engine's own in place
// of libavcodec's encoder of the same name. Start with *opaque null.
const AVCodec* registry_encoder_iterate(void** opaque);

// Pixel formats the frames of this encoder must have in this run, when the
// run restricts them: the 4:2:0 formats the lens stage reads when the
// adapter stitches or remaps (stitch_mode 1 or 2). Null otherwise.
const enum AVPixelFormat* registry_lens_pix_fmts(const AVCodec* codec);

// A new encoder context for the codec, with the codec's defaults; null
// when memory runs out.
AVCodecContext* registry_alloc_context(const AVCodec* codec);
// Opens the encoder; the options the encoder took are removed from
// *options. 0 or a negative AVERROR.
int registry_open_encoder(AVCodecContext* ctx, const AVCodec* codec, AVDictionary** options);
int registry_send_frame(AVCodecContext* ctx, const AVFrame* frame);
int registry_receive_packet(AVCodecContext* ctx, AVPacket* pkt);
// The stream parameters of an opened encoder. For the adapter the size is
// the picture it encodes (stitched and remapped frames change size), which
// the muxer then declares for the track.
int registry_parameters_from_context(AVCodecParameters* par, const AVCodecContext* ctx);
// Closes the encoder (when open) and frees the context; null is fine.
void registry_free_context(AVCodecContext** ctx);
