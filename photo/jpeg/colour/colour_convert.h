// RGB to JFIF YCbCr in 16-bit fixed point: with c(k) = round(k x 65536),
//   Y  = (c(0.299) R + c(0.587) G + c(0.114) B + 32768) >> 16
//   Cb = (-c(0.16874) R - c(0.33126) G + c(0.5) B + 128 x 65536 + 32767) >> 16
//   Cr = (c(0.5) R - c(0.41869) G - c(0.08131) B + 128 x 65536 + 32767) >> 16
// computed from eight tables of 256 entries (T0 to T7; T5 serves both
// chroma values), and the kernels that convert a whole 16 x 16 MCU for the
// 4:2:0 layout, chroma as the mean of each 2 x 2 of per-pixel values,
// (a + b + c + d + 2) >> 2.
#pragma once

#include <array>
#include <cstdint>

#include "photo/jpeg/common/simd_level.h"

namespace jpeg_colour {

// round(k x 65536) for k given in 1/100000.
constexpr int32_t fix(int32_t k_1e5) {
    return static_cast<int32_t>((static_cast<int64_t>(k_1e5) * 65536 + 50000) / 100000);
}

constexpr int32_t kYr = fix(29900), kYg = fix(58700), kYb = fix(11400);
constexpr int32_t kCbR = fix(16874), kCbG = fix(33126), kHalf = fix(50000);
constexpr int32_t kCrG = fix(41869), kCrB = fix(8131);
constexpr int32_t kChromaOffset = 128 * 65536 + 32767;

struct Tables {
    std::array<std::array<int32_t, 256>, 8> t;
};

constexpr Tables make_tables() {
    Tables c{};
    for (int32_t x = 0; x < 256; ++x) {
        c.t[0][x] = kYr * x;
        c.t[1][x] = kYg * x;
        c.t[2][x] = kYb * x + 32768;
        c.t[3][x] = -kCbR * x;
        c.t[4][x] = -kCbG * x;
        c.t[5][x] = kHalf * x + kChromaOffset;
        c.t[6][x] = -kCrG * x;
        c.t[7][x] = -kCrB * x;
    }
    return c;
}

inline constexpr Tables kTables = make_tables();

inline uint8_t luma(int r, int g, int b) {
    return static_cast<uint8_t>((kTables.t[0][r] + kTables.t[1][g] + kTables.t[2][b]) >> 16);
}
inline int cb(int r, int g, int b) {
    return (kTables.t[3][r] + kTables.t[4][g] + kTables.t[5][b]) >> 16;
}
inline int cr(int r, int g, int b) {
    return (kTables.t[5][r] + kTables.t[6][g] + kTables.t[7][b]) >> 16;
}

// One 16 x 16 MCU: samples of a pixel at r[i * step], g[i * step],
// b[i * step], rows `stride` bytes apart; out: 256 Y samples (stride 16),
// then 64 Cb and 64 Cr (stride 8).
typedef void (*Mcu420Kernel)(const uint8_t* r, const uint8_t* g, const uint8_t* b, int step, int64_t stride,
                             uint8_t* out);
// The plain twin of the vector kernel.
void mcu_420_scalar(const uint8_t* r, const uint8_t* g, const uint8_t* b, int step, int64_t stride, uint8_t* out);
// Packed (step 3) or planar (step 1) samples only.
void mcu_420_avx2(const uint8_t* r, const uint8_t* g, const uint8_t* b, int step, int64_t stride, uint8_t* out);

// The level in use (forced lower by benchmarks and tests; encoders created
// before keep their kernel).
enum class Simd { kScalar = 0, kAvx2 = 2 };
jpeg_simd::LevelChoice<Simd>& simd_level();
// The vector kernel of the level in use; null at the scalar level, where the
// encoder's general MCU conversion serves whole MCUs too.
Mcu420Kernel mcu_420_kernel();

}  // namespace jpeg_colour
