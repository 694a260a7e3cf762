// The block symbols' scalar twin and the choice of the block coder's level.
#include "photo/jpeg/blockcode/block_symbols.h"

#include <bit>

#include "photo/jpeg/common/simd_level.h"
#include "photo/jpeg/common/zigzag.h"

namespace jpeg_blockcode {

// Entry is 2^n plus the value bits, as bits + mask + 1 with mask 2^n - 1. Example: v = -3 gives x
// = 3, n = 2, mask 3, bits 0, entry 4, whose low bits 00 match -3 - 1. Zero gives entry 1.
void block_symbols_scalar(const int16_t* coef, JpegBlockSymbols* out) {
    uint16_t any_bits = 0;
    for (int n = 0; n < 64; ++n) {
        const int v = coef[n];
        const auto x = static_cast<uint16_t>(v < 0 ? -v : v);
        const auto mask = static_cast<uint16_t>(x ? (1u << std::bit_width(x)) - 1 : 0);
        const uint16_t bits = v < 0 ? static_cast<uint16_t>(x ^ mask) : x;
        out->entry[n] = static_cast<uint16_t>(bits + mask + 1);
        // Only AC masks gather here; a mask bit of 0x400 or above means a magnitude of 1024 or
        // more.
        if (n > 0) any_bits |= mask;
    }
    uint64_t nonzero = 0;
    for (int k = 1; k < 64; ++k) nonzero |= static_cast<uint64_t>(coef[jpeg_zigzag[k]] != 0) << k;
    out->nonzero = nonzero;
    out->wide = (any_bits & 0xFC00) != 0;
}

jpeg_simd::LevelChoice<Simd>& simd_level() {
    const jpeg_simd::Cpu& cpu = jpeg_simd::cpu();
    // Set once on the first call; every later call returns the same object.
    static jpeg_simd::LevelChoice<Simd> level(cpu.avx2 && cpu.bmi2 ? Simd::kAvx2 : Simd::kScalar);
    return level;
}

}  // namespace jpeg_blockcode
