// The block coder's arithmetic, written once for the generic coder and the
// coder built for processors with AVX2 and BMI2. Each coder file includes it
// with its own source of block symbols (struct Symbols with a static
// `find(coef, out)`); every name here has internal linkage and only compiler
// builtins are used, so each file keeps the instruction set it is built for.
//
// Bits collect in a 64-bit accumulator. After every symbol, or every second
// AC symbol (7 bits left over and two symbols of at most 16 + 10 bits fit),
// the whole bytes waiting there go out in one 8-byte store whose tail the
// next store overwrites, without a branch on the bit count. The writer's
// margin takes the store's tail. The coder stuffs a 00 after every FF once
// the blocks' bytes are out (one scan, and a move of the tail only when an
// FF is there); its plain twin stuffs store by store.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "photo/jpeg/blockcode/bit_writer.h"
#include "photo/jpeg/blockcode/block_symbols.h"
#include "photo/jpeg/common/zigzag.h"

namespace jpeg_blockcode {
namespace {

// The zigzag sequence as plain data of this file.
struct ZigzagOrder {
    uint8_t at[64];
};
constexpr ZigzagOrder make_zigzag_order() {
    ZigzagOrder z{};
    for (int k = 0; k < 64; ++k) z.at[k] = jpeg_zigzag[k];
    return z;
}
constexpr ZigzagOrder kZigzag = make_zigzag_order();

struct BitSink {
    uint64_t acc;
    int bits;
    uint8_t* out;
};

inline void put_byte_stuffed(BitSink& s, uint8_t byte) {
    *s.out++ = byte;
    if (byte == 0xFF) *s.out++ = 0;
}

// A zero byte in ~v is an FF byte in v.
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

// The most bytes the blocks of one MCU put before stuffing: twelve blocks
// of a DC of 27 bits and 63 AC values of 26 bits, and the partial byte.
constexpr size_t kMaxMcuBytes = 12 * 209 + 1;

// The stuffing pass over the whole bytes the blocks wrote, [start, end): a
// 00 after every FF, the bytes behind it moved on. Returns the new end. The
// search reads up to 15 bytes past `end` (inside the writer's margin) and
// ignores them.
inline uint8_t* stuff_bytes(uint8_t* start, uint8_t* end) {
    uint8_t* first_ff = nullptr;
#if defined(__SSE2__)
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    for (uint8_t* p = start; p < end; p += 16) {
        auto mask = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), ff)));
        if (end - p < 16) mask &= (1u << (end - p)) - 1;
        if (mask) {
            first_ff = p + __builtin_ctz(mask);
            break;
        }
    }
#else
    first_ff = static_cast<uint8_t*>(std::memchr(start, 0xFF, static_cast<size_t>(end - start)));
