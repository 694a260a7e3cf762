// Two-lens viewer grids: their shape, and their points against the source
// positions the stitch maps give the same rays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "calibration/dual_grid.h"
#include "calibration/lens_model.h"
#include "calibration/seam_profile.h"
#include "calibration/stitch_map.h"
#include "tests/support/lens_records.h"

namespace {

constexpr int kColumns = kDualGridColumns, kRows = kDualGridRows;

struct Grids {
    // Both grids hold interleaved (u, v) pairs, kColumns x kRows of them, and start at -1 so that
    // a refused call can be shown to have written nothing.
    std::vector<float> a = std::vector<float>(2 * kColumns * kRows, -1.0f);
    std::vector<float> b = std::vector<float>(2 * kColumns * kRows, -1.0f);
    // Pair (r, c) sits at float 2 (r kColumns + c) with v in the next float. For example, r 1 and
    // c 2 give index 2 kColumns + 4.
    float u(const std::vector<float>& g, int r, int c) const { return g[2 * (r * kColumns + c)]; }
    float v(const std::vector<float>& g, int r, int c) const { return g[2 * (r * kColumns + c) + 1]; }
};

// The seam pairs are overwritten after the shared record helper runs. seam1 runs down column x
// from y 440 to 520. seam2 runs back up from 525 + k % 3 to 445, so its pairs are reversed and
// wobble by 0 to 2 pixels.
DualLensRecord record(int32_t model, int pairs) {
    DualLensRecord r = lens_records::dual_lens(200.0f, model, {478, 481, 470}, {483, 477, 465}, 0.99f, pairs);
    for (int k = 0; k < pairs; ++k) {
        const float x = lens_records::seam_column(k, pairs);
        r.seam1[k] = {x, 440.0f, x, 520.0f};
        r.seam2[k] = {x, 525.0f + (k % 3), x, 445.0f};
    }
    return r;
}

// EXPECT_EQ rather than ASSERT_EQ, so a failed call still returns the grids. Any pair the call did
// not write stays -1.
Grids grids_of(const DualLensRecord& r, int w, int h, int seam_mode = 1) {
    Grids g;
    EXPECT_EQ(stitch_mark_grids(&r, w, h, kColumns, kRows, g.a.data(), g.b.data(), seam_mode), DUAL_GRID_OK);
    return g;
}

TEST(DualGrid, LandscapeGridsKeepToTheirLensAreas) {
    // At 3840 x 1920, lens a must stay in the left half (u 0 to 1919) and lens b in the right half
    // (u 1920 to 3839).
    const Grids g = grids_of(record(2, 0), 3840, 1920);
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            EXPECT_GE(g.u(g.a, r, c), 0.0f);
            EXPECT_LE(g.u(g.a, r, c), 1919.0f);
            EXPECT_GE(g.u(g.b, r, c), 1920.0f);
            EXPECT_LE(g.u(g.b, r, c), 3839.0f);
        }
        // The last column repeats the first.
        EXPECT_EQ(g.u(g.a, r, 180), g.u(g.a, r, 0));
        EXPECT_EQ(g.v(g.b, r, 180), g.v(g.b, r, 0));
    }
    // On the axes every column samples the circle's centre (scaled by 2).
    for (int c = 0; c < kColumns; ++c) {
        // The record's centres are scaled by 2 at this size. Lens a gives 2 x 478 = 956 and 2 x
        // 481 = 962 on row 0. Lens b's axis is on row 51 and gives 2 x 483 = 966, shifted by the
        // right half's 1920, and 2 x 477 = 954.
        EXPECT_FLOAT_EQ(g.u(g.a, 0, c), 956.0f);
        EXPECT_FLOAT_EQ(g.v(g.a, 0, c), 962.0f);
        EXPECT_FLOAT_EQ(g.u(g.b, 51, c), 966.0f + 1920.0f);
        EXPECT_FLOAT_EQ(g.v(g.b, 51, c), 954.0f);
    }
}

TEST(DualGrid, FlippedLensModelTurnsTheOtherWay) {
    // Models 2 and 6 differ here only in the flipped lens. At 1920 x 960 the scale is 1, so cy is
    // the record's own centre row.
    const Grids plain = grids_of(record(2, 0), 1920, 960);
    const Grids flipped = grids_of(record(6, 0), 1920, 960);
    // Grid column 90 is raw column 45: a quarter turn one way or the other.
    const float cy = 481.0f;
    EXPECT_LT(plain.v(plain.a, 20, 90), cy - 100.0f);
    // The flipped point mirrors the plain one about cy to within a pixel. If plain v were 350,
    // flipped v would be near 612.
    EXPECT_NEAR(flipped.v(flipped.a, 20, 90) - cy, cy - plain.v(plain.a, 20, 90), 1.0f);
}

