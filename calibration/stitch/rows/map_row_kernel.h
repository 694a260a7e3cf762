// The per-pixel half of the map builders: one map row of entries from what
// the builder computed once per column and once per row. What depends on
// the pixel (the ray's angle and azimuth around the lens axis, the second
// lens's azimuth correction and seam lines, the lens curve, the seam
// profile, the source position and its weights) runs in single precision,
// in a plain scalar twin and in AVX2 and AVX-512 kernels that compute
// exactly the same values. Internal to the map builders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "calibration/stitch_map.h"

// Everything a row kernel reads besides the row's own terms. Arrays are
// padded to a whole number of the widest vector (16 lanes) past `columns`,
// with values that compute harmlessly.
struct LensRowTables {
    bool rotated = false;     // rotated layout: azimuth per column, angle per row
    bool corrected = false;   // second lens with seam lines
    bool nearest = true;      // weights rounded to the nearest step, else truncated
    int columns = 0;          // entries per row

    // Upright rows: sine and cosine of each column's longitude (col0, col1).
    // Rotated rows: each column's azimuth (col0; corrected for the model
    // when the lens is), and its cosine and sine (col1, col2).
    const float* col0 = nullptr;
    const float* col1 = nullptr;
    const float* col2 = nullptr;

    // The model's azimuth correction of an upright corrected lens: variant,
    // and its constants (see map_row_kernel_impl.h).
    int variant = 0;
    float parallax_cross = 0, parallax_near = 0, parallax_along = 0;
    float distance = 0, offset = 0, sideways = 0;

    // Seam profile: upright rows index it by azimuth (per_radian and last
    // entry), rotated rows by column.
    const float* profile = nullptr;
    float profile_per_radian = 0;
    float profile_last = 0;

    // Lens curve times the circle's scale: cells of equal angle from 0, per
    // cell the quadratic a + f (b + f c) in the fraction f of the cell.
    const float* curve_a = nullptr;
    const float* curve_b = nullptr;
    const float* curve_c = nullptr;
    float curve_cells_per_radian = 0;
    float curve_last_cell = 0;

    // Seam lines: per pair the first set's slope and intercept, the second
    // set's, and the two angles whose ratio scales a ray onto the second set;
    // each array holds kLineSlots entries.
    int pairs = 0;
    const float* first_slope = nullptr;
    const float* first_intercept = nullptr;
    const float* second_slope = nullptr;
    const float* second_intercept = nullptr;
    const float* first_angle2 = nullptr;
    const float* second_angle1 = nullptr;

    // Lens area: circle centre, the picture's size, where its columns and
    // rows start in the frame, and whether it is stored turned (portrait).
    bool portrait = false;
    float center_x = 0, center_y = 0;
    int width = 0, height = 0;
    int column_offset = 0, row_offset = 0;
};

// The terms of one row: upright rows the sine and cosine of its latitude;
// rotated rows the ray angle and, for an uncorrected lens, the curve radius
// at that angle.
struct LensRowTerms {
    float sin_mu = 0, cos_mu = 0;
    float theta = 0, radius = 0;
};

// Writes the row's entries of columns [first, end) to out[first .. end)
// (and up to 15 past the end, which the caller ignores; out holds
// padded_columns(columns) entries).
void lens_row_scalar(const LensRowTables& t, const LensRowTerms& r, int first, int end,
                     RemapEntry* out);
void lens_row_avx2(const LensRowTables& t, const LensRowTerms& r, int first, int end,
                   RemapEntry* out);
void lens_row_avx512(const LensRowTables& t, const LensRowTerms& r, int first, int end,
                     RemapEntry* out);

// The image points (where the rays land in the lens picture, before they
// are kept inside it) of columns [first, end) to xs and ys, and to seams
// which seam interval carried each ray of a lens with seam lines (a small
// whole number; 0 for other lenses), each up to 15 past the end. The points
// of one interval lie on one smooth surface, which bends where the interval
// changes.
void lens_points_scalar(const LensRowTables& t, const LensRowTerms& r, int first, int end,
                        float* xs, float* ys, float* seams);
void lens_points_avx2(const LensRowTables& t, const LensRowTerms& r, int first, int end,
                      float* xs, float* ys, float* seams);
void lens_points_avx512(const LensRowTables& t, const LensRowTerms& r, int first, int end,
                        float* xs, float* ys, float* seams);

// The image points of two rows at every kNodeStep-th column (node j at
// column kNodeStep j), in which the points of a row between them are
// interpolated: that row lies `down` of the way from `above` to `below`.
// Arrays are indexed by node and readable 48 entries past the last node a
// row needs. `row` is room for the kernel's own use: four arrays of
// `row_stride` floats, each as long as the node arrays.
inline constexpr int kNodeStep = 4;
struct LensRowNodes {
    const float* x_above = nullptr;
    const float* y_above = nullptr;
    const float* x_below = nullptr;
    const float* y_below = nullptr;
    float down = 0;
    float* row = nullptr;
    size_t row_stride = 0;
};

// Entries of columns [first, end) (and up to 15 past the end) from points
// interpolated between the nodes around them.
void lens_between_scalar(const LensRowTables& t, const LensRowNodes& n, int first, int end,
                         RemapEntry* out);
void lens_between_avx2(const LensRowTables& t, const LensRowNodes& n, int first, int end,
                       RemapEntry* out);
void lens_between_avx512(const LensRowTables& t, const LensRowNodes& n, int first, int end,
                         RemapEntry* out);

// Which kernel the builders run: the widest the processor has, unless a
// test or benchmark asks for another (kinds it lacks fall to the next).
enum class RowKernel { scalar, avx2, avx512, best };
void lens_row_kernel_force(RowKernel kind);
RowKernel lens_row_kernel_in_use();
void lens_row(const LensRowTables& t, const LensRowTerms& r, int first, int end, RemapEntry* out);
void lens_points(const LensRowTables& t, const LensRowTerms& r, int first, int end, float* xs,
                 float* ys, float* seams);
void lens_between(const LensRowTables& t, const LensRowNodes& n, int first, int end,
                  RemapEntry* out);

// Whether map builders make the entries of smooth cells from nodes (the
// default) or every entry ray by ray; tests and benchmarks compare the two.
void lens_row_nodes_use(bool use);
bool lens_row_nodes_in_use();

// Seam line arrays are padded to this many entries (records hold 50 pairs
// at most), so that vector kernels may pick from them by register.
inline constexpr int kLineSlots = 64;

// Lanes of the widest kernel: the padding the tables and rows need.
inline constexpr int kRowLanesMax = 16;
inline int padded_columns(int columns) {
    return (columns + kRowLanesMax - 1) / kRowLanesMax * kRowLanesMax;
}
