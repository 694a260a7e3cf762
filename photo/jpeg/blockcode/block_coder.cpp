// Baseline Huffman coding of one 8 x 8 block (T.81 F.1.2.1 and F.1.2.2).
//
// Bits collect in a 64-bit accumulator. After every symbol, or every second
// AC symbol (7 bits left over and two symbols of at most 16 + 10 bits fit),
// the whole bytes waiting there go out in one 8-byte store whose tail the
// next store overwrites, without a branch on the bit count. The writer's
// margin takes the store's tail. The coder stuffs a 00 after every FF once
// the block's bytes are out (one scan of the block, and a move of its tail
// only when an FF is there); its plain twin stuffs store by store.
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "photo/jpeg/blockcode/bit_writer.h"
#include "photo/jpeg/blockcode/block_symbols.h"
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

inline bool has_ff_byte64(uint64_t v) {
    return ((~v - 0x0101010101010101ull) & v & 0x8080808080808080ull) != 0;
}

// Stores the whole bytes waiting in the accumulator, which holds 1 to 63
// bits below bits that were already stored. kStuff: with a 00 after each FF
// (left-aligned, the waiting bits are followed by zeros, so only a whole
// byte can be FF); else as they are, for the block's stuffing pass.
template <bool kStuff>
inline void drain(BitSink& s) {
    const uint64_t word = s.acc << (64 - s.bits);
    const uint64_t be = __builtin_bswap64(word);
    std::memcpy(s.out, &be, 8);
    const int whole = s.bits >> 3;
    s.bits &= 7;
    if (kStuff && has_ff_byte64(word)) [[unlikely]] {
        for (int i = 0; i < whole; ++i) put_byte_stuffed(s, static_cast<uint8_t>(word >> (56 - 8 * i)));
    } else {
        s.out += whole;
    }
}

// The stuffing pass over the whole bytes a block wrote, [start, end): a 00
// after every FF, moving the bytes behind it. Returns the new end. Reads up
// to 15 bytes past `end` (inside the writer's margin) and ignores them.
uint8_t* stuff_block(uint8_t* start, uint8_t* end) {
    uint8_t* first_ff = nullptr;
#if defined(__SSE2__)
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    for (uint8_t* p = start; p < end; p += 16) {
        auto mask = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), ff)));
        if (end - p < 16) mask &= (1u << (end - p)) - 1;
        if (mask) {
            first_ff = p + std::countr_zero(mask);
            break;
        }
    }
#else
    for (uint8_t* p = start; p < end; ++p) {
        if (*p == 0xFF) {
            first_ff = p;
            break;
        }
    }
#endif
    if (!first_ff) return end;
    int64_t count = 0;
    for (const uint8_t* p = first_ff; p < end; ++p) count += *p == 0xFF;
    uint8_t* dst = end + count;
    for (uint8_t* src = end; src > first_ff;) {
        --src;
        if (*src == 0xFF) *--dst = 0;
        *--dst = *src;
    }
    return end + count;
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

