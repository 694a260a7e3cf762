// Huffman tables of the encoder: the tables of ITU-T T.81 Annex K in their
// segment form (counts of codes per length, then symbols), and the code
// tables derived from them by the procedure of Annex C.
#pragma once

#include <cstdint>

// One code: its length in bits (0 when the symbol has no code) and its bits.
struct JpegCode {
    uint16_t length;
    uint16_t code;
};

constexpr int kJpegDcCodes = 12;   // DC categories 0..11
constexpr int kJpegAcCodes = 256;  // run/size symbols 0x00..0xFF

// A Huffman table as a DHT segment carries it: counts[1..16] (counts[0]
// unused) and the symbols in code order. `pending`: the table's code table
// has been derived and the table still has to be written into the stream.
struct JpegHuffmanTable {
    uint8_t counts[17];
    uint8_t values[256];
    int32_t pending;
};

// The Annex K tables (K.3 luminance DC, K.4 chrominance DC, K.5 luminance AC,
// K.6 chrominance AC) as counts (17 bytes, index 0 unused) and symbols.
extern const uint8_t kAnnexKDcLumaCounts[17];
extern const uint8_t kAnnexKDcLumaValues[12];
extern const uint8_t kAnnexKDcChromaCounts[17];
extern const uint8_t kAnnexKDcChromaValues[12];
extern const uint8_t kAnnexKAcLumaCounts[17];
extern const uint8_t kAnnexKAcLumaValues[162];
extern const uint8_t kAnnexKAcChromaCounts[17];
extern const uint8_t kAnnexKAcChromaValues[162];

// Sum of counts[1..16].
int jpeg_huffman_value_count(const uint8_t counts[17]);

// Copies the counts and, when their total is 1..256, that many symbols.
void jpeg_load_huffman_table(JpegHuffmanTable* table, const uint8_t counts[17], const uint8_t* values);

// An AC code table as the block coder puts its symbols: for run/size symbol
// s with size n, ((code - 1) << n) | (length + n) << 32 (0 when s has no
// code), so that the symbol's bits are that low word plus the value's entry
// (its n value bits behind a leading 1 bit at bit n) and their count the high
// word. `complete`: every symbol of run 0..15 and size 1..10 has a code.
struct JpegAcCoderTable {
    uint64_t symbol[kJpegAcCodes];
    bool complete;
};

// Makes the coder's table of an AC code table.
void jpeg_ac_coder_table(const JpegCode* codes, JpegAcCoderTable* out);

// Derives the canonical codes of a table into `codes` (code_count entries,
// indexed by symbol) and marks the table pending. A table still pending is
// not derived again. The derivation gives up, leaving the code table partly
// filled and the table not pending, when the counts total more than 256
// symbols, a code no longer fits its length, a symbol appears twice, or a
// symbol lies beyond the code table. Returns whether the table was derived.
bool jpeg_derive_huffman_codes(JpegHuffmanTable* table, JpegCode* codes, int code_count);
