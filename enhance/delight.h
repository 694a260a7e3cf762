// The low-light ("delight") enhancer: brightens dark YUV 4:2:0 frames in place,
// one frame after the other, with a motion-compensated temporal filter, a local
// tone mapping of the luma and a chroma gain that follows the luma change.
#pragma once

#include <cstdint>

extern "C" {

// Creation record: six int32 in this order. `format` sizes the frame buffers
// (0 or 1: 3*w*h/2 bytes; above 1: 3*w*h bytes); the last three values are kept
// but never read (the encoder adapter passes 8, 0, 0).
struct delight_params {
    int32_t format;
    int32_t width;
    int32_t height;
    int32_t reserved[3];
};

// Opaque enhancer state, one per video and frame size.
typedef struct delight_context delight_context;

// Width and height must be even and within these bounds.
enum : int32_t { DELIGHT_MIN_DIMENSION = 8, DELIGHT_MAX_DIMENSION = 16384 };

// Results of the entry points.
enum : int { DELIGHT_OK = 1, DELIGHT_REFUSED = 0 };

// Returns a new context, or null when the record is missing, the size is odd or
// out of bounds, or memory runs out. Every buffer is allocated here.
delight_context* delight_create(const delight_params* params);

// Enhances one frame of the context's size in place (the layout follows the
// context's mode word; 0 is one contiguous planar 4:2:0 frame). Consecutive calls
// form a sequence. The third argument is not read. Returns DELIGHT_OK, or
// DELIGHT_REFUSED for a null context or frame.
int delight_process(delight_context* ctx, uint8_t* frame, int unused);

// The same enhancement without the temporal filter, for every layout. Mode 2
// (three full planes) needs a context created with a format above 1; otherwise
// the frame is left alone and DELIGHT_REFUSED returned.
int delight_process_any(delight_context* ctx, uint8_t* frame);

// Frees the context and all it owns; a null context is fine. Returns DELIGHT_OK.
int delight_free(delight_context* ctx);

}  // extern "C"
