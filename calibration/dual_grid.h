// The viewer's texture-coordinate grids of two-lens media: for each lens a
// grid of (u, v) float pairs in pixels of the whole picture, rows of ray
// angle (2 degrees apart with the entry points' 181 columns) and columns of
// azimuth, the last column repeating the first.
//
// Grid A holds the first lens from its axis outwards (rows 0 to 51: 0 to 102
// degrees); grid B the second lens from 102 degrees towards its axis. The
// geometry (curve, azimuth correction, seam lines, seam profile) is the
// stitcher's, so a grid point lies where the stitcher samples the same ray.
#pragma once

#include <cstdint>
#include <span>

#include "calibration/calib_record.h"
#include "calibration/lens_curves.h"
#include "calibration/seam_lines.h"

inline constexpr int kDualGridColumns = 181;
inline constexpr int kDualGridRows = 52;

inline constexpr int DUAL_GRID_OK = 0;
inline constexpr int DUAL_GRID_ERR_ARGUMENT = -1;   // missing record or grid, unusable grid size
inline constexpr int DUAL_GRID_ERR_FRAME = -2;      // the lens areas do not fit the picture
inline constexpr int DUAL_GRID_ERR_RECORD = -3;     // non-finite or impossible record values
inline constexpr int DUAL_GRID_ERR_MEMORY = -4;

// Half size of a picture and the column offset of its lens pictures: w / 2
// for landscape, h / 2 for portrait (w < h), except a portrait picture 1088
// wide, whose lens pictures are 1080 wide after 8 columns.
struct DualGridFrame {
    int half = 0;
    int x_offset = 0;
    bool portrait = false;
};
DualGridFrame dual_grid_frame(int w, int h);

// True when both lens areas of a w x h picture lie inside it.
bool dual_grid_frame_fits(int w, int h);

// Fills grid A and grid B (rows x columns pairs each) for a w x h picture.
// columns - 1 must be a positive multiple of 4 and rows at most
// (columns - 1) / 2 + 1. Writes nothing on failure.
int stitch_mark_grids(const DualLensRecord* record, int w, int h, int columns, int rows,
                      float* grid_a, float* grid_b, int seam_mode);

// The grids' seam profile for a seam value already tuned by seam_value_adjust:
// the stitcher's shapes, except that models 703 and 704 keep the default
// shape in seam mode 1.
void dual_grid_profile(int32_t lens_model, int seam_mode, float seam, std::span<float> profile);

// One lens's raw grid: row_count rows of `columns` pairs, from first_row on.
struct LensGridSpec {
    const LensCurve* curve = nullptr;
    int columns = 0;
    float fov = 0;                    // degrees
    float radius = 0;                 // scaled circle radius
    int half_rows = 0;
    int cx = 0, cy = 0;               // scaled centre, relative to the lens area
    std::span<const float> profile;   // one factor per column
    const SeamLines* seam = nullptr;  // second lens with seam pairs
    int first_row = 0, row_count = 0;
    bool first_lens = true;
    int shift_variant = 0;
    int seam_mode = 1;
    int32_t lens_model = 0;
    bool flipped = false;
    DualGridFrame frame;
};
void lens_grid_build(const LensGridSpec& spec, float* raw);

// The curve scale of a lens grid: the circle radius over the curve's radius
// at half the field of view.
double lens_grid_scale(const LensGridSpec& spec);

// One grid point: the ray (azimuth, angle) of the spec's lens, after its
// corrections, at radius curve(angle) x scale x factor, clamped to the lens
// picture and placed in the whole picture; writes out[0] = u, out[1] = v.
void lens_grid_place(const LensGridSpec& spec, double azimuth, double angle, double scale,
                     float factor, float* out);

// Both lenses' raw grids (the first lens from row 0, the second up to its
// axis at half_rows - 1, with the seam lines) turned by three quarters of the
// ring into grid A and grid B of spec.row_count x spec.columns pairs. spec
// holds what both lenses share; its circle, first row and lens fields are set
// per lens here. Returns DUAL_GRID_OK or DUAL_GRID_ERR_MEMORY.
struct LensCircleSpec {
    int cx = 0, cy = 0;   // scaled centre, relative to the lens area
    float radius = 0;     // scaled radius
};
int stitch_grid_pair(LensGridSpec spec, const LensCircleSpec& first, const LensCircleSpec& second,
                     const SeamLines* seam, float* grid_a, float* grid_b);

// What a record gives every grid builder: the shared lens fields of the spec
// (curve, field of view, azimuth correction, flipped lens, frame; columns,
// rows and profile are the caller's), both scaled circles, the seam lines
// when the record has pairs and the tuned seam value.
struct DualGridSetup {
    LensGridSpec spec;
    LensCircleSpec first, second;
    SeamLines seam_lines;
    bool has_pairs = false;
    float seam = 0;
};
int dual_grid_setup(const DualLensRecord* record, int w, int h, int seam_mode, DualGridSetup* out);

// The same raw grid for a landscape picture w wide, without the model's
// azimuth correction and flipped lens: points clamped to [0, w / 2 - 1], the
// second lens's u moved right by w / 2.
void lens_grid_build_plain(LensGridSpec spec, int w, float* raw);

// As lens_grid_build_plain with one radius factor for every column instead of
// the seam profile.
void lens_grid_build_single_factor(LensGridSpec spec, int w, float factor, float* raw);
