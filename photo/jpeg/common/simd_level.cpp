// The processor's instruction sets, asked once.
#include "photo/jpeg/common/simd_level.h"

namespace jpeg_simd {

const Cpu& cpu() {
    // Detection runs once. On non-x86 builds every flag stays false, so every family falls back to
    // scalar.
    static const Cpu found = [] {
        Cpu c;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        c.sse2 = __builtin_cpu_supports("sse2");
        c.avx2 = __builtin_cpu_supports("avx2");
        c.bmi2 = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#endif
        return c;
    }();
    return found;
}

}  // namespace jpeg_simd
