// The lens model table and the azimuth corrections of the second lens.
#include "calibration/lens_model.h"

#include <cmath>
#include <initializer_list>

namespace {

// One table row gives every listed model code the same lens model.
struct ModelRow {
    std::initializer_list<int32_t> codes;
    LensModel model;
};

using C = LensCurveId;

// The lookup scans the rows in order and returns the first row whose codes contain the model, so a
// code's row is fixed by its first appearance.
const ModelRow kModelRows[] = {
    {{2, 7}, {C::A, 0, false}},
    {{6}, {C::A, 0, true}},
    {{8}, {C::B, 0, false}},
    {{9}, {C::C, 0, false}},
    {{4, 302, 303, 1303, 1600, 1601, 1900, 1902, 2500, 2501, 2800}, {C::D, 0, false}},
    {{300, 301, 400, 401, 700, 701, 703, 705, 1300, 1301}, {C::D, 1, false}},
    {{1000, 1001}, {C::D, 2, false}},
    {{704, 1302, 1305}, {C::D, 3, false}},
    {{3}, {C::E, 0, false}},
    {{5}, {C::F, 0, false}},
    {{2200}, {C::G, 0, false}},
    {{2202}, {C::H, 1, false}},
    {{1002}, {C::H, 2, false}},
    {{702}, {C::I, 0, false}},
    {{1901}, {C::J, 0, false}},
    {{706}, {C::K, 0, false}},
    {{1304}, {C::L, 3, false}},
};

// Used for every code that appears in no row.
constexpr LensModel kOtherModels{C::H, 0, false};

// Near distance of the parallax correction and the sideways offset of the
// offset correction; both fixed by the lens design.
constexpr double kParallaxNearDistance = 250.0;
constexpr double kSidewaysOffset = 12.5;

}  // namespace

// For example, 1301 finds {D, 1, false} in the sixth row, and a code that is not listed returns
// kOtherModels.
LensModel lens_model_lookup(int32_t lens_model) {
    for (const ModelRow& row : kModelRows) {
        for (int32_t code : row.codes) {
            if (code == lens_model) return row.model;
        }
    }
    return kOtherModels;
}

double lens_offset(int32_t lens_model) {
    switch (lens_model) {
    // Any code not listed here takes the default of 12.5.
    case 401: case 704: case 1301: return 14.0;
    case 703: return 12.0;
    case 1302: return -14.5;
    case 1303: return 12.5;
    case 1304: return -14.5;
    case 1305: return 14.5;
    default: return 12.5;
    }
}

double azimuth_reference_distance(int seam_mode) {
    // Seam mode 0 gives 5000. Every other mode, including negative ones, gives 1000.
    return seam_mode == 0 ? 5000.0 : 1000.0;
}

float seam_value_adjust(int32_t lens_model, float seam_value) {
    // The sum is taken in double and then rounded back to float, so the result is the nearest
    // float to seam_value + 0.003.
    if (lens_model == 300 || lens_model == 301) return static_cast<float>(seam_value + 0.003);
    if (lens_model == 3) return static_cast<float>(seam_value - 0.003);
    return seam_value;
}

double atan2q(double y, double x) {
    // The origin gives 0. When x is zero and y is not, y / x is an infinity, so atan returns
    // ±pi/2. When x is negative and y is zero, no branch applies, so atan(0 / x) is returned. For
    // example, (-1, 1) gives -pi/4 + pi = 3pi/4.
    if (x == 0.0 && y == 0.0) return 0.0;
    double a = std::atan(y / x);
    if (x < 0.0 && y > 0.0) return a + M_PI;
    if (x < 0.0 && y < 0.0) return a - M_PI;
    return a;
}

double azimuth_parallax_correct(double azimuth, double distance, double offset) {
    double s = std::sin(azimuth), c = std::cos(azimuth);
    // alpha and beta are the directions of the same azimuth seen from an origin moved by offset,
    // at distance and at the near distance. Their difference is removed from the azimuth.
    double alpha = atan2q(distance * s, distance * c - offset);
    double beta = atan2q(kParallaxNearDistance * s, kParallaxNearDistance * c - offset);
    return azimuth - (beta - alpha);
}

double azimuth_offset_correct(double azimuth, double distance) {
    // Moves the point at the given distance sideways by kSidewaysOffset before taking its angle
    // again.
    return atan2q(distance * std::sin(azimuth) - kSidewaysOffset, distance * std::cos(azimuth));
}

double azimuth_shift_correct(double azimuth, double distance, double offset) {
    // Moves the point along x by offset. azimuth_table_shifted uses +offset and this uses -offset.
    return atan2q(distance * std::sin(azimuth), distance * std::cos(azimuth) - offset);
}

double azimuth_correct(int variant, double azimuth, double distance, double offset) {
    // Variant 0 and any unknown variant return the azimuth unchanged.
    switch (variant) {
    case 1: return azimuth_parallax_correct(azimuth, distance, offset);
    case 2: return azimuth_offset_correct(azimuth, distance);
    case 3: return azimuth_shift_correct(azimuth, distance, offset);
    default: return azimuth;
    }
}

namespace {

// Fills out[i] = f(start + i x step).
template <typename F>
void fill_azimuth_table(int count, double* out, double start, double step, F f) {
    // A null table writes nothing. A count of 0 or less also writes nothing, because the loop
    // never runs.
    if (out == nullptr) return;
    for (int i = 0; i < count; ++i) out[i] = f(start + i * step);
}

}  // namespace

void azimuth_table_shifted(int count, double* out, double distance, double offset, double start,
                           double step) {
    fill_azimuth_table(count, out, start, step, [=](double a) {
        return atan2q(distance * std::sin(a), distance * std::cos(a) + offset);
    });
}

void azimuth_table_parallax(int count, double* out, double distance, double offset, double start,
                            double step) {
    fill_azimuth_table(count, out, start, step,
                       [=](double a) { return azimuth_parallax_correct(a, distance, offset); });
}

void azimuth_table_across(int count, double* out, double distance, double start, double step) {
    fill_azimuth_table(count, out, start, step,
                       [=](double a) { return azimuth_offset_correct(a, distance); });
}

void azimuth_table_along(int count, double* out, double distance, double offset, double start,
                         double step) {
    fill_azimuth_table(count, out, start, step,
                       [=](double a) { return azimuth_shift_correct(a, distance, offset); });
}
