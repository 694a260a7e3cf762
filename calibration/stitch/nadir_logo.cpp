// Nadir logo bands: polar unwrap of a logo picture or of the built-in disc,
// and their overlay on stitched frames.
#include "calibration/stitch/nadir_logo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

#include "calibration/stitch/nadir_logo.inc"

// The built-in disc is unwrapped on a circle of radius 126 around pixel (128, 128) of the 256 x
// 256 table, so its samples run from 2 to 254 in each direction before clamping.
constexpr float kBuiltinRadius = 126.0f;
constexpr float kBuiltinCentre = 128.0f;
// Highest sample coordinate for the built-in table: bilinear also reads one pixel to the right and
// one below, so 254 keeps both within 255.
constexpr float kBuiltinLimit = 254.0f;
// Half the side times the square root of 2 reaches the picture's corners, so the outer band rows
// sample partly outside the picture and take the outside value there.
constexpr float kCornerFactor = 1.4142135f;   // the circle through the corners

// Where band pixel (row k, column c) samples the logo.
struct Unwrap {
    // Radius of row 0, the logo centre, the start angle and the angle per band column; rows is the
    // band height J.
    float r0, cx, cy, a0, da;
    int rows;
    void point(int k, int c, float* col, float* row) const {
        // The radius falls linearly from r0 at row 0 towards 0 without reaching it: with r0 126
        // and 64 rows, row 32 samples radius 63 and row 63 about 1.97.
        float r = r0 - static_cast<float>(k) * r0 / static_cast<float>(rows);
        float a = a0 + static_cast<float>(c) * da;
        *col = cx + r * std::cos(a);
        *row = cy + r * std::sin(a);
    }
};

Unwrap picture_unwrap(int side, float angle, int output_width, int rows) {
    // side / 2 is integer division, so an odd side of 255 centres at 127.
    float half = static_cast<float>(side / 2);
    return Unwrap{half * kCornerFactor, half, half, angle,
                  static_cast<float>(2.0 * M_PI / output_width), rows};
}

Unwrap builtin_unwrap(int output_width, int rows) {
    return Unwrap{kBuiltinRadius, kBuiltinCentre, kBuiltinCentre, 0.0f,
                  static_cast<float>(2.0 * M_PI / output_width), rows};
}

// Bilinear sample of one byte channel with float weights, rounded, at most 255.
uint8_t bilinear(const uint8_t* p, int stride, int step, float col, float row) {
    // Truncation toward zero acts as the floor only because callers pass non-negative coordinates,
    // checked by inside_picture or forced by clamp_builtin.
    int x = static_cast<int>(col), y = static_cast<int>(row);
    float fx = col - x, fy = row - y;
    const uint8_t* q = p + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * step;
    float top = q[0] * (1 - fx) + q[step] * fx;
    float bottom = q[stride] * (1 - fx) + q[stride + step] * fx;
    // Example: corners 10, 20 above and 30, 40 below at fx 0.25, fy 0.5 give top 12.5, bottom 32.5
    // and v 23; the min guards float sums just above 255.
    float v = top * (1 - fy) + bottom * fy + 0.5f;
    return static_cast<uint8_t>(std::min(255.0f, v));
}

bool inside_picture(float col, float row, int side) {
    // The side - 2 bound keeps the right and lower neighbours that bilinear reads inside the side
    // x side plane.
    return col >= 0 && row >= 0 && col <= side - 2 && row <= side - 2;
}

float clamp_builtin(float v) {
    return v <= 0 ? 0.0f : std::min(v, kBuiltinLimit);
}

uint8_t mix255(uint8_t frame, uint8_t band, uint8_t alpha) {
    // Integer blend, truncated: alpha 0 keeps the frame, 255 takes the band; frame 100, band 200,
    // alpha 128 give 38300 / 255 = 150.
    return static_cast<uint8_t>((frame * (255 - alpha) + band * alpha) / 255);
}

struct I420Band {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int width;
};

I420Band planes(uint8_t* base, int width, int rows) {
    // U follows the width x rows luma bytes and V follows the (width / 2) x (rows / 2) U bytes;
    // width and rows are taken as even.
    uint8_t* u = base + static_cast<size_t>(width) * rows;
    return {base, u, u + static_cast<size_t>(width / 2) * (rows / 2), width};
}

