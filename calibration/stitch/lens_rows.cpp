// A lens map's per-column and per-row terms, and its rows.
#include "calibration/stitch/lens_rows.h"

#include <algorithm>
#include <cmath>

#include "calibration/lens_model.h"
#include "calibration/seam_lines.h"

namespace {

constexpr double kCosineFloor = 1e-4;
// The lens curve is tabulated from angle 0 over a whole turn (rays the
// seam lines carry past the half turn included) in cells of equal angle;
// a quadratic per cell stays within 1e-9 of the curve's radius.
constexpr int kCurveCells = 4096;
constexpr double kCurveSpan = 2.0 * M_PI;
// The parallax correction's near distance and the sideways offset of the
// across-the-axis correction.
constexpr double kNearDistance = 250.0;
constexpr double kSidewaysOffset = 12.5;

// Keeps a sine or cosine used as a divisor or a direction away from zero.
double away_from_zero(double v) {
    if (v >= 0.0 && v < kCosineFloor) return kCosineFloor;
    if (v < 0.0 && v > -kCosineFloor) return -kCosineFloor;
    return v;
}

// v sized to `padded` entries, the ones past `count` repeating the last.
void pad(std::vector<float>& v, size_t count, size_t padded) {
    const float last = count > 0 ? v[count - 1] : 0.0f;
    v.resize(padded, last);
}

}  // namespace

