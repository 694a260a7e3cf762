// Renders the picture a one-lens fisheye camera records of an equirectangular
// scene: the inverse of the one-lens remap, with the same lens curve, circle
// and orientation, so that a rendered picture remapped back gives the scene
// inside the lens's field of view. For fixtures and round-trip checks.
#pragma once

#include <cstdint>

// scene: I420, scene_w x scene_h (2:1, the remap's output size).
// fisheye: I420 output, fish_w x fish_h, circle (cx, cy, radius) in its pixels.
// orientation: 0, 90, 180 or 270, as for single_remap_build.
// Outside the circle the picture is black (luma 0, chroma 128).
// Returns 0, or -1 for missing buffers, odd or out-of-range sizes, a radius
// that is not positive or another orientation.
int render_single_fisheye(const uint8_t* scene, int scene_w, int scene_h, uint8_t* fisheye, int fish_w,
                          int fish_h, int cx, int cy, float radius, int orientation);
