/*
 * Exposes the C entry points of the enhancer. delight_create sizes every buffer and table once for
 * one frame size. delight_process enhances frames of a sequence: temporal filter, then local tone
 * on luma, then chroma gain. delight_process_any enhances single frames in any of the three
 * layouts and uses no temporal state. Both process calls pick the layout from the context's mode,
 * which the tone step can lower to 0. Interleaved chroma is made planar in place, processed, and
 * interleaved again, so the caller's buffer ends in its own layout.
 */
#include "enhance/delight.h"

#include <cstring>
#include <memory>
#include <new>

#include "enhance/lowlight/chroma_gain.h"
#include "enhance/lowlight/delight_context.h"
#include "enhance/lowlight/temporal_filter.h"

namespace {

using enhance::FrameSizeVariant;

constexpr char kMarker[] = "panoview low-light enhancer";
constexpr float kStrength = 0.6f;
constexpr float kContrast = 0.05f;     // the sequence path
constexpr float kContrastAny = 0.1f;   // the all-layout path

// Both sides must be even because the 4:2:0 chroma planes are half size in each direction, so a
// 1921-pixel-wide frame is refused.
bool valid_size(int32_t w, int32_t h) {
    return w >= DELIGHT_MIN_DIMENSION && h >= DELIGHT_MIN_DIMENSION &&
           w <= DELIGHT_MAX_DIMENSION && h <= DELIGHT_MAX_DIMENSION && w % 2 == 0 && h % 2 == 0;
}

// Interleaved chroma (V first, U second in each pair) into planar U then V.
void split_chroma(const uint8_t* pairs, uint8_t* u, uint8_t* v, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        v[i] = pairs[2 * i];
        u[i] = pairs[2 * i + 1];
    }
}

// Inverse of split_chroma: V goes to the even bytes and U to the odd bytes.
void interleave_chroma(const uint8_t* u, const uint8_t* v, uint8_t* pairs, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        pairs[2 * i] = v[i];
        pairs[2 * i + 1] = u[i];
    }
}

// The width is passed as both width and stride, so rows must be tightly packed. enhance_local_tone
// can lower the mode to 0, and the context keeps that value for later frames.
void tone(delight_context& ctx, const uint8_t* source, uint8_t* destination, float contrast,
          int variant) {
    int mode = static_cast<int>(ctx.mode);
    const int w = static_cast<int>(ctx.width);
    enhance::enhance_local_tone(source, destination, &mode, w, w, static_cast<int>(ctx.height),
                                kStrength, contrast, variant, ctx.tone);
    ctx.mode = mode;
}

// Interleaved-chroma layout: the frame is made planar in place, enhanced into
// the work frame, optionally averaged, then written back interleaved.
void process_interleaved(delight_context& ctx, uint8_t* frame, float contrast, int variant,
                         bool average) {
    const size_t luma = ctx.luma_size();
    const size_t quarter = luma / 4;
    uint8_t* work = ctx.work.data();
    std::memcpy(work, frame, luma);
    split_chroma(frame + luma, work + luma, work + luma + quarter, quarter);
    // After this copy the caller's frame is itself planar and serves as the unenhanced source for
    // tone and chroma gain, while work receives the result.
    std::memcpy(frame + luma, work + luma, 2 * quarter);
    tone(ctx, frame, work, contrast, variant);
    enhance::chroma_gain_apply(ctx, frame, work);
    // Only the sequence path averages with earlier frames.
    if (average) enhance::temporal_average_previous(ctx, work, ctx.frame_counter);
    std::memcpy(frame, work, luma);
    interleave_chroma(work + luma, work + luma + quarter, frame + luma, quarter);
}

}  // namespace

