// Stitch appliers: straight loops over the precomputed map entries, integer
// arithmetic only. The planar appliers walk the frame in row pairs so that
// each block's chroma is fetched once, from the entry of its top-left pixel.
#include "calibration/stitch/stitch_apply.h"

#include <algorithm>

#include "calibration/stitch/stitch_apply_simd.h"

namespace {

// Views into one contiguous planar frame: the luma plane, then the two quarter-size chroma planes,
// each indexed by row times its stride.
struct Planes {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int stride;         // luma row stride
    int chroma_stride;
};

// A 1920x1080 frame puts U at byte 2073600 and V at 2073600 + 518400; odd sizes round the chroma
// dimensions down, so a 1919-wide frame has chroma stride 959.
Planes source_planes(const uint8_t* src, int width, int height) {
    size_t luma = static_cast<size_t>(width) * height;
    size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
    return {src, src + luma, src + luma + chroma, width, width / 2};
}

// Upright blend weights h_i = (int)(i / n x 255) of the lens left of the seam.
void upright_weights(int n, int* h) {
    // Weights rise from 0 and never reach 255: n = 4 gives 0, 63, 127, 191.
    for (int i = 0; i < n; ++i) {
        h[i] = static_cast<int>(static_cast<float>(i) / static_cast<float>(n) * 255.0f);
    }
}

// Rotated blend weights W_k = (int)((v - k) / v x 255) of the first map.
void rotated_weights(int v, int* w) {
    // Weights fall from 255 and never reach 0: v = 4 gives 255, 191, 127, 63.
    for (int k = 0; k < v; ++k) {
        w[k] = static_cast<int>(static_cast<float>(v - k) / static_cast<float>(v) * 255.0f);
    }
}

// A run of output columns (upright) taken from one map, or blended from two:
// output column x reads first[x + first_offset] with weight `weight[x - begin]`
// and second[x + second_offset] with the rest.
struct Span {
    int begin, end;
    const RemapEntry* first;
    int first_offset;
    const RemapEntry* second;   // null outside blend bands
    int second_offset;
    // Indexed by x - begin, so it holds end - begin weights.
    const int* weight;          // weight of `first`, 0..255
};

// The five column runs of the upright layout; returns their count.
int upright_spans(const RemapEntry* map_b, const RemapEntry* map_a, int columns, int rows,
                  int n, const int* h, int* inverse_h, Span* spans) {
    // u and u3 are the output's seam columns, and the output is 4u (2 x rows) wide; g is half the
    // band. With columns 1000, rows 960, n 40: [0,460) reads map_b 500..959, [460,500) map_b
    // 960..999 over map_a 0..39, [500,1420) map_a 40..959, [1420,1460) map_a 960..999 over map_b
    // 0..39, [1460,1920) map_b 40..499.
    const int u = rows / 2, g = n / 2, u3 = (3 * rows) / 2, half = columns / 2;
    // Each band's first map is the one fading out, so both bands take 255 - h: map_b falls across
    // the seam at u and map_a across the seam at u3.
    for (int i = 0; i < n; ++i) inverse_h[i] = 255 - h[i];
    int count = 0;
    auto add = [&](int b, int e, const RemapEntry* m1, int o1, const RemapEntry* m2, int o2,
                   const int* w) {
        // Empty or reversed runs are dropped; with n 0 the two bands vanish and three runs remain,
        // back to back.
        if (e > b) spans[count++] = Span{b, e, m1, o1, m2, o2, w};
    };
    add(0, u - g, map_b, half, nullptr, 0, nullptr);
    add(u - g, u + g, map_b, half, map_a, half - 2 * u, inverse_h);
    add(u + g, u3 - g, map_a, half - 2 * u, nullptr, 0, nullptr);
    add(u3 - g, u3 + g, map_a, half - 2 * u, map_b, half - 4 * u, inverse_h);
    add(u3 + g, 4 * u, map_b, half - 4 * u, nullptr, 0, nullptr);
    return count;
}

// Luma of one run. Plane pointer, stride and map rows are held in locals
// (restrict) so that the byte stores do not force them to be reloaded.
void luma_span(const Planes& p, const Span& s, size_t row_base, uint8_t* __restrict out) {
    const uint8_t* __restrict plane = p.y;
    const int stride = p.stride;
    // m1[x] is then the entry of map column x + first_offset in this map row.
    const RemapEntry* __restrict m1 = s.first + row_base + s.first_offset;
    const int begin = s.begin, end = s.end;
    // Vector availability is checked once per run.
    const bool vector = stitch_simd::available();
    if (s.second == nullptr) {
        if (vector) {
            // The vector run takes pointers already advanced to begin, and a count.
            stitch_simd::luma_run(plane, stride, m1 + begin, out + begin, end - begin);
            return;
        }
        for (int x = begin; x < end; ++x) {
            out[x] = static_cast<uint8_t>(remap_sample(plane, stride, m1[x]));
        }
        return;
    }
    const RemapEntry* __restrict m2 = s.second + row_base + s.second_offset;
    if (vector) {
        // Bands pass their weight array with the fixed-weight argument 0; the rotated band passes
        // no array and a fixed weight instead.
        stitch_simd::luma_blend_run(plane, stride, m1 + begin, m2 + begin, s.weight, 0,
                                    out + begin, end - begin);
        return;
    }
    // Rebased so weight[x] reads s.weight[x - begin].
    const int* __restrict weight = s.weight - begin;
    for (int x = begin; x < end; ++x) {
        uint32_t a = remap_sample(plane, stride, m1[x]);
        uint32_t b = remap_sample(plane, stride, m2[x]);
        out[x] = remap_blend(a, static_cast<uint32_t>(weight[x]), b);
    }
}

inline size_t chroma_index(const Planes& p, const RemapEntry& e) {
    // The block of the entry's whole-pixel position; its fractions are not used, so chroma is
    // taken without interpolation. An entry at x 101, y 51 with chroma stride 960 reads index 25 x
    // 960 + 50.
    return static_cast<size_t>(e.y / 2) * p.chroma_stride + e.x / 2;
}

void chroma_span(const Planes& p, const Span& s, size_t row_base, uint8_t* out_u,
                 uint8_t* out_v) {
    const RemapEntry* m1 = s.first + row_base + s.first_offset;
    // Only even columns, each block's top-left, fetch chroma: a run starting at 461 starts at 462
    // and leaves the block of column 460 to the run before it; the output block is x / 2.
    int x = s.begin + (s.begin & 1);
    if (s.second == nullptr) {
        if (stitch_simd::available()) {
            // (end - x + 1) / 2 counts the even columns from x below end: x 462 and end 501 give
            // 20 (462 .. 500).
            stitch_simd::chroma_run(p.u, p.v, p.chroma_stride, m1 + x, out_u + x / 2,
                                    out_v + x / 2, (s.end - x + 1) / 2);
            return;
        }
        for (; x < s.end; x += 2) {
            size_t i = chroma_index(p, m1[x]);
            out_u[x / 2] = p.u[i];
            out_v[x / 2] = p.v[i];
        }
        return;
    }
    const RemapEntry* m2 = s.second + row_base + s.second_offset;
    for (; x < s.end; x += 2) {
        size_t i = chroma_index(p, m1[x]);
        size_t j = chroma_index(p, m2[x]);
        // The block takes the weight of its top-left column.
        uint32_t w = static_cast<uint32_t>(s.weight[x - s.begin]);
        out_u[x / 2] = remap_blend(p.u[i], w, p.u[j]);
        out_v[x / 2] = remap_blend(p.v[i], w, p.v[j]);
    }
}

// Packed sample of one byte at p: the neighbours lie bpp bytes to the right
// and one stride down.
inline uint32_t packed_sample(const uint8_t* p, int stride, int bpp, const RemapEntry& e) {
    // Bilinear: the two horizontal weights mix each row's pair of bytes, the vertical weights mix
    // the two rows, and the product of two weight scales is brought back with a rounded shift by
    // 16.
    uint32_t top = p[0] * uint32_t{e.wx0} + p[bpp] * uint32_t{e.wx1};
    uint32_t bottom = p[stride] * uint32_t{e.wx0} + p[stride + bpp] * uint32_t{e.wx1};
    return (top * e.wy0 + bottom * e.wy1 + 32768) >> 16;
}

void packed_pixel(const uint8_t* src, int stride, int bpp, const RemapEntry& e, uint8_t* out) {
    // The sample reaches one pixel right and one row down, so an entry must lie at least one pixel
    // inside the right and bottom edges, which store_point's clamping to width - 2 and height - 2
    // keeps.
    const uint8_t* p = src + e.y * stride + e.x * bpp;
    // Each of the bpp channels is sampled on its own with the entry's one set of weights.
    for (int c = 0; c < bpp; ++c) out[c] = static_cast<uint8_t>(packed_sample(p + c, stride, bpp, e));
}

void packed_blend(const uint8_t* src, int stride, int bpp, const RemapEntry& a, uint32_t wa,
                  const RemapEntry& b, uint8_t* out) {
    const uint8_t* pa = src + a.y * stride + a.x * bpp;
    const uint8_t* pb = src + b.y * stride + b.x * bpp;
    for (int c = 0; c < bpp; ++c) {
        out[c] = remap_blend(packed_sample(pa + c, stride, bpp, a), wa,
                             packed_sample(pb + c, stride, bpp, b));
    }
}

}  // namespace

