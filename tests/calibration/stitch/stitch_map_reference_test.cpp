// The double-precision reference builder against a plain per-entry
// computation of the same geometry: direct trigonometry for every ray, the
// table-walking curve lookup and the array form of the seam correction.
// Every entry's sampled position must lie within 1/64 pixel of the plain
// one. (The stitcher's single-precision builder is measured against the
// reference builder in stitch_map_kernels_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "calibration/lens_model.h"
#include "calibration/seam_lines.h"
#include "calibration/stitch_map.h"
#include "tests/support/stitch_records.h"

namespace {

using stitch_records::make_record;

// Measures the double-precision reference map builder against a plain recomputation of the same
// geometry. PlainLens rebuilds one lens's setup from the record and frame size. For each output
// cell, upright or rotated turns the cell into a ray, applies the azimuth and seam corrections to
// the second lens when it has pairs, and projects the ray to a frame position. The test reads each
// map entry's sampled position (integer part plus weight over 255), keeps the worst distance per
// lens, and requires it to be at most 1/64 pixel.
constexpr double kTolerance = 1.0 / 64.0;

// Moves values within 1e-4 of zero out to 1e-4 with the same sign, and exact zero to +1e-4, so the
// ray components built from them are never exactly zero.
double away_from_zero(double v) {
    if (v >= 0.0 && v < 1e-4) return 1e-4;
    if (v < 0.0 && v > -1e-4) return -1e-4;
    return v;
}

// Clamps into [lo, hi]; the negated comparison also sends NaN to lo, because NaN >= lo is false.
// For example clamp_low(NaN, 0, 10) is 0 and clamp_low(12, 0, 10) is 10.
double clamp_low(double v, double lo, double hi) {
    return !(v >= lo) ? lo : std::min(v, hi);
}

// One lens as the stitcher sets it up for a record and a frame size.
struct PlainLens {
    // Points into the library's curve table returned by lens_curve; it is not owned here.
    const LensCurve* curve;
    bool portrait, second, flipped, corrected;
    int width, height, margin;
    double cx, cy, scale;
    int variant;
    double distance, offset;
    SeamLines seam;
    // Borrowed from the map under test (m.profile), which must outlive this object; one entry per
    // azimuth step, indexed up to 2 * rows - 1.
    const std::vector<float>* profile;

    PlainLens(const DualLensRecord& rec, int in_w, int in_h, bool second_lens, int seam_mode,
              const std::vector<float>& p)
        : profile(&p) {
        const LensModel lm = lens_model_lookup(rec.lens_model);
        curve = &lens_curve(lm.curve);
        portrait = in_w < in_h;
        second = second_lens;
        flipped = lm.flipped;
        // Landscape frames hold the two lenses side by side and portrait frames stack them, so
        // each lens gets half of the longer side.
        width = portrait ? in_w : in_w / 2;
        height = portrait ? in_h / 2 : in_h;
        margin = 0;
        // A 1088-wide portrait frame is treated as 1080 columns plus 8 margin columns, which are
        // added back to every column position.
        if (portrait && width == 1088) {
            width = 1080;
            margin = 8;
        }
        // Record values are given for a 1920 long side: a 3840 x 1920 frame gives s = 2, and the
        // centres and radius are truncated to whole pixels after scaling.
        const float s = static_cast<float>(std::max(in_w, in_h)) / 1920.0f;
        cx = static_cast<int>((second ? rec.center_x2 : rec.center_x1) * s);
        cy = static_cast<int>((second ? rec.center_y2 : rec.center_y1) * s);
        const int radius = static_cast<int>((second ? rec.radius2 : rec.radius1) * s);
        // rec.fov * pi / 360 is half the field of view in radians, so the curve at the lens edge
        // lands on the scaled radius.
        scale = radius / lens_curve_lookup(*curve, rec.fov * M_PI / 360.0, 1.0);
        corrected = second && rec.seam_count > 0;
        if (corrected) seam.build(rec.seam1, rec.seam2, rec.seam_count);
        variant = lm.shift_variant;
        distance = azimuth_reference_distance(seam_mode);
        offset = lens_offset(rec.lens_model);
    }

