// Two-lens grids in the upright layout of the stitch maps: each lens's grid
// covers the whole sphere as an equirectangular picture with the lens axis at
// its centre, row r at pi - r x step from the top (r x step for flipped or
// portrait lenses) and column c at longitude -pi + c x step, step = pi / rows.
// A grid point is where the stitcher's upright map samples the same ray.
#pragma once

#include <cstdint>
#include <span>

#include "calibration/calib_record.h"
#include "calibration/dual_grid.h"

// Largest grid the upright builders accept (columns x rows asked for).
inline constexpr int kUprightGridMaxColumns = 4096;
inline constexpr int kUprightGridMaxRows = 2048;

// One lens's grid of (rows + 1) x (columns + 1) pairs (rows and columns at
// least 1). The spec's lens fields, circle, seam lines and first-lens flag
// are used; its columns, rows and first row are not. spec.profile holds one
// radius factor for every point, or more entries indexed as the upright maps
// index theirs: entry (int)((azimuth + pi) / step + 0.5), at most the last.
void lens_grid_build_upright(const LensGridSpec& spec, int columns, int rows, float* raw);

// Both lenses (the second with `seam`) into grids of rows x columns pairs:
// the first columns of the first rows of (rows + 1) x (columns + 1) raw
// grids. Returns DUAL_GRID_OK, DUAL_GRID_ERR_ARGUMENT or DUAL_GRID_ERR_MEMORY.
int stitch_grid_pair_upright(LensGridSpec spec, const LensCircleSpec& first,
                             const LensCircleSpec& second, const SeamLines* seam, int columns,
                             int rows, float* grid_a, float* grid_b);

// Both lenses of a landscape picture w wide into grids of columns x rows
// pairs (at least 2 x 2), the last row and column included (step
// pi / (rows - 1)), with the flipped-lens and portrait switches off.
int stitch_grid_pair_upright_plain(LensGridSpec spec, const LensCircleSpec& first,
                                   const LensCircleSpec& second, const SeamLines* seam, int w,
                                   int columns, int rows, float* grid_a, float* grid_b);

// The stitcher's lens choice, seam value and profile (2 x rows entries and
// one repeating the first) for a w x h picture, then both upright grids of
// rows x columns pairs. Results as stitch_mark_grids.
int stitch_mark_grids_upright(const DualLensRecord* record, int w, int h, int columns, int rows,
                              float* grid_a, float* grid_b, int seam_mode);
