/*
 * Runs the per-pixel pass of the integer log-domain tone mapping over a range of output rows. For
 * each row, a FineRowWalker steps through three small planes (the small plane and its 2x2 and 4x4
 * box means) using the upsample table. Each pixel then takes the input-curve value of its source
 * sample, subtracts three surround-table entries looked up at the vertically interpolated plane
 * values, and maps the clamped result through the inverse table. The two public entry points pack
 * their arguments into RowArgs and choose at compile time whether the output is limited to within
 * 25 of what the destination already holds.
 */
#include <algorithm>

#include "enhance/lowlight/tone_tables.h"
#include "enhance/planes/fine_rows.h"
#include "enhance/tone_mapping.h"

namespace enhance {
namespace {

// The fields are filled by position from the brace lists in the two entry points. Many fields
// share the type int, so reordering them here would silently swap arguments without a compile
// error.
struct RowArgs {
    int first, end, width, stride, small_height, small_stride;
    const AxisEntry* upsample;
    int interpolated;
    uint8_t* destination;
    const uint8_t* source;
    const uint8_t* planes[3];
    const int32_t* in_curve;
    const int32_t* surround[3];
    const int32_t* inverse;
    int32_t* scratch;
};

// log index = T0[Y] - T1[s1] - T2[s2] - T3[s3], each s_k the surround plane
// interpolated to the pixel, then the level of that index.
template <bool kLimited>
void tone_rows(const RowArgs& a) {
    FineRowWalker walker(a.planes, 3, a.small_stride, a.small_height, a.upsample, a.width,
                         a.interpolated, 1, a.scratch);
    // upsample holds width column entries followed by one entry per full-size row, which is why
    // prepare sizes it w + h. Row y's entry is upsample[width + y]. Because y is an absolute row
    // number, first and end index the whole frame, not the slice.
    const AxisEntry* row_entries = a.upsample + a.width;
    for (int y = a.first; y < a.end; ++y) {
        walker.advance(row_entries[y]);
        // The vertical weight and the one-or-two-rows choice are read once per row and applied to
        // every column through fine_vertical.
        const int t = walker.weight();
        const bool two = walker.two_rows();
        const uint8_t* src = a.source + static_cast<ptrdiff_t>(y) * a.stride;
        uint8_t* dst = a.destination + static_cast<ptrdiff_t>(y) * a.stride;
        for (int x = 0; x < a.width; ++x) {
            // Example: if in_curve gives 500 and the three surround lookups give 100, 50 and 30,
            // the index is 320 and the output is inverse[320].
            int index = a.in_curve[src[x]];
            for (int k = 0; k < 3; ++k) {
                index -= a.surround[k][fine_vertical(walker.top(k)[x], walker.bottom(k)[x], t, two)];
            }
            // The subtraction can go below 0 or past the table, so the index is clamped into the
            // inverse table's range before the lookup.
            const int n = a.inverse[std::clamp(index, 0, kInverseSize - 1)];
            if (kLimited) {
                // The destination's value on entry is read before it is overwritten, so the
                // destination must already hold a reference image. Example: c = 100 and n = 160
                // give 125; c = 100 and n = 60 give 75.
                const int c = dst[x];
                dst[x] = static_cast<uint8_t>(std::clamp(n, c - 25, c + 25));
            } else {
                dst[x] = static_cast<uint8_t>(n);
            }
        }
    }
}

}  // namespace

void apply_tone_rows(int first, int end, int width, int stride, int small_height,
                     int small_stride, const AxisEntry* upsample, int interpolated_columns,
                     uint8_t* destination, const uint8_t* source, const uint8_t* small,
                     const uint8_t* box2, const uint8_t* box4, const int32_t* in_curve,
                     const int32_t* surround1, const int32_t* surround2,
                     const int32_t* surround3, const int32_t* inverse, int32_t* scratch) {
    // The plane order small, box2, box4 pairs the k-th plane with the k-th surround table in the
    // inner loop. Keep both lists in the same order.
    tone_rows<false>({first, end, width, stride, small_height, small_stride, upsample,
                      interpolated_columns, destination, source, {small, box2, box4}, in_curve,
                      {surround1, surround2, surround3}, inverse, scratch});
}

void apply_tone_rows_limited(int first, int end, int width, int stride, int small_height,
                             int small_stride, const AxisEntry* upsample,
                             int interpolated_columns, uint8_t* destination,
                             const uint8_t* source, const uint8_t* small, const uint8_t* box2,
                             const uint8_t* box4, const int32_t* in_curve,
                             const int32_t* surround1, const int32_t* surround2,
                             const int32_t* surround3, const int32_t* inverse,
                             int32_t* scratch) {
    tone_rows<true>({first, end, width, stride, small_height, small_stride, upsample,
                     interpolated_columns, destination, source, {small, box2, box4}, in_curve,
                     {surround1, surround2, surround3}, inverse, scratch});
}

}  // namespace enhance
