// Decoding tables of one Huffman table of a DHT segment (ITU-T T.81 Annex C
// codes, F.2.2.3 decoding).
//
// A first-level lookup indexed by the next kLookupBits bits of the stream
// gives, for every code of at most that length, its length and symbol; where
// the code and the value bits that follow it fit in the lookup bits, the
// entry carries the decoded (sign-extended) value as well, so that most
// coefficients cost one lookup. Longer codes are decoded canonically from
// the per-length limits.
#pragma once

#include <cstdint>

constexpr int kLookupBits = 11;

// Lookup entry layout (int32):
//   bits 0-4  bits to consume (the code, plus the value bits when fused); 0: longer code
//   bit 5     fused: the value is decoded
//   bits 8-15 symbol (not fused) or run (fused AC)
//   bits 16-31 the signed value (fused)
constexpr int32_t kHuffFused = 0x20;

struct JpegHuffman {
    int32_t lookup[1 << kLookupBits];
    int32_t max_code[18];  // largest code of each length, -1 when none (T.81 F.2.2.3 MAXCODE)
    int32_t value_base[17];  // index of a length's first symbol minus its first code
    uint8_t values[256];
    bool dc = false;
};

// Builds the tables from the 16 code counts and the symbols of a DHT table
// of class dc or AC. Returns 0, or JPEG_ERR_ARG when the counts describe
// codes that do not fit their lengths or more than 256 codes.
int jpeg_huffman_build(JpegHuffman& table, bool dc, const uint8_t counts[16], const uint8_t* symbols);

// Symbol of a code longer than kLookupBits (or one the lookup does not know)
// at the top of a left-aligned bit buffer holding at least 16 bits; sets
// *length. -1 when no code matches.
int jpeg_huffman_decode_slow(const JpegHuffman& table, uint64_t bits, int* length);

// Sign extension of T.81 F.2.2.1: a value of `size` bits below 2^(size-1) is negative.
inline int32_t jpeg_extend(uint32_t bits, int size) {
    return (size == 0 || bits >= (1u << (size - 1))) ? static_cast<int32_t>(bits)
                                                     : static_cast<int32_t>(bits) - ((1 << size) - 1);
}