extern "C" delight_context* delight_create(const delight_params* params) {
    if (!params || !valid_size(params->width, params->height)) return nullptr;
    try {
        auto ctx = std::make_unique<delight_context>();
        ctx->format = params->format;
        ctx->width = params->width;
        ctx->height = params->height;
        for (int i = 0; i < 3; ++i) ctx->spare_params[i] = params->reserved[i];

        const size_t planar = ctx->planar_size();
        // Formats above 1 hold three full planes (3 w h bytes); the others are planar 4:2:0 (1.5 w
        // h bytes). At 640x480 that is 921600 bytes versus 460800.
        const size_t frame_bytes = ctx->format > 1 ? 3 * ctx->luma_size() : planar;
        ctx->work.resize(frame_bytes);
        ctx->previous.resize(frame_bytes);
        ctx->ring[0].resize(frame_bytes);
        ctx->ring[1].resize(frame_bytes);

        enhance::fill_gain_table(ctx->gain);
        enhance::fill_chroma_table(ctx->chroma);

        const int w = params->width;
        const int h = params->height;
        // The mask counts 4x4 blocks, rounding up. A width of 1920 gives 480 columns, and 1922
        // gives 480 + 1 = 481.
        ctx->mask_width = w / 4 + (w % 4 != 0);
        ctx->mask_height = h / 4 + (h % 4 != 0);
        ctx->block_mask.resize(static_cast<size_t>(ctx->mask_width) * ctx->mask_height);
        ctx->mask_scratch.prepare(ctx->mask_width, ctx->mask_height);
        ctx->column_deltas.resize(static_cast<size_t>(w));
        ctx->blend_weights.resize(static_cast<size_t>(w));
        ctx->motion_grid.samples.reserve(static_cast<size_t>(w) * h / 40 + 16);
        // On this early return the unique_ptr frees the partly built context, just as it does when
        // bad_alloc is caught.
        if (!ctx->tone.prepare(w, h)) return nullptr;

        ctx->created_at = std::clock();
        std::memcpy(ctx->marker, kMarker, sizeof kMarker);
        return ctx.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

extern "C" int delight_process(delight_context* ctx, uint8_t* frame, int /*unused*/) {
    if (!ctx || !frame) return DELIGHT_REFUSED;
    ++ctx->frame_counter;
    if (ctx->mode == 0) {
        const FrameSizeVariant variant = static_cast<int64_t>(ctx->luma_size()) <= kSmallFrameMaxPixels
                                             ? FrameSizeVariant::kSmall
                                             : FrameSizeVariant::kLarge;
        enhance::delight_temporal_filter(*ctx, frame, ctx->frame_counter, variant);
        // The filter leaves an exact copy of its output as the previous frame,
        // and nothing writes that copy before the next frame: it serves as the
        // unenhanced work copy without copying the frame once more.
        const uint8_t* unenhanced = ctx->previous.data();
        // On the first frame of a sequence the tone step is skipped and only chroma gain runs.
        if (ctx->frame_counter >= 2) tone(*ctx, unenhanced, frame, kContrast, 0);
        enhance::chroma_gain_apply(*ctx, unenhanced, frame);
    } else if (ctx->mode == 1) {
        process_interleaved(*ctx, frame, kContrast, 0, true);
    }
    return DELIGHT_OK;
}

extern "C" int delight_process_any(delight_context* ctx, uint8_t* frame) {
    if (!ctx || !frame) return DELIGHT_REFUSED;
    switch (ctx->mode) {
    case 0:
        // With no temporal state, the unenhanced copy is taken from the frame itself on each call.
        // Variant 1 selects the direct table build.
        std::memcpy(ctx->work.data(), frame, ctx->planar_size());
        tone(*ctx, ctx->work.data(), frame, kContrastAny, 1);
        enhance::chroma_gain_apply(*ctx, ctx->work.data(), frame);
        break;
    case 1:
        process_interleaved(*ctx, frame, kContrastAny, 1, false);
        break;
    case 2:
        // Three full planes need the buffers of a context made for them.
        if (ctx->format <= 1) return DELIGHT_REFUSED;
        std::memcpy(ctx->work.data(), frame, 3 * ctx->luma_size());
        tone(*ctx, ctx->work.data(), frame, kContrastAny, 1);
        enhance::chroma_gain_apply_444(*ctx, ctx->work.data(), frame);
        break;
    // Unknown modes leave the frame untouched and still report success.
    default:
        break;
    }
    return DELIGHT_OK;
}

extern "C" int delight_free(delight_context* ctx) {
    delete ctx;
    return DELIGHT_OK;
}