// Walks a planar band in 2 x 2 blocks: `luma(at, col, row)` for each pixel of
// the block, then `chroma(at, col, row)` for the block at its top-left pixel;
// `at` is the index in its plane, (col, row) where it samples the logo.
template <typename Luma, typename Chroma>
void unwrap_planar(const Unwrap& w, int output_width, int rows, Luma luma, Chroma chroma) {
    // Steps by two in both directions, so even rows and output width are expected; each block's
    // chroma uses the sample point of its top-left luma pixel.
    for (int k = 0; k < rows; k += 2) {
        for (int c = 0; c < output_width; c += 2) {
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    float col, row;
                    w.point(k + dy, c + dx, &col, &row);
                    luma(static_cast<size_t>(k + dy) * output_width + c + dx, col, row);
                }
            }
            float col, row;
            w.point(k, c, &col, &row);
            // Chroma index of block (k / 2, c / 2) in a plane output width / 2 wide.
            chroma(static_cast<size_t>(k / 2) * (output_width / 2) + c / 2, col, row);
        }
    }
}

// Walks a packed band: `pixel(out, col, row)` with the pixel's four bytes.
template <typename Pixel>
void unwrap_packed(const Unwrap& w, uint8_t* band, int output_width, int rows, Pixel pixel) {
    for (int k = 0; k < rows; ++k) {
        for (int c = 0; c < output_width; ++c) {
            float col, row;
            w.point(k, c, &col, &row);
            pixel(band + (static_cast<size_t>(k) * output_width + c) * 4, col, row);
        }
    }
}

}  // namespace

int nadir_band_rows(int output_width, float fraction, bool from_picture, bool planar) {
    // Fewer than two columns cannot hold an even band.
    if (output_width < 2) return 0;
    int j;
    if (from_picture) {
        // Example: width 3840 and fraction 0.1 give 384.5, truncated to 384; NaN, infinity and
        // non-positive values give 0, and the 1e9 cap keeps the conversion to int in range.
        double want = static_cast<double>(output_width) * fraction + 0.5;
        j = std::isfinite(want) && want > 0 ? static_cast<int>(std::min(want, 1e9)) : 0;
        j -= j & 1;
    } else {
        // Built-in: 3840 / 20 = 192; a width of 2020 gives 101, kept odd for packed output and
        // lowered to 100 for planar, whose chroma blocks need even rows.
        j = output_width / 20;
        if (planar) j -= j & 1;
    }
    // Half the width is the equirectangular height; 3842 gives 1921, lowered to 1920.
    int limit = output_width / 2;
    limit -= limit & 1;
    return std::clamp(j, 0, limit);
}

void rgba_to_i420_alpha(const uint8_t* rgba, uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* alpha,
                        int width, int height) {
    auto px = [&](int r, int c) { return rgba + (static_cast<size_t>(r) * width + c) * 4; };
    for (int r = 0; r < height; ++r) {
        // Picture rows are written bottom up, turning the planes upside down.
        const int out = height - 1 - r;
        for (int c = 0; c < width; ++c) {
            const uint8_t* p = px(r, c);
            y[static_cast<size_t>(out) * width + c] =
                static_cast<uint8_t>((66 * p[0] + 129 * p[1] + 25 * p[2] + 4224) >> 8);
            alpha[static_cast<size_t>(out) * width + c] = p[3];
        }
    }
    // Chroma comes per 2 x 2 block; with an odd width or height the last column or row enters no
    // block.
    const int cw = width / 2, ch = height / 2;
    for (int br = 0; br < ch; ++br) {
        const int out = ch - 1 - br;
        for (int bc = 0; bc < cw; ++bc) {
            int sum[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const uint8_t* p = px(2 * br + dy, 2 * bc + dx);
                    for (int i = 0; i < 3; ++i) sum[i] += p[i];
                }
            }
            // Block means truncated by the shift; 32896 is (128 << 8) + 128, centring U and V on
            // 128 with rounding.
            int R = sum[0] >> 2, G = sum[1] >> 2, B = sum[2] >> 2;
            u[static_cast<size_t>(out) * cw + bc] =
                static_cast<uint8_t>((-38 * R - 74 * G + 112 * B + 32896) >> 8);
            v[static_cast<size_t>(out) * cw + bc] =
                static_cast<uint8_t>((112 * R - 94 * G - 18 * B + 32896) >> 8);
        }
    }
}