    void seam_correct(double* theta, double* phi) const {
        // Takes theta and phi as floats and writes the corrected values back through phi first,
        // then theta, matching the order of the output arguments.
        seam_point_correct(seam.count, seam.first.data(), seam.second.data(),
                           seam.second_slopes.data(), seam.second_intercepts.data(),
                           seam.first_slopes.data(), seam.first_intercepts.data(),
                           static_cast<float>(*theta), static_cast<float>(*phi), phi, theta);
    }

    // Frame position of the ray (theta, phi) with profile entry i.
    void position(double theta, double phi, int i, double* column, double* row) const {
        // Radial distance from the lens centre: the curve at theta, scaled by this azimuth's
        // profile entry.
        const double k = (*profile)[i] * lens_curve_lookup(*curve, theta, scale);
        const double X = std::cos(phi) * k + cx;
        const double Y = std::sin(phi) * k + cy;
        // Landscape keeps x and y; portrait swaps the axes and mirrors the column. The second lens
        // is shifted by one lens width or height.
        if (!portrait) {
            *column = clamp_low(X, 0.0, width - 2.0) + (second ? width : 0);
            *row = clamp_low(Y, 0.0, height - 2.0);
        } else {
            *column = width - 1 - clamp_low(Y, 1.0, width - 1.0) + margin;
            *row = clamp_low(X, 0.0, height - 2.0) + (second ? height : 0);
        }
    }

    void upright(int r, int c, int columns, int rows, double* column, double* row) const {
        // Equirectangular cell to ray: lambda runs across the columns centred on zero, and mu runs
        // down from a pole that depends on flipped or portrait.
        const double step = M_PI / rows;
        const double lambda = -columns * step / 2 + c * step;
        const double mu = (flipped || portrait) ? r * step : M_PI - r * step;
        const double sl = std::sin(lambda), cl = away_from_zero(std::cos(lambda));
        const double cm = std::cos(mu), sm = away_from_zero(std::sin(mu));
        const double x = sl * sm, z = cl * sm, y = cm;
        double theta = std::acos(std::clamp(z, -1.0, 1.0));
        const double rho = std::sqrt(x * x + y * y);
        const double psi = rho > 0.0 ? std::asin(std::clamp(y / rho, -1.0, 1.0)) : 0.0;
        double phi = x < 0.0 ? M_PI - psi : psi;
        if (phi >= M_PI) phi -= 2.0 * M_PI;
        if (corrected) {
            phi = azimuth_correct(variant, phi, distance, offset);
            seam_correct(&theta, &phi);
        }
        // Maps phi from [-pi, pi) onto profile steps, rounded to the nearest step. With rows =
        // 480, phi = -pi gives i = 0, and phi just under pi gives about 960.5, which is capped at
        // 959.
        const double at = (phi + M_PI) / step + 0.5;
        const int i = at >= 0.0 ? static_cast<int>(std::min(at, 2.0 * rows - 1)) : 0;
        position(theta, phi, i, column, row);
    }

