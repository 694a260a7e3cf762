// What the block coder needs of a block's values, found for the whole block
// at once: for every coefficient its value bits behind a leading 1 bit, the
// nonzero AC positions in zigzag order, and whether an AC magnitude needs
// more than 10 bits (which the coder's general path then handles).
//
// The entry of a value v with magnitude x of n significant bits is
// 2^n + (v >= 0 ? x : x XOR (2^n - 1)): the low n bits are what T.81
// F.1.2.1 writes after the symbol (v, or v - 1 when negative), and the bit
// length is the position of the leading bit. Zero gives 1. Magnitudes of 16
// bits wrap (only wide blocks have them).
#pragma once

#include <cstdint>

struct JpegBlockSymbols {
    uint16_t entry[64];  // natural order
    uint64_t nonzero;    // bit k: the value at zigzag position k (1..63) is nonzero
    bool wide;           // some AC magnitude is 1024 or more
};

namespace jpeg_blockcode {

void block_symbols_scalar(const int16_t* coef, JpegBlockSymbols* out);
void block_symbols_avx2(const int16_t* coef, JpegBlockSymbols* out);

enum class Simd { kScalar = 0, kAvx2 = 2 };
Simd simd_available();
Simd simd_in_use();
// Forces a level for benchmarks and tests (clamped to what is available).
void force_simd(Simd level);

}  // namespace jpeg_blockcode

// The kernel of the level in use.
void jpeg_block_symbols(const int16_t* coef, JpegBlockSymbols* out);
