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

#include "photo/jpeg/blockcode/bit_writer.h"
#include "photo/jpeg/common/simd_level.h"

struct JpegBlockSymbols {
    uint16_t entry[64];  // natural order
    uint64_t nonzero;    // bit k: the value at zigzag position k (1..63) is nonzero
    bool wide;           // some AC magnitude is 1024 or more
};

namespace jpeg_blockcode {

void block_symbols_scalar(const int16_t* coef, JpegBlockSymbols* out);
void block_symbols_avx2(const int16_t* coef, JpegBlockSymbols* out);

// The block coder (jpeg_encode_block, jpeg_encode_blocks of bit_writer.h)
// built for processors with AVX2 and BMI2, the symbols found inline.
int encode_block_avx2(JpegBitWriter* w, const int16_t* coef, const JpegCode* dc_codes, const JpegCode* ac_codes,
                      int32_t* dc_prediction, int32_t* last_nonzero);
int encode_blocks_avx2(JpegBitWriter* w, const JpegCodedBlock* blocks, int count);

// The level of the block coder: kAvx2 takes the coder built for AVX2 and
// BMI2, kScalar the generic coder with the scalar symbols.
enum class Simd { kScalar = 0, kAvx2 = 2 };
jpeg_simd::LevelChoice<Simd>& simd_level();

}  // namespace jpeg_blockcode