TEST(DualGrid, PaddedPortraitPictureClampsToItsLensPictures) {
    // In this portrait frame, lens a must keep u from 8 to 1087 and v in the top 1080 rows. Lens b
    // must keep v in the bottom 1080 rows.
    const Grids g = grids_of(record(1302, 8), 1088, 2160);
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            EXPECT_GE(g.u(g.a, r, c), 8.0f);
            EXPECT_LE(g.u(g.a, r, c), 1087.0f);
            EXPECT_LE(g.v(g.a, r, c), 1079.0f);
            EXPECT_GE(g.v(g.b, r, c), 1080.0f);
            EXPECT_LE(g.v(g.b, r, c), 2159.0f);
        }
    }
}

TEST(DualGrid, RefusesPicturesItsLensAreasDoNotFit) {
    const DualLensRecord r = record(1302, 8);
    Grids g;
    // Each size must be refused as a frame error, and the streamed size names the failing case.
    for (auto [w, h] : {std::pair{1920, 800}, std::pair{1000, 3000}, std::pair{0, 0}, std::pair{1080, 2200}}) {
        EXPECT_EQ(stitch_mark_grids(&r, w, h, kColumns, kRows, g.a.data(), g.b.data(), 1), DUAL_GRID_ERR_FRAME)
            << w << "x" << h;
    }
    // g.a was prefilled with -1, so this shows that no refused call wrote any pair.
    EXPECT_EQ(g.a, std::vector<float>(g.a.size(), -1.0f));
    // Passing 180 columns, or 92 rows, is an argument error rather than a frame error.
    EXPECT_EQ(stitch_mark_grids(&r, 1920, 960, 180, kRows, g.a.data(), g.b.data(), 1), DUAL_GRID_ERR_ARGUMENT);
    EXPECT_EQ(stitch_mark_grids(&r, 1920, 960, kColumns, 92, g.a.data(), g.b.data(), 1), DUAL_GRID_ERR_ARGUMENT);
    DualLensRecord bad = r;
    // A single NaN seam coordinate is enough to make the record be refused.
    bad.seam1[3].x1 = std::nanf("");
    EXPECT_EQ(stitch_mark_grids(&bad, 1920, 960, kColumns, kRows, g.a.data(), g.b.data(), 1), DUAL_GRID_ERR_RECORD);
}

TEST(DualGrid, SingleFactorScalesTheRadius) {
    std::vector<float> profile(kColumns, 1.0f);
    LensGridSpec spec;
    spec.curve = &lens_curve(LensCurveId::A);
    spec.columns = kColumns;
    spec.fov = 200.0f;
    spec.radius = 400.0f;
    spec.half_rows = 91;
    spec.cx = spec.cy = 960;
    spec.profile = profile;
    spec.row_count = kRows;
    spec.shift_variant = 2;   // left out by the plain builders
    spec.flipped = true;
    std::vector<float> one(2 * kColumns * kRows), half(one.size()), plain(one.size());
    // With cx = cy = 960, factor 0.5 must halve every coordinate's offset from 960. For example,
    // 1360 in the factor-1 grid becomes about 1160, while factor 1 reproduces the plain builder
    // exactly.
    lens_grid_build_single_factor(spec, 3840, 1.0f, one.data());
    lens_grid_build_single_factor(spec, 3840, 0.5f, half.data());
    lens_grid_build_plain(spec, 3840, plain.data());
    EXPECT_EQ(one, plain);
    for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_NEAR(half[i] - 960.0f, (one[i] - 960.0f) / 2, 1e-3) << i;
    }
    // Plain azimuths run clockwise from column 0 (no flipped lens): column 45 is a quarter turn up.
    EXPECT_LT(one[2 * (20 * kColumns + 45) + 1], 960.0f - 100.0f);
}

// The stitch maps' source position of an entry.
std::pair<double, double> source_of(const RemapEntry& e) {
    // The weights are in 255ths, so x 100 with wx1 128 gives a source x of about 100.502.
    return {e.x + e.wx1 / 255.0, e.y + e.wy1 / 255.0};
}

