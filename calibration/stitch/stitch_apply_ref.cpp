// Per-pixel stitch appliers, written straight from the layout tables.
#include "calibration/stitch/stitch_apply_ref.h"

#include "calibration/stitch/stitch_apply.h"

namespace {

// What one output sample reads: a map entry, and in a blend band a second
// entry and the first one's weight.
struct Pick {
    // The sample from this entry gets weight_a out of 255. In the first upright band this entry
    // comes from map_b; in the second band it comes from map_a.
    const RemapEntry* a;
    const RemapEntry* b;   // null outside a band
    // When b is null this is 255 and is not read.
    int weight_a;
};

// Truncated ramp position: i of n, scaled to 255. For example, i = 24 of n = 48 gives 127.
int upright_weight(int i, int n) {
    return static_cast<int>(static_cast<float>(i) / static_cast<float>(n) * 255.0f);
}

// Maps output column x (0 to 2 x rows) of row r to a map column: map_b at the edges, map_a in the
// middle, both inside bands of n columns centred on the seams at rows/2 and 3 x rows/2. For
// example, with rows = 1000, columns = 1048 and n = 48: x = 0 reads map_b column 524, x = 1000
// reads map_a column 524, and x = 500 mixes map_b column 1024 with map_a column 24, giving 128 to
// map_b.
Pick upright_pick(const RemapEntry* map_b, const RemapEntry* map_a, int columns, int rows, int n,
                  int r, int x) {
    const int u = rows / 2, g = n / 2, u3 = (3 * rows) / 2, half = columns / 2;
    const RemapEntry* row_b = map_b + static_cast<size_t>(r) * columns;
    const RemapEntry* row_a = map_a + static_cast<size_t>(r) * columns;
    // With n = 0 both bands are empty and the two maps meet at a hard cut.
    if (x < u - g) return {&row_b[x + half], nullptr, 255};
    if (x < u + g) {
        int h = upright_weight(x - (u - g), n);
        return {&row_b[x + half], &row_a[x - 2 * u + half], 255 - h};
    }
    if (x < u3 - g) return {&row_a[x - 2 * u + half], nullptr, 255};
    if (x < u3 + g) {
        int h = upright_weight(x - (u3 - g), n);
        return {&row_a[x - 2 * u + half], &row_b[x - 4 * u + half], 255 - h};
    }
    return {&row_b[x - 4 * u + half], nullptr, 255};
}

// Rotated layout; `band` is the first band row (planar: rounded up to even).
Pick rotated_pick(const RemapEntry* first, const RemapEntry* second, int width, int map_rows,
                  int band, int v, int y, int x) {
    // Usually negative, so that the last output row reads the last row of the second map. For
    // example, width 2000 with map_rows 1024 gives shift = -24, and output row 999 reads row 1023.
    const int shift = width / 2 - map_rows;
    if (y < band) return {&first[static_cast<size_t>(y) * width + x], nullptr, 255};
    if (y < band + v) {
        int k = y - band;
        // The first map's weight falls from 255 at the band's top row; k = 24 of v = 48 gives 127.
        int w = static_cast<int>(static_cast<float>(v - k) / static_cast<float>(v) * 255.0f);
        return {&first[static_cast<size_t>(y) * width + x],
                &second[static_cast<size_t>(y - shift) * width + x], w};
    }
    return {&second[static_cast<size_t>(y - shift) * width + x], nullptr, 255};
}

// Horizontal neighbours are bpp bytes apart, so a packed caller that offsets the plane by a
// channel samples that byte alone.
uint32_t sample(const uint8_t* plane, int stride, int bpp, const RemapEntry& e) {
    auto p = [&](int dx, int dy) -> uint32_t {
        return plane[static_cast<size_t>(e.y + dy) * stride + static_cast<size_t>(e.x + dx) * bpp];
    };
    uint32_t top = p(0, 0) * e.wx0 + p(1, 0) * e.wx1;
    uint32_t bottom = p(0, 1) * e.wx0 + p(1, 1) * e.wx1;
    return (top * e.wy0 + bottom * e.wy1 + 32768) >> 16;
}

// Divides by 256, not 255, so equal inputs can drop by one: a = b = 200 with wa = 128 gives 199.
uint8_t mix(uint32_t a, int wa, uint32_t b) {
    return static_cast<uint8_t>((a * wa + b * (255 - wa) + 128) >> 8);
}

uint8_t value(const Pick& k, const uint8_t* plane, int stride, int bpp) {
    uint32_t a = sample(plane, stride, bpp, *k.a);
    // Outside a band the sample is used unmixed.
    if (k.b == nullptr) return static_cast<uint8_t>(a);
    return mix(a, k.weight_a, sample(plane, stride, bpp, *k.b));
}

// Nearest chroma: the entry's coordinates are halved into a plane with stride width/2. Inside a
// band the two entries' values are mixed with the luma weight.
uint8_t chroma(const Pick& k, const uint8_t* plane, int width) {
    auto at = [&](const RemapEntry& e) -> uint32_t {
        return plane[static_cast<size_t>(e.y / 2) * (width / 2) + e.x / 2];
    };
    if (k.b == nullptr) return static_cast<uint8_t>(at(*k.a));
    return mix(at(*k.a), k.weight_a, at(*k.b));
}

// U and V follow luma in both source and destination, each with halved dimensions. Chroma is
// written only at even rows and columns, from that 2 x 2 block's top-left pick.
template <typename PickAt>
void planar(const uint8_t* src, int in_w, int in_h, uint8_t* dst, int out_w, int out_h,
            PickAt pick_at) {
    const uint8_t* sy = src;
    const uint8_t* su = sy + static_cast<size_t>(in_w) * in_h;
    const uint8_t* sv = su + static_cast<size_t>(in_w / 2) * (in_h / 2);
    uint8_t* du = dst + static_cast<size_t>(out_w) * out_h;
    uint8_t* dv = du + static_cast<size_t>(out_w / 2) * (out_h / 2);
    for (int r = 0; r < out_h; ++r) {
        for (int x = 0; x < out_w; ++x) {
            Pick k = pick_at(r, x);
            dst[static_cast<size_t>(r) * out_w + x] = value(k, sy, in_w, 1);
            if ((r & 1) == 0 && (x & 1) == 0) {
                size_t c = static_cast<size_t>(r / 2) * (out_w / 2) + x / 2;
                du[c] = chroma(k, su, in_w);
                dv[c] = chroma(k, sv, in_w);
            }
        }
    }
}

// out_stride can exceed out_w x bpp. For 3-byte pixels with rows = 999, each 5996-byte row holds
// 5994 bytes of pixels, and the padding is not written.
template <typename PickAt>
void packed(const uint8_t* src, int stride, int bpp, uint8_t* dst, int out_w, int out_h,
            size_t out_stride, PickAt pick_at) {
    for (int r = 0; r < out_h; ++r) {
        for (int x = 0; x < out_w; ++x) {
            Pick k = pick_at(r, x);
            for (int c = 0; c < bpp; ++c) {
                dst[r * out_stride + static_cast<size_t>(x) * bpp + c] =
                    value(k, src + c, stride, bpp);
            }
        }
    }
}

}  // namespace

