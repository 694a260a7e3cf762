// The one-lens curve: normalised image radius against the angle off the lens
// axis, and its evaluation by five-point Lagrange interpolation.
#pragma once

inline constexpr int kSingleCurvePoints = 51;
// Normalised radius at 95 degrees off the axis: a circle radius in pixels
// divided by it gives the curve's scale, so that 95 degrees falls on the circle.
inline constexpr float kSingleCurveEdgeRadius = 1.4576191f;
// Radius answered for angles outside the curve (below 0 or beyond 95 degrees).
inline constexpr float kSingleCurveOutside = 1e8f;

// Angles in radians (i x 1.9 degrees) and normalised radii of the curve.
extern const float (&single_lens_curve_angles)[kSingleCurvePoints];
extern const float single_lens_curve_radii[kSingleCurvePoints];

// Radius in pixels at `angle` radians off the axis: the interpolated
// normalised radius times `scale`; 1e8 (unscaled) outside 0..95 degrees.
float single_lens_curve_lookup(const float* angles, const float* radii, float angle, float scale);

// The same interpolation without the range test: angles beyond the curve
// extrapolate from its last five points.
float single_lens_curve_eval(const float* angles, const float* radii, float angle, float scale);
