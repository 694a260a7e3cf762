// The engine's H.264 encoder: our own adapter over x264 (core 164), named
// "libx264" in the engine's codec registry. Before x264 sees a camera frame
// it becomes a 2:1 equirectangular picture (two lenses stitched, one lens
// remapped, then optionally enhanced for low light), as the run's
// stitch_mode and enable_delight ask.
//
// The adapter works on an AVCodecContext that libavcodec never opens: the
// engine reaches it through codec_registry.h, which offers the
// avcodec_open2 / send_frame / receive_packet / free_context forms.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct X264Context;

// The codec record the engine lists and looks up: name "libx264", H.264
// video, delayed output, its own threads, option class "libx264". It is a
// descriptor only and must never be passed to libavcodec.
const AVCodec* x264_adapter_codec();

// Pixel formats of the 8-bit x264 the adapter opens.
const enum AVPixelFormat* X264_init_static();
// The formats frames must have when they are stitched or remapped
// (yuv420p, yuvj420p).
const enum AVPixelFormat* x264_adapter_lens_pix_fmts();

// Applies the codec defaults ("b" 0, "flags" +cgop, the x264-owned fields
// -1, ...) to a new encoder context; 0 or a negative AVERROR.
int x264_adapter_apply_defaults(AVCodecContext* avctx);

// Former motion-search values of the encoder context ("me_method").
inline constexpr int X264_ADAPTER_ME_ZERO = 1;
inline constexpr int X264_ADAPTER_ME_FULL = 2;
inline constexpr int X264_ADAPTER_ME_EPZS = 5;
inline constexpr int X264_ADAPTER_ME_HEX = 7;
inline constexpr int X264_ADAPTER_ME_UMH = 8;
inline constexpr int X264_ADAPTER_ME_TESA = 9;

// The codec operations on the adapter's private context.
int X264_init(X264Context* x4, AVCodecContext* avctx);
int X264_frame(X264Context* x4, AVCodecContext* avctx, AVPacket* pkt, const AVFrame* frame,
               int* got_packet);
int X264_close(X264Context* x4, AVCodecContext* avctx);

// One open adapter encoder with the send/receive life cycle of a libavcodec
// encoder.
class X264Encoder {
public:
    X264Encoder();
    ~X264Encoder();
    X264Encoder(const X264Encoder&) = delete;
    X264Encoder& operator=(const X264Encoder&) = delete;

    // Takes the private options out of *options (what is left stays for
    // the caller to report), sets the remaining ones on avctx, checks the
    // context (size, pixel format, time base) and opens x264. 0 or a
    // negative code; a failed open has already freed what it made.
    int open(AVCodecContext* avctx, AVDictionary** options);
    // A frame to encode, or null to drain. AVERROR(EAGAIN) while a packet
    // waits to be received, AVERROR_EOF after the drain started, the
    // encoder's error otherwise.
    int send_frame(const AVFrame* frame);
    // The next packet: 0, AVERROR(EAGAIN) (send the next frame) or
    // AVERROR_EOF (drained).
    int receive_packet(AVPacket* pkt);
    void close();

    // The picture size x264 encodes (the context keeps the frames' size).
    int encode_width() const;
    int encode_height() const;

private:
    std::unique_ptr<X264Context> x4_;
    AVCodecContext* avctx_ = nullptr;
    AVPacket* pending_ = nullptr;
    bool has_pending_ = false;
    bool draining_ = false;
    bool drained_ = false;
};
