// Operations on the temporal filter's grid of 4x4-block cells: 1 marks a moving
// block, 0 a static one, and 2..5 the rings of static blocks at growing
// distance from motion.
#pragma once

#include <cstdint>
#include <vector>

namespace enhance {

// Scratch sized once for a grid, so the per-frame operations allocate nothing.
struct MaskScratch {
    std::vector<uint8_t> claimed;
    std::vector<int32_t> stack;
    std::vector<int32_t> region;
    std::vector<uint8_t> grown, seeds_wide, next;
    void prepare(int width, int height);
};

// Clears every 8-connected group of 1-cells smaller than `min_size`; returns the
// number of groups that stay.
int mask_remove_small_regions(int32_t* mask, int width, int height, int min_size,
                              MaskScratch& scratch);

// Every interior cell whose value is 1 sets the 3x3 cells around it to 1; cells
// of the first and last row and column never act as seeds.
void mask_dilate_3x3(int32_t* mask, int width, int height);

// Static cells reached by the first, second, third and fourth dilation of the
// moving cells get the values 2, 3, 4 and 5. The mask holds only 0 and 1 on
// entry.
void mask_distance_rings(int32_t* mask, int width, int height, MaskScratch& scratch);
// The same by repeated mask_dilate_3x3, the reference of the fast form.
void mask_distance_rings_scalar(int32_t* mask, int width, int height);

// Cells whose (2d+1)^2 neighbourhood (d = window / 2) sums below `threshold`
// become 0, visited in raster order with the grid changed in place. Cells
// closer than d to an edge are not visited.
void mask_clear_sparse(int32_t* grid, int width, int height, int window, int threshold);

}  // namespace enhance
