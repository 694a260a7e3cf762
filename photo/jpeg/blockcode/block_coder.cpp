// Baseline Huffman coding of one 8 x 8 block (T.81 F.1.2.1 and F.1.2.2): the
// generic coder, its plain twin, and the choice of the coder built for
// AVX2 and BMI2.
#include "photo/jpeg/blockcode/block_coder_arith.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Copies the block into zz in zigzag order and returns a mask whose bit k is set when zz[k] is
// nonzero, for k from 1 to 63. Bit 0, the DC, is never set.
uint64_t jpeg_zigzag_nonzero_scalar(const int16_t* coef, int16_t* zz) {
    uint64_t nonzero = 0;
    zz[0] = coef[0];
    for (int k = 1; k < 64; ++k) {
        const int16_t v = coef[jpeg_zigzag[k]];
        zz[k] = v;
        nonzero |= static_cast<uint64_t>(v != 0) << k;
    }
    return nonzero;
}

// Gives the same zz and mask as the scalar version. When SSE2 is available, the zero tests are
// vectorised.
uint64_t jpeg_zigzag_nonzero(const int16_t* coef, int16_t* zz) {
#if defined(__SSE2__)
    zz[0] = coef[0];
    for (int k = 1; k < 64; ++k) zz[k] = coef[jpeg_zigzag[k]];
    // Eight values per compare; zero lanes give FFFF, packed to one byte each.
    const __m128i zero = _mm_setzero_si128();
    uint64_t is_zero = 0;
    // Each round tests 16 values. The signed pack turns each FFFF lane into an FF byte and each 0
    // into 00, so the byte movemask puts their 16 zero flags at bits 16*i.
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + 16 * i + 8));
        const __m128i bytes = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        is_zero |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(bytes))) << (16 * i);
    }
    // Inverting turns zero flags into nonzero flags. Bit 0 is cleared so the DC never counts, as
    // in the scalar loop.
    return ~is_zero & ~uint64_t{1};
#else
    return jpeg_zigzag_nonzero_scalar(coef, zz);
#endif
}

namespace jpeg_blockcode {
namespace {

struct ScalarSymbols {
    static void find(const int16_t* coef, JpegBlockSymbols* out) { block_symbols_scalar(coef, out); }
};

// True only when the level in use is kAvx2. simd_level picks kAvx2 only when the CPU reports both
// AVX2 and BMI2.
bool vector_coder() {
    return simd_level().in_use() == Simd::kAvx2;
}

}  // namespace
}  // namespace jpeg_blockcode

int jpeg_encode_block(JpegBitWriter* w, const int16_t* coef, const JpegCode* dc_codes, const JpegCode* ac_codes,
                      int32_t* dc_prediction, int32_t* last_nonzero) {
    using namespace jpeg_blockcode;
    if (vector_coder()) return encode_block_avx2(w, coef, dc_codes, ac_codes, dc_prediction, last_nonzero);
    // The generic coder writes bytes unstuffed and stuffs them in one pass when the sink closes.
    return encode_one<false, ScalarSymbols>(w, coef, dc_codes, ac_codes, dc_prediction, last_nonzero);
}

int jpeg_encode_block_plain(JpegBitWriter* w, const int16_t* coef, const JpegCode* dc_codes,
                            const JpegCode* ac_codes, int32_t* dc_prediction, int32_t* last_nonzero) {
    using namespace jpeg_blockcode;
    // kPlain stuffs store by store and always takes the value-by-value AC path.
    return encode_one<true, ScalarSymbols>(w, coef, dc_codes, ac_codes, dc_prediction, last_nonzero);
}

// Blocks are coded in order and stop at the first error. The sink is still settled and flushed.
int jpeg_encode_blocks(JpegBitWriter* w, const JpegCodedBlock* blocks, int count) {
    using namespace jpeg_blockcode;
    if (vector_coder()) return encode_blocks_avx2(w, blocks, count);
    return encode_many<ScalarSymbols>(w, blocks, count);
}
