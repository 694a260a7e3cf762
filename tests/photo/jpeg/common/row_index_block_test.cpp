// The row index block: sizes, header checks and little-endian fields.
#include <gtest/gtest.h>

#include <vector>

#include "photo/jpeg/common/row_index_block.h"
#include "photo/jpeg_codec.h"

namespace {

// Each size is a 16-byte header plus, per entry, a 4-byte position and a 2-byte predictor per
// component: 168 × (4 + 6) + 16 = 1696 and 10 × (4 + 2) + 16 = 76.
TEST(RowIndexBlock, SizeFollowsComponentsAndEntries) {
    // A 3-component picture of 168 MCU rows with one entry per row.
    EXPECT_EQ(row_index_block_size(168, 3), 1696);
    EXPECT_EQ(row_index_block_size(10, 1), 76);
    EXPECT_EQ(row_index_block_size(0, 3), 16);
    // 2^40 entries of 10 bytes do not fit the 32-bit size, and zero components are refused; both
    // return -1.
    EXPECT_EQ(row_index_block_size(int64_t{1} << 40, 3), -1) << "beyond the 32-bit size";
    EXPECT_EQ(row_index_block_size(5, 0), -1);
    // The count is 360 divided by the second argument, rounded up: 360/7 = 51.4 gives 52, 400
    // gives 1, and 0 gives 0 instead of dividing by zero.
    EXPECT_EQ(row_index_entries_per_row(360, 1), 360);
    EXPECT_EQ(row_index_entries_per_row(360, 7), 52);
    EXPECT_EQ(row_index_entries_per_row(360, 400), 1);
    EXPECT_EQ(row_index_entries_per_row(360, 0), 0);
}

TEST(RowIndexBlock, FieldsAreLittleEndianAtTheirOffsets) {
    // 4 entries of 3 components make a 16 + 4 × 10 = 56-byte block.
    std::vector<uint8_t> block(static_cast<size_t>(row_index_block_size(4, 3)));
    row_index_write_header(block.data(), 2, 4, 3);
    row_index_set_position(block.data(), 1, 0x01020304);
    row_index_set_predictor(block.data(), 4, 3, 2, 1, -2);
    // The header is four tag bytes, then spacing 2, entries 4, and 12 = 4 entries × 3 components,
    // each as a little-endian 32-bit field.
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 16),
              (std::vector<uint8_t>{0x0d, 0x0c, 0x10, 0x18, 2, 0, 0, 0, 4, 0, 0, 0, 12, 0, 0, 0}));
    // Position of entry 1 sits at 16 + 4 × 1 = 20, low byte first, so 0x04 is at 20 and 0x01 at
    // 23.
    EXPECT_EQ(block[20], 0x04);
    EXPECT_EQ(block[23], 0x01);
    // Predictors start at 16 + 4E; entry 2, component 1 is the 8th int16.
    EXPECT_EQ(block[16 + 16 + 2 * 7], 0xFE);
    // -2 as a little-endian int16 is FE FF.
    EXPECT_EQ(block[16 + 16 + 2 * 7 + 1], 0xFF);
    EXPECT_EQ(row_index_position(block.data(), 1), 0x01020304u);
    EXPECT_EQ(row_index_predictor(block.data(), 4, 3, 2, 1), -2);

    RowIndexHeader header;
    ASSERT_TRUE(row_index_read_header(block.data(), static_cast<int64_t>(block.size()), 3, header));
    EXPECT_EQ(header.spacing, 2u);
    EXPECT_EQ(header.entries, 4u);
}

TEST(RowIndexBlock, BadHeadersAreRefused) {
    std::vector<uint8_t> good(static_cast<size_t>(row_index_block_size(4, 3)));
    row_index_write_header(good.data(), 2, 4, 3);
    RowIndexHeader header;
    const auto size = static_cast<int64_t>(good.size());
    // The component count passed in must match the header's, and the given size must cover the
    // whole block.
    EXPECT_FALSE(row_index_read_header(good.data(), size, 1, header)) << "other component count";
    EXPECT_FALSE(row_index_read_header(good.data(), size - 1, 3, header)) << "short block";
    EXPECT_FALSE(row_index_read_header(good.data(), 8, 3, header)) << "shorter than its header";
    EXPECT_FALSE(row_index_read_header(nullptr, size, 3, header));
    auto bad = good;
    bad[0] ^= 1;
    EXPECT_FALSE(row_index_read_header(bad.data(), size, 3, header)) << "tag";
    bad = good;
    row_index_store32(bad.data() + 4, 0);
    EXPECT_FALSE(row_index_read_header(bad.data(), size, 3, header)) << "spacing 0";
    bad = good;
    row_index_store32(bad.data() + 12, 13);
    // The field at offset 12 must equal entries × components, so 13 for 4 entries of 3 fails.
    EXPECT_FALSE(row_index_read_header(bad.data(), size, 3, header)) << "E x components";
    // A header-only block with zero entries is refused even though its size matches.
    std::vector<uint8_t> empty(16);
    row_index_write_header(empty.data(), 1, 0, 3);
    EXPECT_FALSE(row_index_read_header(empty.data(), 16, 3, header)) << "no entries";
}

}  // namespace
