// Picture memory for video decoders (see decoder_frames.h).
#include "engine/run/decoder_frames.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>

#include "engine/io/input_file.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/version.h>
}

namespace {

// Rows start on this many bytes, enough for the widest vector loads any
// decoder's or filter's code makes.
constexpr int kRowAlign = 64;
// Pictures from this size on are made of whole large pages, unless rounding
// them up to whole large pages would waste more than an eighth of them;
// others of whole small pages.
constexpr size_t kLargePictureBytes = size_t{4} << 20;
constexpr size_t kLargePage = size_t{2} << 20;
constexpr size_t kSmallPage = size_t{4} << 10;
// Bytes past the last plane that optimised readers may touch.
constexpr size_t kTailPadding = 64;

// A plane's bytes rounded up so that the next plane starts on kRowAlign.
size_t aligned_plane(size_t bytes) { return (bytes + kRowAlign - 1) / kRowAlign * kRowAlign; }

}  // namespace

// One pool per picture size: a new size (a stream that changes resolution)
// starts a new pool, and the old one goes once its pictures are let go.
struct DecoderFrames {
    std::mutex lock;
    AVBufferPool* pool = nullptr;
    size_t size = 0;
    ~DecoderFrames() { av_buffer_pool_uninit(&pool); }
};

namespace {

void unmap_picture(void* opaque, uint8_t* data) {
    munmap(data, reinterpret_cast<size_t>(opaque));
}

// A picture of `size` bytes in whole pages: anonymous memory comes cleared
// and is made page by page as it is first written, so nothing is written
// here and no lock is held while the decoder fills it.
AVBufferRef* map_picture(void*, size_t size) {
    auto whole = [size](size_t page) { return (size + page - 1) / page * page; };
    const bool large = size >= kLargePictureBytes && whole(kLargePage) - size <= size / 8;
    const size_t length = whole(large ? kLargePage : kSmallPage);
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    if (large) madvise(p, length, MADV_HUGEPAGE);
#endif
    AVBufferRef* buf = av_buffer_create(static_cast<uint8_t*>(p), length, unmap_picture,
                                        reinterpret_cast<void*>(length), 0);
    if (!buf) munmap(p, length);
    return buf;
}

// Whether the pool lays out pictures of this format: planar or packed
// software formats; hardware frames, palettes and bitstream formats go to
// the library's allocator.
bool pooled_format(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d && !(d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM));
}

// Row lengths for pictures of the decoder's aligned width: the width is
// rounded up to ever larger powers of two until every plane's rows start on
// the decoder's alignment and kRowAlign, so that the planes keep their usual
// ratio of row lengths (a 4:2:0 chroma row half a luma row).
bool row_lengths(AVPixelFormat format, int width, const int align[AV_NUM_DATA_POINTERS],
                 int linesize[4]) {
    for (int step = 1; step <= 4096; step *= 2) {
        if (width > INT32_MAX / 8 - step) return false;
        const int w = (width + step - 1) / step * step;
        if (av_image_fill_linesizes(linesize, format, w) < 0) return false;
        bool aligned = true;
        for (int i = 0; i < 4; ++i) {
            const int a = align[i] > kRowAlign ? align[i] : kRowAlign;
            if (linesize[i] % a) aligned = false;
        }
        if (aligned) return true;
    }
    return false;
}

int get_buffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
    // Installed only on video decoders whose stream has a pool.
    DecoderFrames* frames = static_cast<InputStream*>(ctx->opaque)->frames;
    const auto format = static_cast<AVPixelFormat>(frame->format);
    if (!pooled_format(format) || frame->width <= 0 || frame->height <= 0)
        return avcodec_default_get_buffer2(ctx, frame, flags);

    int w = frame->width, h = frame->height;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(ctx, &w, &h, align);
    int linesize[4] = {};
    if (!row_lengths(format, w, align, linesize)) return AVERROR(EINVAL);
    ptrdiff_t linesize1[4];
    for (int i = 0; i < 4; ++i) linesize1[i] = linesize[i];
    size_t plane[4] = {};
    if (av_image_fill_plane_sizes(plane, format, h, linesize1) < 0) return AVERROR(EINVAL);
    size_t size = kTailPadding;
    for (size_t p : plane) {
        if (p > SIZE_MAX / 2 - size) return AVERROR(EINVAL);
        size += aligned_plane(p);
    }

    AVBufferRef* buf = nullptr;
    {
        std::lock_guard<std::mutex> hold(frames->lock);
        if (frames->size != size) {
            av_buffer_pool_uninit(&frames->pool);
            frames->size = 0;
            frames->pool = av_buffer_pool_init2(size, nullptr, map_picture, nullptr);
            if (!frames->pool) return AVERROR(ENOMEM);
            frames->size = size;
        }
        buf = av_buffer_pool_get(frames->pool);
    }
    if (!buf) return AVERROR(ENOMEM);
    frame->buf[0] = buf;
    uint8_t* at = buf->data;
    for (int i = 0; i < 4; ++i) {
        if (!plane[i]) break;
        frame->data[i] = at;
        frame->linesize[i] = linesize[i];
        at += aligned_plane(plane[i]);
    }
    frame->extended_data = frame->data;
    return 0;
}

}  // namespace

bool decoder_frames_attach(InputStream* ist) {
    AVCodecContext* ctx = ist->dec_ctx;
    if (!ctx || ctx->codec_type != AVMEDIA_TYPE_VIDEO || !ist->dec ||
        !(ist->dec->capabilities & AV_CODEC_CAP_DR1))
        return true;
    ist->frames = new (std::nothrow) DecoderFrames;
    if (!ist->frames) return false;
    ctx->get_buffer2 = get_buffer;
#if LIBAVCODEC_VERSION_MAJOR < 60
    // The callback takes its own lock: frame-threaded decoders may call it
    // from any of their threads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ctx->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
    return true;
}

void decoder_frames_free(InputStream* ist) {
    delete ist->frames;
    ist->frames = nullptr;
}
