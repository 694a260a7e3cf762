// The denoiser's state: the settings copy, the current target's noise levels
// and thresholds, the frame list, the per-reference alignment and block match
// records, the block support table, and the work buffers of the frame size.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "enhance/common/motion_search.h"
#include "enhance/denoise.h"

namespace enhance {

constexpr int kMaxReferences = DENOISE_MAX_FRAMES - 1;
constexpr int kBlock = 16;  // luma block of the temporal stage
constexpr int kChromaBlock = kBlock / 2;

// One 16 x 16 block's search in one reference.
struct block_match_record {
    int32_t matched;  // 1 when the best position was accepted
    int32_t cost;     // luma plus weighted chroma cost >> 8; kNoSearchCost when not searched
    int32_t vy;       // reference row minus target row
    int32_t vx;
};

constexpr int32_t kNoSearchCost = 0xFFFFFFF;

// The accepted reference blocks of one target block, in reference order.
struct MergeSlots {
    std::array<std::array<uint8_t, kBlock * kBlock>, kMaxReferences> luma{};
    std::array<std::array<uint8_t, kChromaBlock * kChromaBlock>, kMaxReferences> u{};
    std::array<std::array<uint8_t, kChromaBlock * kChromaBlock>, kMaxReferences> v{};
    std::array<int32_t, kMaxReferences> weights{};
    int count = 0;
};

// The working planes of one band of the spatial stage (sized for the largest
// band) and the copy of the frame the bands are cut from.
struct SpatialScratch {
    std::vector<uint8_t> copy;
    std::vector<uint8_t> half;
    std::vector<uint8_t> quarter;
    std::vector<uint8_t> upsampled;
    std::vector<int16_t> residual0;
    std::vector<int16_t> residual1;
};

// Frame list slots.
enum FrameSlot { kTargetSlot = 0, kDestinationSlot = 6 };

}  // namespace enhance

struct denoise_context {
    denoise_params settings{};
    int32_t luma_size = 0;
    int32_t frame_size = 0;
    int32_t noise_y = 0, noise_u = 0, noise_v = 0;
    int32_t luma_threshold = 0, luma_limit = 0, chroma_threshold = 0;

    // Entry min(cost, luma_threshold) is a matched block's weight (16 each).
    // Valid only inside a call.
    std::vector<int32_t> weight_table;
    bool weight_table_present = false;

    // The target, references 1..5, the destination.
    std::array<uint8_t*, 7> frame_list{};
    int32_t frame_count = 0;  // 0 until a frame list was built

    // Per reference (index reference - 1).
    std::array<int32_t, enhance::kMaxReferences> record_count{};
    std::array<std::vector<enhance::block_match_record>, enhance::kMaxReferences> records;
    std::array<enhance::global_motion, enhance::kMaxReferences> offsets{};
    std::array<int32_t, enhance::kMaxReferences> found{};

    // References merged into each 16 x 16 block, rows of width >> 4 entries.
    std::vector<int32_t> support;
    bool support_present = false;

    // Entry k = 4096 / k; a weight sum's reciprocal in 1/4096.
    std::array<int32_t, 97> reciprocal{};

    denoise_progress_fn progress = nullptr;
    void* progress_opaque = nullptr;

    enhance::MotionGrid motion_grid;
    enhance::MergeSlots slots;
    enhance::SpatialScratch spatial;

    int width() const { return settings.width; }
    int height() const { return settings.height; }
    int blocks_across() const { return settings.width >> 4; }
    int blocks_down() const { return settings.height >> 4; }
    void report(const char* text) const {
        if (progress) progress(progress_opaque, text);
    }
};
