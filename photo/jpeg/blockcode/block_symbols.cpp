// The block symbols' scalar twin and the choice of the block coder's level.
#include "photo/jpeg/blockcode/block_symbols.h"

#include <atomic>
#include <bit>

#include "photo/jpeg/common/zigzag.h"

namespace jpeg_blockcode {
namespace {

Simd detect() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
        return Simd::kAvx2;
#endif
    return Simd::kScalar;
}

std::atomic<int>& chosen() {
    static std::atomic<int> level{static_cast<int>(detect())};
    return level;
}

}  // namespace

void block_symbols_scalar(const int16_t* coef, JpegBlockSymbols* out) {
    uint16_t any_bits = 0;
    for (int n = 0; n < 64; ++n) {
        const int v = coef[n];
        const auto x = static_cast<uint16_t>(v < 0 ? -v : v);
        const auto mask = static_cast<uint16_t>(x ? (1u << std::bit_width(x)) - 1 : 0);
        const uint16_t bits = v < 0 ? static_cast<uint16_t>(x ^ mask) : x;
        out->entry[n] = static_cast<uint16_t>(bits + mask + 1);
        if (n > 0) any_bits |= mask;
    }
    uint64_t nonzero = 0;
    for (int k = 1; k < 64; ++k) nonzero |= static_cast<uint64_t>(coef[jpeg_zigzag[k]] != 0) << k;
    out->nonzero = nonzero;
    out->wide = (any_bits & 0xFC00) != 0;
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

}  // namespace jpeg_blockcode
