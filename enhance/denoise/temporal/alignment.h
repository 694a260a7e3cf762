// Global alignment of the references to the target: one whole-pixel offset per
// reference from the whole-frame motion search.
#pragma once

#include <cstdint>

#include "enhance/common/motion_search.h"
#include "enhance/denoise/engine/denoise_context.h"

namespace enhance {

// The settings of one whole-frame search.
struct alignment_record {
    int32_t width;
    int32_t height;
    int32_t size_class;  // 1..5
    int32_t margin_x;
    int32_t margin_y;
};

// Size class and margins of the record's size, by the motion search's rule.
void alignment_params(alignment_record* record, int32_t width, int32_t height);

// Aligns references 1 .. m - 1 of the frame list to frames[0] (with the
// settings' size) and runs the temporal block merge. Returns 1.
int denoise_align_and_merge(denoise_context* ctx, const denoise_params* settings,
                            uint8_t* const* frames, const void* ignored, int m);

// The alignment loop alone: references 1 .. count - 1 against frames[0] with
// the record's size; each offset starts at (0, 0) and is taken whatever the
// search judged of it.
void denoise_align_references(denoise_context* ctx, alignment_record* record,
                              const uint8_t* const* frames, int count);

// One search of frame B against frame A (A the current frame, B the reference)
// with the record's size; returns the search's result.
int denoise_align_one(alignment_record* record, global_motion* result, int32_t* found,
                      const uint8_t* frame_a, const uint8_t* frame_b);

// Builds half-, quarter- and eighth-size copies of both luma planes, stepping
// the record through the smaller sizes, and releases them without searching;
// the record ends set for the full size.
void denoise_align_pyramid(alignment_record* record, const uint8_t* frame_a,
                           const uint8_t* frame_b);

}  // namespace enhance
