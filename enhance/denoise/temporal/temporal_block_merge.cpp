/*
 * Drives the temporal stage over the complete blocks in raster order. It first clears each
 * reference's match records. Then, for each block, it computes a texture threshold from the target
 * and searches every reference, collecting the accepted blocks in the shared slots. It stores the
 * number of accepted blocks in the support table, merges the block into the destination and
 * smooths its top and left edges. Raster order matters twice: the search reads the records of
 * blocks above and to the left, and the edge filter works against neighbours already written.
 */
#include "enhance/denoise/temporal/temporal_block_merge.h"

#include <algorithm>

#include "enhance/denoise/primitives/block_edge_filter.h"
#include "enhance/denoise/temporal/block_match.h"
#include "enhance/denoise/temporal/block_measures.h"
#include "enhance/denoise/temporal/block_merge.h"

namespace enhance {

void temporal_block_merge(denoise_context* ctx) {
    const int width = ctx->width(), height = ctx->height();
    const int across = ctx->blocks_across(), down = ctx->blocks_down();
    // With one frame there are no references, so every block gets support 0 and merge_block writes
    // nothing.
    const int references = std::clamp(ctx->frame_count - 1, 0, kMaxReferences);
    const int blocks = across * down;
    for (int j = 0; j < references; ++j) {
        // Records are reset to their value-initialized state, so the predictors read only records
        // written for this frame.
        std::fill_n(ctx->records[j].begin(), blocks, block_match_record{});
        ctx->record_count[j] = blocks;
    }

    const uint8_t* target = ctx->frame_list[kTargetSlot];
    uint8_t* destination = ctx->frame_list[kDestinationSlot];
    uint8_t* dest_u = destination + ctx->luma_size;
    uint8_t* dest_v = dest_u + (ctx->luma_size >> 2);
    MergeSlots& slots = ctx->slots;
    for (int row = 0; row < down; ++row) {
        const int y0 = row * kBlock;
        for (int column = 0; column < across; ++column) {
            const int x0 = column * kBlock;
            const int32_t threshold =
                block_noise_threshold(target, y0, x0, kBlock, width, width, height);
            // The slots are emptied for each block; match_block appends to them reference by
            // reference.
            slots.count = 0;
            for (int j = 1; j <= references; ++j) {
                match_block(ctx, j, target, ctx->frame_list[j], row, column, threshold, slots);
            }
            ctx->support[static_cast<size_t>(row) * across + column] = slots.count;
            merge_block(ctx->reciprocal.data(), ctx->luma_size, target, destination, y0, x0,
                        width, slots);
            // Blocks in the first row or column have no earlier neighbour above or to the left, so
            // they are not filtered.
            if (y0 > 0 && x0 > 0) {
                block_edge_filter(destination, dest_u, dest_v, y0, x0, kBlock, width, height);
            }
        }
    }
    for (int j = 0; j < references; ++j) ctx->record_count[j] = 0;
    // Marks the support table as filled; the spatial stage smooths blocks whose entry is 0 or
    // less.
    ctx->support_present = true;
}

}  // namespace enhance
