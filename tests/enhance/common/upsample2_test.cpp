// The binomial doubling through its window and interior entries: every output
// written equals the 25-tap rule on the whole source, windows spanning more
// than one strip of columns included, and nothing outside the window is
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "enhance/common/plane_resample2.h"
#include "enhance/common/upsample2.h"
#include "tests/enhance/reference_script.h"

namespace {

using namespace enhance;

constexpr uint8_t kUnwritten = 0xA5;

// Output (i, j) of the doubling by its definition: the 5 x 5 kernel K(u) K(v)
// over source((i + u) >> 1, (j + v) >> 1), indices clamped, shifted right by 8.
int direct_output(const std::vector<uint8_t>& source, int width, int stride, int rows, int i,
                  int j) {
    constexpr int kTaps[5] = {1, 4, 6, 4, 1};
    int sum = 0;
    for (int u = -2; u <= 2; ++u) {
        const int r = std::clamp((i + u) >> 1, 0, rows - 1);
        for (int v = -2; v <= 2; ++v) {
            const int c = std::clamp((j + v) >> 1, 0, width - 1);
            sum += kTaps[u + 2] * kTaps[v + 2] * source[static_cast<size_t>(r) * stride + c];
        }
    }
    return sum >> 8;
}

struct WindowCase {
    int source_width, source_rows;
    Upsample2Window region;
};

// Windows at the corners and in the middle, starting on odd and even columns,
// narrower and wider than the destination a full doubling would have, and one
// over 4096 columns wide (more than one strip of the stack scratch).
TEST(Upsample2Window, EveryOutputFollowsTheRuleAndNothingElseIsWritten) {
    const WindowCase cases[] = {
        {2, 2, {0, 4, 0, 4}},          {1, 1, {0, 3, 0, 3}},
        {9, 7, {0, 14, 0, 18}},        {9, 7, {3, 11, 5, 13}},
        {9, 7, {13, 16, 15, 22}},      {40, 31, {2, 60, 2, 78}},
        {2100, 3, {0, 6, 0, 4200}},    {2100, 4, {1, 7, 4093, 4107}},
        {2100, 3, {2, 4, 7, 4199}},
    };
    for (const WindowCase& c : cases) {
        const int stride = c.source_width + 3;
        const auto source = enhance_test::random_plane(
            static_cast<size_t>(stride) * c.source_rows, c.source_width * 31 + c.region.first_column);
        const Upsample2Window& w = c.region;
        const int columns = w.end_column - w.first_column, rows = w.end_row - w.first_row;
        // One sample of margin on each side of the window shows stray writes.
        const int out_stride = columns + 2;
        std::vector<uint8_t> out(static_cast<size_t>(out_stride) * (rows + 2), kUnwritten);
        upsample2_binomial_window(source.data(), c.source_width, stride, c.source_rows,
                                  out.data() + out_stride + 1, out_stride, w);
        for (int y = 0; y < rows + 2; ++y) {
            for (int x = 0; x < columns + 2; ++x) {
                const int got = out[static_cast<size_t>(y) * out_stride + x];
                const bool inside = y >= 1 && y <= rows && x >= 1 && x <= columns;
                const int want = inside ? direct_output(source, c.source_width, stride, c.source_rows,
                                                        w.first_row + y - 1, w.first_column + x - 1)
                                        : kUnwritten;
                ASSERT_EQ(got, want) << c.source_width << "x" << c.source_rows << " window row "
                                     << y - 1 << " column " << x - 1;
            }
        }
    }
}

// The interior entry writes destination rows 2 .. 2 * rows - 3 and columns
// 2 .. 2 * width - 3 by the rule and leaves the border as it was.
TEST(Upsample2Window, InteriorLeavesTheBorder) {
    for (const auto& [sw, sh] : {std::pair{3, 3}, std::pair{8, 5}, std::pair{33, 18}}) {
        const int ss = sw + 1, dw = 2 * sw, dh = 2 * sh, ds = dw + 2;
        const auto source = enhance_test::random_plane(static_cast<size_t>(ss) * sh, sw + 17 * sh);
        std::vector<uint8_t> out(static_cast<size_t>(ds) * dh, kUnwritten);
        plane_upsample2_interior(source.data(), out.data(), sw - 2, 2 * sh - 2, ss, ds);
        for (int i = 0; i < dh; ++i) {
            for (int j = 0; j < ds; ++j) {
                const bool interior = i >= 2 && i <= 2 * sh - 3 && j >= 2 && j <= 2 * sw - 3;
                const int want = interior ? direct_output(source, sw, ss, sh, i, j) : kUnwritten;
                ASSERT_EQ(out[static_cast<size_t>(i) * ds + j], want) << sw << "x" << sh << " at " << i << "," << j;
            }
        }
    }
}

}  // namespace
