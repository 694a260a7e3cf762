// What the processor offers, asked once, for the kernels that choose between
// an AVX-512 or AVX2 form and their scalar reference.
#pragma once

namespace enhance {

#if defined(__x86_64__)
inline bool cpu_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

inline bool cpu_has_avx512bw() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
}

inline bool cpu_has_avx512vbmi() {
    static const bool has = cpu_has_avx512bw() && __builtin_cpu_supports("avx512vbmi");
    return has;
}
#endif

}  // namespace enhance

// GCC 12's AVX-512 conversion intrinsics start from an undefined register,
// which its flow analysis reports as a possibly uninitialised value; the
// kernels between these markers silence that report.
#if defined(__GNUC__) && !defined(__clang__)
#define ENHANCE_AVX512_KERNELS_BEGIN                                          \
    _Pragma("GCC diagnostic push")                                            \
    _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")              \
    _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#define ENHANCE_AVX512_KERNELS_END _Pragma("GCC diagnostic pop")
#else
#define ENHANCE_AVX512_KERNELS_BEGIN
#define ENHANCE_AVX512_KERNELS_END
#endif
