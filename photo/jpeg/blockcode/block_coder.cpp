// Baseline Huffman coding of one 8 x 8 block (T.81 F.1.2.1 and F.1.2.2).
//
// Bits collect in a 64-bit accumulator; whenever 32 or more are waiting, four
// bytes go out at once, or byte by byte with a stuffed 00 after each FF when
// one of them is FF. A symbol with its value bits is at most 16 + 11 bits, so
// the accumulator never holds more than 58.
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "photo/jpeg/blockcode/bit_writer.h"
#include "photo/jpeg/common/zigzag.h"

namespace {

struct BitSink {
    uint64_t acc;
    int bits;
    uint8_t* out;
};

inline bool has_ff_byte(uint32_t v) {
    // A zero byte in ~v is an FF byte in v.
    const uint32_t inverted = ~v;
    return ((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0;
}

inline void put_byte_stuffed(BitSink& s, uint8_t byte) {
    *s.out++ = byte;
    if (byte == 0xFF) *s.out++ = 0;
}

inline void drain32(BitSink& s) {
    if (s.bits < 32) return;
    s.bits -= 32;
    const auto word = static_cast<uint32_t>(s.acc >> s.bits);
    if (!has_ff_byte(word)) {
        const uint32_t be = __builtin_bswap32(word);
        std::memcpy(s.out, &be, 4);
        s.out += 4;
        return;
    }
    put_byte_stuffed(s, static_cast<uint8_t>(word >> 24));
    put_byte_stuffed(s, static_cast<uint8_t>(word >> 16));
    put_byte_stuffed(s, static_cast<uint8_t>(word >> 8));
    put_byte_stuffed(s, static_cast<uint8_t>(word));
}

inline void put(BitSink& s, uint32_t bits, int count) {
    s.acc = (s.acc << count) | bits;
    s.bits += count;
}

// Stores the whole bytes that wait and leaves the rest as the partial byte.
inline void settle(JpegBitWriter* w, BitSink& s) {
    while (s.bits >= 8) {
        s.bits -= 8;
        put_byte_stuffed(s, static_cast<uint8_t>(s.acc >> s.bits));
    }
    *s.out = s.bits ? static_cast<uint8_t>(s.acc << (8 - s.bits)) : 0;
    w->bytes_free -= static_cast<int32_t>(s.out - w->write_ptr);
    w->write_ptr = s.out;
    w->bits_placed = s.bits;
}

// The low `category` bits of a value: the value itself, or value - 1 when
// negative (T.81 F.1.2.1).
inline uint32_t value_bits(int v, int category) {
    return static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << category) - 1);
}

}  // namespace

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

uint64_t jpeg_zigzag_nonzero(const int16_t* coef, int16_t* zz) {
#if defined(__SSE2__)
    zz[0] = coef[0];
    for (int k = 1; k < 64; ++k) zz[k] = coef[jpeg_zigzag[k]];
    // Eight values per compare; zero lanes give FFFF, packed to one byte each.
    const __m128i zero = _mm_setzero_si128();
    uint64_t is_zero = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + 16 * i + 8));
        const __m128i bytes = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        is_zero |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(bytes))) << (16 * i);
    }
    return ~is_zero & ~uint64_t{1};
#else
    return jpeg_zigzag_nonzero_scalar(coef, zz);
#endif
}

int jpeg_encode_block(JpegBitWriter* w, const int16_t* coef, const JpegCode* dc_codes, const JpegCode* ac_codes,
                      int32_t* dc_prediction, int32_t* last_nonzero) {
    const int diff = coef[0] - *dc_prediction;
    *dc_prediction = coef[0];
    const int dc_category = std::bit_width(static_cast<unsigned>(diff < 0 ? -diff : diff));
    if (dc_category > 11) return JPEG_ERR_RANGE;
    const JpegCode dc = dc_codes[dc_category];
    if (dc.length == 0) return JPEG_ERR_RANGE;

    BitSink s{w->bits_placed ? static_cast<uint64_t>(*w->write_ptr >> (8 - w->bits_placed)) : 0,
              w->bits_placed, w->write_ptr};
    put(s, (static_cast<uint32_t>(dc.code) << dc_category) | value_bits(diff, dc_category),
        dc.length + dc_category);
    drain32(s);

    // The AC values in zigzag order and the set of nonzero positions.
    alignas(16) int16_t zz[64];
    uint64_t nonzero = jpeg_zigzag_nonzero(coef, zz);
    const int end = w->spectral_end;
    if (end < 63) nonzero &= (uint64_t{2} << end) - 1;

    int rc = JPEG_OK;
    int last = 0;
    *last_nonzero = 0;
    while (nonzero) {
        const int k = std::countr_zero(nonzero);
        nonzero &= nonzero - 1;
        int run = k - last - 1;
        while (run >= 16) {
            const JpegCode zrl = ac_codes[0xF0];
            if (zrl.length == 0) {
                rc = JPEG_ERR_RANGE;
                break;
            }
            put(s, zrl.code, zrl.length);
            drain32(s);
            run -= 16;
        }
        if (rc) break;
        const int v = zz[k];
        const int category = std::bit_width(static_cast<unsigned>(v < 0 ? -v : v));
        const JpegCode ac = category <= 10 ? ac_codes[run * 16 + category] : JpegCode{0, 0};
        if (ac.length == 0) {
            rc = JPEG_ERR_RANGE;
            break;
        }
        put(s, (static_cast<uint32_t>(ac.code) << category) | value_bits(v, category), ac.length + category);
        drain32(s);
        last = k;
        *last_nonzero = k;
    }
    if (!rc && last < end) {
        const JpegCode eob = ac_codes[0x00];
        if (eob.length == 0) rc = JPEG_ERR_RANGE;
        else put(s, eob.code, eob.length);
    }
    settle(w, s);
    if (rc) return rc;
    return w->bytes_free <= 0 ? jpeg_writer_flush(w) : JPEG_OK;
}