    void rotated(int t, int i, int columns, int rows, double* column, double* row) const {
        const double step = 2.0 * M_PI / columns;
        // One output column per azimuth step. The direction and the starting azimuth depend on the
        // lens and on flipped, and the second lens starts at -pi.
        double phi = !second ? (flipped ? i * step : -i * step)
                             : (flipped ? -M_PI - i * step : -M_PI + i * step);
        if (corrected) phi = azimuth_correct(variant, phi, distance, offset);
        // The second lens's output rows count from columns/2 - rows, so its theta runs back from
        // pi toward the seam.
        const int out_row = second ? columns / 2 - rows + t : t;
        double theta = second ? M_PI - out_row * step : out_row * step;
        if (corrected) seam_correct(&theta, &phi);
        position(theta, phi, i, column, row);
    }
};

struct ReferenceCase {
    const char* name;
    int in_w, in_h, out_w, rotation;
    int32_t model;
    int pairs;
    int seam_mode;
};

class MapsMatchPlainGeometry : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(MapsMatchPlainGeometry, EveryEntryWithinAFractionOfAPixel) {
    const ReferenceCase& t = GetParam();
    DualLensRecord rec = make_record(200.0f, t.model, t.pairs);
    StitchMaps m;
    StitchGeometry g = stitch_geometry(t.in_w, t.in_h, t.out_w, t.out_w / 2, t.rotation, t.seam_mode);
    g.reference = true;
    ASSERT_EQ(stitch_maps_create(&rec, g, &m), STITCH_OK);
    const int C = m.size.columns, R = m.size.rows;
    const size_t total = static_cast<size_t>(C) * R;
    // Layouts at 180 and 90 store their maps back to front, so cell at is compared with entry
    // total - 1 - at.
    const bool reversed = t.rotation == 180 || t.rotation == 90;
    for (int lens = 0; lens < 2; ++lens) {
        PlainLens plain(rec, t.in_w, t.in_h, lens == 1, t.seam_mode, m.profile);
        const std::vector<RemapEntry>& map = lens == 0 ? m.a : m.b;
        ASSERT_EQ(map.size(), total);
        double worst = 0.0;
        size_t worst_at = 0;
        for (int r = 0; r < R; ++r) {
            for (int c = 0; c < C; ++c) {
                double column, row;
                if (t.rotation == 0 || t.rotation == 180) {
                    plain.upright(r, c, C, R, &column, &row);
                } else {
                    plain.rotated(r, c, C, R, &column, &row);
                }
                const size_t at = static_cast<size_t>(r) * C + c;
                const RemapEntry& e = map[reversed ? total - 1 - at : at];
                const double dx = std::abs(e.x + e.wx1 / 255.0 - column);
                const double dy = std::abs(e.y + e.wy1 / 255.0 - row);
                if (std::max(dx, dy) > worst) {
                    worst = std::max(dx, dy);
                    worst_at = at;
                }
            }
        }
        EXPECT_LE(worst, kTolerance) << "lens " << lens << " row " << worst_at / C << " column "
                                     << worst_at % C;
    }
}

// Each case's name field becomes the test name, so a failure names its layout.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MapsMatchPlainGeometry,
    ::testing::Values(
        // Full-size landscape, the record with seam pairs, parallax variant.
        ReferenceCase{"landscape_3840_upright", 3840, 1920, 3840, 0, 1300, 12, 1},
        ReferenceCase{"landscape_3840_quarter", 3840, 1920, 3840, 270, 1300, 12, 1},
        ReferenceCase{"portrait_1088", 1088, 2160, 2160, 0, 1300, 6, 1},
        ReferenceCase{"portrait_1088_quarter", 1088, 2160, 2160, 270, 1300, 6, 1},
        // The other azimuth corrections, the flipped lens, no pairs, the
        // lowered seam, and the reversed layouts, at a small size.
        ReferenceCase{"across_offset", 960, 480, 960, 0, 1000, 12, 1},
        ReferenceCase{"along_shift", 960, 480, 960, 270, 704, 12, 0},
        ReferenceCase{"flipped", 960, 480, 960, 180, 6, 8, 1},
        ReferenceCase{"flipped_quarter", 960, 480, 960, 90, 6, 8, 1},
        ReferenceCase{"no_pairs", 960, 480, 960, 0, 1300, 0, 1},
        ReferenceCase{"one_pair", 960, 480, 960, 0, 1301, 1, 0}),
    [](const ::testing::TestParamInfo<ReferenceCase>& i) { return std::string(i.param.name); });

}  // namespace
