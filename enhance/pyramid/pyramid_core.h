// The pyramid's steps on storage the caller owns, so that building and
// collapsing allocate nothing: `scratch` holds 3 x (level 0's width) int32
// values.
#pragma once

#include <cstdint>

#include "enhance/common/upsample2.h"
#include "enhance/pyramid_boost.h"

namespace enhance {

// min(requested, floor(ln(min side) / ln 2)), at least 1.
int pyramid_level_count(int width, int height, int requested);

// The stride of an image: width x channels rounded up to an even number.
int32_t pyramid_image_stride(int32_t width, int32_t channels);

// Scratch: the larger image's width of int32 values.
void pyramid_downsample_rows(const pyramid_image& larger, pyramid_image& smaller, int32_t* scratch);
// Scratch: three times the larger image's width. The upsampled values are
// stored into, added to or subtracted from the larger image.
void pyramid_upsample_rows(const pyramid_image& smaller, pyramid_image& larger, int32_t* scratch,
                           Upsample2Combine combine);

// Levels allocated at the sizes of laplacian_pyramid_build: fills them from
// the plane.
void pyramid_fill(laplacian_pyramid& pyramid, const uint8_t* source, int32_t source_stride,
                  int32_t* scratch);
// Adds every level's upsampled coarser level, from the coarsest down, and
// writes level 0 clamped to 0..255.
void pyramid_rebuild(laplacian_pyramid& pyramid, uint8_t* destination, int32_t* scratch);

}  // namespace enhance