namespace {

// The AC values of a block whose magnitudes all fit 10 bits, over the full
// spectral range: symbol, code and value bits come from the block symbols.
// The value bits sit behind a leading 1 bit at the bit length n, so
// (code << n) | bits = ((code - 1) << n) + entry.
// Position of the leading 1 bit (x is not 0).
inline unsigned leading_bit(uint32_t x) {
#if defined(__x86_64__) || defined(__i386__)
    return static_cast<unsigned>(_bit_scan_reverse(static_cast<int>(x)));
#else
    return 31u ^ static_cast<unsigned>(__builtin_clz(x));
#endif
}

// One AC symbol (with the ZRL codes of a run of 16 or more before it) for the
// value at zigzag position k; false when a code is missing.
template <bool kStuff>
inline bool put_ac_symbol(BitSink& s, const JpegBlockSymbols& symbols, const JpegCode* ac_codes, unsigned k,
                          unsigned& last) {
    unsigned run = k - last - 1;
    const uint32_t entry = symbols.entry[jpeg_zigzag[k]];
    const unsigned category = leading_bit(entry);  // entries are never 0
    while (run >= 16) [[unlikely]] {
        const JpegCode zrl = ac_codes[0xF0];
        if (zrl.length == 0) return false;
        put(s, zrl.code, zrl.length);
        drain<kStuff>(s);
        run -= 16;
    }
    const JpegCode ac = ac_codes[run * 16 + category];
    if (ac.length == 0) return false;
    put(s, ((static_cast<uint32_t>(ac.code) - 1) << category) + entry, static_cast<int>(ac.length + category));
    last = k;
    return true;
}

template <bool kStuff>
int encode_ac_symbols(BitSink& s, const JpegBlockSymbols& symbols, const JpegCode* ac_codes, int& last_out) {
    uint64_t nonzero = symbols.nonzero;
    unsigned last = 0;
    int rc = JPEG_OK;
    while (nonzero) {
        if (!put_ac_symbol<kStuff>(s, symbols, ac_codes, static_cast<unsigned>(__builtin_ctzll(nonzero)), last)) {
            rc = JPEG_ERR_RANGE;
            break;
        }
        nonzero &= nonzero - 1;
        if (nonzero) {
            if (!put_ac_symbol<kStuff>(s, symbols, ac_codes, static_cast<unsigned>(__builtin_ctzll(nonzero)), last)) {
                rc = JPEG_ERR_RANGE;
                break;
            }
            nonzero &= nonzero - 1;
        }
        drain<kStuff>(s);
    }
    last_out = static_cast<int>(last);
    return rc;
}

// Any block and spectral range: values in zigzag order, categories found
// value by value, and a value too large for its category table stops the
// block where it stands.
template <bool kStuff>
int encode_ac_general(BitSink& s, const int16_t* coef, int end, const JpegCode* ac_codes, int& last) {
    alignas(16) int16_t zz[64];
    uint64_t nonzero = jpeg_zigzag_nonzero(coef, zz);
    if (end < 63) nonzero &= (uint64_t{2} << end) - 1;
    while (nonzero) {
        const int k = std::countr_zero(nonzero);
        nonzero &= nonzero - 1;
        int run = k - last - 1;
        while (run >= 16) {
            const JpegCode zrl = ac_codes[0xF0];
            if (zrl.length == 0) return JPEG_ERR_RANGE;
            put(s, zrl.code, zrl.length);
            drain<kStuff>(s);
            run -= 16;
        }
        const int v = zz[k];
        const int category = std::bit_width(static_cast<unsigned>(v < 0 ? -v : v));
        const JpegCode ac = category <= 10 ? ac_codes[run * 16 + category] : JpegCode{0, 0};
        if (ac.length == 0) return JPEG_ERR_RANGE;
        put(s, (static_cast<uint32_t>(ac.code) << category) | value_bits(v, category), ac.length + category);
        drain<kStuff>(s);
        last = k;
    }
    return JPEG_OK;
}

}  // namespace

namespace {

template <bool kPlain>
int encode_block(JpegBitWriter* w, const int16_t* coef, const JpegCode* dc_codes, const JpegCode* ac_codes,
                 int32_t* dc_prediction, int32_t* last_nonzero) {
    constexpr bool kStuff = kPlain;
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
    drain<kStuff>(s);

    const int end = w->spectral_end;
    int last = 0;
    int rc;
    JpegBlockSymbols symbols;
    if (!kPlain && end == 63 && (jpeg_block_symbols(coef, &symbols), !symbols.wide)) {
        rc = encode_ac_symbols<kStuff>(s, symbols, ac_codes, last);
    } else {
        rc = encode_ac_general<kStuff>(s, coef, end, ac_codes, last);
    }
    *last_nonzero = last;
    if (!rc && last < end) {
        const JpegCode eob = ac_codes[0x00];
        if (eob.length == 0) rc = JPEG_ERR_RANGE;
        else put(s, eob.code, eob.length);
    }
    if (!kStuff) {
        if (s.bits) drain<false>(s);
        s.out = stuff_block(w->write_ptr, s.out);
    }
    settle(w, s);
    if (rc) return rc;
    return w->bytes_free <= 0 ? jpeg_writer_flush(w) : JPEG_OK;
}

}  // namespace

int jpeg_encode_block(JpegBitWriter* w, const int16_t* coef, const JpegCode* dc_codes, const JpegCode* ac_codes,
                      int32_t* dc_prediction, int32_t* last_nonzero) {
    return encode_block<false>(w, coef, dc_codes, ac_codes, dc_prediction, last_nonzero);
}

int jpeg_encode_block_plain(JpegBitWriter* w, const int16_t* coef, const JpegCode* dc_codes,
                            const JpegCode* ac_codes, int32_t* dc_prediction, int32_t* last_nonzero) {
    return encode_block<true>(w, coef, dc_codes, ac_codes, dc_prediction, last_nonzero);
}