void remap_apply_planar_reference(const uint8_t* src, int input_width, int input_height,
                                  uint8_t* dst, const RemapEntry* map_b, const RemapEntry* map_a,
                                  int columns, int rows) {
    int n = stitch_blend_width(columns, rows, kBlendMaxPlanar);
    planar(src, input_width, input_height, dst, 2 * rows, rows, [&](int r, int x) {
        return upright_pick(map_b, map_a, columns, rows, n, r, x);
    });
}

void remap_apply_planar_rotated_reference(const uint8_t* src, int input_width, int input_height,
                                          uint8_t* dst, const RemapEntry* first,
                                          const RemapEntry* second, int output_width,
                                          int map_rows) {
    // The output is output_width by output_width / 2, and the band is centred on its middle row.
    int v = stitch_blend_height(map_rows, output_width / 2);
    // For example, width 2000 with map_rows 1024 gives v = 48 and band = 476, so rows 476 to 523
    // blend.
    int band = output_width / 4 - v / 2;
    // Starts the band on an even row, one that also writes chroma; 477 becomes 478.
    band += band & 1;
    planar(src, input_width, input_height, dst, output_width, output_width / 2, [&](int y, int x) {
        return rotated_pick(first, second, output_width, map_rows, band, v, y, x);
    });
}

void remap_apply_packed_reference(const uint8_t* src, int src_stride, int bpp, uint8_t* dst,
                                  const RemapEntry* map_b, const RemapEntry* map_a, int columns,
                                  int rows) {
    int n = stitch_blend_width(columns, rows, kBlendMaxPacked);
    packed(src, src_stride, bpp, dst, 2 * rows, rows,
           static_cast<size_t>(stitch_packed_stride(rows, bpp)),
           [&](int r, int x) { return upright_pick(map_b, map_a, columns, rows, n, r, x); });
}

void remap_apply_packed_rotated_reference(const uint8_t* src, int src_stride, int bpp,
                                          uint8_t* dst, const RemapEntry* first,
                                          const RemapEntry* second, int output_width,
                                          int map_rows) {
    int v = stitch_blend_height(map_rows, output_width / 2);
    // Packed output has no chroma rows, so this start row is not rounded.
    int band = output_width / 4 - v / 2;
    packed(src, src_stride, bpp, dst, output_width, output_width / 2,
           static_cast<size_t>(output_width) * bpp, [&](int y, int x) {
               return rotated_pick(first, second, output_width, map_rows, band, v, y, x);
           });
}
