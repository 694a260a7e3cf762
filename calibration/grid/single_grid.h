// The viewer's grids for one-lens media: the mark data of the one-lens meshes
// and the dome grid of one view direction. Both hold (u, v) float pairs in
// source pixels, row by row, in a grid the caller owns.
#pragma once

// Mark data: (cols + 1) x (rows + 1) pairs. Row i lies i x (360 / cols)
// degrees off the lens axis; column j at azimuth 270 degrees minus j steps;
// the last column repeats the first. Points are clamped to the w x h picture.
// Writes nothing when rows is negative or cols is not positive.
// `lens_fov` is not read.
void single_mark_grid(int w, int h, int cols, int rows, int cx, int cy, float lens_fov, float radius,
                      float* out);

// Dome grid: cols x rows pairs for a 90-degree-style view at azimuth `theta`
// and elevation `phi` (degrees) inside a lens of `lens_fov` degrees. Points
// are not clamped: rays beyond the curve land far outside the picture.
// Writes nothing for a missing grid or a non-positive size.
void dome_grid_compute(int cx, int cy, float* out, int cols, int rows, float radius, float lens_fov,
                       float theta, float phi, float view_fov);
