/*
 * Implements the denoiser's C entry points. Creation checks the size and allocates every buffer of
 * that size. denoise_frames lays out the frame list, copies the target into the destination,
 * measures its noise to set the thresholds and builds the weight table, then runs the temporal
 * stage (or clears the support table when there are no references) and the spatial stage on the
 * destination. The per-call tables are valid only between build_weight_table and
 * release_call_tables. denoise_frames_spatial_first depends on the frame list, frame count and
 * thresholds that the last denoise_frames call left behind.
 */
#include "enhance/denoise.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "enhance/common/noise_level.h"
#include "enhance/denoise/engine/denoise_context.h"
#include "enhance/denoise/engine/denoise_tables.h"
#include "enhance/denoise/engine/noise_thresholds.h"
#include "enhance/denoise/spatial/spatial_denoise.h"
#include "enhance/denoise/temporal/alignment.h"
#include "enhance/denoise/temporal/temporal_block_merge.h"

namespace {

using namespace enhance;

constexpr int32_t kMatchedWeight = 16;

// Even sizes make the chroma planes exactly half the luma size each way; for example 64 x 176
// passes and 65 x 176 is refused.
bool valid_size(int32_t w, int32_t h) {
    return w >= DENOISE_MIN_WIDTH && h >= DENOISE_MIN_HEIGHT && w <= DENOISE_MAX_DIMENSION &&
           h <= DENOISE_MAX_DIMENSION && w % 2 == 0 && h % 2 == 0;
}

// Every buffer of the frame size, so that denoising allocates nothing.
void allocate_work(denoise_context& ctx) {
    const int w = ctx.width(), h = ctx.height();
    // Only whole 16 x 16 blocks count: 64 x 176 gives 4 x 11 = 44 blocks, and any rows or columns
    // past a multiple of 16 belong to no block.
    const size_t blocks = static_cast<size_t>(ctx.blocks_across()) * ctx.blocks_down();
    for (auto& r : ctx.records) r.resize(blocks);
    ctx.support.resize(blocks);
    // Reserved up front so that the per-call assign of up to kMaxLumaThreshold + 1 entries needs
    // no new storage.
    ctx.weight_table.reserve(kMaxLumaThreshold + 1);
    const size_t n = static_cast<size_t>(spatial_band_max_rows(h));
    SpatialScratch& s = ctx.spatial;
    s.copy.resize(static_cast<size_t>(ctx.luma_size));
    // The band planes are sized for the tallest band; the half and quarter planes hold the band at
    // reduced resolution.
    s.half.resize(static_cast<size_t>(w >> 1) * (n >> 1));
    s.quarter.resize(static_cast<size_t>(w >> 2) * (n >> 2));
    s.upsampled.resize(static_cast<size_t>(w) * n);
    s.residual0.resize(static_cast<size_t>(w) * n);
    s.residual1.resize(static_cast<size_t>(w >> 1) * (n >> 1));
}

// True when [a, a + size) and [b, b + size) share a byte.
bool overlaps(const uint8_t* a, const uint8_t* b, size_t size) {
    const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    // Two ranges of equal size share a byte when each one starts before the other ends: with a =
    // 100, b = 150 and size 60, 100 < 210 and 150 < 160, so they overlap.
    return x < y + size && y < x + size;
}

// The weight table of a call: luma_threshold + 1 entries, all 16, so every
// matched block weighs as much as the target.
void build_weight_table(denoise_context& ctx) {
    ctx.weight_table.assign(static_cast<size_t>(ctx.luma_threshold) + 1, kMatchedWeight);
    ctx.weight_table_present = true;
}

// With no temporal merge, no block had a reference merged into it.
void clear_support(denoise_context& ctx) {
    std::fill(ctx.support.begin(), ctx.support.end(), 0);
    ctx.support_present = true;
}

void release_call_tables(denoise_context& ctx) {
    // Only the flag is reset for the support table; its contents stay until the next clear or
    // merge.
    ctx.weight_table.clear();
    ctx.weight_table_present = false;
    ctx.support_present = false;
}

void measure_noise(denoise_context& ctx, const uint8_t* target) {
    const int w = ctx.width(), h = ctx.height();
    // U starts right after luma and V a quarter luma later; for 64 x 176, U is at 11264 and V at
    // 14080.
    const uint8_t* u = target + ctx.luma_size;
    const uint8_t* v = u + (ctx.luma_size >> 2);
    ctx.noise_y = static_cast<int32_t>(noise_level_luma(target, w, h));
    ctx.noise_u = static_cast<int32_t>(noise_level_chroma(u, w >> 1, h >> 1));
    ctx.noise_v = static_cast<int32_t>(noise_level_chroma(v, w >> 1, h >> 1));
    // The thresholds depend on these levels, so this must run before build_weight_table, which
    // sizes its table by luma_threshold.
    const NoiseThresholds t = noise_thresholds(ctx.noise_y, ctx.noise_u, ctx.noise_v);
    ctx.luma_threshold = t.luma_threshold;
    ctx.luma_limit = t.luma_limit;
    ctx.chroma_threshold = t.chroma_threshold;
}

}  // namespace

