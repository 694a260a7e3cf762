/*
 * Texture measures from central differences on sparse grids of a block's samples.
 * block_noise_threshold reads the plane directly when its whole grid, plus the one-sample ring
 * around it, fits inside the frame. Otherwise it clamps every coordinate into the frame, so reads
 * near the border repeat edge samples. The sparse measures read with no bounds check, so the
 * caller must keep each grid, plus one row and column, inside the plane.
 */
#include "enhance/denoise/temporal/block_measures.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace enhance {
namespace {

struct Gradients {
    int sum = 0;  // of gv + gh
    int big = 0;  // samples with gv or gh above 6
    void add(int gv, int gh) {
        sum += gv + gh;
        // A sample counts as big if either of its two differences exceeds 6.
        if (gv > 6 || gh > 6) ++big;
    }
};

// The sparse 5 x 5-style grid of the further measures.
template <typename Visit>
void sparse_grid(int y0, int x0, int n, Visit visit) {
    // For n = 16, o and p take the values 1, 4, 7, 10 and 13, so the grid has 25 positions.
    for (int o = 1; o < n; o += 3) {
        for (int p = 1; p < n; p += 3) visit(x0 + p, y0 + o);
    }
}

Gradients sparse_gradients(const uint8_t* plane, int y0, int x0, int n, int stride) {
    Gradients g;
    sparse_grid(y0, x0, n, [&](int x, int row) {
        const uint8_t* c = plane + static_cast<ptrdiff_t>(row + 1) * stride + x;
        g.add(std::abs(c[-stride] - c[stride]), std::abs(c[-1] - c[1]));
    });
    return g;
}

}  // namespace

int32_t block_noise_threshold(const uint8_t* plane, int y0, int x0, int n, int stride,
                              int width, int height) {
    Gradients g;
    // The grid's reach: columns x0 .. x0 + 3n - 4, rows y0 + 1 .. y0 + n + 1.
    const bool inside = x0 >= 0 && y0 >= 0 && x0 + 3 * n - 4 < width && y0 + n + 1 < height;
    if (inside) {
        for (int r = 1; r < n; ++r) {
            const uint8_t* c = plane + static_cast<ptrdiff_t>(y0 + r + 1) * stride + x0 + 1;
            for (int k = 0; k < n - 1; ++k, c += 3) {
                g.add(std::abs(c[-stride] - c[stride]), std::abs(c[-1] - c[1]));
            }
        }
    } else {
        auto at = [&](int x, int y) {
            return static_cast<int>(
                plane[static_cast<ptrdiff_t>(std::clamp(y, 0, height - 1)) * stride + std::clamp(x, 0, width - 1)]);
        };
        for (int r = 1; r < n; ++r) {
            const int y = y0 + r + 1;
            for (int k = 0; k < n - 1; ++k) {
                const int x = x0 + 1 + 3 * k;
                g.add(std::abs(at(x, y - 1) - at(x, y + 1)), std::abs(at(x - 1, y) - at(x + 1, y)));
            }
        }
    }
    const int s = g.sum + 98;
    // For example, S = 0 gives s = 98, t = 0 and a result of 3. S = 2000 gives s = 2098, which is
    // at least 1568, so t = 10 - 3 = 7; the result is 8 if more than 24 samples are big, else 7.
    const int t = s < 1568 ? (s / 196) >> 1 : s / 196 - 3;
    return g.big > 24 ? std::max(t, 8) : std::max(t, 3);
}

int32_t block_gradient_level(const uint8_t* plane, int y0, int x0, int n, int stride) {
    const Gradients g = sparse_gradients(plane, y0, x0, n, stride);
    // For example, a gradient sum of 488 gives 500 / 25 = 20, and 20 >> 1 = 10, which lies inside
    // 3..25.
    return std::clamp(((g.sum + 12) / 25) >> 1, 3, 25);
}

int32_t block_noise_threshold_sparse(const uint8_t* plane, int y0, int x0, int n, int stride) {
    const Gradients g = sparse_gradients(plane, y0, x0, n, stride);
    const int s = g.sum + 12;
    const int t = s < 200 ? (s / 25) >> 1 : s / 25 - 3;
    return g.big > 3 ? std::max(t, 8) : std::max(t, 3);
}

int32_t block_mean_level(const uint8_t* plane, int y0, int x0, int n, int stride) {
    int sum = 0;
    sparse_grid(y0, x0, n, [&](int x, int row) {
        sum += plane[static_cast<ptrdiff_t>(row) * stride + x];
    });
    // The divisor is fixed at 25, the grid's count for n = 16; adding 12 first rounds to the
    // nearest value.
    return (sum + 12) / 25;
}

}  // namespace enhance