int stitch_blend_width(int columns, int rows, int max_width) {
    // The overlap beyond a square, capped and made even, or 0 when below 2: columns 1000, rows 960
    // and cap 64 give 40; columns 961 gives 1, hence 0; a negative overlap also gives 0.
    int n = std::min(columns - rows, max_width);
    n -= n & 1;
    return n < 2 ? 0 : n;
}

int stitch_blend_height(int map_rows, int output_height) {
    // Same rule over rows: two maps of 500 rows for an output 960 high overlap by 40 rows.
    int v = std::min(2 * map_rows - output_height, kBlendMaxRotated);
    v -= v & 1;
    return v < 2 ? 0 : v;
}

int stitch_packed_stride(int rows, int bytes_per_pixel) {
    // Output is 2 x rows pixels wide; 4-byte pixels need exactly 8 x rows bytes, and any other
    // size gets 6 x rows rounded up to a multiple of 4, so rows 961 gives 5768.
    return bytes_per_pixel == 4 ? 8 * rows : (6 * rows + 3) / 4 * 4;
}

void remap_apply_planar(const uint8_t* src, int input_width, int input_height, uint8_t* dst,
                        const RemapEntry* map_b, const RemapEntry* map_a, int columns, int rows) {
    const Planes p = source_planes(src, input_width, input_height);
    const int out_w = 2 * rows;
    const int n = stitch_blend_width(columns, rows, kBlendMaxPlanar);
    // n never exceeds kBlendMaxPlanar, so these fixed arrays hold every weight.
    int h[kBlendMaxPlanar], inverse_h[kBlendMaxPlanar];
    upright_weights(n, h);
    Span spans[5];
    const int count = upright_spans(map_b, map_a, columns, rows, n, h, inverse_h, spans);
    uint8_t* out_y = dst;
    // Output planes are laid out like the source: luma out_w x rows, then U and V of quarter size.
    uint8_t* out_u = dst + static_cast<size_t>(out_w) * rows;
    uint8_t* out_v = out_u + static_cast<size_t>(out_w / 2) * (rows / 2);
    // Row pairs share one chroma row, fetched from the top row's entries; each step reads rows r
    // and r + 1 of each map.
    for (int r = 0; r < rows; r += 2) {
        const size_t base0 = static_cast<size_t>(r) * columns;
        const size_t base1 = base0 + columns;
        uint8_t* y0 = out_y + static_cast<size_t>(r) * out_w;
        uint8_t* y1 = y0 + out_w;
        uint8_t* cu = out_u + static_cast<size_t>(r / 2) * (out_w / 2);
        uint8_t* cv = out_v + static_cast<size_t>(r / 2) * (out_w / 2);
        for (int s = 0; s < count; ++s) {
            luma_span(p, spans[s], base0, y0);
            luma_span(p, spans[s], base1, y1);
            chroma_span(p, spans[s], base0, cu, cv);
        }
    }
}

