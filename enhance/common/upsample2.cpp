#include "enhance/common/upsample2.h"

#include <algorithm>

namespace enhance {
namespace {

// One source row widened to the destination width: H[2m] = 5 s[m-1] +
// 10 s[m] + s[m+1], H[2m+1] = s[m-1] + 10 s[m] + 5 s[m+1], indices clamped.
template <typename Sample>
void widen_row(const Sample* s, int source_width, int destination_width, int32_t* out) {
    auto edge = [&](int j) {
        const Upsample2Taps t = upsample2_taps(j, source_width);
        out[j] = t.weight[0] * s[t.index[0]] + t.weight[1] * s[t.index[1]] + t.weight[2] * s[t.index[2]];
    };
    const int head = std::min(2, destination_width);
    for (int j = 0; j < head; ++j) edge(j);
    // Source columns 1 .. inner_end - 1 have both neighbours and both outputs.
    const int inner_end = std::max(1, std::min(source_width - 1, destination_width / 2));
    for (int m = 1; m < inner_end; ++m) {
        const int32_t p = s[m - 1], q = s[m], r = s[m + 1];
        out[2 * m] = 5 * p + 10 * q + r;
        out[2 * m + 1] = p + 10 * q + 5 * r;
    }
    for (int j = std::max(2 * inner_end, head); j < destination_width; ++j) edge(j);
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

template <typename Sample, Upsample2Combine kCombine>
void upsample2_rows(const Sample* source, int source_width, ptrdiff_t source_stride,
                    int source_rows, Sample* destination, int destination_width,
                    ptrdiff_t destination_stride, int destination_rows, int32_t* scratch) {
    // Three widened source rows, in slots by row index modulo 3: the rows an
    // output row needs are consecutive, so they never share a slot.
    int held[3] = {-1, -1, -1};
    auto widened = [&](int r) {
        int32_t* slot = scratch + static_cast<size_t>(r % 3) * destination_width;
        if (held[r % 3] != r) {
            widen_row(source + r * source_stride, source_width, destination_width, slot);
            held[r % 3] = r;
        }
        return slot;
    };
    for (int i = 0; i < destination_rows; ++i) {
        const Upsample2Taps v = upsample2_taps(i, source_rows);
        const int32_t* a = widened(v.index[0]);
        const int32_t* b = widened(v.index[1]);
        const int32_t* c = widened(v.index[2]);
        Sample* out = destination + i * destination_stride;
        if ((i & 1) == 0) {
            vertical_row<Sample, kCombine, 5, 1>(a, b, c, out, destination_width);
        } else {
            vertical_row<Sample, kCombine, 1, 5>(a, b, c, out, destination_width);
        }
    }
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

}  // namespace enhance
