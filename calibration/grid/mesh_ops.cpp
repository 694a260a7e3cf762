// Mesh operations of the viewer's one-lens models.
#include <algorithm>
#include <cstring>

#include "calibration/calib_entry.h"
#include "calibration/grid/single_grid.h"
#include "calibration/lens_circle_state.h"

namespace {

// The layer model's strips read the one-lens mark data from these rows on.
constexpr int kLayerSplitRow = 40;
constexpr int kLayerUpperSourceRow = 9;    // output row j < 40 reads row j + 9
constexpr int kLayerLowerSourceShift = 31; // output row j >= 40 reads row j - 31

void copy_pair(const float* src, size_t from, float* dst, size_t to) {
    dst[2 * to] = src[2 * from];
    dst[2 * to + 1] = src[2 * from + 1];
}

}  // namespace

// Rotates every row by offset as a ring whose last column repeats the first. With 5 columns,
// offset 2 reads columns 2, 3, 4, 1, 2 and offset -2 reads 2, 3, 0, 1, 2.
void mesh_shift_columns(const float* src, float* dst, int columns, int rows, int offset) {
    if (src == nullptr || dst == nullptr || rows <= 0 || columns <= 0) return;
    // An offset that is a multiple of columns leaves rows unchanged.
    const int k = offset % columns;   // keeps the offset's sign
    for (int r = 0; r < rows; ++r) {
        const size_t row = static_cast<size_t>(r) * columns;
        for (int j = 0; j < columns; ++j) {
            int from;
            if (k >= 0) {
                from = k + j < columns ? k + j : j - (columns - k) + 1;
            } else {
                from = j < -k ? columns + k - 1 + j : j + k;
            }
            copy_pair(src, row + from, dst, row + j);
        }
    }
}

// Reverses both row and column order, a half turn of the mesh: in a 3-column, 2-row grid, point
// (0, 0) gets source (1, 2).
void mesh_flip_rows(const float* src, int columns, int rows, float* dst) {
    if (src == nullptr || dst == nullptr || columns <= 0 || rows <= 0) return;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            copy_pair(src, static_cast<size_t>(rows - 1 - i) * columns + (columns - 1 - j), dst,
                      static_cast<size_t>(i) * columns + j);
        }
    }
}

// Builds rows_step + 1 rows of columns_step + 1 pairs from the mark data, u divided by texture
// width and v turned into 1 - v / height. Rows below 40 read row j + 9 from column 0; later rows
// read row j - 31 from column columns_step, so row 40 reads row 9 again from its second half.
void mesh_normalise_layer(const float* src, float* dst, int columns_step, int rows_step,
                          int texture_width, int texture_height) {
    if (src == nullptr || dst == nullptr || columns_step < 0 || rows_step < 0) return;
    if (texture_width <= 0 || texture_height <= 0) return;
    // Both strips must stay inside the 181 x 49 mark data.
    if (2 * columns_step >= kSingleMarkColumns ||
        rows_step - kLayerLowerSourceShift >= kSingleMarkRows ||
        std::min(rows_step, kLayerSplitRow - 1) + kLayerUpperSourceRow >= kSingleMarkRows) {
        // With the 181 x 49 mark data this accepts columns_step up to 90 and rows_step up to 79;
        // larger values return with dst untouched.
        return;
    }
    const float inv_w = static_cast<float>(1.0 / texture_width);
    const float inv_h = static_cast<float>(1.0 / texture_height);
    const int pairs = columns_step + 1;
    for (int j = 0; j <= rows_step; ++j) {
        const bool upper = j < kLayerSplitRow;
        const int source_row = upper ? j + kLayerUpperSourceRow : j - kLayerLowerSourceShift;
        const int first_column = upper ? 0 : columns_step;
        const float* in = src + 2 * (static_cast<size_t>(source_row) * kSingleMarkColumns + first_column);
        float* out = dst + 2 * static_cast<size_t>(j) * pairs;
        for (int i = 0; i < pairs; ++i) {
            out[2 * i] = in[2 * i] * inv_w;
            out[2 * i + 1] = 1.0f - in[2 * i + 1] * inv_h;
        }
    }
}

// Uses the circle stored by the last lens_circle_store; the texture sizes are not read.
void dome_view_grid(float* out, int /*texture_width*/, int /*texture_height*/, int columns, int rows,
                    float lens_fov, float theta, float phi, float view_fov) {
    const LensCircle c = lens_circle_last();
    dome_grid_compute(c.cx, c.cy, out, columns, rows, c.radius, lens_fov, theta, phi, view_fov);
}

// Half sides of 0.8 r and 0.6 r put all four corners on the circle, since 0.64 + 0.36 = 1. Radius
// 500 at (960, 960) gives (1360, 1260), (1360, 660), (560, 660), (560, 1260); the radius is cut to
// int first.
void inscribed_rect_corners(float out[8]) {
    if (out == nullptr) return;
    const LensCircle c = lens_circle_last();
    const int r = static_cast<int>(c.radius);
    const float cx = static_cast<float>(c.cx), cy = static_cast<float>(c.cy);
    const float dx = 0.8f * static_cast<float>(r), dy = 0.6f * static_cast<float>(r);
    const float corners[8] = {cx + dx, cy + dy, cx + dx, cy - dy, cx - dx, cy - dy, cx - dx, cy + dy};
    std::memcpy(out, corners, sizeof(corners));
}
