// Lens curves, the lens model table, seam profiles and seam lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "calibration/lens_curves.h"
#include "calibration/lens_model.h"
#include "calibration/seam_lines.h"
#include "calibration/seam_profile.h"
#include "calibration/single_lens_curve.h"
#include "tests/support/stitch_records.h"

namespace {

struct CurveCase {
    LensCurveId id;
    int count;
    double last_degrees;
    double second_radius;
    int middle;
    double middle_angle, middle_radius, last_angle, last_radius;
};

class CurveTable : public ::testing::TestWithParam<CurveCase> {};

TEST_P(CurveTable, KeepsTheQuotedRowsCountAndOrder) {
    const CurveCase& c = GetParam();
    const LensCurve& t = lens_curve(c.id);
    ASSERT_EQ(t.count, c.count);
    EXPECT_EQ(t.angles[0], 0.0);
    EXPECT_EQ(t.radii[0], 0.0);
    EXPECT_EQ(t.radii[1], c.second_radius);
    EXPECT_EQ(t.angles[c.middle], c.middle_angle);
    EXPECT_EQ(t.radii[c.middle], c.middle_radius);
    EXPECT_EQ(t.angles[c.count - 1], c.last_angle);
    EXPECT_EQ(t.radii[c.count - 1], c.last_radius);
    EXPECT_NEAR(t.angles[c.count - 1] * 180.0 / M_PI, c.last_degrees, 1e-6);
    for (int i = 1; i < t.count; ++i) {
        EXPECT_GT(t.angles[i], t.angles[i - 1]) << i;
        EXPECT_GT(t.radii[i], t.radii[i - 1]) << i;
    }
    // Every table point is returned exactly by the lookup; past the end it
    // keeps rising (the last five points extrapolate).
    for (int i = 0; i < t.count; ++i) {
        EXPECT_EQ(lens_curve_lookup(t, t.angles[i], 1.0), t.radii[i]) << i;
    }
    EXPECT_GT(lens_curve_lookup(t, t.angles[c.count - 1] + 0.05, 1.0), t.radii[c.count - 1]);
}

INSTANTIATE_TEST_SUITE_P(
    Twelve, CurveTable,
    ::testing::Values(
        CurveCase{LensCurveId::A, 51, 110, 0.03888353, 25, 0.95993109, 0.91360832, 1.91986218, 1.43846125},
        CurveCase{LensCurveId::B, 51, 110, 0.06044976, 25, 0.95993109, 1.42424922, 1.91986218, 2.20801096},
        CurveCase{LensCurveId::C, 51, 110, 0.03872894, 25, 0.95993109, 0.92205511, 1.91986218, 1.4613687},
        CurveCase{LensCurveId::D, 51, 101.4, 0.03322167, 25, 0.88488193, 0.81410395, 1.76976386, 1.48718154},
        CurveCase{LensCurveId::E, 220, 110, 0.00856537, 110, 0.959931088, 0.89480809, 1.919862175, 1.43414082},
        CurveCase{LensCurveId::F, 51, 110, 0.03488691, 25, 0.959931088, 0.84444159, 1.919862175, 1.38088779},
        CurveCase{LensCurveId::G, 51, 110, 0.03553778, 25, 0.959931088, 0.86003776, 1.919862175, 1.50704343},
        CurveCase{LensCurveId::H, 51, 110, 0.03951815, 25, 0.95993109, 0.93564243, 1.91986218, 1.51201816},
        CurveCase{LensCurveId::I, 210, 105, 0.00957752, 105, 0.91629786, 0.95304978, 1.83259571, 1.50680055},
        CurveCase{LensCurveId::J, 51, 100, 0.02588186, 25, 0.87266463, 0.61236084, 1.74532925, 1.01317897},
        CurveCase{LensCurveId::K, 51, 105, 0.03490006, 25, 0.91629786, 0.84625186, 1.83259571, 1.51150819},
        CurveCase{LensCurveId::L, 51, 105, 0.03822085, 25, 0.916297857, 0.90613236, 1.832595715, 1.50115665}));

TEST(CurveLookup, EdgesAndScale) {
    const LensCurve& d = lens_curve(LensCurveId::D);
    EXPECT_EQ(lens_curve_lookup(d, 0.0, 3.0), 0.0);
    EXPECT_EQ(lens_curve_lookup(d, -0.1, 3.0), 0.0);
    EXPECT_EQ(lens_curve_lookup(d, std::nan(""), 3.0), 0.0);
    EXPECT_DOUBLE_EQ(lens_curve_lookup(d, d.angles[25], 2.0), 2.0 * d.radii[25]);
    double a = 0.5 * (d.angles[10] + d.angles[11]);
    double r = lens_curve_lookup(d, a, 1.0);
    EXPECT_GT(r, d.radii[10]);
    EXPECT_LT(r, d.radii[11]);
}

// The prepared lookup of the map builders against the table walk: every
// curve, the table points, between them, below 0 and past the end.
TEST(CurveLookup, PreparedPolynomialsGiveTheTableWalksValues) {
    std::vector<const LensCurve*> curves{&lens_curve_model1()};
    for (int id = 0; id < kLensCurveCount; ++id) curves.push_back(&lens_curve(LensCurveId(id)));
    for (const LensCurve* t : curves) {
        const CurvePolynomials fast(*t);
        const double last = t->angles[t->count - 1];
        std::vector<double> angles(t->angles, t->angles + t->count);
        for (double a = -0.05; a < last + 0.1; a += 0.000731) angles.push_back(a);
        for (double a : angles) {
            const double want = lens_curve_lookup(*t, a, 3.5);
            ASSERT_NEAR(fast(a, 3.5), want, 1e-10 * std::max(1.0, std::abs(want)))
                << "curve of " << t->count << " points at " << a;
        }
        EXPECT_EQ(fast(std::nan(""), 1.0), 0.0);
        EXPECT_EQ(fast(-1e-9, 1.0), 0.0);
    }
}

// The odd quintic r = a t + b t^3 + e t^5 through three points of a curve.
struct OddQuintic {
    double a = 0, b = 0, e = 0;
    double operator()(double t) const { return a * t + b * t * t * t + e * t * t * t * t * t; }
};

template <typename Value>
OddQuintic odd_quintic_through(const Value* angles, const Value* radii, const int (&pick)[3]) {
    double m[3][4];
    for (int r = 0; r < 3; ++r) {
        const double t = angles[pick[r]];
        m[r][0] = t, m[r][1] = t * t * t, m[r][2] = t * t * t * t * t, m[r][3] = radii[pick[r]];
    }
    for (int c = 0; c < 3; ++c) {   // Gauss-Jordan on the 3 x 3 system
        for (int r = 0; r < 3; ++r) {
            if (r == c) continue;
            const double f = m[r][c] / m[c][c];
            for (int k = 0; k < 4; ++k) m[r][k] -= f * m[c][k];
        }
    }
    return {m[0][3] / m[0][0], m[1][3] / m[1][1], m[2][3] / m[2][2]};
}

// The two-lens curves are odd quintics through their quoted points (their
// tables are sampled from them); the measured one-lens curve shows that such
// a quintic through three points follows a real lens closely.
TEST_P(CurveTable, IsTheOddQuinticThroughItsQuotedPoints) {
    const CurveCase& c = GetParam();
    const LensCurve& t = lens_curve(c.id);
    ASSERT_EQ(t.count, c.count);
    const OddQuintic fit = odd_quintic_through(t.angles, t.radii, {1, c.middle, c.count - 1});
    for (int i = 1; i < t.count; ++i) EXPECT_NEAR(fit(t.angles[i]) / t.radii[i], 1.0, 1e-7) << i;
}

TEST(CurveLookup, AnOddQuinticThroughThreePointsFollowsTheMeasuredOneLensCurve) {
    const OddQuintic fit = odd_quintic_through(single_lens_curve_angles, single_lens_curve_radii, {1, 25, 50});
    for (int i = 1; i < kSingleCurvePoints; ++i)
        EXPECT_NEAR(fit(single_lens_curve_angles[i]) / single_lens_curve_radii[i], 1.0, 0.003) << i;
    // The table is the measured lens: 1.9 degrees a point, to its edge at 95 degrees.
    EXPECT_NEAR(single_lens_curve_angles[50] * 180.0 / M_PI, 95.0, 1e-4);
    EXPECT_EQ(single_lens_curve_radii[50], kSingleCurveEdgeRadius);
}

struct ModelCase {
    int32_t code;
    LensCurveId curve;
    int variant;
    bool flipped;
    double offset;
};

TEST(LensModelTable, CodesSelectCurveVariantAndOffset) {
    const ModelCase cases[] = {
        {2, LensCurveId::A, 0, false, 12.5},   {6, LensCurveId::A, 0, true, 12.5},
        {8, LensCurveId::B, 0, false, 12.5},   {9, LensCurveId::C, 0, false, 12.5},
        {1303, LensCurveId::D, 0, false, 12.5}, {401, LensCurveId::D, 1, false, 14},
        {703, LensCurveId::D, 1, false, 12},   {1001, LensCurveId::D, 2, false, 12.5},
        {1302, LensCurveId::D, 3, false, -14.5}, {1305, LensCurveId::D, 3, false, 14.5},
        {3, LensCurveId::E, 0, false, 12.5},   {5, LensCurveId::F, 0, false, 12.5},
        {2200, LensCurveId::G, 0, false, 12.5}, {2202, LensCurveId::H, 1, false, 12.5},
        {1002, LensCurveId::H, 2, false, 12.5}, {702, LensCurveId::I, 0, false, 12.5},
        {1901, LensCurveId::J, 0, false, 12.5}, {706, LensCurveId::K, 0, false, 12.5},
        {1304, LensCurveId::L, 3, false, -14.5}, {2201, LensCurveId::H, 0, false, 12.5},
        {0, LensCurveId::H, 0, false, 12.5},   {-7, LensCurveId::H, 0, false, 12.5},
    };
    for (const ModelCase& c : cases) {
        LensModel m = lens_model_lookup(c.code);
        EXPECT_EQ(m.curve, c.curve) << c.code;
        EXPECT_EQ(m.shift_variant, c.variant) << c.code;
        EXPECT_EQ(m.flipped, c.flipped) << c.code;
        EXPECT_EQ(lens_offset(c.code), c.offset) << c.code;
    }
    EXPECT_EQ(azimuth_reference_distance(0), 5000.0);
    EXPECT_EQ(azimuth_reference_distance(1), 1000.0);
    EXPECT_EQ(seam_value_adjust(3, 0.990f), static_cast<float>(0.990f - 0.003));
    EXPECT_EQ(seam_value_adjust(300, 0.990f), static_cast<float>(0.990f + 0.003));
    EXPECT_EQ(seam_value_adjust(1300, 0.990f), 0.990f);
}

TEST(AzimuthCorrections, FollowTheOffsetGeometry) {
    EXPECT_DOUBLE_EQ(atan2q(0.0, -1.0), 0.0);     // x < 0 with y = 0 stays at atan(0)
    EXPECT_DOUBLE_EQ(atan2q(1.0, -1.0), 0.75 * M_PI);
    EXPECT_DOUBLE_EQ(atan2q(-1.0, -1.0), -0.75 * M_PI);
    EXPECT_EQ(atan2q(0.0, 0.0), 0.0);
    for (double phi : {-2.5, -1.0, 0.3, 1.2, 2.9}) {
        EXPECT_EQ(azimuth_correct(0, phi, 1000, 12.5), phi);
        EXPECT_DOUBLE_EQ(azimuth_shift_correct(phi, 1000, 0.0), phi);
        double alpha = atan2q(1000 * std::sin(phi), 1000 * std::cos(phi) - 14);
        double beta = atan2q(250 * std::sin(phi), 250 * std::cos(phi) - 14);
        EXPECT_DOUBLE_EQ(azimuth_parallax_correct(phi, 1000, 14), phi - (beta - alpha));
        EXPECT_DOUBLE_EQ(azimuth_offset_correct(phi, 5000),
                         atan2q(5000 * std::sin(phi) - 12.5, 5000 * std::cos(phi)));
        EXPECT_LT(std::abs(azimuth_correct(3, phi, 1000, 12.5) - phi), 0.02);
    }
    double table[4];
    azimuth_table_shifted(4, table, 1000, 12.5, -1.0, 0.5);
    EXPECT_DOUBLE_EQ(table[2], atan2q(1000 * std::sin(0.0), 1000 * std::cos(0.0) + 12.5));
}

std::vector<float> profile_of(void (*shape)(float, std::span<float>), float s, size_t n) {
    std::vector<float> p(n);
    shape(s, p);
    return p;
}

TEST(SeamProfile, SectorCentresHoldTheSectorValues) {
    const float s = 0.985f;
    auto p = profile_of(seam_profile_default, s, 1920);
    float hi = static_cast<float>(s + 0.013);
    EXPECT_EQ(p[20], s);                 // sector 0
    EXPECT_EQ(p[40 * 26 + 20], s);       // sector 26
    for (int i = 34; i <= 38; ++i) EXPECT_EQ(p[40 * i + 20], hi) << i;   // the peak
    EXPECT_EQ(p[40 * 27 + 20], s + 0.0018f);
    EXPECT_EQ(p[40 * 45 + 20], s + 0.0018f);
    // Any width samples the same curve: 3840 columns hit every 1920 column twice.
    auto wide = profile_of(seam_profile_default, s, 3840);
    for (int k = 0; k < 1920; k += 37) EXPECT_FLOAT_EQ(wide[2 * k], p[k]) << k;
    // Columns 0..19 interpolate from sector 47 to sector 0 (both s here).
    EXPECT_EQ(p[0], s);
}

TEST(SeamProfile, ShapesCapAtTheirLimits) {
    auto shifted = profile_of(seam_profile_shifted, 0.99f, 1920);
    EXPECT_EQ(shifted[20], static_cast<float>(0.99f + 0.001));
    for (float v : shifted) EXPECT_LE(v, 0.997f);
    auto model3 = profile_of(seam_profile_model3, 0.994f, 1920);
    EXPECT_EQ(model3[40 * 47 + 20], 0.994f + 0.0013f);   // the one value not capped
    EXPECT_EQ(model3[40 * 5 + 20], 0.997f);
    for (auto shape : {seam_profile_raised, seam_profile_gentle, seam_profile_stepped}) {
        auto p = profile_of(shape, 0.98f, 1000);
        for (float v : p) {
            EXPECT_GE(v, 0.98f - 0.003f);
            EXPECT_LE(v, 0.997f);
        }
    }
}

struct ChoiceCase {
    int32_t model;
    int seam_mode;
    void (*shape)(float, std::span<float>);
    double minus;
};

TEST(SeamProfile, ChoiceRules) {
    const float s = 0.987f;
    const ChoiceCase cases[] = {
        {3, 1, seam_profile_model3, 0},        {3, 0, seam_profile_default, 0},
        {300, 0, seam_profile_default, 0.003}, {704, 0, seam_profile_default, 0.003},
        {1302, 1, seam_profile_default, 0},    {1305, 0, seam_profile_default, 0.004},
        {401, 1, seam_profile_shifted, 0},     {1301, 1, seam_profile_shifted, 0},
        {1000, 1, seam_profile_default, 0.004}, {1001, 1, seam_profile_default, 0},
        {401, 2, seam_profile_default, 0},     {2201, 1, seam_profile_default, 0},
    };
    for (const ChoiceCase& c : cases) {
        std::vector<float> got(777), want(777);
        seam_profile_choose(c.model, c.seam_mode, s, got);
        c.shape(static_cast<float>(static_cast<double>(s) - c.minus), want);
        EXPECT_EQ(got, want) << c.model << " mode " << c.seam_mode;
    }
    // Model 3 at seam 0.990: adjusted to 0.987.
    EXPECT_EQ(seam_value_adjust(3, 0.990f), static_cast<float>(0.990f - 0.003));
}

// A set of pairs along lines of constant azimuth (x), angle y1 -> y2.
std::vector<SeamPair> vertical_pairs(std::initializer_list<float> xs, float y1, float y2) {
    std::vector<SeamPair> v;
    for (float x : xs) v.push_back(SeamPair{x, y1, x, y2});
    return v;
}

TEST(SeamLines, OutOfOrderInterceptsAreSpreadAroundTheirMean) {
    auto first = vertical_pairs({400, 300, 1200}, 300, 200);
    auto second = vertical_pairs({400, 800, 1200}, 300, 200);
    std::vector<float> s1(3), i1(3), s2(3), i2(3);
    seam_points_to_curves(first.data(), second.data(), 3, s2.data(), i2.data(), s1.data(),
                          i1.data());
    float a0 = 400 * kSeamRadiansPerPixel - static_cast<float>(M_PI);
    float a1 = static_cast<float>(300 * kSeamRadiansPerPixel - M_PI);
    float m = (static_cast<float>(400 * kSeamRadiansPerPixel - M_PI) + a1) / 2.0f;
    (void)a0;
    EXPECT_FLOAT_EQ(i1[0], m - 0.08f);
    EXPECT_FLOAT_EQ(i1[1], m + 0.08f);
    // The second points moved onto the re-fitted lines.
    EXPECT_FLOAT_EQ(first[0].x2, s1[0] * first[0].y2 + i1[0]);
    EXPECT_FLOAT_EQ(first[1].x2, s1[1] * first[1].y2 + i1[1]);
    // The second set was in order: constant-azimuth lines, untouched.
    EXPECT_EQ(s2[1], 0.0f);
    EXPECT_FLOAT_EQ(i2[1], static_cast<float>(800 * kSeamRadiansPerPixel - M_PI));
}

TEST(SeamLines, SinglePairNeverRepairsAndPointsAtOneAngleAreSafe) {
    auto first = vertical_pairs({700}, 300, 300);   // both points equal: no slope
    auto second = vertical_pairs({720}, 300, 300);
    float s1, i1, s2, i2;
    seam_points_to_curves(first.data(), second.data(), 1, &s2, &i2, &s1, &i1);
    EXPECT_EQ(s1, 0.0f);
    // With one pair the spacing is a whole turn, so the pair-0 rule lowers it by 2 pi.
    EXPECT_FLOAT_EQ(i1, static_cast<float>(700 * kSeamRadiansPerPixel - M_PI) - 6.2831855f);
    double az, an;
    seam_point_correct(1, first.data(), second.data(), &s2, &i2, &s1, &i1, 1.0f, 0.2f, &az, &an);
    EXPECT_TRUE(std::isfinite(az));
    EXPECT_TRUE(std::isfinite(an));
}

TEST(SeamLines, IdentityPairsLeaveRaysAndWrapBelowTheFirstLine) {
    // Pairs of constant azimuth whose second set swaps the angles map every
    // ray onto itself, including in the wrapped interval.
    std::vector<SeamPair> first, second;
    for (int k = 0; k < 8; ++k) {
        float x = (k + 0.5f) * 240.0f;
        first.push_back({x, 300, x, 200});
        second.push_back({x, 200, x, 300});
    }
    SeamLines lines;
    lines.build(first.data(), second.data(), 8);
    for (float phi : {-3.1f, -2.9f, -1.0f, 0.0f, 1.7f, 3.0f}) {   // -3.1: below every line
        double az, an;
        lines.correct(1.2f, phi, &az, &an);
        EXPECT_NEAR(az, phi, 1e-5) << phi;
        EXPECT_NEAR(an, 1.2, 1e-5) << phi;
    }
}

// The walks the map builders use (from the lines, and from the lines
// evaluated at a row's angle) find the same interval as the full scan: rays
// swept along rows in both directions and with jumps, for lines in order (the
// walks) and lines that cross (the scan behind them).
TEST(SeamLines, WalkFromANeighbourGivesTheScansResults) {
    DualLensRecord twisted = stitch_records::make_record(200.0f, 1300, 12);
    DualLensRecord crossing = twisted;
    crossing.seam1[4] = SeamPair{900.0f, 900.0f, 300.0f, 10.0f};   // crosses its neighbours
    for (const DualLensRecord* rec : {&twisted, &crossing}) {
        SeamLines lines;
        lines.build(rec->seam1, rec->seam2, rec->seam_count);
        EXPECT_EQ(lines.ordered, rec == &twisted);
        for (float angle : {0.0f, 0.3f, 1.2f, 1.5707964f, 2.9f, 3.1415927f}) {
            SeamLines::AtAngle row;
            lines.evaluate(angle, &row);
            int hint = 1, row_hint = 1;
            for (int i = -700; i <= 1400; ++i) {
                // Up the row, back down, then jumps across it.
                const float azimuth = i <= 700 ? i * 0.005f : i < 1200 ? (1400 - i) * 0.005f - 3.5f
                                                                        : ((i * 37) % 700) * 0.01f - 3.5f;
                double want_az, want_an, az, an;
                lines.correct(angle, azimuth, &want_az, &want_an);
                lines.correct_near(&hint, angle, azimuth, &az, &an);
                ASSERT_EQ(az, want_az) << angle << " " << azimuth;
                ASSERT_EQ(an, want_an) << angle << " " << azimuth;
                lines.correct_at(row, &row_hint, azimuth, &az, &an);
                ASSERT_EQ(az, want_az) << "row at " << angle << " " << azimuth;
                ASSERT_EQ(an, want_an) << "row at " << angle << " " << azimuth;
            }
        }
    }
}

}  // namespace
