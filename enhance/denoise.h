// The multi-frame denoiser: cleans one frame of a video (the target) with up to
// five other frames of the same size (the references). A temporal stage aligns
// each reference by one global offset, matches every 16 x 16 block of the
// target in every reference and averages the accepted blocks; a spatial stage
// then smooths the luma plane in a two-level pyramid, most where no reference
// matched. Frames are single contiguous 8-bit 4:2:0 buffers: luma width x
// height, then U and V of (width / 2) x (height / 2) each.
#pragma once

#include <cstdint>

extern "C" {

// Creation record: six int32 in this order. Only the width and the height are
// read; all six are kept.
struct denoise_params {
    int32_t reserved0;
    int32_t width;
    int32_t height;
    int32_t reserved[3];
};

// Opaque denoiser state, one per frame size.
typedef struct denoise_context denoise_context;

// Frames are even-sized, at least 64 wide and 176 high (the spatial stage's
// bands and border treatment need that much), and at most 16384 either way.
enum : int32_t {
    DENOISE_MIN_WIDTH = 64,
    DENOISE_MIN_HEIGHT = 176,
    DENOISE_MAX_DIMENSION = 16384,
    DENOISE_MAX_FRAMES = 6,  // the target and at most five references
};

// Results of denoise_frames and denoise_frames_spatial_first.
enum : int {
    DENOISE_TEMPORAL = 1,  // the temporal stage ran (and the spatial stage)
    DENOISE_SPATIAL = 0,   // only the spatial stage ran (one frame)
    DENOISE_REFUSED = -1,  // an argument was refused; nothing was written
};

// Receives each progress line's text (without a line feed) as the engine
// reaches it. The engine itself writes nothing to any stream.
typedef void (*denoise_progress_fn)(void* opaque, const char* text);

// Returns a new context, or null when the record is missing, the size is odd
// or out of bounds, or memory runs out. The work buffers of the size are
// allocated here, so denoising allocates nothing per frame.
denoise_context* denoise_create(const denoise_params* settings);

// Sets (or, with a null function, clears) the receiver of progress lines.
void denoise_set_progress(denoise_context* ctx, denoise_progress_fn fn, void* opaque);

// Denoises frames[index] into `destination`, the other frames of
// frames[0 .. n-1] serving as references in their order. Returns
// DENOISE_TEMPORAL when there was at least one reference, DENOISE_SPATIAL for
// n = 1, and DENOISE_REFUSED for a null context or pointer, n outside 1..6,
// an index outside 0..n-1, or a destination that overlaps an input frame. The
// input frames are not modified. A call reports, in order: "start spatial
// denoise image ", then per band of the spatial stage "finish NLM image L0 ",
// "finish NLM image L1 ", "finish spatial denoise image ", "finish combine
// image ", and last "finish all denoise  " (18 lines).
int denoise_frames(denoise_context* ctx, uint8_t* const* frames, int n, int index,
                   uint8_t* destination);

// A variant that works on the frame list of the last denoise_frames call: the
// spatial stage runs in place on its first `count` frames (the target, then
// the references; these caller frames change), the references in `frames` are
// aligned to frames[0], and the accepted blocks of the list are merged into
// that call's destination with that call's thresholds. `settings` must carry
// the context's size and `ignored` is not read. Returns DENOISE_TEMPORAL, or
// DENOISE_REFUSED without a frame list, for count outside 1 .. the list's
// frame count, a size other than the context's, or a null pointer. Reports
// the spatial stage's 17 lines once per frame it processes.
int denoise_frames_spatial_first(denoise_context* ctx, const denoise_params* settings,
                                 uint8_t* const* frames, const void* ignored, int count);

// Does nothing; returns 1.
int denoise_noop(void);

// Frees the context and everything it owns; a null context is fine.
void denoise_free(denoise_context* ctx);

}  // extern "C"
