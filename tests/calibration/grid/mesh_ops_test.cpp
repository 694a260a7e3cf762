// Mesh operations of the one-lens models and the last-circle state they read.
#include <gtest/gtest.h>

#include <vector>

#include "calibration/calib_entry.h"
#include "calibration/grid/single_grid.h"
#include "calibration/lens_circle_state.h"

namespace {

// A grid whose pair (r, c) is (c, 1000 r): every pair tells where it came from.
std::vector<float> labelled(int columns, int rows) {
    // Each pair is (c, 1000 r). After an operation, u gives the source column and v gives the
    // source row.
    std::vector<float> g(2 * static_cast<size_t>(columns) * rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            g[2 * (static_cast<size_t>(r) * columns + c)] = static_cast<float>(c);
            g[2 * (static_cast<size_t>(r) * columns + c) + 1] = 1000.0f * r;
        }
    }
    return g;
}

// u holds a whole column number, so the cast recovers it exactly.
int source_column(const std::vector<float>& g, int columns, int r, int c) {
    return static_cast<int>(g[2 * (static_cast<size_t>(r) * columns + c)]);
}

TEST(MeshShiftColumns, RotatesTheRingOfDistinctColumns) {
    constexpr int columns = 181, rows = 3;
    const std::vector<float> src = labelled(columns, rows);
    struct Case {
        int offset;
        std::vector<std::pair<int, int>> want;   // destination column, source column
    };
    const Case cases[] = {
        {181, {{0, 0}, {90, 90}, {180, 180}}},   // a whole turn: unchanged
        {0, {{0, 0}, {180, 180}}},
        {-1, {{0, 179}, {1, 0}, {180, 179}}},
        {1, {{0, 1}, {179, 180}, {180, 1}}},
        {-182, {{0, 179}, {1, 0}}},              // the remainder keeps the offset's sign
        {45, {{0, 45}, {135, 180}, {136, 1}, {180, 45}}},
    };
    // Each case also checks destination column 180 against destination column 0. Offset 45 puts 45
    // in both, which keeps the ring closed. Offset -182 gives the same columns as -1, and 181
    // behaves like 0.
    for (const Case& c : cases) {
        std::vector<float> dst(src.size(), -1.0f);
        mesh_shift_columns(src.data(), dst.data(), columns, rows, c.offset);
        for (int r = 0; r < rows; ++r) {
            for (auto [to, from] : c.want) {
                EXPECT_EQ(source_column(dst, columns, r, to), from) << "offset " << c.offset << " column " << to;
            }
            // Column 0's v still reads 1000 r, so shifting columns never moves rows.
            EXPECT_EQ(dst[2 * (static_cast<size_t>(r) * columns) + 1], 1000.0f * r);
        }
    }
    std::vector<float> untouched(src.size(), -1.0f);
    // A grid with zero rows or zero columns must leave the destination untouched.
    mesh_shift_columns(src.data(), untouched.data(), columns, 0, 5);
    mesh_shift_columns(src.data(), untouched.data(), 0, rows, 5);
    EXPECT_EQ(untouched, std::vector<float>(src.size(), -1.0f));
}

TEST(MeshFlipRows, TurnsTheGridByHalfATurn) {
    constexpr int columns = 5, rows = 3;
    const std::vector<float> src = labelled(columns, rows);
    std::vector<float> dst(src.size());
    mesh_flip_rows(src.data(), columns, rows, dst.data());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // Pair (r, c) comes from (rows - 1 - r, columns - 1 - c). With 5 columns and 3 rows,
            // (0, 0) holds source (2, 4).
            EXPECT_EQ(source_column(dst, columns, r, c), columns - 1 - c);
            EXPECT_EQ(dst[2 * (static_cast<size_t>(r) * columns + c) + 1], 1000.0f * (rows - 1 - r));
        }
    }
    // A null source must return without writing or crashing.
    mesh_flip_rows(nullptr, columns, rows, dst.data());   // nothing happens
}

