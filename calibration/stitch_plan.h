// The planar stitch in the order it is written: the two lens maps of a
// stitcher turned, once per stitcher, into per-output-pixel source offsets
// (row x input width + column) and packed weights, output row by output row,
// with the second lens's samples of the blend bands kept apart. Applying a
// plan gives exactly what remap_apply_planar and remap_apply_planar_rotated
// give for the same maps, with less work per pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "calibration/stitch_map.h"

struct StitchPlan {
    int input_width = 0, input_height = 0;
    int output_width = 0, output_height = 0;
    bool upright = true;
    // Upright: blend width and the first column of each band; rotated: blend
    // height and the first band row.
    int blend = 0;
    int band[2] = {0, 0};
    std::vector<int> weights;   // weight of the first sample per band column (row)
    // Luma: weights packed as wx0 | wx1 << 8 | wy0 << 16 | wy1 << 24.
    std::vector<int32_t> offset, offset2;
    std::vector<uint32_t> weight, weight2;
    // Chroma: per 2 x 2 block the offset in a chroma plane of its top-left entry.
    std::vector<int32_t> chroma, chroma2;
};

// Builds the plan of a set of maps for an input frame of the given size,
// sharing the rows among `threads` threads (1: on the caller's thread only).
// False when the maps are empty or do not fit the sizes.
bool stitch_plan_build(const StitchMaps& maps, int input_width, int input_height,
                       StitchPlan* plan, int threads = 1);

// Stitches one I420 frame with a plan.
void stitch_plan_apply(const StitchPlan& plan, const uint8_t* src, uint8_t* dst);
