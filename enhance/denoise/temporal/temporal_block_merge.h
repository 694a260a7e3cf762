// The temporal stage's block loop: every complete 16 x 16 block of the target
// is searched in every reference, merged with the accepted blocks into the
// destination, and its top and left edges smoothed.
#pragma once

#include "enhance/denoise/engine/denoise_context.h"

namespace enhance {

// All input from the context: the frame list and frame count, the thresholds,
// the weight table and the global offsets. Fills the support table (accepted
// references per block). Blocks of a right or bottom remainder keep what the
// destination holds.
void temporal_block_merge(denoise_context* ctx);

}  // namespace enhance
