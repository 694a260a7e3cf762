#include "enhance/common/upsample2.h"

#include <algorithm>

namespace enhance {
namespace {

// Columns j0 .. j1 - 1 of one source row widened to the destination width
// (out[0] holds column j0): H[2m] = 5 s[m-1] + 10 s[m] + s[m+1],
// H[2m+1] = s[m-1] + 10 s[m] + 5 s[m+1], indices clamped.
template <typename Sample>
void widen_row(const Sample* s, int source_width, int j0, int j1, int32_t* out) {
    auto edge = [&](int j) {
        const Upsample2Taps t = upsample2_taps(j, source_width);
        out[j - j0] = t.weight[0] * s[t.index[0]] + t.weight[1] * s[t.index[1]] +
                      t.weight[2] * s[t.index[2]];
    };
    // Source columns m_begin .. m_end - 1 have both neighbours and both
    // outputs inside the columns asked for.
    const int m_begin = std::max(1, (j0 + 1) / 2);
    const int m_end = std::max(m_begin, std::min(source_width - 1, j1 / 2));
    for (int j = j0; j < std::min(2 * m_begin, j1); ++j) edge(j);
    int32_t* pair = out + (2 * m_begin - j0);
    for (int m = m_begin; m < m_end; ++m, pair += 2) {
        const int32_t p = s[m - 1], q = s[m], r = s[m + 1];
        pair[0] = 5 * p + 10 * q + r;
        pair[1] = p + 10 * q + 5 * r;
    }
    for (int j = std::max(2 * m_end, j0); j < j1; ++j) edge(j);
}

// Output row = (wa a + 10 b + wc c) >> 8 over three widened rows, combined
// with the destination; the weights are constants so that the loop needs no
// 32-bit multiply.
template <typename Sample, Upsample2Combine kCombine, int kFirst, int kLast>
void vertical_row(const int32_t* a, const int32_t* b, const int32_t* c, Sample* out, int width) {
    for (int j = 0; j < width; ++j) {
        const int32_t value = (kFirst * a[j] + 10 * b[j] + kLast * c[j]) >> 8;
        if constexpr (kCombine == Upsample2Combine::kStore) {
            out[j] = static_cast<Sample>(value);
        } else if constexpr (kCombine == Upsample2Combine::kAdd) {
            out[j] = static_cast<Sample>(out[j] + value);
        } else {
            out[j] = static_cast<Sample>(out[j] - value);
        }
    }
}

// The window of the doubling of the whole source, in strips of at most
// `strip_columns` columns: `scratch` holds three widened source rows of one
// strip, in slots by row index modulo 3 (the rows an output row needs are
// consecutive, so they never share a slot).
template <typename Sample, Upsample2Combine kCombine>
void upsample2_window(const Sample* source, int source_width, ptrdiff_t source_stride,
                      int source_rows, Sample* window, ptrdiff_t window_stride,
                      const Upsample2Window& region, int32_t* scratch, int strip_columns) {
    for (int j0 = region.first_column; j0 < region.end_column; j0 += strip_columns) {
        const int columns = std::min(strip_columns, region.end_column - j0);
        int held[3] = {-1, -1, -1};
        auto widened = [&](int r) {
            int32_t* slot = scratch + static_cast<size_t>(r % 3) * static_cast<size_t>(columns);
            if (held[r % 3] != r) {
                widen_row(source + r * source_stride, source_width, j0, j0 + columns, slot);
                held[r % 3] = r;
            }
            return slot;
        };
        Sample* strip = window + (j0 - region.first_column);
        for (int i = region.first_row; i < region.end_row; ++i) {
            const Upsample2Taps v = upsample2_taps(i, source_rows);
            const int32_t* a = widened(v.index[0]);
            const int32_t* b = widened(v.index[1]);
            const int32_t* c = widened(v.index[2]);
            Sample* out = strip + (i - region.first_row) * window_stride;
            if ((i & 1) == 0) {
                vertical_row<Sample, kCombine, 5, 1>(a, b, c, out, columns);
            } else {
                vertical_row<Sample, kCombine, 1, 5>(a, b, c, out, columns);
            }
        }
    }
}

template <typename Sample, Upsample2Combine kCombine>
void upsample2_rows(const Sample* source, int source_width, ptrdiff_t source_stride,
                    int source_rows, Sample* destination, int destination_width,
                    ptrdiff_t destination_stride, int destination_rows, int32_t* scratch) {
    upsample2_window<Sample, kCombine>(source, source_width, source_stride, source_rows,
                                       destination, destination_stride,
                                       {0, destination_rows, 0, destination_width}, scratch,
                                       destination_width);
}

}  // namespace

Upsample2Taps upsample2_taps(int output_index, int source_length) {
    const int m = output_index >> 1;
    auto clamp = [&](int k) { return std::clamp(k, 0, source_length - 1); };
    const bool even = (output_index & 1) == 0;
    return {{clamp(m - 1), clamp(m), clamp(m + 1)}, {even ? 5 : 1, 10, even ? 1 : 5}};
}

void upsample2_binomial(const uint8_t* source, int source_width, ptrdiff_t source_stride,
                        int source_rows, uint8_t* destination, int destination_width,
                        ptrdiff_t destination_stride, int destination_rows, int32_t* scratch) {
    upsample2_rows<uint8_t, Upsample2Combine::kStore>(source, source_width, source_stride,
                                                      source_rows, destination, destination_width,
                                                      destination_stride, destination_rows, scratch);
}

void upsample2_binomial(const int16_t* source, int source_width, ptrdiff_t source_stride,
                        int source_rows, int16_t* destination, int destination_width,
                        ptrdiff_t destination_stride, int destination_rows, int32_t* scratch,
                        Upsample2Combine combine) {
    switch (combine) {
        case Upsample2Combine::kStore:
            upsample2_rows<int16_t, Upsample2Combine::kStore>(
                source, source_width, source_stride, source_rows, destination, destination_width,
                destination_stride, destination_rows, scratch);
            break;
        case Upsample2Combine::kAdd:
            upsample2_rows<int16_t, Upsample2Combine::kAdd>(
                source, source_width, source_stride, source_rows, destination, destination_width,
                destination_stride, destination_rows, scratch);
            break;
        case Upsample2Combine::kSubtract:
            upsample2_rows<int16_t, Upsample2Combine::kSubtract>(
                source, source_width, source_stride, source_rows, destination, destination_width,
                destination_stride, destination_rows, scratch);
            break;
    }
}

void upsample2_binomial_window(const uint8_t* source, int source_width, ptrdiff_t source_stride,
                               int source_rows, uint8_t* window, ptrdiff_t window_stride,
                               const Upsample2Window& region) {
    // The scratch lives on the stack (48 KiB); a strip this wide holds a whole
    // row of most frames, and each further strip costs one more pass over the
    // rows.
    constexpr int kStripColumns = 4096;
    int32_t scratch[3 * kStripColumns];
    upsample2_window<uint8_t, Upsample2Combine::kStore>(source, source_width, source_stride,
                                                        source_rows, window, window_stride,
                                                        region, scratch, kStripColumns);
}

}  // namespace enhance
