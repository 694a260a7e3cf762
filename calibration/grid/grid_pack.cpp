// Grid packing: 24-bit sixteenths of a pixel and 8.8-bit steps per cell.
#include "calibration/grid/grid_pack.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kMaxSixteenths = (1 << 24) - 1;

// Worked case: 100.53 pixels gives 1608.48, rounded to 1608; negatives and NaN fail the test below
// and give 0.
int32_t sixteenths(float v) {
    const double s = std::round(static_cast<double>(v) * 16.0);
    if (!(s >= 0.0)) return 0;   // NaN packs as 0
    return s > kMaxSixteenths ? kMaxSixteenths : static_cast<int32_t>(s);
}

// Low byte first; values are already within 0..2^24 - 1, so three bytes hold them.
void put24(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

// One step of `diff` sixteenths: integer and 1/127 fraction bytes.
void put_step(uint8_t* p, int32_t diff) {
    // Worked case: 24 sixteenths is 1.5 pixels, 190.5, rounded to 191, so i = 1 and f = 64; -8
    // sixteenths gives -64, i = -1 and f = 63.
    const double d = diff / 16.0;
    const long q = std::clamp(std::lround(d * 127.0), -128L * 127, 127L * 127);
    // Subtracting 126 first makes the division round down for negatives; plain truncation would
    // give i = 0 and a negative fraction for -64.
    const long i = (q >= 0 ? q : q - 126) / 127;   // floor division
    p[0] = static_cast<uint8_t>(static_cast<int8_t>(i));
    p[1] = static_cast<uint8_t>(q - 127 * i);
}

}  // namespace

size_t grid_pack_size(int columns, int rows) {
    if (columns < 1 || rows < 1) return 0;
    return static_cast<size_t>(columns) * static_cast<size_t>(rows) * kGridPackCellBytes;
}

int64_t grid_pack(const float* grid, int columns, int rows, uint8_t* out, size_t out_size) {
    const size_t need = grid_pack_size(columns, rows);
    if (grid == nullptr || out == nullptr || need == 0 || out_size < need) return -1;
    // Each point is rounded to sixteenths again when read as a neighbour, so steps are differences
    // of packed values.
    auto at = [&](int r, int c, int k) {
        return sixteenths(grid[2 * (static_cast<size_t>(r) * columns + c) + k]);
    };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            uint8_t* cell = out + (static_cast<size_t>(r) * columns + c) * kGridPackCellBytes;
            const int32_t u = at(r, c, 0), v = at(r, c, 1);
            put24(cell, u);
            put24(cell + 3, v);
            // Steps from the last column or last row are written as 0.
            put_step(cell + 6, c + 1 < columns ? at(r, c + 1, 0) - u : 0);
            put_step(cell + 8, c + 1 < columns ? at(r, c + 1, 1) - v : 0);
            put_step(cell + 10, r + 1 < rows ? at(r + 1, c, 0) - u : 0);
            put_step(cell + 12, r + 1 < rows ? at(r + 1, c, 1) - v : 0);
        }
    }
    return static_cast<int64_t>(need);
}
