/*
 * Computes the sum of absolute differences of two equally strided n-by-n byte blocks: SSE2 kernels
 * for n of 8 and 16 when built with SSE2, the scalar loop for every other case.
 */
#include "enhance/common/block_sad.h"

#include <cstddef>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace enhance {

uint32_t block_sad_scalar(const uint8_t* a, const uint8_t* b, int stride, int n) {
    uint32_t sum = 0;
    for (int y = 0; y < n; ++y) {
        const uint8_t* ra = a + static_cast<ptrdiff_t>(y) * stride;
        const uint8_t* rb = b + static_cast<ptrdiff_t>(y) * stride;
        // Byte differences are taken in int, so each term lies in 0..255 and a 16x16 block sums to
        // at most 65280.
        for (int x = 0; x < n; ++x) sum += static_cast<uint32_t>(std::abs(ra[x] - rb[x]));
    }
    return sum;
}

#if defined(__SSE2__)
namespace {

// Rows of kWidth (8 or 16) bytes, one PSADBW each.
template <int kWidth>
uint32_t block_sad_sse2(const uint8_t* a, const uint8_t* b, int stride) {
    // An 8-wide row loads only the low 8 bytes and zeroes the upper half, so the upper SAD lane
    // stays 0.
    auto load = [](const uint8_t* p) {
        const __m128i* q = reinterpret_cast<const __m128i*>(p);
        return kWidth == 16 ? _mm_loadu_si128(q) : _mm_loadl_epi64(q);
    };
    __m128i total = _mm_setzero_si128();
    // Unrolled, so that the cost does not hang on where the loop lands
    // relative to the fetch blocks.
#pragma GCC unroll 16
    for (int y = 0; y < kWidth; ++y) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(y) * stride;
        // PSADBW yields two 64-bit partial sums, one per 8-byte half; they accumulate lane by lane
        // and are folded together on return.
        total = _mm_add_epi64(total, _mm_sad_epu8(load(a + at), load(b + at)));
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(total) +
                                 _mm_cvtsi128_si32(_mm_unpackhi_epi64(total, total)));
}

}  // namespace
#endif

uint32_t block_sad(const uint8_t* a, const uint8_t* b, int stride, int n) {
#if defined(__SSE2__)
    if (n == 16) return block_sad_sse2<16>(a, b, stride);
    if (n == 8) return block_sad_sse2<8>(a, b, stride);
#endif
    return block_sad_scalar(a, b, stride, n);
}

}  // namespace enhance
