// The decoding road on blocks enciphered by OpenSSL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calibration/calib_decode.h"
#include "tests/calibration/block/calib_test_blocks.h"

namespace {

using calib_test::append;
using calib_test::bytes_of;
using calib_test::make_block;
using calib_test::make_record;
using Bytes = std::vector<uint8_t>;


// Builds a record with three items whose camera type item holds camera_type; the last argument
// reaches the lens item as its seam count.
Bytes dual_record(int32_t camera_type = 2) {
    return calib_test::dual_camera_record("panoview test camera", camera_type, 200.0f, 7);
}

// A region: some unrelated bytes, the block, more bytes.
Bytes region_with(const Bytes& block) {
    // Bytes on both sides of the block make the decoder search for the tag instead of finding it
    // at the start or relying on the region's end.
    Bytes region = bytes_of("\x01\x02 unrelated bytes before the block ");
    append(region, block);
    append(region, bytes_of(" and after"));
    return region;
}

// Decodes with an explicit key; the default is the key the test blocks decipher with, so a changed
// key shows up as decipher_failed.
CalibDecodeStatus decode(const Bytes& region, CalibDecoded& out, const char* key = calib_test::kTestKey) {
    return calib_decode_region_with_key(region, reinterpret_cast<const uint8_t*>(key), out);
}

TEST(CalibDecode, YieldsExactlyTheRecordThatWasEnciphered) {
    const Bytes record = dual_record();
    CalibDecoded out;
    // The block goes in wrapped by unrelated bytes, and out.bytes must equal the enciphered record
    // byte for byte.
    ASSERT_EQ(decode(region_with(make_block(record)), out), CalibDecodeStatus::ok);
    EXPECT_EQ(out.bytes, record);
    EXPECT_EQ(out.parse_result, CALIB_PARSE_OK);
    ASSERT_EQ(out.record.stored_count, 3);
    EXPECT_EQ(calib_item_camera_type(calib_find_item(&out.record, CALIB_ITEM_CAMERA_TYPE)), 2);
    DualLensRecord lens{};
    ASSERT_TRUE(calib_copy_dual_lens(calib_find_item(&out.record, CALIB_ITEM_LENS), &lens));
    EXPECT_EQ(lens.lens_model, 1302);
    EXPECT_EQ(lens.seam_count, 7);

    // Moving the result keeps the items pointing at the bytes.
    CalibDecoded moved = std::move(out);
    EXPECT_EQ(calib_item_camera_type(calib_find_item(&moved.record, CALIB_ITEM_CAMERA_TYPE)), 2);
}

TEST(CalibDecode, ReportsEachFailureOfTheRoad) {
    const Bytes block = make_block(dual_record());
    // Keeps only the first half of the block, so the tag is found but the enciphered text is cut
    // and deciphering fails.
    Bytes truncated(block.begin(), block.begin() + static_cast<long>(block.size() / 2));
    Bytes tag_only = bytes_of(kCalibTag);
    Bytes five_after = bytes_of(kCalibTag);
    // One base64 character carries too few bits to decode to a byte, so the text counts as empty.
    append(five_after, bytes_of("abcdQ"));   // 4 skipped bytes and one text character
    Bytes invalid_first = bytes_of(kCalibTag);
    append(invalid_first, bytes_of("abcd!QUJD"));
    // The region ends before a whole tag fits, and a partial tag counts as no tag.
    Bytes cut_tag = bytes_of("xxxxVORANDTECHNOLOG");

    struct Case {
        const char* name;
        Bytes region;
        const char* key;
        CalibDecodeStatus want;
    };
    const Case cases[] = {
        {"no tag", bytes_of("no calibration here at all"), calib_test::kTestKey, CalibDecodeStatus::no_tag},
        {"tag cut by the end", cut_tag, calib_test::kTestKey, CalibDecodeStatus::no_tag},
        {"tag alone", tag_only, calib_test::kTestKey, CalibDecodeStatus::empty_text},
        {"one text character", five_after, calib_test::kTestKey, CalibDecodeStatus::empty_text},
        {"text starts outside the alphabet", invalid_first, calib_test::kTestKey, CalibDecodeStatus::empty_text},
        {"wrong key", region_with(block), calib_test::kOtherKey, CalibDecodeStatus::decipher_failed},
        {"truncated text", truncated, calib_test::kTestKey, CalibDecodeStatus::decipher_failed},
    };
    for (const Case& c : cases) {
        CalibDecoded out;
        EXPECT_EQ(decode(c.region, out, c.key), c.want) << c.name;
        // Every failure leaves the output empty: no bytes and no stored items.
        EXPECT_TRUE(out.bytes.empty()) << c.name;
        EXPECT_EQ(out.record.stored_count, 0) << c.name;
    }
}

TEST(CalibDecode, TextRunningToTheEndOfTheRegionIsDecodedUpToThere) {
    Bytes block = make_block(dual_record());
    while (block.back() == 0 || block.back() == '=') block.pop_back();   // no terminating byte
    CalibDecoded out;
    ASSERT_EQ(decode(block, out), CalibDecodeStatus::ok);
    EXPECT_EQ(out.bytes, dual_record());
}

TEST(CalibDecode, TheFirstOfTwoBlocksIsUsed) {
    // The two blocks differ only in camera type, 1 then 2, so the type read back tells which block
    // was used.
    Bytes region = make_block(dual_record(1));
    append(region, make_block(dual_record(2)));
    CalibDecoded out;
    ASSERT_EQ(decode(region, out), CalibDecodeStatus::ok);
    EXPECT_EQ(calib_item_camera_type(calib_find_item(&out.record, CALIB_ITEM_CAMERA_TYPE)), 1);
}

TEST(CalibDecode, ATotalLengthBeyondTheRecordLeavesNoItems) {
    // The second argument sets the record's total length to 4096, far beyond its bytes:
    // deciphering still succeeds, but the parser reports it as too long and stores no items.
    const Bytes record = make_record({calib_test::camera_type_item(2)}, 4096);
    CalibDecoded out;
    ASSERT_EQ(decode(make_block(record), out), CalibDecodeStatus::ok);
    EXPECT_EQ(out.parse_result, CALIB_PARSE_TOO_LONG);
    EXPECT_EQ(calib_find_item(&out.record, CALIB_ITEM_CAMERA_TYPE), nullptr);
}

TEST(CalibDecode, UsesTheConfiguredKey) {
    // calib_set_key returns 0 when it accepts a key, and calib_decode_region then deciphers with
    // that key.
    ASSERT_EQ(calib_set_key(calib_test::kTestKey), 0);
    CalibDecoded out;
    EXPECT_EQ(calib_decode_region(region_with(make_block(dual_record())), out), CalibDecodeStatus::ok);
    ASSERT_EQ(calib_set_key(calib_test::kOtherKey), 0);
    EXPECT_EQ(calib_decode_region(region_with(make_block(dual_record())), out),
              CalibDecodeStatus::decipher_failed);
    // Clearing the set key keeps later tests from inheriting it.
    calib_set_key(nullptr);
}

}  // namespace
