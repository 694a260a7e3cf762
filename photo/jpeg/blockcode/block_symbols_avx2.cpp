// The block symbols' AVX2 kernel as a function of its own, for the tests
// that hold it against the scalar twin.
#include "photo/jpeg/blockcode/block_symbols_vector.h"

namespace jpeg_blockcode {

void block_symbols_avx2(const int16_t* coef, JpegBlockSymbols* out) {
    block_symbols_vector(coef, out);
}

}  // namespace jpeg_blockcode
