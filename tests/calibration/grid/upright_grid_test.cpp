// Upright two-lens grids: their points against the upright stitch maps'
// source positions for the same rays, the plain form's extra row and column,
// and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "calibration/grid/dual_grid_upright.h"
#include "calibration/lens_model.h"
#include "calibration/stitch_map.h"
#include "tests/support/stitch_records.h"

namespace {

// Landscape records with twisted seam pairs.
DualLensRecord record(int32_t model, int pairs) {
    return stitch_records::make_record(200.0f, model, pairs);
}

struct MapCase {
    const char* name;
    int32_t model;   // the shift variant of each model applies to the second lens
    int pairs;
    int seam_mode;
};

class UprightGridAgainstMaps : public ::testing::TestWithParam<MapCase> {};

// A frame of 1920 x 960 stitched to 960 x 480: maps of 480 rows; grids of
// 480 rows and 960 columns share the maps' step. Map column c looks along
// the longitude of grid column c + 480 - map columns / 2.
TEST_P(UprightGridAgainstMaps, PointsAreTheMapsSourcePositions) {
    const MapCase& c = GetParam();
    constexpr int in_w = 1920, in_h = 960, out_h = 480, out_w = 960;
    const DualLensRecord r = record(c.model, c.pairs);
    StitchMaps maps;
    ASSERT_EQ(stitch_maps_create(&r, stitch_geometry(in_w, in_h, out_w, out_h, 0, c.seam_mode), &maps),
              STITCH_OK);
    const int columns = 2 * out_h, rows = out_h;
    std::vector<float> a(2 * static_cast<size_t>(columns) * rows), b(a.size());
    ASSERT_EQ(stitch_mark_grids_upright(&r, in_w, in_h, columns, rows, a.data(), b.data(), c.seam_mode),
              DUAL_GRID_OK);
    const int shift = out_h - maps.size.columns / 2;
    int compared = 0;
    for (int lens = 0; lens < 2; ++lens) {
        const std::vector<float>& grid = lens == 0 ? a : b;
        const std::vector<RemapEntry>& map = lens == 0 ? maps.a : maps.b;
        const float left = lens == 0 ? 0.0f : in_h;
        for (int row = 0; row < rows; row += 7) {
            for (int col = 0; col < maps.size.columns; col += 5) {
                const RemapEntry& e = map[static_cast<size_t>(row) * maps.size.columns + col];
                const size_t g = 2 * (static_cast<size_t>(row) * columns + col + shift);
                const float u = grid[g], v = grid[g + 1];
                // The maps keep both samples inside the area (W - 2), the
                // grids the point (W - 1): skip the clamped rim.
                if (u < left + 2 || u > left + in_h - 3 || v < 2 || v > in_h - 3) continue;
                EXPECT_NEAR(u, e.x + e.wx1 / 255.0f, 0.5f) << lens << " " << row << " " << col;
                EXPECT_NEAR(v, e.y + e.wy1 / 255.0f, 0.5f) << lens << " " << row << " " << col;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 5000);
}

INSTANTIATE_TEST_SUITE_P(
    Models, UprightGridAgainstMaps,
    ::testing::Values(MapCase{"variant0_pairs", 302, 8, 1}, MapCase{"variant1_pairs", 1301, 8, 1},
                      MapCase{"variant3_lowered_seam", 1302, 12, 0},
                      MapCase{"model3_profile", 3, 8, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The plain builder's columns x rows grid includes the last row and column
// (step pi / (rows - 1)); its first rows - 1 rows of columns - 1 pairs are the
// upright pair's grid of the same step. It leaves the flipped lens off.
TEST(UprightGridPlain, HoldsThePairGridAndIgnoresTheFlip) {
    constexpr int w = 1920, h = 960, cols = 24, rows = 12;
    for (int32_t model : {302, 6}) {
        const DualLensRecord r = record(model, 8);
        DualGridSetup setup;
        ASSERT_EQ(dual_grid_setup(&r, w, h, 1, &setup), DUAL_GRID_OK);
        const float factor = 0.99f;
        setup.spec.profile = std::span<const float>(&factor, 1);
        std::vector<float> a(2 * cols * rows), b(a.size());
        ASSERT_EQ(stitch_grid_pair_upright(setup.spec, setup.first, setup.second, &setup.seam_lines,
                                           cols, rows, a.data(), b.data()),
                  DUAL_GRID_OK);
        std::vector<float> pa(2 * (cols + 1) * (rows + 1)), pb(pa.size());
        ASSERT_EQ(stitch_grid_pair_upright_plain(setup.spec, setup.first, setup.second,
                                                 &setup.seam_lines, w, cols + 1, rows + 1, pa.data(),
                                                 pb.data()),
                  DUAL_GRID_OK);
        int differing = 0;
        for (int row = 0; row < rows; ++row) {
            for (int col = 0; col < cols; ++col) {
                for (int k = 0; k < 2; ++k) {
                    const size_t g = 2 * (row * cols + col) + k, p = 2 * (row * (cols + 1) + col) + k;
                    differing += a[g] != pa[p] || b[g] != pb[p];
                }
            }
        }
        if (model == 6) {
            EXPECT_GT(differing, cols * rows);   // the pair flips, the plain grid does not
        } else {
            EXPECT_EQ(differing, 0);
        }
        // The last row lies at the other pole: on the first lens's far side
        // every point sits on the lens circle's rim or beyond (clamped).
        for (int col = 0; col <= cols; ++col) {
            const float u = pa[2 * (rows * (cols + 1) + col)];
            EXPECT_GE(u, 0.0f);
            EXPECT_LE(u, w / 2 - 1.0f);
        }
    }
}

// A portrait frame 1088 wide holds 1080-wide lens pictures after 8 columns,
// the second below the first: every point stays inside its own picture.
TEST(UprightGridPortrait, PointsStayInTheirLensPictures) {
    constexpr int w = 1088, h = 2160, cols = 64, rows = 32;
    const DualLensRecord r = record(1302, 8);
    std::vector<float> a(2 * cols * rows), b(a.size());
    ASSERT_EQ(stitch_mark_grids_upright(&r, w, h, cols, rows, a.data(), b.data(), 0), DUAL_GRID_OK);
    for (int i = 0; i < cols * rows; ++i) {
        EXPECT_GE(a[2 * i], 8.0f);
        EXPECT_LE(a[2 * i], 1087.0f);
        EXPECT_GE(a[2 * i + 1], 0.0f);
        EXPECT_LE(a[2 * i + 1], 1079.0f);
        EXPECT_GE(b[2 * i], 8.0f);
        EXPECT_LE(b[2 * i], 1087.0f);
        EXPECT_GE(b[2 * i + 1], 1080.0f);
        EXPECT_LE(b[2 * i + 1], 2159.0f);
    }
}

TEST(UprightGridRefusals, ArgumentsFrameAndRecord) {
    const DualLensRecord r = record(302, 8);
    std::vector<float> a(2 * 40 * 20), b(a.size());
    EXPECT_EQ(stitch_mark_grids_upright(nullptr, 1920, 960, 40, 20, a.data(), b.data(), 1),
              DUAL_GRID_ERR_ARGUMENT);
    EXPECT_EQ(stitch_mark_grids_upright(&r, 1920, 960, 0, 20, a.data(), b.data(), 1),
              DUAL_GRID_ERR_ARGUMENT);
    EXPECT_EQ(stitch_mark_grids_upright(&r, 1920, 960, 40, kUprightGridMaxRows + 1, a.data(), b.data(), 1),
              DUAL_GRID_ERR_ARGUMENT);
    EXPECT_EQ(stitch_mark_grids_upright(&r, 1920, 960, 40, 20, a.data(), nullptr, 1),
              DUAL_GRID_ERR_ARGUMENT);
    EXPECT_EQ(stitch_mark_grids_upright(&r, 1920, 100, 40, 20, a.data(), b.data(), 1),
              DUAL_GRID_ERR_FRAME);
    DualLensRecord bad = r;
    bad.radius2 = std::nanf("");
    EXPECT_EQ(stitch_mark_grids_upright(&bad, 1920, 960, 40, 20, a.data(), b.data(), 1),
              DUAL_GRID_ERR_RECORD);
    DualGridSetup setup;
    ASSERT_EQ(dual_grid_setup(&r, 1920, 960, 1, &setup), DUAL_GRID_OK);
    EXPECT_EQ(stitch_grid_pair_upright_plain(setup.spec, setup.first, setup.second, nullptr, 1920, 1,
                                             20, a.data(), b.data()),
              DUAL_GRID_ERR_ARGUMENT);
}

}  // namespace
