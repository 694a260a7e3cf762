// The row index block both codec directions exchange (layout in
// photo/jpeg_codec.h): per group of N MCUs of an MCU row, the stream bit
// position where the group's first MCU begins and the DC predictors of every
// component in force there. All fields are little-endian.
#pragma once

#include <cstdint>

constexpr int64_t kRowIndexHeaderBytes = 16;

struct RowIndexHeader {
    uint32_t spacing = 0;     // N: MCUs per entry
    uint32_t entries = 0;     // E
    uint32_t components = 0;  // read from E x components
};

// Entries per MCU row: ceil(mcus_across / spacing); 0 for a spacing of 0.
int64_t row_index_entries_per_row(int64_t mcus_across, int64_t spacing);

// Byte size of a block: (2 x components + 4) x entries + 16, or -1 when it
// does not fit the 32-bit sizes the block travels with.
int64_t row_index_block_size(int64_t entries, int components);

// Writes tag, spacing, entry count and entry count x components.
void row_index_write_header(uint8_t* block, uint32_t spacing, uint32_t entries, int components);

// Checks the tag and reads the header of a block of `size` bytes that is to
// describe a picture of the given component count. False when the block is
// shorter than its header, carries another tag, a spacing or entry count of
// 0, a third field that is not entries x components, or a size that differs
// from the size its header implies.
bool row_index_read_header(const uint8_t* block, int64_t size, int components, RowIndexHeader& out);

inline uint32_t row_index_load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void row_index_store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Entry i's bit position (0 while not recorded).
inline uint32_t row_index_position(const uint8_t* block, uint32_t i) {
    return row_index_load32(block + kRowIndexHeaderBytes + 4 * static_cast<int64_t>(i));
}

inline void row_index_set_position(uint8_t* block, uint32_t i, uint32_t bit_position) {
    row_index_store32(block + kRowIndexHeaderBytes + 4 * static_cast<int64_t>(i), bit_position);
}

// Entry i's DC predictor of component c.
inline int16_t row_index_predictor(const uint8_t* block, uint32_t entries, int components, uint32_t i,
                                   int c) {
    const uint8_t* p = block + kRowIndexHeaderBytes + 4 * static_cast<int64_t>(entries) +
                       2 * (static_cast<int64_t>(i) * components + c);
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

inline void row_index_set_predictor(uint8_t* block, uint32_t entries, int components, uint32_t i, int c,
                                    int16_t value) {
    uint8_t* p = block + kRowIndexHeaderBytes + 4 * static_cast<int64_t>(entries) +
                 2 * (static_cast<int64_t>(i) * components + c);
    const auto v = static_cast<uint16_t>(value);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
