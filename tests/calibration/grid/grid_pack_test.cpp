// Grid packing: the 14-byte cell layout, the fixed-point steps and their limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "calibration/grid/grid_pack.h"

namespace {

int32_t get24(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16;
}

double step_of(const uint8_t* p) {
    return static_cast<int8_t>(p[0]) + p[1] / 127.0;
}

// A 3 x 2 grid (columns x rows) of hand-picked points.
const std::vector<float> kGrid = {
    10.5f, 20.0f,    11.75f, 19.5f,   13.0f, 400.0f,    // row 0
    10.0f, 21.0625f, 0.0f,   -3.0f,   1e7f, std::numeric_limits<float>::quiet_NaN(),   // row 1
};

TEST(GridPack, CellsHoldPointsAndSteps) {
    ASSERT_EQ(grid_pack_size(3, 2), 84u);
    std::vector<uint8_t> out(84 + 4, 0xEE);
    ASSERT_EQ(grid_pack(kGrid.data(), 3, 2, out.data(), out.size()), 84);
    EXPECT_EQ(out[84], 0xEE);   // nothing past the cells
    auto cell = [&](int r, int c) { return out.data() + (r * 3 + c) * kGridPackCellBytes; };

    // Sixteenths of a pixel, little-endian.
    EXPECT_EQ(get24(cell(0, 0)), 168);
    EXPECT_EQ(get24(cell(0, 0) + 3), 320);
    EXPECT_EQ(get24(cell(1, 0) + 3), 337);   // 21.0625 x 16
    EXPECT_EQ(get24(cell(1, 1)), 0);
    EXPECT_EQ(get24(cell(1, 1) + 3), 0);            // negative: 0
    EXPECT_EQ(get24(cell(1, 2)), (1 << 24) - 1);    // beyond 24 bits
    EXPECT_EQ(get24(cell(1, 2) + 3), 0);            // NaN: 0

    // Steps to the next column: du +1.25 = 1 + 32/127, dv -0.5 = -1 + 63/127.
    EXPECT_EQ(static_cast<int8_t>(cell(0, 0)[6]), 1);
    EXPECT_EQ(cell(0, 0)[7], 32);
    EXPECT_EQ(static_cast<int8_t>(cell(0, 0)[8]), -1);
    EXPECT_EQ(cell(0, 0)[9], 63);
    EXPECT_NEAR(step_of(cell(0, 0) + 6), 1.25, 0.5 / 127);
    EXPECT_NEAR(step_of(cell(0, 0) + 8), -0.5, 0.5 / 127);
    // Steps to the next row: du -0.5, dv +1.0625.
    EXPECT_NEAR(step_of(cell(0, 0) + 10), -0.5, 0.5 / 127);
    EXPECT_NEAR(step_of(cell(0, 0) + 12), 1.0625, 0.5 / 127);
    // Limits: +380.5 pixels is 127, -403 pixels is -128 (fractions 0).
    EXPECT_EQ(static_cast<int8_t>(cell(0, 1)[8]), 127);
    EXPECT_EQ(cell(0, 1)[9], 0);
    EXPECT_EQ(static_cast<int8_t>(cell(0, 2)[12]), -128);
    EXPECT_EQ(cell(0, 2)[13], 0);
    // The last column and the last row have no next point: steps 0.
    for (int k = 6; k < 10; ++k) EXPECT_EQ(cell(0, 2)[k], 0) << k;
    for (int c = 0; c < 3; ++c) {
        for (int k = 10; k < 14; ++k) EXPECT_EQ(cell(1, c)[k], 0) << c << " " << k;
    }
}

TEST(GridPack, RefusesMissingOrShortBuffers) {
    std::vector<uint8_t> out(84);
    EXPECT_EQ(grid_pack(kGrid.data(), 3, 2, out.data(), 83), -1);
    EXPECT_EQ(grid_pack(nullptr, 3, 2, out.data(), out.size()), -1);
    EXPECT_EQ(grid_pack(kGrid.data(), 3, 2, nullptr, out.size()), -1);
    EXPECT_EQ(grid_pack(kGrid.data(), 0, 2, out.data(), out.size()), -1);
    EXPECT_EQ(grid_pack_size(-1, 2), 0u);
}

}  // namespace
