// Temporal noise filters over planar 4:2:0 frames, in place. Each keeps its
// reference in the context's previous frame; frame number 1 only stores it.
#pragma once

#include <cstdint>

struct delight_context;

namespace enhance {

enum class FrameSizeVariant { kSmall, kLarge };

// Motion-compensated recursive filter of the enhancer: one global shift, 4x4
// luma blocks judged static or moving, small moving groups dropped, rings of
// distance around the rest, static blocks blended with the shifted previous
// output (small frames 3:5 easing to 1:1 near motion; large frames 1:1 away
// from motion only). The result becomes the next previous frame.
void delight_temporal_filter(delight_context& ctx, uint8_t* frame, int frame_number,
                             FrameSizeVariant variant);
// The same with the plain per-block loops, the reference of the fast form.
void delight_temporal_filter_scalar(delight_context& ctx, uint8_t* frame, int frame_number,
                                    FrameSizeVariant variant);

// Every byte becomes the mean of this and the previous input; the previous
// frame then holds this call's input.
void temporal_average_previous(delight_context& ctx, uint8_t* frame, int frame_number);

// Further filters of the same family.
void temporal_blend_shifted_3x3(delight_context& ctx, uint8_t* frame, int frame_number);
void temporal_blend_static_4x4(delight_context& ctx, uint8_t* frame, int frame_number);
void temporal_blend_sad_4x4(delight_context& ctx, uint8_t* frame, int frame_number);
void temporal_blend_sad_2x2(delight_context& ctx, uint8_t* frame, int frame_number);
void temporal_average_ring3(delight_context& ctx, uint8_t* frame, int frame_number);

}  // namespace enhance
