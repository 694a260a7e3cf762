// Sizes and header of the row index block.
#include "photo/jpeg/common/row_index_block.h"

#include <cstdint>

#include "photo/jpeg_codec.h"

// This is a ceiling division: 10 MCUs at a spacing of 4 give (10 + 3) / 4 = 3 entries.
int64_t row_index_entries_per_row(int64_t mcus_across, int64_t spacing) {
    if (spacing <= 0 || mcus_across <= 0) return 0;
    return (mcus_across + spacing - 1) / spacing;
}

int64_t row_index_block_size(int64_t entries, int components) {
    if (entries < 0 || components < 1 || components > 4) return -1;
    // Each entry holds a 4-byte bit position plus one 2-byte predictor per component. For example,
    // 3 components and 5 entries give 10 x 5 + 16 = 66 bytes.
    const int64_t per_entry = 2 * static_cast<int64_t>(components) + 4;
    // Testing against the quotient keeps the product from overflowing and the result within
    // INT32_MAX.
    if (entries > (INT32_MAX - kRowIndexHeaderBytes) / per_entry) return -1;
    return per_entry * entries + kRowIndexHeaderBytes;
}

void row_index_write_header(uint8_t* block, uint32_t spacing, uint32_t entries, int components) {
    row_index_store32(block, JPEG_ROW_INDEX_TAG);
    row_index_store32(block + 4, spacing);
    row_index_store32(block + 8, entries);
    // The block must hold at least 16 bytes, and the product wraps in 32 bits.
    row_index_store32(block + 12, entries * static_cast<uint32_t>(components));
}

bool row_index_read_header(const uint8_t* block, int64_t size, int components, RowIndexHeader& out) {
    if (!block || size < kRowIndexHeaderBytes) return false;
    if (row_index_load32(block) != JPEG_ROW_INDEX_TAG) return false;
    const uint32_t spacing = row_index_load32(block + 4);
    const uint32_t entries = row_index_load32(block + 8);
    const uint32_t total = row_index_load32(block + 12);
    if (spacing == 0 || entries == 0) return false;
    // The product is formed in 64 bits, so a header whose total wrapped in 32 bits is rejected.
    if (static_cast<uint64_t>(total) != static_cast<uint64_t>(entries) * static_cast<uint64_t>(components))
        return false;
    // This match guarantees that the position and predictor tables lie inside the block before the
    // accessors read them. A component count outside 1 to 4 yields -1 and so always fails, since
    // size is at least 16 here.
    if (row_index_block_size(entries, components) != size) return false;
    out.spacing = spacing;
    out.entries = entries;
    out.components = static_cast<uint32_t>(components);
    return true;
}
