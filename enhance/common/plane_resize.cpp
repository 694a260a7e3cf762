/*
 * Resizes a packed 8-bit plane bilinearly from tables that prepare() builds once, so prepare()
 * must run before run() or run_generic(). Each output row is made by interpolating two source rows
 * horizontally into the scratch rows top_ and bottom_, rounding to bytes, and then blending those
 * two rows with the row weight. When every entry of both tables has index 2i and weight 512, run()
 * instead averages 2 x 2 blocks, which gives the same bytes because lerp10 with weight 512 is (a +
 * b + 1) >> 1.
 */
#include "enhance/common/plane_resize.h"

#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace enhance {
namespace {

// Rounds a + (b - a) w / 1024 for w in 0..1024; for a = 10, b = 20 and w = 512 the sum is 15872,
// which shifts to 15.
inline uint8_t lerp10(int a, int b, int w) {
    return static_cast<uint8_t>((a * 1024 + (b - a) * w + 512) >> 10);
}

void interpolate_row(const uint8_t* src, const std::vector<AxisEntry>& columns, uint8_t* out) {
    const int n = static_cast<int>(columns.size());
    for (int x = 0; x < n; ++x) {
        const AxisEntry e = columns[x];
        // The axis table keeps index at most source length - 2, so index + 1 stays inside the row.
        out[x] = lerp10(src[e.index], src[e.index + 1], e.weight);
    }
}

// Exact halving: every weight is 512, so each pass is (a + b + 1) >> 1.
void halve_rows(const uint8_t* r0, const uint8_t* r1, uint8_t* out, int out_width) {
    int x = 0;
#if defined(__SSE2__)
    // Masking keeps the even bytes and shifting by 8 keeps the odd ones, so packing both halves of
    // 32 source bytes gives 16 even and 16 odd samples; _mm_avg_epu8 then rounds each pair up, as
    // the scalar tail does.
    const __m128i low = _mm_set1_epi16(0x00ff);
    for (; x + 16 <= out_width; x += 16) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * x));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * x + 16));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * x));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * x + 16));
        const __m128i h0 = _mm_avg_epu8(
            _mm_packus_epi16(_mm_and_si128(a0, low), _mm_and_si128(b0, low)),
            _mm_packus_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(b0, 8)));
        const __m128i h1 = _mm_avg_epu8(
            _mm_packus_epi16(_mm_and_si128(a1, low), _mm_and_si128(b1, low)),
            _mm_packus_epi16(_mm_srli_epi16(a1, 8), _mm_srli_epi16(b1, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_avg_epu8(h0, h1));
    }
#endif
    for (; x < out_width; ++x) {
        const int t = (r0[2 * x] + r0[2 * x + 1] + 1) >> 1;
        const int b = (r1[2 * x] + r1[2 * x + 1] + 1) >> 1;
        out[x] = static_cast<uint8_t>((t + b + 1) >> 1);
    }
}

}  // namespace

void PlaneResizer::prepare(int source_width, int source_height, int output_width,
                           int output_height) {
    sw_ = source_width;
    sh_ = source_height;
    dw_ = output_width;
    dh_ = output_height;
    columns_.resize(dw_);
    rows_.resize(dh_);
    resize_axis_table(sw_, dw_, columns_);
    resize_axis_table(sh_, dh_, rows_);
    top_.resize(dw_);
    bottom_.resize(dw_);
    // Stays true only when both tables are an exact halving; a source twice the output gives
    // position 2i + 0.5, which is index 2i with weight 512.
    halving_ = true;
    for (int x = 0; x < dw_; ++x) {
        if (columns_[x].index != 2 * x || columns_[x].weight != 512) halving_ = false;
    }
    for (int y = 0; y < dh_; ++y) {
        if (rows_[y].index != 2 * y || rows_[y].weight != 512) halving_ = false;
    }
}

void PlaneResizer::run(const uint8_t* source, uint8_t* output) {
    if (!halving_) {
        run_generic(source, output);
        return;
    }
    for (int y = 0; y < dh_; ++y) {
        const uint8_t* r0 = source + static_cast<size_t>(2 * y) * sw_;
        halve_rows(r0, r0 + sw_, output + static_cast<size_t>(y) * dw_, dw_);
    }
}

void PlaneResizer::run_generic(const uint8_t* source, uint8_t* output) {
    // -2 matches neither r nor r - 1 for the first row, so both scratch rows are filled on the
    // first pass.
    int cached = -2;  // source row held in top_
    for (int y = 0; y < dh_; ++y) {
        const int r = rows_[y].index;
        if (r == cached + 1) {
            // When the source row moves down by one, the old bottom row becomes the top and only
            // row r + 1 is interpolated; an unchanged r reuses both rows.
            std::swap(top_, bottom_);
            interpolate_row(source + static_cast<size_t>(r + 1) * sw_, columns_, bottom_.data());
        } else if (r != cached) {
            interpolate_row(source + static_cast<size_t>(r) * sw_, columns_, top_.data());
            interpolate_row(source + static_cast<size_t>(r + 1) * sw_, columns_, bottom_.data());
        }
        cached = r;
        const int w = rows_[y].weight;
        uint8_t* out = output + static_cast<size_t>(y) * dw_;
        for (int x = 0; x < dw_; ++x) out[x] = lerp10(top_[x], bottom_[x], w);
    }
}

void plane_resize_bilinear(const uint8_t* source, int source_width, int /*source_stride*/,
                           int source_height, int /*channels*/, uint8_t* output,
                           int output_width, int /*output_stride*/, int output_height) {
    PlaneResizer resizer;
    resizer.prepare(source_width, source_height, output_width, output_height);
    resizer.run(source, output);
}

}  // namespace enhance