#endif
    if (!first_ff) return end;
    // The bytes from the first FF on, copied aside and written back with
    // their 00s.
    const auto tail = static_cast<size_t>(end - first_ff);
    uint8_t copy[kMaxMcuBytes];
    if (tail > sizeof copy) [[unlikely]] {
        // Never for coded blocks; kept exact all the same.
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
    std::memcpy(copy, first_ff, tail);
    uint8_t* dst = first_ff;
    size_t i = 0;
    while (i < tail) {
        const auto* next = static_cast<const uint8_t*>(std::memchr(copy + i, 0xFF, tail - i));
        const size_t upto = next ? static_cast<size_t>(next - copy) + 1 : tail;
        std::memcpy(dst, copy + i, upto - i);
        dst += upto - i;
        if (next) *dst++ = 0;
        i = upto;
    }
    return dst;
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

// Position of the leading 1 bit (x is not 0), and the number of
// significant bits (0 for 0).
inline unsigned leading_bit(uint32_t x) {
    return 31u ^ static_cast<unsigned>(__builtin_clz(x));
}
inline int bit_length(unsigned x) {
    return x ? static_cast<int>(leading_bit(x)) + 1 : 0;
}

// One AC symbol (with the ZRL codes of a run of 16 or more before it) for the
// value at zigzag position k; false when a code is missing. The value bits of
// an entry sit behind a leading 1 bit at the bit length n, so
// (code << n) | bits = ((code - 1) << n) + entry.
template <bool kStuff>
[[gnu::always_inline]] inline bool put_ac_symbol(BitSink& s, const JpegBlockSymbols& symbols,
                                                 const JpegCode* ac_codes, unsigned k, unsigned& last) {
    unsigned run = k - last - 1;
    const uint32_t entry = symbols.entry[kZigzag.at[k]];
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

// Whether a run of 16 zeros or more comes before some nonzero AC value
// (bits 1..63 of `nonzero`, zigzag order; runs count from position 0).
inline bool has_long_run(uint64_t nonzero) {
    if (nonzero >> 17 == 0) return false;
    const int highest = 63 - __builtin_clzll(nonzero);
    // Bit i of `zeros` after the steps: positions i .. i + 15 are all zero.
    uint64_t zeros = ~(nonzero | 1);
    zeros &= zeros >> 1;
    zeros &= zeros >> 2;
    zeros &= zeros >> 4;
    zeros &= zeros >> 8;
    return (zeros & ((uint64_t{1} << (highest - 15)) - 1)) != 0;
}

// One AC symbol from the coder's table, for blocks whose runs are all below
// 16 with a table that has every code they can ask for.
[[gnu::always_inline]] inline void put_ac_unchecked(BitSink& s, const JpegBlockSymbols& symbols,
                                                    const uint64_t* table, unsigned k, unsigned& last) {
    const unsigned run = k - last - 1;
    const uint32_t entry = symbols.entry[kZigzag.at[k]];
    const uint64_t code = table[run * 16 + leading_bit(entry)];
    const auto length = static_cast<int>(code >> 32);
    s.acc = (s.acc << length) | (static_cast<uint32_t>(code) + entry);
    s.bits += length;
    last = k;
}

// The AC values of such a block: no branch but the loop's, two symbols
// between stores as below.
[[gnu::always_inline]] inline void encode_ac_unchecked(BitSink& s, const JpegBlockSymbols& symbols,
                                                       const uint64_t* table, int& last_out) {
    uint64_t nonzero = symbols.nonzero;
    unsigned last = 0;
    while (nonzero) {
        put_ac_unchecked(s, symbols, table, static_cast<unsigned>(__builtin_ctzll(nonzero)), last);
        nonzero &= nonzero - 1;
        if (nonzero) {
            put_ac_unchecked(s, symbols, table, static_cast<unsigned>(__builtin_ctzll(nonzero)), last);
            nonzero &= nonzero - 1;
        }
        drain<false>(s);
    }
    last_out = static_cast<int>(last);
}

template <bool kStuff>
[[gnu::always_inline]] inline int encode_ac_symbols(BitSink& s, const JpegBlockSymbols& symbols,
                                                    const JpegCode* ac_codes, int& last_out) {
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
        const int k = __builtin_ctzll(nonzero);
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
        const int category = bit_length(static_cast<unsigned>(v < 0 ? -v : v));
        const JpegCode ac = category <= 10 ? ac_codes[run * 16 + category] : JpegCode{0, 0};
        if (ac.length == 0) return JPEG_ERR_RANGE;
        put(s, (static_cast<uint32_t>(ac.code) << category) | value_bits(v, category), ac.length + category);
        drain<kStuff>(s);
        last = k;
    }
    return JPEG_OK;
}

// One block into the sink: DC, AC values, end of block. A DC difference out
// of range returns before anything is put (the prediction has taken the DC).
template <bool kPlain, class Symbols>
[[gnu::always_inline]] inline int code_block(BitSink& s, int end, const int16_t* coef, const JpegCode* dc_codes,
                                             const JpegCode* ac_codes, const JpegAcCoderTable* ac_coder,
                                             int32_t* dc_prediction, int32_t* last_nonzero) {
    constexpr bool kStuff = kPlain;
    const int diff = coef[0] - *dc_prediction;
    *dc_prediction = coef[0];
    const int dc_category = bit_length(static_cast<unsigned>(diff < 0 ? -diff : diff));
    if (dc_category > 11) return JPEG_ERR_RANGE;
    const JpegCode dc = dc_codes[dc_category];
    if (dc.length == 0) return JPEG_ERR_RANGE;
    put(s, (static_cast<uint32_t>(dc.code) << dc_category) | value_bits(diff, dc_category),
        dc.length + dc_category);
    drain<kStuff>(s);

    int last = 0;
    int rc = JPEG_OK;
    JpegBlockSymbols symbols;
    if (!kPlain && end == 63 && (Symbols::find(coef, &symbols), !symbols.wide)) {
        // The coder's table codes every symbol of a block whose runs stay
        // below 16, when it is complete.
        if (ac_coder && ac_coder->complete && !has_long_run(symbols.nonzero)) {
            encode_ac_unchecked(s, symbols, ac_coder->symbol, last);
        } else {
            rc = encode_ac_symbols<kStuff>(s, symbols, ac_codes, last);
        }
    } else {
        rc = encode_ac_general<kStuff>(s, coef, end, ac_codes, last);
    }
    *last_nonzero = last;
    if (!rc && last < end) {
        const JpegCode eob = ac_codes[0x00];
        if (eob.length == 0) rc = JPEG_ERR_RANGE;
        else put(s, eob.code, eob.length);
    }
    return rc;
}

inline BitSink open_sink(const JpegBitWriter* w) {
    return BitSink{w->bits_placed ? static_cast<uint64_t>(*w->write_ptr >> (8 - w->bits_placed)) : 0,
                   w->bits_placed, w->write_ptr};
}

// The bytes of the coded blocks stuffed (unless stuffed store by store), the
// partial byte left in place, the buffer flushed when full; the coding
// result comes first.
template <bool kStuffed>
int close_sink(JpegBitWriter* w, BitSink& s, int rc) {
    if (!kStuffed) {
        if (s.bits) drain<false>(s);
        s.out = stuff_bytes(w->write_ptr, s.out);
    }
    settle(w, s);
    // Also after an error: the buffer's margin takes only so many blocks.
    if (w->bytes_free <= 0) {
        const int flushed = jpeg_writer_flush(w);
        if (!rc) rc = flushed;
    }
    return rc;
}

template <bool kPlain, class Symbols>
int encode_one(JpegBitWriter* w, const int16_t* coef, const JpegCode* dc_codes, const JpegCode* ac_codes,
               int32_t* dc_prediction, int32_t* last_nonzero) {
    BitSink s = open_sink(w);
    const int rc = code_block<kPlain, Symbols>(s, w->spectral_end, coef, dc_codes, ac_codes, nullptr,
                                               dc_prediction, last_nonzero);
    return close_sink<kPlain>(w, s, rc);
}

template <class Symbols>
int encode_many(JpegBitWriter* w, const JpegCodedBlock* blocks, int count) {
    BitSink s = open_sink(w);
    int rc = JPEG_OK;
    for (int b = 0; b < count && rc == JPEG_OK; ++b) {
        const JpegCodedBlock& block = blocks[b];
        rc = code_block<false, Symbols>(s, w->spectral_end, block.coef, block.dc_codes, block.ac_codes,
                                        block.ac_coder, block.dc_prediction, block.last_nonzero);
    }
    return close_sink<false>(w, s, rc);
}

}  // namespace
}  // namespace jpeg_blockcode