void remap_apply_planar_rotated(const uint8_t* src, int input_width, int input_height,
                                uint8_t* dst, const RemapEntry* first, const RemapEntry* second,
                                int output_width, int map_rows) {
    const Planes p = source_planes(src, input_width, input_height);
    // The output is half as tall as it is wide; u is its middle row, where the band is centred.
    const int out_h = output_width / 2;
    const int v = stitch_blend_height(map_rows, out_h);
    int wk[kBlendMaxRotated];
    rotated_weights(v, wk);
    const int u = output_width / 4, w = v / 2;
    const int band = (u - w) + ((u - w) & 1);   // row pairs: the band starts on an even row
    // With output_width 1920 and map_rows 500: out_h 960, v 40, u 480, band 460 and second_shift
    // 460; rows 0..459 come from first, rows 460..499 blend first rows 460..499 with second rows
    // 0..39, and rows 500..959 read second rows 40..499.
    const int second_shift = out_h - map_rows;
    uint8_t* out_u = dst + static_cast<size_t>(output_width) * out_h;
    uint8_t* out_v = out_u + static_cast<size_t>(output_width / 2) * (out_h / 2);
    for (int y = 0; y < out_h; y += 2) {
        Span s{0, output_width, nullptr, 0, nullptr, 0, nullptr};
        size_t base = 0;
        int blend_w[2] = {0, 0};
        if (y < band) {
            s.first = first;
            base = static_cast<size_t>(y) * output_width;
        } else if (y < band + v) {
            s.first = first;
            s.second = second;
            base = static_cast<size_t>(y) * output_width;
        } else {
            s.first = second;
            base = static_cast<size_t>(y - second_shift) * output_width;
        }
        uint8_t* y0 = dst + static_cast<size_t>(y) * output_width;
        uint8_t* cu = out_u + static_cast<size_t>(y / 2) * (output_width / 2);
        uint8_t* cv = out_v + static_cast<size_t>(y / 2) * (output_width / 2);
        if (s.second == nullptr) {
            luma_span(p, s, base, y0);
            // Outside the band both rows of the pair read the same map.
            luma_span(p, s, base + output_width, y0 + output_width);
            chroma_span(p, s, base, cu, cv);
            continue;
        }
        // In the band every pixel of a row shares the row's weight.
        for (int r = 0; r < 2; ++r) {
            const size_t row = base + static_cast<size_t>(r) * output_width;
            const RemapEntry* m1 = first + row;
            const RemapEntry* m2 = second + row - static_cast<size_t>(second_shift) * output_width;
            // y + r - band runs from 0 to v - 1 across the band.
            uint32_t weight = static_cast<uint32_t>(wk[y + r - band]);
            uint8_t* out = y0 + static_cast<size_t>(r) * output_width;
            // Kept so the pair's chroma can use the top row's weight.
            blend_w[r] = static_cast<int>(weight);
            if (stitch_simd::available()) {
                stitch_simd::luma_blend_run(p.y, p.stride, m1, m2, nullptr, blend_w[r], out,
                                            output_width);
                continue;
            }
            for (int x = 0; x < output_width; ++x) {
                out[x] = remap_blend(remap_sample(p.y, p.stride, m1[x]), weight,
                                     remap_sample(p.y, p.stride, m2[x]));
            }
        }
        const RemapEntry* m1 = first + base;
        const RemapEntry* m2 = second + base - static_cast<size_t>(second_shift) * output_width;
        const uint32_t weight = static_cast<uint32_t>(blend_w[0]);
        // Each block takes the top-left entry of the pair's top row, blended with the top row's
        // weight.
        for (int x = 0; x < output_width; x += 2) {
            size_t i = chroma_index(p, m1[x]);
            size_t j = chroma_index(p, m2[x]);
            cu[x / 2] = remap_blend(p.u[i], weight, p.u[j]);
            cv[x / 2] = remap_blend(p.v[i], weight, p.v[j]);
        }
    }
}

