// The enhancer's state. Internal: callers hold an opaque handle (delight.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "enhance/common/motion_search.h"
#include "enhance/delight.h"
#include "enhance/lowlight/block_mask.h"
#include "enhance/lowlight/local_tone.h"

// Frames up to this many pixels take the small-frame temporal filter.
constexpr int64_t kSmallFrameMaxPixels = 500000;

struct delight_context {
    int64_t format = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t spare_params[3] = {};

    // Work frame: the unenhanced copy of the current frame (planar 4:2:0 for
    // modes 0 and 1), of the format's size.
    std::vector<uint8_t> work;
    // The temporal filter's output of the last frame. Allocated with the
    // context; `has_previous` says whether it holds a frame yet.
    std::vector<uint8_t> previous;
    bool has_previous = false;
    // Two further frames for the three-frame average.
    std::vector<uint8_t> ring[2];
    bool ring_set[2] = {false, false};

    int64_t spare_value = 50;
    int64_t mode = 0;  // 0 planar 4:2:0, 1 interleaved chroma, 2 three full planes

    // gain[n][o]: chroma gain in 1/256 for a 2x2 block whose mean luma went
    // from o to n. chroma[g][c]: c scaled about 128 by g/256, clamped.
    int32_t gain[256][256];
    uint8_t chroma[768][256];

    int32_t frame_counter = 0;
    int32_t spare_words[2] = {0, 0};
    int32_t block_size = 4;
    std::vector<int32_t> block_mask;
    int32_t mask_width = 0;
    int32_t mask_height = 0;
    std::clock_t created_at = 0;
    char marker[128] = {};

    // Scratch built once for the frame size, so processing allocates nothing.
    enhance::MaskScratch mask_scratch;
    enhance::MotionGrid motion_grid;
    enhance::ToneWorkspace tone;
    std::vector<int16_t> column_deltas;  // per-column sums of the block test
    std::vector<uint8_t> blend_weights;  // per-pixel weights of the blend

    // Row pitch, chroma row pitch, luma plane and one chroma plane, in bytes.
    struct Layout {
        size_t width, chroma_width, luma, quarter;
    };
    Layout layout() const {
        const size_t w = static_cast<size_t>(width);
        return {w, w / 2, luma_size(), luma_size() / 4};
    }
    size_t luma_size() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    size_t planar_size() const { return luma_size() * 3 / 2; }
};

namespace enhance {

// Fill the context's gain and chroma tables.
void fill_gain_table(int32_t (&gain)[256][256]);
void fill_chroma_table(uint8_t (&chroma)[768][256]);

}  // namespace enhance
