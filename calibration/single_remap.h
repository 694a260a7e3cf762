// One-lens remap: a table that turns a fisheye frame into an equirectangular
// picture, built once per size and orientation, and its per-frame application
// to planar YUV 4:2:0 (I420) frames.
#pragma once

#include <cstdint>

// Per output pixel, the source position times 256 (24.8 fixed point); both -1
// where the output pixel takes no source pixel.
struct SingleRemapEntry {
    int32_t x;
    int32_t y;
};

// Results of the builder and the applier.
inline constexpr int SINGLE_REMAP_OK = 0;
inline constexpr int SINGLE_REMAP_BAD_ARGUMENT = -1;     // missing buffer, size out of range or odd
inline constexpr int SINGLE_REMAP_BAD_ORIENTATION = -2;  // not 0, 90, 180 or 270: table untouched
inline constexpr int SINGLE_REMAP_LENS_OUTSIDE = -3;     // circle centre outside the frame: table all -1
inline constexpr int SINGLE_REMAP_NO_MEMORY = -4;

// Largest width or height accepted for source and output.
inline constexpr int kSingleRemapMaxSide = 16384;

// Fills out_w x out_h entries for the fisheye circle (cx, cy, radius) of a
// src_w x src_h frame. Orientation 0 puts the lens axis along the top row,
// 180 along the bottom row, 90 and 270 on the horizon at the picture's centre.
// The float after out_w (the lens field of view) is not read.
int single_remap_build(int src_w, int src_h, int cx, int cy, SingleRemapEntry* table, int out_w,
                       float lens_fov, float radius, int out_h, int orientation);

// Remaps one I420 frame (src_w x src_h) into dst (dst_w x dst_h) through a
// table of dst_w x dst_h entries: bilinear luma, nearest chroma per 2 x 2
// block from its top-left entry; entries outside the source give luma 0 and
// chroma 128. All sizes must be even. Allocates nothing.
int single_remap_apply(const uint8_t* src, int src_w, int src_h, uint8_t* dst, int dst_w, int dst_h,
                       const SingleRemapEntry* table);

// The plain per-pixel form of the same arithmetic, kept to check the fast one.
int single_remap_apply_scalar(const uint8_t* src, int src_w, int src_h, uint8_t* dst, int dst_w,
                              int dst_h, const SingleRemapEntry* table);