extern "C" {

denoise_context* denoise_create(const denoise_params* settings) {
    // Invalid records are refused before anything is allocated.
    if (!settings || !valid_size(settings->width, settings->height)) return nullptr;
    try {
        auto ctx = std::make_unique<denoise_context>();
        ctx->settings = *settings;
        // At most 16384 x 16384 = 268435456, and the frame size 402653184, both of which fit in
        // int32.
        ctx->luma_size = settings->width * settings->height;
        ctx->frame_size = ctx->luma_size + (ctx->luma_size >> 1);
        // Entry 0 stays 0 rather than dividing by zero; for example entry 3 is 1365.
        ctx->reciprocal[0] = 0;
        for (int k = 1; k < static_cast<int>(ctx->reciprocal.size()); ++k) {
            ctx->reciprocal[k] = 4096 / k;
        }
        // Called only to build both static tables now, so no later call builds them mid-denoise;
        // the returned pointers are not needed.
        denoise_squares_table();
        denoise_root_table();
        allocate_work(*ctx);
        // The caller owns the context from here on. If any allocation throws, the unique_ptr frees
        // whatever was already built.
        return ctx.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void denoise_set_progress(denoise_context* ctx, denoise_progress_fn fn, void* opaque) {
    if (!ctx) return;
    ctx->progress = fn;
    // The opaque pointer is dropped along with a cleared function, so it is never passed out on
    // its own.
    ctx->progress_opaque = fn ? opaque : nullptr;
}

int denoise_frames(denoise_context* ctx, uint8_t* const* frames, int n, int index,
                   uint8_t* destination) {
    if (!ctx || !frames || !destination || n < 1 || n > DENOISE_MAX_FRAMES || index < 0 ||
        index >= n) {
        return DENOISE_REFUSED;
    }
    const size_t frame_size = static_cast<size_t>(ctx->frame_size);
    // Every frame is checked before the memcpy. An overlapping destination would let that copy
    // overwrite an input that is still read later.
    for (int i = 0; i < n; ++i) {
        if (!frames[i] || overlaps(frames[i], destination, frame_size)) return DENOISE_REFUSED;
    }

    ctx->frame_list.fill(nullptr);
    ctx->frame_list[kTargetSlot] = frames[index];
    // References keep their order and skip the target. With n = 4 and index 2, the slots are
    // frames[2], frames[0], frames[1], frames[3], then null, null, and the destination in slot 6.
    int slot = 1;
    for (int i = 0; i < n; ++i) {
        if (i != index) ctx->frame_list[slot++] = frames[i];
    }
    ctx->frame_list[kDestinationSlot] = destination;
    ctx->frame_count = n;

    const uint8_t* target = frames[index];
    // The destination starts as the target, and both stages then refine it in place.
    std::memcpy(destination, target, frame_size);
    measure_noise(*ctx, target);
    build_weight_table(*ctx);

    const bool temporal = n >= 2;
    if (temporal) {
        denoise_align_and_merge(ctx, &ctx->settings, ctx->frame_list.data(), nullptr, n);
    } else {
        // With n = 1, the spatial stage sees every block as having no reference merged.
        clear_support(*ctx);
    }
    spatial_denoise(ctx, destination);

    release_call_tables(*ctx);
    ctx->report("finish all denoise  ");
    return temporal ? DENOISE_TEMPORAL : DENOISE_SPATIAL;
}

int denoise_frames_spatial_first(denoise_context* ctx, const denoise_params* settings,
                                 uint8_t* const* frames, const void* /*ignored*/, int count) {
    // A frame_count of 0 means denoise_frames has never built a list, so there is nothing to work
    // on.
    if (!ctx || !settings || !frames || ctx->frame_count < 1 || count < 1 ||
        count > ctx->frame_count || settings->width != ctx->width() ||
        settings->height != ctx->height()) {
        return DENOISE_REFUSED;
    }
    for (int i = 0; i < count; ++i) {
        if (!frames[i]) return DENOISE_REFUSED;
    }

    // The spatial stage first, on the frame list itself; no block has had a
    // reference merged yet.
    build_weight_table(*ctx);
    // No noise measurement runs here, so the table and the merge use the thresholds from the last
    // denoise_frames call.
    clear_support(*ctx);
    // This touches only slots 0 .. count - 1 (at most 5): the caller's target and reference frames
    // from that call, never the destination.
    for (int k = 0; k < count; ++k) spatial_denoise(ctx, ctx->frame_list[k]);

    // The record carries only the size; its other fields start at zero.
    alignment_record record{settings->width, settings->height, 0, 0, 0};
    denoise_align_references(ctx, &record, frames, count);
    temporal_block_merge(ctx);

    release_call_tables(*ctx);
    // The result is DENOISE_TEMPORAL even when count is 1.
    return DENOISE_TEMPORAL;
}

int denoise_noop(void) { return 1; }

void denoise_free(denoise_context* ctx) { delete ctx; }

}  // extern "C"
