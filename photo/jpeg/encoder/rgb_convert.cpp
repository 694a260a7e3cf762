// RGB input: conversion of one MCU into the conversion block (JFIF YCbCr
// with 16-bit fixed-point tables) and the MCU stage that codes it.
#include <algorithm>
#include <array>
#include <cstring>

#include "photo/jpeg/colour/colour_convert.h"
#include "photo/jpeg/encoder/encoder_context.h"

namespace {

using jpeg_colour::cb;
using jpeg_colour::cr;
using jpeg_colour::luma;

// Chroma averaging by layout: 3 mean of 2 x 2, 2 horizontal pairs, 1
// vertical pairs, 0 every pixel, 4 no chroma.
constexpr int kAveraging[5] = {3, 2, 1, 0, 4};

// Rounds up for positive operands: 13 and 2 give 7.
int64_t ceil_div(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

}  // namespace

void jpeg_convert_rgb_mcu(JpegEncContext* enc, int64_t column, int64_t row) {
    // mw and mh are the MCU size in pixels; packed input steps 3 bytes per pixel, and otherwise
    // each channel has its own plane with a step of 1.
    const int mw = 8 * enc->max_h, mh = 8 * enc->max_v;
    const int step = enc->format == JPEG_ENC_FORMAT_RGB_PACKED ? 3 : 1;
    const int64_t stride = enc->rgb_stride;
    const int64_t offset = mh * row * stride + mw * column * step;
    // cols and rows clip the MCU at the image's right edge and the band's last row, so an edge MCU
    // converts only the pixels present.
    const int64_t cols = std::min<int64_t>(mw, enc->width - static_cast<int64_t>(mw) * enc->mcu_column);
    const int64_t rows = std::min<int64_t>(mh, enc->band_end_row - static_cast<int64_t>(mh) * enc->mcu_row);
    for (int c = 0; c < enc->components; ++c) {
        JpegEncComponent& comp = enc->comp[c];
        // A component's sample count scales with its sampling factor and rounds up: max_h 2, h 1
        // and 13 columns give a width of 7.
        comp.sample_width = static_cast<int32_t>(ceil_div(comp.h * cols, enc->max_h));
        comp.sample_height = static_cast<int32_t>(ceil_div(comp.v * rows, enc->max_v));
    }
    const uint8_t* pr = enc->rgb[0] + offset;
    const uint8_t* pg = enc->rgb[1] + offset;
    const uint8_t* pb = enc->rgb[2] + offset;
    uint8_t* y_out = enc->convert;
    for (int64_t j = 0; j < rows; ++j) {
        const int64_t o = j * stride;
        for (int64_t i = 0; i < cols; ++i) {
            y_out[mw * j + i] = luma(pr[o + i * step], pg[o + i * step], pb[o + i * step]);
        }
    }
    const int averaging = kAveraging[enc->layout];
    if (averaging == 4) return;
    // Chroma blocks follow the luma samples, each 8 x 8 (stride 8).
    uint8_t* cb_out = enc->convert + mw * mh;
    uint8_t* cr_out = cb_out + 64;
    // gx and gy give the pixel group averaged into one chroma sample: 2 x 2, 2 x 1, 1 x 2 or 1 x
    // 1.
    const int gx = (averaging == 3 || averaging == 2) ? 2 : 1;
    const int gy = (averaging == 3 || averaging == 1) ? 2 : 1;
    for (int64_t j = 0; j < rows; j += gy) {
        for (int64_t i = 0; i < cols; i += gx) {
            // At an edge the group is cut to the pixels present, so n is always 1, 2 or 4.
            const int64_t nx = std::min<int64_t>(gx, cols - i), ny = std::min<int64_t>(gy, rows - j);
            int sum_b = 0, sum_r = 0;
            for (int64_t dy = 0; dy < ny; ++dy) {
                const int64_t o = (j + dy) * stride + i * step;
                for (int64_t dx = 0; dx < nx; ++dx) {
                    const int64_t p = o + dx * step;
                    sum_b += cb(pr[p], pg[p], pb[p]);
                    sum_r += cr(pr[p], pg[p], pb[p]);
                }
            }
            const int n = static_cast<int>(nx * ny);
            const int half = n / 2;
            // This divides by n with rounding: for n 4 it computes (sum + 2) >> 2, and for n 1 the
            // single sample is kept as it is.
            const int shift = n == 4 ? 2 : (n == 2 ? 1 : 0);
            const int64_t at = 8 * (j / gy) + i / gx;
            cb_out[at] = static_cast<uint8_t>((sum_b + half) >> shift);
            cr_out[at] = static_cast<uint8_t>((sum_r + half) >> shift);
        }
    }
}

void jpeg_convert_rgb565_mcu(JpegEncContext* enc, int64_t column, int64_t row) {
    // Only layout 0 is converted; any other layout returns and leaves the conversion block
    // untouched.
    if (enc->layout != 0) return;
    const int64_t stride = enc->rgb_stride;
    // Only the column equal to full_mcus_across can be partial; rows are clamped to 0..16, so a
    // band that ends early gives fewer rows.
    const int64_t cols = enc->mcu_column == enc->full_mcus_across ? enc->width - 16 * enc->mcu_column : 16;
    const int64_t rows = std::clamp<int64_t>(enc->band_end_row - 16 * enc->mcu_row, 0, 16);
    const uint8_t* origin = enc->rgb[0] + 16 * row * stride + 16 * column * 2;
    auto pixel = [&](int64_t i, int64_t j) {
        uint16_t word;
        // memcpy reads each pixel in native byte order and does not need the row to be aligned.
        std::memcpy(&word, origin + j * stride + 2 * i, 2);
        return word;
    };
    uint8_t* y_out = enc->convert;
    uint8_t* cb_out = enc->convert + 256;
    uint8_t* cr_out = cb_out + 64;
    for (int64_t j = 0; j < rows; ++j) {
        for (int64_t i = 0; i < cols; ++i) {
            const uint16_t p = pixel(i, j);
            // Red takes the top 5 bits, green the middle 6 and blue the low 5. White (31, 63, 31)
            // gives luma (19096 + 37800 + 7192) >> 8 = 250.
            const int r5 = p >> 11, g6 = (p >> 5) & 63, b5 = p & 31;
            y_out[16 * j + i] = static_cast<uint8_t>((616 * r5 + 600 * g6 + 232 * b5) >> 8);
            // Chroma comes from the top-left pixel of each 2 x 2 group, not from an average.
            if ((i & 1) == 0 && (j & 1) == 0) {
                cb_out[8 * (j / 2) + i / 2] = static_cast<uint8_t>((32768 + 1024 * b5 - 336 * (r5 + g6)) >> 8);
                cr_out[8 * (j / 2) + i / 2] = static_cast<uint8_t>((32768 + 1024 * r5 - 424 * g6 - 160 * b5) >> 8);
            }
        }
    }
    // A partial MCU repeats its last column and row to fill the blocks.
    auto fill = [](uint8_t* plane, int size, int64_t used_cols, int64_t used_rows) {
        for (int64_t j = 0; j < used_rows; ++j) {
            for (int64_t i = used_cols; i < size; ++i) plane[size * j + i] = plane[size * j + used_cols - 1];
        }
        for (int64_t j = used_rows; j < size; ++j) std::memcpy(plane + size * j, plane + size * (used_rows - 1), size);
    };
    if (cols < 16 || rows < 16) {
        fill(y_out, 16, cols, rows);
        // The used chroma counts round up: 13 columns give 7 chroma columns.
        fill(cb_out, 8, (cols + 1) / 2, (rows + 1) / 2);
        fill(cr_out, 8, (cols + 1) / 2, (rows + 1) / 2);
    }
    for (int c = 0; c < 3; ++c) {
        // After the fill every block is full, so each sample size is the whole block, 8 times the
        // sampling factor.
        enc->comp[c].sample_width = 8 * enc->comp[c].h;
        enc->comp[c].sample_height = 8 * enc->comp[c].v;
    }
}

int jpeg_enc_mcu_rgb(JpegEncContext* enc, int64_t column, int64_t row) {
    // RGB565 input always takes its own converter; convert_420 handles only layout 0 MCUs that lie
    // wholly inside the image and the band, and every other MCU goes through the general
    // converter.
    if (enc->format == JPEG_ENC_FORMAT_RGB565) {
        jpeg_convert_rgb565_mcu(enc, column, row);
    } else if (enc->convert_420 && enc->layout == 0 && enc->mcu_column < enc->full_mcus_across &&
               enc->band_end_row - 16 * enc->mcu_row >= 16) {
        // A whole 4:2:0 MCU, converted in one go.
        const int step = enc->format == JPEG_ENC_FORMAT_RGB_PACKED ? 3 : 1;
        const int64_t stride = enc->rgb_stride;
        const int64_t offset = 16 * row * stride + 16 * column * step;
        // Four MCUs ahead, the rows' next cache line (addresses only).
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(enc->rgb[0]) + static_cast<uintptr_t>(offset + 64 * step);
        // Only the first channel's rows are prefetched; with planar input the other two planes are
        // not.
        for (int j = 0; j < 16; ++j)
            __builtin_prefetch(reinterpret_cast<const void*>(ahead + static_cast<uintptr_t>(j * stride)));
        enc->convert_420(enc->rgb[0] + offset, enc->rgb[1] + offset, enc->rgb[2] + offset, step, stride,
                         enc->convert);
        for (int c = 0; c < 3; ++c) {
            enc->comp[c].sample_width = 8 * enc->comp[c].h;
            enc->comp[c].sample_height = 8 * enc->comp[c].v;
        }
    } else {
        jpeg_convert_rgb_mcu(enc, column, row);
    }
    // Each path leaves its samples in enc->convert with the sample sizes set; they go to
    // jpeg_enc_mcu_samples at column and row 0, whose code is returned.
    return jpeg_enc_mcu_samples(enc, 0, 0);
}
