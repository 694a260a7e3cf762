// Writing a target block averaged with its accepted reference blocks.
#pragma once

#include <cstdint>

#include "enhance/denoise/engine/denoise_context.h"

namespace enhance {

// With c accepted slots (nothing written when c = 0), W = 16 + the slots'
// weights and r = reciprocal[W]: every luma sample of the 16 x 16 block at
// (x0, y0) and every sample of its 8 x 8 U and V blocks becomes
// (16 T + sum of weight_k B_k) * r >> 12, T the target's sample and B_k the
// slot's. U lies at luma_size, V at luma_size + luma_size / 4.
void merge_block(const int32_t* reciprocal, int32_t luma_size, const uint8_t* target,
                 uint8_t* destination, int y0, int x0, int width, const MergeSlots& slots);

// The same, but with no accepted slot the target's block is copied.
void merge_block_or_copy(const int32_t* reciprocal, int32_t luma_size, const uint8_t* target,
                         uint8_t* destination, int y0, int x0, int width,
                         const MergeSlots& slots);

}  // namespace enhance
