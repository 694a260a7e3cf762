// The scalar 4:2:0 MCU conversion and the choice of kernel.
#include <atomic>

#include "photo/jpeg/colour/colour_convert.h"

namespace jpeg_colour {
namespace {

Simd detect() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Simd::kAvx2;
#endif
    return Simd::kScalar;
}

std::atomic<int>& chosen() {
    static std::atomic<int> level{static_cast<int>(detect())};
    return level;
}

}  // namespace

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

Simd simd_available() {
    static const Simd best = detect();
    return best;
}

Simd simd_in_use() {
    return static_cast<Simd>(chosen().load(std::memory_order_relaxed));
}

void force_simd(Simd level) {
    if (static_cast<int>(level) > static_cast<int>(simd_available())) level = simd_available();
    chosen().store(static_cast<int>(level), std::memory_order_relaxed);
}

Mcu420Kernel mcu_420_kernel() {
    return simd_in_use() == Simd::kAvx2 ? mcu_420_avx2 : nullptr;
}

}  // namespace jpeg_colour