void remap_apply_packed(const uint8_t* src, int src_stride, int bpp, uint8_t* dst,
                        const RemapEntry* map_b, const RemapEntry* map_a, int columns, int rows) {
    const int n = stitch_blend_width(columns, rows, kBlendMaxPacked);
    int h[kBlendMaxPacked], inverse_h[kBlendMaxPacked];
    upright_weights(n, h);
    Span spans[5];
    const int count = upright_spans(map_b, map_a, columns, rows, n, h, inverse_h, spans);
    // Output rows are out_stride apart, so a row may end in padding bytes.
    const int out_stride = stitch_packed_stride(rows, bpp);
    // No chroma subsampling here, so rows are done one at a time.
    for (int r = 0; r < rows; ++r) {
        const size_t base = static_cast<size_t>(r) * columns;
        uint8_t* out = dst + static_cast<size_t>(r) * out_stride;
        for (int si = 0; si < count; ++si) {
            const Span& s = spans[si];
            const RemapEntry* m1 = s.first + base + s.first_offset;
            if (s.second == nullptr) {
                for (int x = s.begin; x < s.end; ++x) {
                    packed_pixel(src, src_stride, bpp, m1[x], out + static_cast<size_t>(x) * bpp);
                }
                continue;
            }
            const RemapEntry* m2 = s.second + base + s.second_offset;
            for (int x = s.begin; x < s.end; ++x) {
                packed_blend(src, src_stride, bpp, m1[x],
                             static_cast<uint32_t>(s.weight[x - s.begin]), m2[x],
                             out + static_cast<size_t>(x) * bpp);
            }
        }
    }
}

