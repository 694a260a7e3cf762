// Global motion search: one whole-pixel shift between two luma planes, found by
// a diamond search over a sparse grid of samples, with a judgement of whether
// the match can be trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace enhance {

// The current frame's pixel (x, y) matches the reference's (x + dx, y + dy).
struct global_motion {
    int32_t dx;
    int32_t dy;
    int32_t reserved;  // always 0
};

// Size class 1..5 (sets the first step) and margins (bound the shift) from the
// frame size.
void motion_search_params(int width, int height, int* size_class, int* margin_x,
                          int* margin_y);

// Scratch for the sample grid, kept by callers that search every frame.
struct MotionGrid {
    std::vector<uint8_t> samples;
};

// Searches shifts within the margins. Returns 1 and sets *found to 1 for a
// trusted match, returns 1 with *found 0 when the match is explained by a
// change of brightness, returns 1 leaving *found as the caller set it for a
// weak match after the third pass, and returns 0 with *found 0 when nothing
// matches (also when the search window is narrower than 64 or lower than 10).
int motion_search_global(global_motion* result, int width, int height, int margin_x,
                         int margin_y, int size_class, int* found, const uint8_t* current,
                         const uint8_t* reference, MotionGrid* scratch = nullptr);

// The search with the size class and margins of the frame size. True when it
// found a trusted shift with |dx| + |dy| below `longest`.
bool motion_search_trusted_shift(int width, int height, const uint8_t* current,
                                 const uint8_t* reference, int longest, global_motion* shift,
                                 MotionGrid* scratch);

// The grid: rows 0, 10, 20... of the window, whole 64-pixel stripes of each,
// 16 samples per stripe (offsets 0, 4, ..., 60). `row_skip` leads from the end
// of a row's last stripe to the next sampled row.
void motion_sample_grid(const uint8_t* window, int window_width, int window_height,
                        size_t row_skip, int rows, uint8_t* grid);

// Sum of absolute differences between the grid and the reference samples at
// the same positions, the reference window starting at `reference`.
uint32_t motion_sample_sad(const uint8_t* grid, const uint8_t* reference, int window_width,
                           int window_height, size_t row_skip);
// The SSE2 form alone (the dispatcher prefers AVX-512) and the scalar reference.
uint32_t motion_sample_sad_sse2(const uint8_t* grid, const uint8_t* reference, int window_width,
                                int window_height, size_t row_skip);
uint32_t motion_sample_sad_scalar(const uint8_t* grid, const uint8_t* reference,
                                  int window_width, int window_height, size_t row_skip);

// |sum of samples - sum of reference samples at the same positions|.
int sample_sum_difference(const uint8_t* grid, const uint8_t* reference, int window_width,
                          int window_height, size_t row_skip);

}  // namespace enhance
