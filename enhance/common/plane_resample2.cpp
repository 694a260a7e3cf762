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

// The 2 x 2 outputs of source rows r in [first_row, last_row) (each needing
// rows r - 1 and r + 1) and columns 1 .. 1 + count - 1.
void upsample_interior_rows(const uint8_t* source, uint8_t* destination, int count,
                            int first_row, int last_row, int source_stride,
                            int destination_stride) {
    for (int r = first_row; r < last_row; ++r) {
        const uint8_t* up = row_at(source, source_stride, r - 1);
        const uint8_t* mid = up + source_stride;
        const uint8_t* down = mid + source_stride;
        uint8_t* even = destination + static_cast<ptrdiff_t>(2 * r) * destination_stride;
        uint8_t* odd = even + destination_stride;
        // Vertical sums of the previous, own and next column for both phases.
        int ep = 5 * up[0] + 10 * mid[0] + down[0];
        int op = up[0] + 10 * mid[0] + 5 * down[0];
        int ec = 5 * up[1] + 10 * mid[1] + down[1];
        int oc = up[1] + 10 * mid[1] + 5 * down[1];
        for (int c = 1; c <= count; ++c) {
            const int en = 5 * up[c + 1] + 10 * mid[c + 1] + down[c + 1];
            const int on = up[c + 1] + 10 * mid[c + 1] + 5 * down[c + 1];
            even[2 * c] = static_cast<uint8_t>((5 * ep + 10 * ec + en) >> 8);
            even[2 * c + 1] = static_cast<uint8_t>((ep + 10 * ec + 5 * en) >> 8);
            odd[2 * c] = static_cast<uint8_t>((5 * op + 10 * oc + on) >> 8);
            odd[2 * c + 1] = static_cast<uint8_t>((op + 10 * oc + 5 * on) >> 8);
            ep = ec;
            ec = en;
            op = oc;
            oc = on;
        }
    }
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

bool interior_fits(int width, int rows, int destination_width, int destination_rows) {
    return width >= 3 && rows >= 3 && destination_width >= 2 * width - 2 &&
           destination_rows >= 2 * rows - 2;
}

void upsample_everything_clamped(const uint8_t* source, int width, int stride, int rows,
                                 uint8_t* destination, int destination_width,
                                 int destination_stride, int destination_rows) {
    for (int i = 0; i < destination_rows; ++i) {
        uint8_t* out = destination + static_cast<ptrdiff_t>(i) * destination_stride;
        for (int j = 0; j < destination_width; ++j) {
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
        upsample_everything_clamped(source, source_width, source_stride, source_rows,
                                    destination, destination_width, destination_stride,
                                    destination_rows);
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
    if (!interior_fits(source_width, source_rows, destination_width, destination_rows)) {
        upsample_everything_clamped(source, source_width, source_stride, source_rows,
                                    destination, destination_width, destination_stride,
                                    destination_rows);
        return;
    }
    // Row pair by row pair: the border rows, then each interior pair with its
    // border columns beside it.
    upsample_border(source, source_width, source_stride, source_rows, destination,
                    destination_width, destination_stride, std::min(2, destination_rows));
    for (int r = 1; r < source_rows - 1; ++r) {
        upsample_interior_rows(source, destination, source_width - 2, r, r + 1, source_stride,
                               destination_stride);
        for (int i = 2 * r; i < 2 * r + 2; ++i) {
            uint8_t* out = destination + static_cast<ptrdiff_t>(i) * destination_stride;
            for (int j : {0, 1}) out[j] = upsample_clamped(source, source_width, source_stride, source_rows, i, j);
            for (int j = 2 * source_width - 2; j < destination_width; ++j) {
                out[j] = upsample_clamped(source, source_width, source_stride, source_rows, i, j);
            }
        }
    }
    for (int i = 2 * source_rows - 2; i < destination_rows; ++i) {
        uint8_t* out = destination + static_cast<ptrdiff_t>(i) * destination_stride;
        for (int j = 0; j < destination_width; ++j) {
            out[j] = upsample_clamped(source, source_width, source_stride, source_rows, i, j);
        }
    }
}

}  // namespace enhance