void remap_apply_packed_rotated(const uint8_t* src, int src_stride, int bpp, uint8_t* dst,
                                const RemapEntry* first, const RemapEntry* second,
                                int output_width, int map_rows) {
    const int out_h = output_width / 2;
    const int v = stitch_blend_height(map_rows, out_h);
    int wk[kBlendMaxRotated];
    rotated_weights(v, wk);
    // Not rounded to even, unlike the planar band, since packed rows need no pairing.
    const int band = output_width / 4 - v / 2;
    const int second_shift = out_h - map_rows;
    const size_t out_stride = static_cast<size_t>(output_width) * bpp;
    for (int y = 0; y < out_h; ++y) {
        uint8_t* out = dst + static_cast<size_t>(y) * out_stride;
        if (y < band || y >= band + v) {
            const RemapEntry* m = y < band ? first + static_cast<size_t>(y) * output_width
                                           : second + static_cast<size_t>(y - second_shift) *
                                                          output_width;
            for (int x = 0; x < output_width; ++x) {
                packed_pixel(src, src_stride, bpp, m[x], out + static_cast<size_t>(x) * bpp);
            }
            continue;
        }
        const RemapEntry* m1 = first + static_cast<size_t>(y) * output_width;
        const RemapEntry* m2 = second + static_cast<size_t>(y - second_shift) * output_width;
        // The first map's share falls from 255 as y goes down the band.
        const uint32_t weight = static_cast<uint32_t>(wk[y - band]);
        for (int x = 0; x < output_width; ++x) {
            packed_blend(src, src_stride, bpp, m1[x], weight, m2[x],
                         out + static_cast<size_t>(x) * bpp);
        }
    }
}

void remap_block_planar(const uint8_t* const planes[3], int input_width, const RemapEntry* row0,
                        const RemapEntry* row1, uint8_t luma[4], uint8_t* u, uint8_t* v) {
    // Four luma samples of a 2x2 block, then its one chroma pair from the top-left entry, with
    // chroma stride input_width / 2 as in source_planes.
    luma[0] = static_cast<uint8_t>(remap_sample(planes[0], input_width, row0[0]));
    luma[1] = static_cast<uint8_t>(remap_sample(planes[0], input_width, row0[1]));
    luma[2] = static_cast<uint8_t>(remap_sample(planes[0], input_width, row1[0]));
    luma[3] = static_cast<uint8_t>(remap_sample(planes[0], input_width, row1[1]));
    size_t i = static_cast<size_t>(row0[0].y / 2) * (input_width / 2) + row0[0].x / 2;
    *u = planes[1][i];
    *v = planes[2][i];
}

void remap_pixel_packed(const uint8_t* src, int stride, int bpp, const RemapEntry& e,
                        uint8_t* out) {
    // The one-pixel form of the unblended runs of remap_apply_packed.
    packed_pixel(src, stride, bpp, e, out);
}
