// Stitch application: per frame, the two lens maps fill a 2:1 output and the
// overlap between the lenses is mixed with linear weights.
//
// Upright layout (rotations 0 and 180): the first lens is centred in the
// middle of the output, the second at the left and right edges; the seams lie
// at a quarter and three quarters of the width. Rotated layout (90 and 270):
// the first map fills the top band, the second the bottom band, the seam is
// the middle row. Planar output is I420; packed output has 3 or 4 bytes per
// pixel. Every output sample of the frame is written exactly once; nothing is
// allocated.
#pragma once

#include <cstdint>

#include "calibration/stitch_map.h"

// Stitcher pixel formats.
inline constexpr int STITCH_FORMAT_I420 = 0;
inline constexpr int STITCH_FORMAT_PACKED3 = 1;
inline constexpr int STITCH_FORMAT_PACKED4 = 2;
inline constexpr int STITCH_FORMAT_PACKED4_ALT = 3;

inline constexpr int kBlendMaxPlanar = 48;
inline constexpr int kBlendMaxPacked = 80;
inline constexpr int kBlendMaxRotated = 48;

// Blend widths: upright min(columns - rows, max) and rotated
// min(2 x map rows - output height, 48), rounded down to even; 0 (no blend)
// below 2.
int stitch_blend_width(int columns, int rows, int max_width);
int stitch_blend_height(int map_rows, int output_height);

// Output row stride of the packed upright applier: 4-byte pixels 8 x rows,
// 3-byte pixels 6 x rows rounded up to a multiple of 4.
int stitch_packed_stride(int rows, int bytes_per_pixel);

// One bilinear sample of 8-bit weights summing to 255 (16-bit fixed point;
// a flat 255 gives 253) and the blend of two samples.
inline uint32_t remap_sample(const uint8_t* plane, int stride, const RemapEntry& e) {
    const uint8_t* p = plane + e.y * stride + e.x;
    uint32_t top = p[0] * uint32_t{e.wx0} + p[1] * uint32_t{e.wx1};
    uint32_t bottom = p[stride] * uint32_t{e.wx0} + p[stride + 1] * uint32_t{e.wx1};
    return (top * e.wy0 + bottom * e.wy1 + 32768) >> 16;
}
inline uint8_t remap_blend(uint32_t a, uint32_t wa, uint32_t b) {
    return static_cast<uint8_t>((a * wa + b * (255 - wa) + 128) >> 8);
}

// Upright layout, I420 in (input_width x input_height) and out
// (2 x rows by rows); maps of columns x rows entries.
void remap_apply_planar(const uint8_t* src, int input_width, int input_height, uint8_t* dst,
                        const RemapEntry* map_b, const RemapEntry* map_a, int columns, int rows);

// Rotated layout, I420; maps of output_width x map_rows entries.
void remap_apply_planar_rotated(const uint8_t* src, int input_width, int input_height,
                                uint8_t* dst, const RemapEntry* first, const RemapEntry* second,
                                int output_width, int map_rows);

// Upright layout, packed pixels; output rows of stitch_packed_stride bytes.
void remap_apply_packed(const uint8_t* src, int src_stride, int bytes_per_pixel, uint8_t* dst,
                        const RemapEntry* map_b, const RemapEntry* map_a, int columns, int rows);

// Rotated layout, packed pixels; output rows of output_width x bytes per pixel.
void remap_apply_packed_rotated(const uint8_t* src, int src_stride, int bytes_per_pixel,
                                uint8_t* dst, const RemapEntry* first, const RemapEntry* second,
                                int output_width, int map_rows);

// One 2 x 2 block of planar output from the two entries of an even map row
// and the two of the next row: four luma samples and the block's U and V
// (nearest, from the top-left entry).
void remap_block_planar(const uint8_t* const planes[3], int input_width, const RemapEntry* row0,
                        const RemapEntry* row1, uint8_t luma[4], uint8_t* u, uint8_t* v);

// One packed pixel: every byte sampled bilinearly.
void remap_pixel_packed(const uint8_t* src, int stride, int bytes_per_pixel, const RemapEntry& e,
                        uint8_t* out);
