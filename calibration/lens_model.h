// Lens models of the two-lens cameras: which curve describes a lens, which
// azimuth correction its second lens needs, and how the seam value is tuned.
//
// The azimuth corrections model an optical centre that sits off the rotation
// axis: a ray at azimuth phi seen from the offset centre is turned so that
// points at the reference distance line up between the two lenses.
#pragma once

#include <cstdint>

#include "calibration/lens_curves.h"

struct LensModel {
    LensCurveId curve;
    int shift_variant;   // 0 none, 1 parallax, 2 offset across the axis, 3 shift along it
    bool flipped;        // the lens picture is stored upside down (model 6)
};

// The model table; codes that are not listed use curve H, variant 0.
LensModel lens_model_lookup(int32_t lens_model);

// Offset of the second lens's optical centre along its axis, used by the
// shift variants 1 and 3.
double lens_offset(int32_t lens_model);

// Distance at which the two lenses' rays are made to meet.
double azimuth_reference_distance(int seam_mode);

// The record's seam value tuned per model (formed in double, stored as float).
float seam_value_adjust(int32_t lens_model, float seam_value);

// atan(y / x) moved into the quadrant of (x, y); x < 0 with y = 0 gives 0,
// and the undefined (0, 0) gives 0.
double atan2q(double y, double x);

double azimuth_parallax_correct(double azimuth, double distance, double offset);  // variant 1
double azimuth_offset_correct(double azimuth, double distance);                   // variant 2
double azimuth_shift_correct(double azimuth, double distance, double offset);     // variant 3

// The correction of `variant` (0 returns the azimuth unchanged).
double azimuth_correct(int variant, double azimuth, double distance, double offset);

// Azimuth tables for the angles a_i = start + i x step, i = 0 .. count - 1
// (nothing for a count below 1 or a missing table).
// atan2q(distance sin a_i, distance cos a_i + offset): the centre shifted the
// other way along the axis.
void azimuth_table_shifted(int count, double* out, double distance, double offset, double start,
                           double step);
// The corrections of variants 1, 2 and 3 applied to every a_i.
void azimuth_table_parallax(int count, double* out, double distance, double offset, double start,
                            double step);
void azimuth_table_across(int count, double* out, double distance, double start, double step);
void azimuth_table_along(int count, double* out, double distance, double offset, double start,
                         double step);
