// Built-in angle-to-radius curves of the two-lens cameras' fisheye lenses.
//
// Each curve is a table of ray angles (radians from the optical axis,
// ascending from 0) and normalised image radii (ascending from 0). Only
// ratios of radii matter: the map builders divide by the radius at half the
// field of view, so the circle radius of the record is the image radius there.
#pragma once

#include <cstddef>
#include <vector>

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

// The curve lookup prepared once for one curve, for the map builders that
// look up millions of angles: for every table interval the window's degree-4
// polynomial in power form around the interval's start, and a uniform grid
// that finds the interval without a search. Gives lens_curve_lookup's values
// to within rounding (the same windows and the same extrapolation).
class CurvePolynomials {
public:
    explicit CurvePolynomials(const LensCurve& curve);

    double operator()(double angle, double scale) const {
        if (!(angle >= 0.0) || pieces_.empty()) return 0.0;
        const Piece& p = pieces_[static_cast<size_t>(interval(angle))];
        const double u = angle - p.origin, u2 = u * u;
        // Two independent halves shorten the chain of dependent steps.
        return ((p.c[0] + p.c[1] * u) + u2 * ((p.c[2] + p.c[3] * u) + u2 * p.c[4])) * scale;
    }

private:
    struct Piece {
        double origin;
        double c[5];
    };

    // Index of the last table angle not above `angle` (angle >= 0).
    int interval(double angle) const {
        if (angle >= last_) return count_ - 1;
        size_t cell = static_cast<size_t>(angle * cells_per_radian_);
        if (cell >= grid_.size()) cell = grid_.size() - 1;
        int c = grid_[cell];
        while (c > 0 && angles_[c] > angle) --c;
        while (angles_[c + 1] <= angle) ++c;
        return c;
    }

    const double* angles_ = nullptr;
    int count_ = 0;
    double last_ = 0.0;
    double cells_per_radian_ = 0.0;
    std::vector<Piece> pieces_;   // one per table point; the last extrapolates
    std::vector<int> grid_;       // per grid cell: the interval holding its start
};
