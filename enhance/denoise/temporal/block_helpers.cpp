/*
 * Byte kernels on n x n blocks for the temporal stage: copying, taking every second column,
 * building and sampling a half-sample grid, and a strip-difference measure. Sources are read at a
 * caller-given stride, while destinations and grids are packed with n or 2n + 1 bytes per row.
 * None of the kernels checks bounds; the caller must keep every read inside the plane.
 */
#include "enhance/denoise/temporal/block_helpers.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace enhance {

void block_copy(uint8_t* destination, const uint8_t* source, int stride, int n) {
    for (int y = 0; y < n; ++y) {
        std::memcpy(destination + static_cast<size_t>(y) * n,
                    source + static_cast<ptrdiff_t>(y) * stride, static_cast<size_t>(n));
    }
}

void block_take_even_columns(uint8_t* destination, const uint8_t* source, int n, int stride) {
    for (int y = 0; y < n; ++y) {
        const uint8_t* row = source + static_cast<ptrdiff_t>(y) * stride;
        for (int j = 0; j < n; ++j) destination[static_cast<size_t>(y) * n + j] = row[2 * j];
    }
}

uint32_t block_sad_even_columns(const uint8_t* a, const uint8_t* b, int stride_a, int stride_b,
                                int n) {
    uint32_t sum = 0;
    for (int y = 0; y < n; ++y) {
        const uint8_t* ra = a + static_cast<ptrdiff_t>(y) * stride_a;
        const uint8_t* rb = b + static_cast<ptrdiff_t>(y) * stride_b;
        // Both samples are promoted to int before they are subtracted, so the difference cannot
        // wrap as an unsigned byte would.
        for (int j = 0; j < n; ++j) sum += static_cast<uint32_t>(std::abs(ra[j] - rb[2 * j]));
    }
    return sum;
}

// The grid is 2n + 1 wide, so 33 x 33 for n = 16. For example, g(0, 0) = (p(-1,-1) + p(-1,0) +
// p(0,-1) + p(0,0) + 2) >> 2, which rounds halves upward. This corner term is why the kernel reads
// row -1 and column -1.
void halfpel_grid_build(const uint8_t* source, uint8_t* grid, int stride, int n) {
    const int side = 2 * n + 1;
    auto p = [&](int i, int j) {
        return static_cast<int>(source[static_cast<ptrdiff_t>(i) * stride + j]);
    };
    auto g = [&](int row, int column) -> uint8_t& {
        return grid[static_cast<size_t>(row) * side + column];
    };
    for (int i = 0; i <= n; ++i) {
        for (int j = 0; j <= n; ++j) {
            g(2 * i, 2 * j) =
                static_cast<uint8_t>((p(i - 1, j - 1) + p(i - 1, j) + p(i, j - 1) + p(i, j) + 2) >> 2);
            if (j < n) g(2 * i, 2 * j + 1) = static_cast<uint8_t>((p(i - 1, j) + p(i, j) + 1) >> 1);
            if (i < n) g(2 * i + 1, 2 * j) = static_cast<uint8_t>((p(i, j - 1) + p(i, j) + 1) >> 1);
            if (i < n && j < n) g(2 * i + 1, 2 * j + 1) = static_cast<uint8_t>(p(i, j));
        }
    }
}

// Each output row steps two grid rows and each output column two grid columns, so every sample
// keeps the parity of the start position. For example, if g points at grid (1, 1), which is the
// sample p(0, 0), type 1 starts at (1, 0), so each output sample is the rounded average of a
// sample and its left neighbour.
void halfpel_block_pick(uint8_t* destination, const uint8_t* g, int /*ignored*/, int n, int type) {
    const ptrdiff_t line = 2 * n + 1;
    ptrdiff_t offset;
    switch (type) {
        case 1: offset = -1; break;
        case 2: offset = 1; break;
        case 3: offset = -line; break;
        case 4: offset = line; break;
        case 5: offset = -line - 1; break;
        case 6: offset = -line + 1; break;
        case 7: offset = line - 1; break;
        default: offset = line + 1; break;
    }
    const uint8_t* start = g + offset;
    for (int y = 0; y < n; ++y) {
        const uint8_t* row = start + 2 * line * y;
        for (int x = 0; x < n; ++x) destination[static_cast<size_t>(y) * n + x] = row[2 * x];
    }
}

// Four strips of 8 bytes with two differences each give 64 absolute differences. Shifting the
// total right by 6 therefore gives their truncated mean; for example, a total of 640 gives 10.
int strip_difference_sum(const uint8_t* p, int k) {
    int total = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* a = p + 4 * k * i;
        const uint8_t* b = a + 2 * k + 8;
        const uint8_t* c = p + 4 * k * (i + 1);
        for (int j = 0; j < 8; ++j) total += std::abs(a[j] - b[j]) + std::abs(b[j] - c[j]);
    }
    return total >> 6;
}

}  // namespace enhance