TEST(MeshNormaliseLayer, StacksTwoStripsOfTheMarkData) {
    const std::vector<float> mark = labelled(kSingleMarkColumns, kSingleMarkRows);
    constexpr int cs = 90, rs = 79, tw = 4, th = 2000;
    std::vector<float> out(2 * static_cast<size_t>(cs + 1) * (rs + 1), -7.0f);
    // u is divided by tw and v becomes 1 - v / th. For example, mark row 9 gives 1 - 9000 / 2000 =
    // -3.5. Output rows 0 to 39 take mark rows 9 to 48 from columns 0 to 90. Rows 40 to 79 take
    // the same mark rows from columns 90 to 180.
    mesh_normalise_layer(mark.data(), out.data(), cs, rs, tw, th);
    auto at = [&](int row, int col, int k) { return out[2 * (static_cast<size_t>(row) * (cs + 1) + col) + k]; };
    // Row 0 reads mark row 9 from column 0; row 40 reads mark row 9 from column 90.
    EXPECT_FLOAT_EQ(at(0, 0, 0), 0.0f / tw);
    EXPECT_FLOAT_EQ(at(0, 3, 0), 3.0f / tw);
    EXPECT_FLOAT_EQ(at(0, 3, 1), 1.0f - 9000.0f / th);
    EXPECT_FLOAT_EQ(at(39, 0, 1), 1.0f - 48000.0f / th);
    EXPECT_FLOAT_EQ(at(40, 0, 0), 90.0f / tw);
    EXPECT_FLOAT_EQ(at(40, 90, 0), 180.0f / tw);
    EXPECT_FLOAT_EQ(at(40, 0, 1), 1.0f - 9000.0f / th);
    EXPECT_FLOAT_EQ(at(79, 0, 1), 1.0f - 48000.0f / th);

    // Steps that would read past the 181 x 49 mark data, negative steps and
    // empty textures write nothing.
    for (auto [c, r, w] : {std::tuple{91, 10, tw}, std::tuple{10, 80, tw}, std::tuple{-1, 10, tw},
                           std::tuple{10, -1, tw}, std::tuple{10, 10, 0}}) {
        std::vector<float> none(out.size(), -7.0f);
        // Column step 91 would need mark column 181 in the second strip. Row step 80 would need
        // mark row 49. Both lie past the data.
        mesh_normalise_layer(mark.data(), none.data(), c, r, w, th);
        EXPECT_EQ(none, std::vector<float>(out.size(), -7.0f)) << c << " " << r << " " << w;
    }
}

TEST(LastCircle, ReportsChangesAndFeedsTheDomeGridAndTheRectangle) {
    // The store keeps global state, so this first call's result depends on earlier tests and is
    // ignored. Later calls report a change only when the centre or the integer radius differs.
    lens_circle_store({100, 200, 50.5f});
    EXPECT_FALSE(lens_circle_store({100, 200, 50.9f}));   // same integer radius
    EXPECT_TRUE(lens_circle_store({101, 200, 50.9f}));
    EXPECT_FALSE(lens_circle_store({101, 200, 50.0f}));
    EXPECT_EQ(lens_circle_last().radius, 50.0f);          // the last one is always stored

    float corners[8];
    // The corners come from the last stored circle, centre (101, 200) and radius 50. The
    // rectangle's half sides are 40 and 30, since 40² + 30² = 50².
    inscribed_rect_corners(corners);
    const float want[8] = {141, 230, 141, 170, 61, 170, 61, 230};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(corners[i], want[i]) << i;

    std::vector<float> view(2 * 96 * 54), direct(view.size());
    // dome_view_grid must read the stored circle. It matches dome_grid_compute given centre (101,
    // 200) and radius 50 explicitly.
    dome_view_grid(view.data(), 0, 0, 96, 54, 190.0f, 30.0f, 20.0f, 90.0f);
    dome_grid_compute(101, 200, direct.data(), 96, 54, 50.0f, 190.0f, 30.0f, 20.0f, 90.0f);
    EXPECT_EQ(view, direct);
}

}  // namespace
