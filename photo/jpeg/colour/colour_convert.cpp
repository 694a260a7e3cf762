// The scalar 4:2:0 MCU conversion and the choice of kernel.
#include "photo/jpeg/colour/colour_convert.h"
#include "photo/jpeg/common/simd_level.h"

namespace jpeg_colour {
// Each 2 x 2 block is handled at once: its four Y samples go to out at a row stride of 16, while
// the rounded per-pixel Cb and Cr values are summed and averaged. For example, Cb values 100, 101,
// 101 and 102 sum to 404, and (404 + 2) >> 2 gives 101. A pixel's samples sit at (row x stride +
// column x step) from each of r, g and b.
void mcu_420_scalar(const uint8_t* r, const uint8_t* g, const uint8_t* b, int step, int64_t stride, uint8_t* out) {
    uint8_t* cb_out = out + 256;
    uint8_t* cr_out = out + 320;
    for (int j = 0; j < 16; j += 2) {
        for (int i = 0; i < 16; i += 2) {
            int sum_b = 0, sum_r = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const int64_t p = (j + dy) * stride + (i + dx) * step;
                    out[16 * (j + dy) + i + dx] = luma(r[p], g[p], b[p]);
                    sum_b += cb(r[p], g[p], b[p]);
                    sum_r += cr(r[p], g[p], b[p]);
                }
            }
            cb_out[8 * (j / 2) + i / 2] = static_cast<uint8_t>((sum_b + 2) >> 2);
            cr_out[8 * (j / 2) + i / 2] = static_cast<uint8_t>((sum_r + 2) >> 2);
        }
    }
}

Mcu420Kernel mcu_420_kernel() {
    // The level is read at each call, so a kernel already handed out stays in use after force().
    // Null tells the caller to use its general conversion.
    return simd_level().in_use() == Simd::kAvx2 ? mcu_420_avx2 : nullptr;
}

jpeg_simd::LevelChoice<Simd>& simd_level() {
    // The static is built on the first call only; later calls return the same choice.
    static jpeg_simd::LevelChoice<Simd> level(jpeg_simd::cpu().avx2 ? Simd::kAvx2 : Simd::kScalar);
    return level;
}

}  // namespace jpeg_colour
