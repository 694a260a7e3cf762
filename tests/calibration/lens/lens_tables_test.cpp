// Azimuth tables and the model-1 curve.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "calibration/lens_curves.h"
#include "calibration/lens_model.h"

namespace {

struct TableCase {
    const char* name;
    std::function<void(int, double*, double, double)> fill;   // count, out, start, step
    std::function<double(double)> one;                        // the same correction of one azimuth
};

class AzimuthTables : public ::testing::TestWithParam<TableCase> {};

// Every entry is the variant's correction of start + i x step, over a whole
// turn and across the +-pi wrap; a count of 0 writes nothing.
TEST_P(AzimuthTables, EntriesAreTheCorrectionOfTheirAngle) {
    const TableCase& c = GetParam();
    constexpr int n = 97;
    const double start = -3.3, step = 6.6 / (n - 1);
    std::vector<double> table(n + 1, 99.0);
    c.fill(n, table.data(), start, step);
    for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(table[i], c.one(start + i * step)) << i;
    EXPECT_EQ(table[n], 99.0);
    std::vector<double> none(1, 99.0);
    c.fill(0, none.data(), start, step);
    c.fill(-5, none.data(), start, step);
    EXPECT_EQ(none[0], 99.0);
    c.fill(3, nullptr, start, step);   // nothing to fill
}

INSTANTIATE_TEST_SUITE_P(
    Variants, AzimuthTables,
    ::testing::Values(
        TableCase{"parallax",
                  [](int n, double* o, double s, double d) { azimuth_table_parallax(n, o, 1000, 14, s, d); },
                  [](double a) { return azimuth_parallax_correct(a, 1000, 14); }},
        TableCase{"across",
                  [](int n, double* o, double s, double d) { azimuth_table_across(n, o, 5000, s, d); },
                  [](double a) { return azimuth_offset_correct(a, 5000); }},
        TableCase{"along",
                  [](int n, double* o, double s, double d) { azimuth_table_along(n, o, 1000, -14.5, s, d); },
                  [](double a) { return azimuth_shift_correct(a, 1000, -14.5); }},
        TableCase{"shifted",
                  [](int n, double* o, double s, double d) { azimuth_table_shifted(n, o, 1000, 12.5, s, d); },
                  [](double a) { return atan2q(1000 * std::sin(a), 1000 * std::cos(a) + 12.5); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The along table with a negative offset is the shifted table with the
// positive one: both place the centre on the same side.
TEST(AzimuthTables, AlongWithNegativeOffsetIsShifted) {
    double along[8], shifted[8];
    azimuth_table_along(8, along, 1000, -12.5, -3.0, 0.8);
    azimuth_table_shifted(8, shifted, 1000, 12.5, -3.0, 0.8);
    for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(along[i], shifted[i]);
}

// The model-1 curve: 51 points from (0, 0) every 2.2 degrees, through the
// two rows the lens data gives, rising strictly and smoothly (its Lagrange
// lookup agrees with the table between points of the odd cubic).
TEST(ModelOneCurve, KeepsTheGivenRowsAndRises) {
    const LensCurve& c = lens_curve_model1();
    ASSERT_EQ(c.count, 51);
    EXPECT_EQ(c.angles[0], 0.0);
    EXPECT_EQ(c.radii[0], 0.0);
    EXPECT_EQ(c.radii[1], 0.04060486);
    EXPECT_EQ(c.angles[50], 1.91986218);
    EXPECT_EQ(c.radii[50], 1.53819254);
    for (int i = 1; i < c.count; ++i) {
        EXPECT_GT(c.angles[i], c.angles[i - 1]);
        EXPECT_GT(c.radii[i], c.radii[i - 1]);
        if (i < 50) {
            EXPECT_NEAR(c.angles[i], i * 2.2 * M_PI / 180.0, 1e-12);
        }
    }
    const double a = 1.0575966978586808, b = -0.06956218854047978;   // r = a t + b t^3
    for (double t : {0.05, 0.5, 1.0, 1.5, 1.9}) {
        EXPECT_NEAR(lens_curve_lookup(c, t, 1.0), a * t + b * t * t * t, 1e-7) << t;
    }
    // The twelve model curves keep their place.
    EXPECT_NE(c.radii, lens_curve(LensCurveId::H).radii);
}

}  // namespace
