// Two pixel converters between packed RGBA and planar I420 (Y plane, then U,
// then V) in the integer arithmetic of the conversion task's picture tools.
// Both need an even width and height; other sizes are refused, since the
// planes of w x h x 3 / 2 bytes hold only then.
#pragma once

#include <cstdint>

// Rows of width x 4 bytes R, G, B, A (A not read) into I420 of width x height
// x 3 / 2 bytes. U comes from the even rows, V from the odd rows of each 2 x 2
// block. Returns -1 for a null pointer or a size that is not positive and
// even, else 0.
int rgba_frame_to_i420(const uint8_t* rgba, uint8_t* i420, int width, int height);

// I420 into rows of width x 4 bytes with A = 255. Same results.
int i420_frame_to_rgba(const uint8_t* i420, uint8_t* rgba, int width, int height);