// The grids sample the rays the rotated stitch maps sample: with an output of
// 1800 x 900, map column 10 i and row 10 r are grid column i and row r.
TEST(DualGrid, PointsAreWhereTheStitchMapsSampleTheSameRays) {
    struct Case {
        const char* name;
        int32_t model;
        int w, h;
        int seam_mode;
    };
    const Case cases[] = {
        {"model 1302, landscape", 1302, 3840, 1920, 1},
        {"model 1302, lowered seam", 1302, 3840, 1920, 0},
        {"model 301, 1920 x 960", 301, 1920, 960, 1},
        {"model 1000, portrait", 1000, 1920, 3840, 1},
        {"model 2", 2, 3840, 1920, 1},
    };
    constexpr int out_w = 1800, out_h = 900, scale = out_w / (kColumns - 1);
    for (const Case& c : cases) {
        DualLensRecord r = record(c.model, 8);
        // Integer scaled radii: the maps truncate the radius, the grids do not.
        r.radius1 = 470;
        r.radius2 = 466;
        const Grids g = grids_of(r, c.w, c.h, c.seam_mode);

        // The grids' profile, column for column.
        std::vector<float> profile(kColumns - 1), wide(out_w);
        // The grid profile has one value per distinct column. Each value is repeated scale times
        // to cover the 1800 map columns and forced into the maps, so both sides use the same
        // profile.
        dual_grid_profile(c.model, c.seam_mode, seam_value_adjust(c.model, r.seam_value), profile);
        for (int j = 0; j < out_w; ++j) wide[j] = profile[j / scale];
        StitchGeometry geometry = stitch_geometry(c.w, c.h, out_w, out_h, 270, c.seam_mode);
        geometry.profile_override = wide;
        StitchMaps maps;
        ASSERT_EQ(stitch_maps_create(&r, geometry, &maps), STITCH_OK) << c.name;
        // The maps may have fewer rows than the output. Lens b's map then begins at output row
        // out_h - map_rows.
        const int map_rows = maps.size.rows;

        const DualGridFrame f = dual_grid_frame(c.w, c.h);
        // Only points at least 2 pixels inside the lens picture and 3 inside its far edge are
        // compared. Near the rim the maps and the grids clamp differently.
        const double lo = 2.0, hi = f.half - 3.0;
        int compared = 0;
        for (int gr = 0; gr < kRows; ++gr) {
            for (int k = 0; k < kColumns - 1; ++k) {
                // Grid column k is compared with map column ((k + 135) % 180) x scale. For
                // example, k 0 reads map column 1350 and k 45 reads map column 0.
                const int raw = (k + 135) % 180;
                const int column = raw * scale;
                // First lens: map row 10 gr.
                if (gr * scale < map_rows) {
                    auto [x, y] = source_of(maps.a[static_cast<size_t>(gr * scale) * out_w + column]);
                    const double u = g.u(g.a, gr, k), v = g.v(g.a, gr, k);
                    // lu and lv are the point's coordinates inside lens a's picture. In portrait,
                    // v runs across the lens and u must drop the frame's x_offset.
                    const double lu = f.portrait ? v : u, lv = f.portrait ? u - f.x_offset : v;
                    if (lu > lo && lu < hi && lv > lo && lv < hi) {
                        EXPECT_NEAR(x, u, 0.5) << c.name << " A row " << gr << " column " << k;
                        EXPECT_NEAR(y, v, 0.5) << c.name << " A row " << gr << " column " << k;
                        ++compared;
                    }
                }
                // Second lens: output row 10 (39 + gr), in the map from row out_h - map_rows.
                const int t = (gr + 39) * scale - (out_h - map_rows);
                if (t >= 0 && t < map_rows) {
                    auto [x, y] = source_of(maps.b[static_cast<size_t>(t) * out_w + column]);
                    const double u = g.u(g.b, gr, k), v = g.v(g.b, gr, k);
                    const double lu = f.portrait ? v - f.half : u - f.half, lv = f.portrait ? u - f.x_offset : v;
                    if (lu > lo && lu < hi && lv > lo && lv < hi) {
                        EXPECT_NEAR(x, u, 0.5) << c.name << " B row " << gr << " column " << k;
                        EXPECT_NEAR(y, v, 0.5) << c.name << " B row " << gr << " column " << k;
                        ++compared;
                    }
                }
            }
        }
        // More than 10,000 comparisons per case shows that the rim filter did not skip most
        // points.
        EXPECT_GT(compared, 10000) << c.name;
    }
}

}  // namespace
