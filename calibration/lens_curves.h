// Built-in angle-to-radius curves of the two-lens cameras' fisheye lenses.
//
// Each curve is a table of ray angles (radians from the optical axis,
// ascending from 0) and normalised image radii (ascending from 0). Only
// ratios of radii matter: the map builders divide by the radius at half the
// field of view, so the circle radius of the record is the image radius there.
#pragma once

#include <span>

enum class LensCurveId { A, B, C, D, E, F, G, H, I, J, K, L };
inline constexpr int kLensCurveCount = 12;

struct LensCurve {
    const double* angles;
    const double* radii;
    int count;
};

const LensCurve& lens_curve(LensCurveId id);

// The 51-point curve of lens model 1 (0 to 110 degrees in 2.2-degree steps),
// which only the precomputed seam test uses; it is not in the model table.
const LensCurve& lens_curve_model1();

// The normalised radius at `angle`, times `scale`: a degree-4 Lagrange
// polynomial through the five table points around the angle (the first or
// last five at the ends, so angles past the table extrapolate). A negative
// angle, a NaN angle or a table of fewer than five points yields 0.
double lens_curve_lookup(const double* angles, const double* radii, int count, double angle,
                         double scale);

inline double lens_curve_lookup(const LensCurve& curve, double angle, double scale) {
    return lens_curve_lookup(curve.angles, curve.radii, curve.count, angle, scale);
}
