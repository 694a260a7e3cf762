/*
 * Blends a target block with its accepted reference blocks into the destination, in the luma plane
 * and both chroma planes. One weight total and one reciprocal serve all three planes. The
 * reference blocks come from the slots packed, while target and destination are read at the
 * plane's stride. places gives the offsets of a block's three parts in the planar 4:2:0 frame.
 */
#include "enhance/denoise/temporal/block_merge.h"

#include <cstddef>

#include "enhance/denoise/temporal/block_helpers.h"

namespace enhance {
namespace {

// The weighted mean of one square block of one plane.
template <size_t kSamples>
void merge_plane(const uint8_t* target, uint8_t* destination, int stride, int size,
                 const std::array<std::array<uint8_t, kSamples>, kMaxReferences>& blocks,
                 const MergeSlots& slots, int32_t reciprocal) {
    for (int y = 0; y < size; ++y) {
        const uint8_t* t = target + static_cast<ptrdiff_t>(y) * stride;
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < size; ++x) {
            // The target always carries weight 16, whatever the slots' weights.
            int32_t sum = 16 * t[x];
            for (int k = 0; k < slots.count; ++k) {
                sum += slots.weights[k] * blocks[k][static_cast<size_t>(y) * size + x];
            }
            // For example, with one slot of weight 16 and r = 128, (16 T + 16 B) * 128 >> 12 = (T
            // + B) / 2, the plain mean. The product is narrowed to a byte with no clamp.
            out[x] = static_cast<uint8_t>((sum * reciprocal) >> 12);
        }
    }
}

struct BlockPlaces {
    ptrdiff_t luma, u, v;
    int chroma_stride;
};

// Chroma offsets are halved in both directions and start after the luma plane; V starts a
// quarter-plane after U.
BlockPlaces places(int32_t luma_size, int y0, int x0, int width) {
    const int chroma_stride = width >> 1;
    const ptrdiff_t chroma_at = static_cast<ptrdiff_t>(y0 >> 1) * chroma_stride + (x0 >> 1);
    return {static_cast<ptrdiff_t>(y0) * width + x0, luma_size + chroma_at,
            luma_size + (luma_size >> 2) + chroma_at, chroma_stride};
}

}  // namespace

void merge_block(const int32_t* reciprocal, int32_t luma_size, const uint8_t* target,
                 uint8_t* destination, int y0, int x0, int width, const MergeSlots& slots) {
    // With no slots nothing is written, so the destination keeps whatever it held for this block.
    if (slots.count <= 0) return;
    int32_t weight_sum = 16;
    for (int k = 0; k < slots.count; ++k) weight_sum += slots.weights[k];
    // The table must have an entry at index 16 plus the sum of the slot weights.
    const int32_t r = reciprocal[weight_sum];
    const BlockPlaces at = places(luma_size, y0, x0, width);
    merge_plane(target + at.luma, destination + at.luma, width, kBlock, slots.luma, slots, r);
    merge_plane(target + at.u, destination + at.u, at.chroma_stride, kChromaBlock, slots.u, slots, r);
    merge_plane(target + at.v, destination + at.v, at.chroma_stride, kChromaBlock, slots.v, slots, r);
}

void merge_block_or_copy(const int32_t* reciprocal, int32_t luma_size, const uint8_t* target,
                         uint8_t* destination, int y0, int x0, int width,
                         const MergeSlots& slots) {
    if (slots.count > 0) {
        merge_block(reciprocal, luma_size, target, destination, y0, x0, width, slots);
        return;
    }
    // With no slots, the target's luma block and both chroma blocks are copied unchanged.
    const BlockPlaces at = places(luma_size, y0, x0, width);
    for (int y = 0; y < kBlock; ++y) {
        const ptrdiff_t row = at.luma + static_cast<ptrdiff_t>(y) * width;
        for (int x = 0; x < kBlock; ++x) destination[row + x] = target[row + x];
    }
    for (ptrdiff_t start : {at.u, at.v}) {
        for (int y = 0; y < kChromaBlock; ++y) {
            const ptrdiff_t row = start + static_cast<ptrdiff_t>(y) * at.chroma_stride;
            for (int x = 0; x < kChromaBlock; ++x) destination[row + x] = target[row + x];
        }
    }
}

}  // namespace enhance
