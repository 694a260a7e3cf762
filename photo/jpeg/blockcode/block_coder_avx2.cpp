// The block coder built for processors with AVX2 and BMI2: the block symbols
// found inline, and the bit arithmetic free to use the BMI shifts and bit
// scans (no fixed shift register).
#include "photo/jpeg/blockcode/block_coder_arith.h"
#include "photo/jpeg/blockcode/block_symbols_vector.h"

namespace jpeg_blockcode {
namespace {

struct VectorSymbols {
    static void find(const int16_t* coef, JpegBlockSymbols* out) { block_symbols_vector(coef, out); }
};

}  // namespace

int encode_block_avx2(JpegBitWriter* w, const int16_t* coef, const JpegCode* dc_codes, const JpegCode* ac_codes,
                      int32_t* dc_prediction, int32_t* last_nonzero) {
    return encode_one<false, VectorSymbols>(w, coef, dc_codes, ac_codes, dc_prediction, last_nonzero);
}

int encode_blocks_avx2(JpegBitWriter* w, const JpegCodedBlock* blocks, int count) {
    return encode_many<VectorSymbols>(w, blocks, count);
}

}  // namespace jpeg_blockcode
