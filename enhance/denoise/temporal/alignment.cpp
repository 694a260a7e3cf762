/*
 * Finds one whole-frame offset per reference against the target with the shared motion search,
 * then runs the temporal block merge. The search reads its size class and margins from an
 * alignment_record, so alignment_params has to fill the record before every search. The offsets
 * and found flags go into the context at index reference - 1, and temporal_block_merge later reads
 * them as each block's starting shift. The pyramid routine halves the record's size step by step
 * but sets it back to full size before it returns.
 */
#include "enhance/denoise/temporal/alignment.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "enhance/common/plane_resample2.h"
#include "enhance/denoise/temporal/temporal_block_merge.h"

namespace enhance {
namespace {

// The result is zeroed before the search fills it. The local flag is copied out to `found` after
// the call, and the search's own return value is passed back unchanged.
int search(const alignment_record& record, global_motion* result, int32_t* found,
           const uint8_t* current, const uint8_t* reference, MotionGrid* grid) {
    *result = {0, 0, 0};
    int flag = 0;
    const int searched =
        motion_search_global(result, record.width, record.height, record.margin_x,
                             record.margin_y, record.size_class, &flag, current, reference, grid);
    *found = flag;
    return searched;
}

}  // namespace

// Only the size class and margins change. The record's width and height are left as they are, so
// the size passed in can differ from the one the record holds.
void alignment_params(alignment_record* record, int32_t width, int32_t height) {
    int size_class = 0, margin_x = 0, margin_y = 0;
    motion_search_params(width, height, &size_class, &margin_x, &margin_y);
    record->size_class = size_class;
    record->margin_x = margin_x;
    record->margin_y = margin_y;
}

void denoise_align_references(denoise_context* ctx, alignment_record* record,
                              const uint8_t* const* frames, int count) {
    alignment_params(record, record->width, record->height);
    // Reference i is stored in slot i - 1, and frames past kMaxReferences are not searched. With
    // count 1 no search runs and the offsets keep their old values.
    for (int i = 1; i < count && i <= kMaxReferences; ++i) {
        search(*record, &ctx->offsets[i - 1], &ctx->found[i - 1], frames[0], frames[i],
               &ctx->motion_grid);
    }
}

int denoise_align_and_merge(denoise_context* ctx, const denoise_params* settings,
                            uint8_t* const* frames, const void* /*ignored*/, int m) {
    // The size class and margins start at 0; denoise_align_references computes them before its
    // first search.
    alignment_record record{settings->width, settings->height, 0, 0, 0};
    denoise_align_references(ctx, &record, frames, m);
    // Must follow the alignment, because the block search starts each block at the offsets written
    // just above.
    temporal_block_merge(ctx);
    return 1;
}

int denoise_align_one(alignment_record* record, global_motion* result, int32_t* found,
                      const uint8_t* frame_a, const uint8_t* frame_b) {
    alignment_params(record, record->width, record->height);
    // No motion grid is passed, so this single search fills only `result` and `found`.
    return search(*record, result, found, frame_a, frame_b, nullptr);
}

void denoise_align_pyramid(alignment_record* record, const uint8_t* frame_a,
                           const uint8_t* frame_b) {
    const int32_t full_width = record->width, full_height = record->height;
    for (const uint8_t* frame : {frame_a, frame_b}) {
        const uint8_t* level = frame;
        int width = full_width, height = full_height;
        std::vector<uint8_t> previous;
        // Stops after three halvings, or sooner when a half would drop below 2 in either
        // direction. For example, 64 x 48 goes to 32 x 24, then 16 x 12, then 8 x 6.
        for (int step = 0; step < 3 && (width >> 1) >= 2 && (height >> 1) >= 2; ++step) {
            std::vector<uint8_t> smaller(static_cast<size_t>(width >> 1) * (height >> 1));
            plane_downsample2(level, width, width, height, smaller.data(), width >> 1, width >> 1,
                              height >> 1);
            width >>= 1;
            height >>= 1;
            record->width = width;
            record->height = height;
            alignment_params(record, width, height);
            // The moved buffer stays alive as the source of the next halving; the buffer it
            // replaces is freed.
            previous = std::move(smaller);
            level = previous.data();
        }
    }
    // Puts the record back to the full size so that a later search does not run with the
    // eighth-size parameters.
    record->width = full_width;
    record->height = full_height;
    alignment_params(record, full_width, full_height);
}

}  // namespace enhance
