#include "engine/frame_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

struct ServedPair {
    int src_kind;
    int dst_kind;
    AVPixelFormat src_format;
    AVPixelFormat dst_format;
    int filter;
};

constexpr ServedPair kServedPairs[] = {
    {FRAME_KIND_RGB24, FRAME_KIND_RGB24, AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB24, SWS_BILINEAR},
    {FRAME_KIND_RGB24, FRAME_KIND_I420, AV_PIX_FMT_RGB24, AV_PIX_FMT_YUV420P, SWS_BILINEAR},
    {FRAME_KIND_RGBA, FRAME_KIND_RGBA, AV_PIX_FMT_RGBA, AV_PIX_FMT_RGBA, SWS_BILINEAR},
    {FRAME_KIND_RGBA, FRAME_KIND_I420, AV_PIX_FMT_RGBA, AV_PIX_FMT_YUV420P, SWS_BILINEAR},
    {FRAME_KIND_NV12, FRAME_KIND_RGBA, AV_PIX_FMT_NV12, AV_PIX_FMT_RGBA, SWS_BICUBIC},
};

// Pictures larger than this on a side are refused: the plane offsets below
// must stay well inside what the scaler's int strides can address.
constexpr int kMaxSide = 16384;

struct Planes {
    uint8_t* data[4] = {};
    int stride[4] = {};
};

// Lays out the planes of one tightly packed buffer of the given kind.
Planes lay_out(uint8_t* base, int width, int height, int kind) {
    Planes p;
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    switch (kind) {
    case FRAME_KIND_I420:
        p.data[0] = base;
        p.data[1] = base + luma;
        p.data[2] = base + luma * 5 / 4;
        p.stride[0] = width;
        p.stride[1] = p.stride[2] = width / 2;
        break;
    case FRAME_KIND_RGB24:
        p.data[0] = base;
        p.stride[0] = width * 3;
        break;
    case FRAME_KIND_RGBA:
        p.data[0] = base;
        p.stride[0] = width * 4;
        break;
    case FRAME_KIND_NV12:
        p.data[0] = base;
        p.data[1] = base + luma;
        p.stride[0] = p.stride[1] = width;
        break;
    default:
        break;
    }
    return p;
}

bool size_ok(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

struct SwsDeleter {
    void operator()(SwsContext* ctx) const { sws_freeContext(ctx); }
};

}  // namespace

int convert_frame_format(const unsigned char* src, unsigned char* dst,
                         int src_width, int src_height, int src_kind,
                         int dst_width, int dst_height, int dst_kind) {
    const ServedPair* pair = nullptr;
    for (const auto& candidate : kServedPairs) {
        if (candidate.src_kind == src_kind && candidate.dst_kind == dst_kind) pair = &candidate;
    }
    if (!pair || !src || !dst) return -1;
    if (!size_ok(src_width, src_height) || !size_ok(dst_width, dst_height)) return -1;
    // 4:2:0 planes are laid out with halved sizes: odd sizes would put the
    // last chroma row or column outside the buffer.
    if (dst_kind == FRAME_KIND_I420 && (dst_width % 2 || dst_height % 2)) return -1;
    if (src_kind == FRAME_KIND_NV12 && (src_width % 2 || src_height % 2)) return -1;

    std::unique_ptr<SwsContext, SwsDeleter> ctx(
        sws_getContext(src_width, src_height, pair->src_format, dst_width, dst_height,
                       pair->dst_format, pair->filter, nullptr, nullptr, nullptr));
    if (!ctx) return -1;

    // The scaler takes non-const source plane pointers; it does not write them.
    Planes in = lay_out(const_cast<uint8_t*>(src), src_width, src_height, src_kind);
    Planes out = lay_out(dst, dst_width, dst_height, dst_kind);
    sws_scale(ctx.get(), in.data, in.stride, 0, src_height, out.data, out.stride);
    return 0;
}