void nadir_logo_from_image_planar(uint8_t* band, uint8_t* alpha_band, int output_width, int rows,
                                  const uint8_t* logo, int side, float angle) {
    // Nothing is written for an empty band or a logo under two pixels wide.
    if (rows <= 0 || side < 2) return;
    const int cs = side / 2;
    // The logo is converted into temporary planes on every call, flipped as rgba_to_i420_alpha
    // does.
    std::vector<uint8_t> y(static_cast<size_t>(side) * side), a(y.size());
    std::vector<uint8_t> u(static_cast<size_t>(cs) * cs), v(u.size());
    rgba_to_i420_alpha(logo, y.data(), u.data(), v.data(), a.data(), side, side);
    I420Band out = planes(band, output_width, rows);
    unwrap_planar(
        picture_unwrap(side, angle, output_width, rows), output_width, rows,
        [&](size_t at, float col, float row) {
            bool in = inside_picture(col, row, side);
            // Outside the picture luma and alpha are 0, so the rotation-0 overlay leaves the frame
            // there and blending adds nothing.
            out.y[at] = in ? bilinear(y.data(), side, 1, col, row) : 0;
            alpha_band[at] = in ? bilinear(a.data(), side, 1, col, row) : 0;
        },
        [&](size_t at, float col, float row) {
            if (inside_picture(col, row, side)) {
                // Nearest chroma at the truncated luma position halved; col and row at most side -
                // 2 keep the index inside the cs x cs plane.
                size_t src = static_cast<size_t>(static_cast<int>(row) / 2) * cs +
                             static_cast<int>(col) / 2;
                out.u[at] = u[src];
                out.v[at] = v[src];
            } else {
                // 128 is neutral chroma.
                out.u[at] = out.v[at] = 128;
            }
        });
}

void nadir_logo_from_image_packed(uint8_t* band, int output_width, int rows, const uint8_t* logo,
                                  int side, float angle) {
    if (rows <= 0 || side < 2) return;
    unwrap_packed(picture_unwrap(side, angle, output_width, rows), band, output_width, rows,
                  [&](uint8_t* out, float col, float row) {
                      for (int i = 0; i < 4; ++i) {
                          // Each of the four RGBA bytes is interpolated on its own, alpha
                          // included; outside, all four are 0, so the later blend leaves the frame
                          // unchanged.
                          out[i] = inside_picture(col, row, side)
                                       ? bilinear(logo + i, side * 4, 4, col, row)
                                       : 0;
                      }
                  });
}

void nadir_logo_generate_planar(uint8_t* band, int output_width, int rows) {
    if (rows <= 0) return;
    // The built-in I420 table holds Y of 256 x 256, then U and V of 128 x 128 each.
    const uint8_t* y = kNadirLogoI420;
    const uint8_t* u = y + kNadirLogoSide * kNadirLogoSide;
    const uint8_t* v = u + (kNadirLogoSide / 2) * (kNadirLogoSide / 2);
    I420Band out = planes(band, output_width, rows);
    unwrap_planar(
        builtin_unwrap(output_width, rows), output_width, rows,
        [&](size_t at, float col, float row) {
            // Clamping to [0, 254] stands in for a bounds test: the disc has no alpha, so every
            // band pixel takes a value.
            out.y[at] = bilinear(y, kNadirLogoSide, 1, clamp_builtin(col), clamp_builtin(row));
        },
        [&](size_t at, float col, float row) {
            size_t src = static_cast<size_t>(static_cast<int>(clamp_builtin(row)) / 2) *
                             (kNadirLogoSide / 2) +
                         static_cast<int>(clamp_builtin(col)) / 2;
            out.u[at] = u[src];
            out.v[at] = v[src];
        });
}

void nadir_logo_generate_packed(uint8_t* band, int output_width, int rows) {
    if (rows <= 0) return;
    // The lambda needs no captures: it reads the built-in RGBA table directly.
    unwrap_packed(builtin_unwrap(output_width, rows), band, output_width, rows,
                  [](uint8_t* out, float col, float row) {
                      for (int i = 0; i < 4; ++i) {
                          out[i] = bilinear(kNadirLogoRgba + i, kNadirLogoSide * 4, 4,
                                            clamp_builtin(col), clamp_builtin(row));
                      }
                  });
}

void nadir_logo_overlay_image_planar(uint8_t* frame, const uint8_t* band, const uint8_t* alpha_band,
                                     int output_width, int output_height, int rows, int rotation) {
    // Invalid row counts and rotations 90 and 270 return with the frame untouched.
    if (rows <= 0 || rows > output_height || (rotation != 0 && rotation != 180)) return;
    I420Band f = planes(frame, output_width, output_height);
    I420Band b = planes(const_cast<uint8_t*>(band), output_width, rows);
    // Band row 0 (the outer ring) lands on frame row output height - J and the last band row on
    // the bottom row, at either rotation.
    const int top = output_height - rows;
    const int cw = output_width / 2;
    for (int k = 0; k < rows; ++k) {
        uint8_t* fy = f.y + static_cast<size_t>(top + k) * output_width;
        const uint8_t* by = b.y + static_cast<size_t>(k) * output_width;
        const uint8_t* ba = alpha_band + static_cast<size_t>(k) * output_width;
        for (int c = 0; c < output_width; ++c) {
            // Rotation 0 replaces luma wherever alpha is nonzero, with no blending; rotation 180
            // blends by alpha.
            if (rotation == 0) {
                if (ba[c] != 0) fy[c] = by[c];
            } else {
                fy[c] = mix255(fy[c], by[c], ba[c]);
            }
        }
    }
    for (int k = 0; k < rows / 2; ++k) {
        // top / 2 is the chroma row of the band's first luma row, exact when the height and J are
        // even.
        size_t frow = static_cast<size_t>(top / 2 + k) * cw;
        size_t brow = static_cast<size_t>(k) * cw;
        for (int c = 0; c < cw; ++c) {
            // Rotation 0: the block's top-left alpha decides; 180: the lower right's weighs.
            uint8_t a = rotation == 0
                            ? alpha_band[static_cast<size_t>(2 * k) * output_width + 2 * c]
                            : alpha_band[static_cast<size_t>(2 * k + 1) * output_width + 2 * c + 1];
            if (rotation == 0) {
                if (a != 0) {
                    f.u[frow + c] = b.u[brow + c];
                    f.v[frow + c] = b.v[brow + c];
                }
            } else {
                f.u[frow + c] = mix255(f.u[frow + c], b.u[brow + c], a);
                f.v[frow + c] = mix255(f.v[frow + c], b.v[brow + c], a);
            }
        }
    }
}

