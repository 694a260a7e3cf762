/*
 * Converts whole frames between packed RGBA and planar I420 with 16.16 fixed-point integer
 * arithmetic, rejecting null buffers and odd or non-positive sizes. The encoder writes Y for every
 * pixel and takes one U and one V sample per 2 x 2 block. The decoder lets each 2 x 2 block share
 * one chroma pair and writes an opaque alpha.
 */
#include "app/convert/yuv_rgba.h"

#include <algorithm>
#include <cstddef>

namespace {

bool even_size(int width, int height) { return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0; }

uint8_t clamp_byte(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }

}  // namespace

int rgba_frame_to_i420(const uint8_t* rgba, uint8_t* i420, int width, int height) {
    if (!rgba || !i420 || !even_size(width, height)) return -1;
    const size_t w = size_t(width), h = size_t(height);
    uint8_t* y_plane = i420;
    uint8_t* u = i420 + w * h;
    // V follows a U plane of w x h / 4 bytes: for 4 x 2, Y takes 8 bytes, U 2 and V 2, 12 in all.
    uint8_t* v = u + w * h / 4;
    for (size_t row = 0; row < h; ++row) {
        const uint8_t* p = rgba + row * w * 4;
        for (size_t col = 0; col < w; ++col, p += 4) {
            const int64_t r = p[0], g = p[1], b = p[2];
            // The three multipliers add up to 65536, so white (255, 255, 255) gives exactly 255
            // after the shift and black gives 0; Y never leaves 0..255, so it needs no clamp.
            const int64_t y = (19595 * r + 38470 * g + 7471 * b) >> 16;
            y_plane[row * w + col] = uint8_t(y);
            // Chroma is taken only at even columns, U on even rows and V on odd rows, so h / 2
            // rows of w / 2 samples fill each quarter-size plane in order.
            if (col % 2 != 0) continue;
            // Arithmetic shifts of signed products (floor division).
            if (row % 2 == 0)
                *u++ = clamp_byte((((b - y) * 36962) >> 16) + 128);
            else
                *v++ = clamp_byte((((r - y) * 46727) >> 16) + 128);
        }
    }
    return 0;
}

int i420_frame_to_rgba(const uint8_t* i420, uint8_t* rgba, int width, int height) {
    if (!i420 || !rgba || !even_size(width, height)) return -1;
    const size_t w = size_t(width), h = size_t(height);
    const uint8_t* y_plane = i420;
    const uint8_t* u_plane = i420 + w * h;
    const uint8_t* v_plane = u_plane + w * h / 4;
    for (size_t i = 0; i < h; ++i) {
        uint8_t* out = rgba + i * w * 4;
        for (size_t j = 0; j < w; ++j, out += 4) {
            const int64_t y = y_plane[i * w + j];
            // Pixel (i, j) reads the chroma of block (i / 2, j / 2): with w = 4, pixel (3, 3) uses
            // index 1 x 2 + 1 = 3.
            const size_t c = (i / 2) * (w / 2) + j / 2;
            const int64_t u = u_plane[c], v = v_plane[c];
            // The constants cancel neutral chroma: with u = v = 128, 128 x 91881 >> 16 is 179, the
            // G term 135 and the B term 226, so R = G = B = Y.
            out[0] = clamp_byte(y + ((v * 91881) >> 16) - 179);
            out[1] = clamp_byte(y - ((u * 22544 + v * 46793) >> 16) + 135);
            out[2] = clamp_byte(y + ((u * 116129) >> 16) - 226);
            out[3] = 255;
        }
    }
    return 0;
}
