// The search of one 16 x 16 target block in one reference: the globally
// shifted position, three neighbour predictors, then a shrinking cross-shaped
// refinement; the best position is accepted when its cost per pixel lies
// below the block's texture threshold and the target's noise thresholds.
#pragma once

#include <cstdint>

#include "enhance/denoise/engine/denoise_context.h"

namespace enhance {

// Searches the block at block row `block_row`, column `block_column` of the
// target in reference `reference_index` (1..5) of the frame list, writes its
// block match record and, when accepted, fills the next slot with the
// reference's luma and chroma blocks and their weight. The cost of a position
// is the luma SAD plus 4 x the SADs of the 8 x 8 U and V blocks.
void match_block(denoise_context* ctx, int reference_index, const uint8_t* target,
                 const uint8_t* reference, int block_row, int block_column, int32_t threshold,
                 MergeSlots& slots);

}  // namespace enhance
