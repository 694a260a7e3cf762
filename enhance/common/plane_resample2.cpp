#include "enhance/common/plane_resample2.h"

#include <algorithm>
#include <cstddef>

#include "enhance/common/plane_resize.h"

namespace enhance {
namespace {

// The binomial taps of the doubling, folded by output phase: an even output
// index weighs source samples (r - 1, r, r + 1) with 5 10 1, an odd one 1 10 5.
constexpr int kEvenTaps[3] = {5, 10, 1};
constexpr int kOddTaps[3] = {1, 10, 5};

inline const uint8_t* row_at(const uint8_t* plane, int stride, int y) {
    return plane + static_cast<ptrdiff_t>(y) * stride;
}

// One output of the doubling by the clamped 5 x 5 rule.
uint8_t upsample_clamped(const uint8_t* source, int width, int stride, int rows, int i, int j) {
    const int* vt = (i & 1) ? kOddTaps : kEvenTaps;
    const int* ht = (j & 1) ? kOddTaps : kEvenTaps;
    const int r = i >> 1, c = j >> 1;
    int sum = 0;
    for (int a = 0; a < 3; ++a) {
        const uint8_t* row = row_at(source, stride, std::clamp(r - 1 + a, 0, rows - 1));
        int across = 0;
        for (int b = 0; b < 3; ++b) across += ht[b] * row[std::clamp(c - 1 + b, 0, width - 1)];
        sum += vt[a] * across;
    }
    return static_cast<uint8_t>(sum >> 8);
}

// One output row of phase `taps` from source rows up, mid, down (all
// present): outputs 2c and 2c + 1 for source columns c = 1 .. count.
void interior_row(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const int* taps,
                  uint8_t* out, int count) {
    auto vertical = [&](int c) { return taps[0] * up[c] + taps[1] * mid[c] + taps[2] * down[c]; };
    // Vertical sums of the previous, own and next column.
    int previous = vertical(0), own = vertical(1);
    for (int c = 1; c <= count; ++c) {
        const int next = vertical(c + 1);
        out[2 * c] = static_cast<uint8_t>((5 * previous + 10 * own + next) >> 8);
        out[2 * c + 1] = static_cast<uint8_t>((previous + 10 * own + 5 * next) >> 8);
        previous = own;
        own = next;
    }
}

// The 2 x 2 outputs of source rows r in [first_row, last_row) (each needing
// rows r - 1 and r + 1) and columns 1 .. count.
void upsample_interior_rows(const uint8_t* source, uint8_t* destination, int count,
                            int first_row, int last_row, int source_stride,
                            int destination_stride) {
    for (int r = first_row; r < last_row; ++r) {
        const uint8_t* up = row_at(source, source_stride, r - 1);
        uint8_t* even = destination + static_cast<ptrdiff_t>(2 * r) * destination_stride;
        interior_row(up, up + source_stride, up + 2 * source_stride, kEvenTaps, even, count);
        interior_row(up, up + source_stride, up + 2 * source_stride, kOddTaps,
                     even + destination_stride, count);
    }
}

bool interior_fits(int width, int rows, int destination_width, int destination_rows) {
    return width >= 3 && rows >= 3 && destination_width >= 2 * width - 2 &&
           destination_rows >= 2 * rows - 2;
}

// Destination row i of the doubling, whatever the destination's height.
void upsample_one_row(const uint8_t* source, int width, int stride, int rows, int i,
                      uint8_t* out, int destination_width) {
    const int r = i >> 1;
    int j = 0;
    if (r >= 1 && r <= rows - 2 && interior_fits(width, rows, destination_width, 2 * rows - 2)) {
        const uint8_t* up = row_at(source, stride, r - 1);
        interior_row(up, up + stride, up + 2 * stride, (i & 1) ? kOddTaps : kEvenTaps, out,
                     width - 2);
        for (; j < 2; ++j) out[j] = upsample_clamped(source, width, stride, rows, i, j);
        j = 2 * width - 2;
    }
    for (; j < destination_width; ++j) out[j] = upsample_clamped(source, width, stride, rows, i, j);
}

// Everything the interior does not cover: destination rows 0, 1 and from
// 2 * rows - 2 on, and in the other rows columns 0, 1 and from 2 * width - 2.
void upsample_border(const uint8_t* source, int width, int stride, int rows,
                     uint8_t* destination, int destination_width, int destination_stride,
                     int destination_rows) {
    const int interior_end_row = 2 * rows - 2;
    const int interior_end_column = 2 * width - 2;
    for (int i = 0; i < destination_rows; ++i) {
        uint8_t* out = destination + static_cast<ptrdiff_t>(i) * destination_stride;
        const bool whole_row = i < 2 || i >= interior_end_row;
        for (int j = 0; j < destination_width; ++j) {
            if (!whole_row && j == 2) j = std::max(2, interior_end_column);
            if (j >= destination_width) break;
            out[j] = upsample_clamped(source, width, stride, rows, i, j);
        }
    }
}

}  // namespace

void plane_downsample2(const uint8_t* source, int /*source_width*/, int source_stride,
                       int /*source_rows*/, uint8_t* destination, int destination_width,
                       int destination_stride, int destination_rows) {
    if (destination_width < 2 || destination_rows < 2) return;
    const int last_x = destination_width - 1;
    const int last_y = destination_rows - 1;
    for (int y = 0; y <= last_y; ++y) {
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * destination_stride;
        const bool middle_row = y > 0 && y < last_y;
        // Rows and their weights: 1 1 at the first and last destination row
        // (source rows 0, 1 and 2y - 1, 2y), 1 2 1 elsewhere.
        const uint8_t* r0 = row_at(source, source_stride, y == 0 ? 0 : 2 * y - 1);
        const uint8_t* r1 = r0 + source_stride;
        const uint8_t* r2 = r1 + source_stride;
        auto vertical = [&](int c) {
            return middle_row ? r0[c] + 2 * r1[c] + r2[c] : r0[c] + r1[c];
        };
        const int row_shift = middle_row ? 2 : 1;
        out[0] = static_cast<uint8_t>((vertical(0) + vertical(1)) >> (row_shift + 1));
        if (middle_row) {
            for (int x = 1; x < last_x; ++x) {
                const int c = 2 * x;
                const int sum = r0[c - 1] + 2 * r0[c] + r0[c + 1] +
                                2 * (r1[c - 1] + 2 * r1[c] + r1[c + 1]) +
                                r2[c - 1] + 2 * r2[c] + r2[c + 1];
                out[x] = static_cast<uint8_t>((sum + 8) >> 4);
            }
        } else {
            for (int x = 1; x < last_x; ++x) {
                const int c = 2 * x;
                out[x] = static_cast<uint8_t>(
                    (vertical(c - 1) + 2 * vertical(c) + vertical(c + 1)) >> 3);
            }
        }
        out[last_x] = static_cast<uint8_t>(
            (vertical(2 * last_x - 1) + vertical(2 * last_x)) >> (row_shift + 1));
    }
}

void plane_downsample2_clamped(const uint8_t* source, int source_width, int source_stride,
                               int source_rows, uint8_t* destination, int destination_width,
                               int destination_stride, int destination_rows) {
    constexpr int kTaps[3] = {1, 2, 1};
    for (int y = 0; y < destination_rows; ++y) {
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * destination_stride;
        for (int x = 0; x < destination_width; ++x) {
            int sum = 0;
            for (int a = 0; a < 3; ++a) {
                const uint8_t* row =
                    row_at(source, source_stride, std::clamp(2 * y - 1 + a, 0, source_rows - 1));
                for (int b = 0; b < 3; ++b) {
                    sum += kTaps[a] * kTaps[b] * row[std::clamp(2 * x - 1 + b, 0, source_width - 1)];
                }
            }
            out[x] = static_cast<uint8_t>(sum >> 4);
        }
    }
}

void plane_downsample_select(const uint8_t* source, int source_width, int source_stride,
                             int source_rows, uint8_t* destination, int destination_width,
                             int destination_stride, int destination_rows, int method) {
    if (method == 1) {
        plane_downsample2(source, source_width, source_stride, source_rows, destination,
                          destination_width, destination_stride, destination_rows);
    } else if (method == 0) {
        plane_resize_bilinear(source, source_width, source_stride, source_rows, 1, destination,
                              destination_width, destination_stride, destination_rows);
    }
}

void plane_upsample2_interior(const uint8_t* source, uint8_t* destination, int count,
                              int row_limit, int source_stride, int destination_stride) {
    // Source rows 1 .. rows - 2 give destination rows 2 .. row_limit - 1.
    upsample_interior_rows(source, destination, count, 1, row_limit / 2, source_stride,
                           destination_stride);
}

void plane_upsample2(const uint8_t* source, int source_width, int source_stride,
                     int source_rows, uint8_t* destination, int destination_width,
                     int destination_stride, int destination_rows) {
    if (!interior_fits(source_width, source_rows, destination_width, destination_rows)) {
        plane_upsample2_rows(source, source_width, source_stride, source_rows, destination,
                             destination_width, destination_stride, 0, destination_rows);
        return;
    }
    plane_upsample2_interior(source, destination, source_width - 2, 2 * source_rows - 2,
                             source_stride, destination_stride);
    upsample_border(source, source_width, source_stride, source_rows, destination,
                    destination_width, destination_stride, destination_rows);
}

void plane_upsample2_inline(const uint8_t* source, int source_width, int source_stride,
                            int source_rows, uint8_t* destination, int destination_width,
                            int destination_stride, int destination_rows) {
    plane_upsample2_rows(source, source_width, source_stride, source_rows, destination,
                         destination_width, destination_stride, 0, destination_rows);
}

void plane_upsample2_rows(const uint8_t* source, int source_width, int source_stride,
                          int source_rows, uint8_t* destination, int destination_width,
                          int destination_stride, int first_row, int row_count) {
    for (int k = 0; k < row_count; ++k) {
        upsample_one_row(source, source_width, source_stride, source_rows, first_row + k,
                         destination + static_cast<ptrdiff_t>(k) * destination_stride,
                         destination_width);
    }
}

}  // namespace enhance