void nadir_logo_overlay_image_packed(uint8_t* frame, const uint8_t* band, int output_width,
                                     int output_height, int bpp, int rows, int rotation) {
    if (rows <= 0 || rows > output_height || (rotation != 0 && rotation != 180)) return;
    const int top = output_height - rows;
    for (int k = 0; k < rows; ++k) {
        // Frame rows hold output width x bpp bytes; band rows always hold 4 bytes per pixel.
        uint8_t* f = frame + static_cast<size_t>(top + k) * output_width * bpp;
        const uint8_t* b = band + static_cast<size_t>(k) * output_width * 4;
        for (int c = 0; c < output_width; ++c) {
            uint8_t* p = f + static_cast<size_t>(c) * bpp;
            const uint8_t* q = b + static_cast<size_t>(c) * 4;
            // The band's alpha byte weighs each colour channel.
            for (int i = 0; i < 3; ++i) p[i] = mix255(p[i], q[i], q[3]);
            // A 4-byte frame gets opaque alpha; with other sizes only the three colour bytes are
            // written.
            if (bpp == 4) p[3] = 255;
        }
    }
}

void nadir_logo_overlay_generated_planar(uint8_t* frame, const uint8_t* band, int output_width,
                                         int output_height, int rows, int rotation) {
    if (rows <= 0 || rows > output_height || (rotation != 0 && rotation != 180)) return;
    I420Band f = planes(frame, output_width, output_height);
    I420Band b = planes(const_cast<uint8_t*>(band), output_width, rows);
    const size_t luma = static_cast<size_t>(output_width) * rows;
    const size_t chroma = static_cast<size_t>(output_width / 2) * (rows / 2);
    if (rotation == 0) {
        const int top = output_height - rows;
        // Rotation 0 copies the band plane by plane onto the bottom J luma rows and J / 2 chroma
        // rows.
        std::memcpy(f.y + static_cast<size_t>(top) * output_width, b.y, luma);
        std::memcpy(f.u + static_cast<size_t>(top / 2) * (output_width / 2), b.u, chroma);
        std::memcpy(f.v + static_cast<size_t>(top / 2) * (output_width / 2), b.v, chroma);
        return;
    }
    // Reversing a whole plane turns it half a turn: band (k, c) lands on frame (J - 1 - k, width -
    // 1 - c), so the band covers the top rows with its centre row on the frame's top edge.
    std::reverse_copy(b.y, b.y + luma, f.y);
    std::reverse_copy(b.u, b.u + chroma, f.u);
    std::reverse_copy(b.v, b.v + chroma, f.v);
}

void nadir_logo_overlay_generated_packed(uint8_t* frame, const uint8_t* band, int output_width,
                                         int output_height, int rows, int rotation) {
    if (rows <= 0 || rows > output_height || (rotation != 0 && rotation != 180)) return;
    const size_t pixels = static_cast<size_t>(output_width) * rows;
    if (rotation == 0) {
        // The frame is taken as 4 bytes per pixel; the band goes onto its bottom J rows unchanged.
        std::memcpy(frame + static_cast<size_t>(output_height - rows) * output_width * 4, band,
                    pixels * 4);
        return;
    }
    // Half a turn: pixels in reverse order, the bytes inside a pixel kept.
    for (size_t i = 0; i < pixels; ++i) {
        // The i-th pixel from the band's end lands on the i-th frame pixel, so the band fills the
        // top J rows.
        std::memcpy(frame + i * 4, band + (pixels - 1 - i) * 4, 4);
    }
}

const uint8_t* nadir_logo_builtin_rgba() {
    return kNadirLogoRgba;
}

const uint8_t* nadir_logo_builtin_i420() {
    return kNadirLogoI420;
}
