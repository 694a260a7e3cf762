#include "enhance/common/upsample2.h"

#include <algorithm>

namespace enhance {
namespace {

template <typename Sample>
void upsample2_rows(const Sample* source, int source_width, ptrdiff_t source_stride,
                    int source_rows, Sample* destination, int destination_width,
                    ptrdiff_t destination_stride, int destination_rows, int32_t* row) {
    for (int i = 0; i < destination_rows; ++i) {
        // Vertical pass first: the three source rows of this output row.
        const Upsample2Taps v = upsample2_taps(i, source_rows);
        const Sample* a = source + v.index[0] * source_stride;
        const Sample* b = source + v.index[1] * source_stride;
        const Sample* c = source + v.index[2] * source_stride;
        for (int x = 0; x < source_width; ++x) {
            row[x] = v.weight[0] * a[x] + v.weight[1] * b[x] + v.weight[2] * c[x];
        }
        Sample* out = destination + i * destination_stride;
        auto edge = [&](int j) {
            const Upsample2Taps h = upsample2_taps(j, source_width);
            out[j] = static_cast<Sample>((h.weight[0] * row[h.index[0]] +
                                          h.weight[1] * row[h.index[1]] +
                                          h.weight[2] * row[h.index[2]]) >> 8);
        };
        const int head = std::min(2, destination_width);
        for (int j = 0; j < head; ++j) edge(j);
        // Inside, the taps need no clamping: both phases of source column m.
        int m = 1;
        for (; m + 1 < source_width && 2 * m + 1 < destination_width; ++m) {
            const int32_t p = row[m - 1], q = row[m], r = row[m + 1];
            out[2 * m] = static_cast<Sample>((5 * p + 10 * q + r) >> 8);
            out[2 * m + 1] = static_cast<Sample>((p + 10 * q + 5 * r) >> 8);
        }
        for (int j = std::max(2 * m, head); j < destination_width; ++j) edge(j);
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
                        ptrdiff_t destination_stride, int destination_rows, int32_t* row) {
    upsample2_rows(source, source_width, source_stride, source_rows, destination,
                   destination_width, destination_stride, destination_rows, row);
}

void upsample2_binomial(const int16_t* source, int source_width, ptrdiff_t source_stride,
                        int source_rows, int16_t* destination, int destination_width,
                        ptrdiff_t destination_stride, int destination_rows, int32_t* row) {
    upsample2_rows(source, source_width, source_stride, source_rows, destination,
                   destination_width, destination_stride, destination_rows, row);
}

}  // namespace enhance