LensRows::LensRows(const LensMapSpec& s, int columns, int rows)
    : columns_(columns), rows_(rows) {
    const bool upright = s.rotation == 0 || s.rotation == 180;
    reversed_ = s.rotation == 180 || s.rotation == 90;
    const size_t padded = static_cast<size_t>(padded_columns(columns));
    LensRowTables& t = tables_;
    t.rotated = !upright;
    t.nearest = upright;
    t.columns = columns;

    // The curve radius at the angle, times the circle's scale.
    const CurvePolynomials curve(*s.curve);
    const double r_edge = lens_curve_lookup(*s.curve, s.fov * M_PI / 360.0, 1.0);
    const double scale = static_cast<int>(s.radius) / r_edge;
    const double cell = kCurveSpan / kCurveCells;
    // 31 spare cells past the last: vector kernels read up to 32 cells from
    // the least they need.
    curve_a_.resize(kCurveCells + 32);
    curve_b_.resize(kCurveCells + 32);
    curve_c_.resize(kCurveCells + 32);
    for (int j = 0; j <= kCurveCells; ++j) {
        const double at = j * cell;
        const double l0 = curve(at, scale), lm = curve(at + cell / 2, scale),
                     l1 = curve(at + cell, scale);
        const double c = 2.0 * (l1 - 2.0 * lm + l0);
        curve_a_[j] = static_cast<float>(l0);
        curve_b_[j] = static_cast<float>(l1 - l0 - c);
        curve_c_[j] = static_cast<float>(c);
    }
    t.curve_a = curve_a_.data();
    t.curve_b = curve_b_.data();
    t.curve_c = curve_c_.data();
    t.curve_cells_per_radian = static_cast<float>(kCurveCells / kCurveSpan);
    t.curve_last_cell = static_cast<float>(kCurveCells);

    // The second lens with seam pairs: the model's azimuth correction and
    // the seam lines.
    t.corrected = s.second_lens && s.pair_count > 0;
    const double D = azimuth_reference_distance(s.seam_mode), d = lens_offset(s.lens_model);
    if (t.corrected) {
        SeamLines seam;
        seam.build(s.first_set, s.second_set, s.pair_count);
        const size_t n = static_cast<size_t>(seam.count);
        first_slope_ = seam.first_slopes;
        first_intercept_ = seam.first_intercepts;
        second_slope_ = seam.second_slopes;
        second_intercept_ = seam.second_intercepts;
        first_angle2_.resize(n);
        second_angle1_.resize(n);
        for (size_t k = 0; k < n; ++k) {
            first_angle2_[k] = seam.first[k].y2;
            second_angle1_[k] = seam.second[k].y1;
        }
        for (auto* v : {&first_slope_, &first_intercept_, &second_slope_, &second_intercept_,
                        &first_angle2_, &second_angle1_}) {
            v->resize(kLineSlots, 0.0f);
        }
        t.pairs = seam.count;
        t.first_slope = first_slope_.data();
        t.first_intercept = first_intercept_.data();
        t.second_slope = second_slope_.data();
        t.second_intercept = second_intercept_.data();
        t.first_angle2 = first_angle2_.data();
        t.second_angle1 = second_angle1_.data();
        t.variant = s.shift_variant;
        t.parallax_cross = static_cast<float>(d * (D - kNearDistance));
        t.parallax_near = static_cast<float>(kNearDistance * D + d * d);
        t.parallax_along = static_cast<float>(d * (D + kNearDistance));
        t.distance = static_cast<float>(D);
        t.offset = static_cast<float>(d);
        t.sideways = static_cast<float>(kSidewaysOffset);
    }

    // The lens picture within the frame.
    t.portrait = s.portrait;
    t.width = s.area_width;
    t.height = s.area_height;
    int margin = 0;
    if (s.portrait && s.area_width == kPortraitPaddedWidth) {
        t.width = kPortraitPaddedWidth - kPortraitMargin;
        margin = kPortraitMargin;
    }
    t.center_x = static_cast<float>(static_cast<int>(s.center_x));
    t.center_y = static_cast<float>(static_cast<int>(s.center_y));
    t.column_offset = s.portrait ? margin : (s.second_lens ? t.width : 0);
    t.row_offset = s.portrait && s.second_lens ? t.height : 0;

    col0_.resize(static_cast<size_t>(columns));
    col1_.resize(static_cast<size_t>(columns));
    terms_.resize(static_cast<size_t>(rows));
    if (upright) {
        // Column c looks along longitude lambda_c, row r along latitude mu_r.
        const double step = M_PI / rows;
        for (int c = 0; c < columns; ++c) {
            const double lambda = -columns * step / 2 + c * step;
            col0_[c] = static_cast<float>(std::sin(lambda));
            col1_[c] = static_cast<float>(away_from_zero(std::cos(lambda)));
        }
        const bool turned = s.flipped || s.portrait;
        for (int r = 0; r < rows; ++r) {
            const double mu = turned ? r * step : M_PI - r * step;
            terms_[r].sin_mu = static_cast<float>(away_from_zero(std::sin(mu)));
            terms_[r].cos_mu = static_cast<float>(std::cos(mu));
        }
        profile_.assign(s.profile.begin(), s.profile.begin() + 2 * rows);
        profile_.resize(profile_.size() + 31, profile_.back());
        t.profile_per_radian = static_cast<float>(rows / M_PI);
        t.profile_last = static_cast<float>(2 * rows - 1);
    } else {
        // Column i looks along the azimuth phi_i (the first lens turning one
        // way from 0, the second the other way from -pi), row t along the
        // ray angle of its output row.
        const double step = 2.0 * M_PI / columns;
        col2_.resize(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            double phi;
            if (!s.second_lens) {
                phi = s.flipped ? i * step : -i * step;
            } else {
                phi = s.flipped ? -M_PI - i * step : -M_PI + i * step;
            }
            if (t.corrected) phi = azimuth_correct(s.shift_variant, phi, D, d);
            col0_[i] = static_cast<float>(phi);
            col1_[i] = static_cast<float>(std::cos(phi));
            col2_[i] = static_cast<float>(std::sin(phi));
        }
        const int first_row = s.second_lens ? columns / 2 - rows : 0;
        for (int r = 0; r < rows; ++r) {
            const int out_row = first_row + r;
            const double theta = s.second_lens ? M_PI - out_row * step : out_row * step;
            terms_[r].theta = static_cast<float>(theta);
            terms_[r].radius = static_cast<float>(curve(theta, scale));
        }
        profile_.assign(s.profile.begin(), s.profile.begin() + columns);
        pad(profile_, static_cast<size_t>(columns), padded);
        pad(col2_, static_cast<size_t>(columns), padded);
        t.col2 = col2_.data();
    }
    pad(col0_, static_cast<size_t>(columns), padded);
    pad(col1_, static_cast<size_t>(columns), padded);
    t.col0 = col0_.data();
    t.col1 = col1_.data();
    t.profile = profile_.data();
}

void LensRows::stored_row(int r, RemapEntry* out, RemapEntry* scratch) const {
    const RemapEntry* row = stored_columns(r, 0, columns_, out, scratch);
    if (row != out) std::copy_n(row, columns_, out);
}

const RemapEntry* LensRows::stored_columns(int r, int first, int end, RemapEntry* buffer,
                                           RemapEntry* scratch) const {
    if (!reversed_) {
        lens_row(tables_, terms_[static_cast<size_t>(r)], first, end, scratch);
        return scratch;
    }
    // Stored column c is built column columns - 1 - c of built row rows - 1 - r.
    const int built_first = columns_ - end, built_end = columns_ - first;
    lens_row(tables_, terms_[static_cast<size_t>(rows_ - 1 - r)], built_first, built_end, scratch);
    std::reverse_copy(scratch + built_first, scratch + built_end, buffer + first);
    return buffer;
}
