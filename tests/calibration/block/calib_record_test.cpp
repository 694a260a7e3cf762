// Tag search, record parser, item readers and record builder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calibration/calib_record.h"
#include "tests/calibration/block/calib_test_blocks.h"

namespace {

using calib_test::append;
using calib_test::bytes_of;
using calib_test::Item;
using calib_test::make_record;
using Bytes = std::vector<uint8_t>;

// Builds before bytes of 'x', the tag, then after bytes of 'y'.
Bytes with_tag_at(size_t before, size_t after) {
    Bytes b(before, 'x');
    append(b, bytes_of(kCalibTag));
    b.resize(b.size() + after, 'y');
    return b;
}

// Remaining counts bytes from the start of the found tag to the end: 0 + 16 + 40 gives 56, and the
// first of two tags at 3 gives 40 - 3 = 37. With no whole tag, it is the last 15 bytes or fewer,
// where a tag could still begin: 100 bytes give 15, 9 give 9 and empty gives 0.
TEST(CalibFindTag, FindsTheFirstWholeTag) {
    struct Case {
        const char* name;
        Bytes bytes;
        int found;
        int remaining;
    };
    Bytes two = with_tag_at(3, 5);
    append(two, bytes_of(kCalibTag));
    Bytes split = with_tag_at(10, 0);
    split.resize(split.size() - 1);   // the tag starts in the last 15 bytes
    const Case cases[] = {
        {"at the start", with_tag_at(0, 40), 1, 56},
        {"exactly at the end", with_tag_at(7, 0), 1, 16},
        {"first of two", two, 1, 37},
        {"cut by the end", split, 0, 15},
        {"no tag", Bytes(100, 'V'), 0, 15},
        {"shorter than a tag", Bytes(9, 'V'), 0, 9},
        {"empty", Bytes{}, 0, 0},
    };
    for (const Case& c : cases) {
        int remaining = -1;
        EXPECT_EQ(calib_find_tag(c.bytes.data(), static_cast<int>(c.bytes.size()), &remaining), c.found) << c.name;
        EXPECT_EQ(remaining, c.remaining) << c.name;
    }
}

// item_count is the count field as read from the header; stored is how many items the parser kept.
struct ParseCase {
    const char* name;
    Bytes bytes;
    int result;
    uint32_t item_count;
    int stored;
};

// Item i has type 100 + i and a one-byte payload i.
Bytes many_items(int n) {
    std::vector<Item> items;
    for (int i = 0; i < n; ++i) items.push_back({static_cast<uint16_t>(100 + i), {uint8_t(i)}});
    return make_record(items);
}

// Writes value little-endian at offset, the byte order the parser reads.
Bytes with_field(Bytes record, int offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return record;
}

// The item count lives at offset 20, after the total length at 16.
Bytes with_count(Bytes record, uint32_t count) { return with_field(std::move(record), 20, count); }

std::vector<ParseCase> parse_cases() {
    const Bytes three = make_record({calib_test::name_item("cam"), calib_test::camera_type_item(2),
                                     calib_test::single_lens_item(1, 2, 3)});
    Bytes bad_tag = three;
    // Changing a byte inside the tag makes the record unrecognised.
    bad_tag[3] = 'x';
    Bytes past_end = three;
    past_end.resize(past_end.size() - 1);   // the last item now reaches past the bytes
    // After dropping the last byte, the total length is set to the new size, so the total check
    // passes and only the last item overruns; three items are counted, but only two are stored.
    past_end = with_field(past_end, 16, static_cast<uint32_t>(past_end.size()));
    Bytes trailing = three;
    // The count is later raised to 9, but the parse stops at the two stray bytes with three stored
    // while still reporting 9.
    trailing.resize(trailing.size() + 2);   // two stray bytes: not a whole item header
    return {
        {"three items", three, CALIB_PARSE_OK, 3, 3},
        {"not the tag", bad_tag, CALIB_PARSE_BAD_TAG, 0, 0},
        {"total beyond the bytes", make_record({calib_test::camera_type_item(2)}, 500), CALIB_PARSE_TOO_LONG, 1, 0},
        {"item count 0", with_count(three, 0), CALIB_PARSE_OK, 0, 0},
        {"last item reaches past the end", with_count(past_end, 3), CALIB_PARSE_OK, 3, 2},
        {"item header cut short", with_count(trailing, 9), CALIB_PARSE_OK, 9, 3},
        {"count above the items present", with_count(three, 1000), CALIB_PARSE_OK, 1000, 3},
        {"40 items: 32 stored", many_items(40), CALIB_PARSE_OK, 40, kCalibMaxItems},
        {"header cut short", Bytes(three.begin(), three.begin() + 22), CALIB_PARSE_TOO_LONG, 0, 0},
        {"only part of a tag", Bytes(three.begin(), three.begin() + 10), CALIB_PARSE_BAD_TAG, 0, 0},
    };
}

class CalibParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CalibParse, ReportsAndStores) {
    const ParseCase& c = GetParam();
    CalibRecord record{};
    EXPECT_EQ(calib_parse(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &record), c.result);
    EXPECT_EQ(record.item_count, c.item_count);
    ASSERT_EQ(record.stored_count, c.stored);
    // Each payload starts past the record header and its 4-byte item header, and ends inside the
    // bytes.
    for (int i = 0; i < record.stored_count; ++i) {
        const CalibItem& item = record.items[i];
        // Every stored item lies wholly inside the bytes.
        EXPECT_GE(item.payload, c.bytes.data() + kCalibHeaderSize + 4);
        EXPECT_LE(item.payload + item.length, c.bytes.data() + c.bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Records, CalibParse, ::testing::ValuesIn(parse_cases()),
                         [](const auto& info) { return calib_test::case_name(info.param.name); });

TEST(CalibParse, MissingArgumentsFillNothing) {
    CalibRecord record{};
    const Bytes r = many_items(2);
    // A null byte pointer or a null record returns OK without touching the record, so the tag is
    // never copied.
    EXPECT_EQ(calib_parse(nullptr, 100, &record), CALIB_PARSE_OK);
    EXPECT_EQ(calib_parse(r.data(), static_cast<uint32_t>(r.size()), nullptr), CALIB_PARSE_OK);
    EXPECT_EQ(record.stored_count, 0);
    EXPECT_EQ(record.tag[0], 0);
}

TEST(CalibParse, AnItemEndingExactlyAtTheEndIsStoredAndEndsTheParse) {
    // The count says 5, but the single item ends exactly at the last byte, so the parse stops
    // there with the total equal to the size.
    const Bytes r = with_count(make_record({calib_test::camera_type_item(1)}), 5);
    CalibRecord record{};
    ASSERT_EQ(calib_parse(r.data(), static_cast<uint32_t>(r.size()), &record), CALIB_PARSE_OK);
    ASSERT_EQ(record.stored_count, 1);
    EXPECT_EQ(record.items[0].payload + record.items[0].length, r.data() + r.size());
    EXPECT_EQ(record.total_length, r.size());
}

TEST(CalibItems, CameraTypeIsReadZeroExtendedWithinItsItem) {
    // The first two bytes are 1000 in little-endian. The reader takes at most four bytes,
    // zero-extended: lengths 6, 4 and 2 give 1000, length 1 gives 0xE8, and length 0 and null give
    // 0.
    const uint8_t payload[6] = {0xE8, 0x03, 0x00, 0x00, 0x55, 0x66};
    struct Case {
        uint16_t length;
        int32_t want;
    };
    for (const Case c : {Case{6, 1000}, Case{4, 1000}, Case{2, 1000}, Case{1, 0xE8}, Case{0, 0}}) {
        const CalibItem item{CALIB_ITEM_CAMERA_TYPE, c.length, payload};
        EXPECT_EQ(calib_item_camera_type(&item), c.want) << c.length;
    }
    EXPECT_EQ(calib_item_camera_type(nullptr), 0);
}

TEST(CalibItems, FirstItemOfATypeWins) {
    // Of two camera type items, the first, 1, is found; no lens item gives null.
    const Bytes r = make_record({calib_test::name_item("a"), calib_test::camera_type_item(1),
                                 calib_test::camera_type_item(2)});
    CalibRecord record{};
    ASSERT_EQ(calib_parse(r.data(), static_cast<uint32_t>(r.size()), &record), CALIB_PARSE_OK);
    EXPECT_EQ(calib_item_camera_type(calib_find_item(&record, CALIB_ITEM_CAMERA_TYPE)), 1);
    EXPECT_EQ(calib_find_item(&record, CALIB_ITEM_LENS), nullptr);
}

TEST(CalibItems, LensItemsAreCopiedOnlyWithTheirLengths) {
    Item dual = calib_test::dual_lens_item(1302, 195.5f, kDualSeamSlots);
    DualLensRecord lens{};
    // Only the two exact dual lens sizes are copied; these lengths, including the 28 of a single
    // lens, are refused.
    for (size_t length : {size_t{1650}, size_t{1653}, size_t{28}}) {
        const CalibItem item{CALIB_ITEM_LENS, static_cast<uint16_t>(length), dual.payload.data()};
        EXPECT_FALSE(calib_copy_dual_lens(&item, &lens)) << length;
    }
    // The payload is padded to the long size with 0xEE so both accepted lengths read real bytes.
    dual.payload.resize(kDualLensItemSizeLong, 0xEE);
    for (size_t length : {size_t{kDualLensItemSize}, size_t{kDualLensItemSizeLong}}) {
        const CalibItem item{CALIB_ITEM_LENS, static_cast<uint16_t>(length), dual.payload.data()};
        lens = {};
        ASSERT_TRUE(calib_copy_dual_lens(&item, &lens)) << length;
        EXPECT_EQ(lens.lens_model, 1302);
        EXPECT_EQ(lens.fov, 195.5f);
        EXPECT_EQ(lens.seam_count, kDualSeamSlots);
        // A count of 50 uses every slot of both lenses.
        EXPECT_EQ(lens.seam1[49].x1, 49.0f);
        EXPECT_EQ(lens.seam2[49].y2, -52.0f);
    }

    const Item single = calib_test::single_lens_item(960, 540, 700);
    SingleLensRecord one{};
    // A single lens is copied only from exactly 28 bytes; 29 is refused.
    CalibItem item{CALIB_ITEM_LENS, 28, single.payload.data()};
    ASSERT_TRUE(calib_copy_single_lens(&item, &one));
    EXPECT_EQ(one.center_x, 960.0f);
    EXPECT_EQ(one.radius, 700.0f);
    item.length = 29;
    EXPECT_FALSE(calib_copy_single_lens(&item, &one));
}

// Reads a little-endian 32-bit field; the top byte is widened first so the shift stays unsigned.
uint32_t le32_at(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

TEST(CalibBuilder, AppendsUntilFullAndBuildsAParsableRecord) {
    // The capacity is 46: 28 bytes before any item, then each item takes 4 header bytes plus its
    // payload, 8 for a camera type and 10 for a six-byte name.
    CalibBuilder* b = calib_builder_create(28 + 8 + 10);
    ASSERT_NE(b, nullptr);
    uint8_t* r = b->record;
    // While building, the total field at 16 holds the capacity; the used length is at 24 and the
    // item count at 20.
    EXPECT_EQ(le32_at(r + 16), 46u);   // the capacity, while building
    const uint8_t type[4] = {2, 0, 0, 0};
    const uint8_t name[6] = {'c', 'a', 'm', 'e', 'r', 'a'};
    ASSERT_EQ(calib_item_append(r, CALIB_ITEM_CAMERA_TYPE, 4, type), CALIB_APPEND_OK);
    // 28 + 4 + 4 = 36 after the camera type item.
    EXPECT_EQ(le32_at(r + 24), 36u);
    // 36 + 6 + 4 = 46: exactly full.
    const CalibItem entry{CALIB_ITEM_NAME, 6, name};
    ASSERT_EQ(calib_item_append_entry(r, &entry), CALIB_APPEND_OK);
    EXPECT_EQ(le32_at(r + 20), 2u);
    EXPECT_EQ(le32_at(r + 24), 46u);
    std::vector<uint8_t> before(r, r + 46);
    // A type 9 item with no payload still needs 4 header bytes, which a full record lacks, so it
    // is refused and no byte changes.
    EXPECT_EQ(calib_item_append(r, 9, 0, nullptr), CALIB_APPEND_NO_ROOM);
    EXPECT_EQ(std::vector<uint8_t>(r, r + 46), before);
    EXPECT_EQ(calib_item_append(nullptr, 9, 0, nullptr), CALIB_APPEND_MISSING);
    // A nonzero length with a null payload counts as missing, like a null record.
    EXPECT_EQ(calib_item_append(r, 9, 3, nullptr), CALIB_APPEND_MISSING);
    EXPECT_EQ(calib_item_append_entry(r, nullptr), CALIB_APPEND_MISSING);

    // The producer writes the tag and the real total length.
    std::memcpy(r, kCalibTag, kCalibTagSize);
    CalibRecord record{};
    // With the tag in place and the total still 46, the built bytes parse as an ordinary record.
    ASSERT_EQ(calib_parse(r, 46, &record), CALIB_PARSE_OK);
    ASSERT_EQ(record.stored_count, 2);
    EXPECT_EQ(calib_item_camera_type(&record.items[0]), 2);
    EXPECT_EQ(std::memcmp(record.items[1].payload, "camera", 6), 0);

    // Freeing returns 1, even for null; a capacity of 27 is refused.
    EXPECT_EQ(calib_builder_free(b), 1);
    EXPECT_EQ(calib_builder_free(nullptr), 1);
    EXPECT_EQ(calib_builder_create(27), nullptr);
}

TEST(CalibBuilder, FirstAppendWithoutRoomChangesNothing) {
    CalibBuilder* b = calib_builder_create(30);
    ASSERT_NE(b, nullptr);
    const uint8_t type[4] = {1, 0, 0, 0};
    // A capacity of 30 cannot hold a 4-byte header plus a 4-byte payload after the first 28, so
    // the append is refused and the count and used length stay 0.
    EXPECT_EQ(calib_item_append(b->record, CALIB_ITEM_CAMERA_TYPE, 4, type), CALIB_APPEND_NO_ROOM);
    EXPECT_EQ(le32_at(b->record + 20), 0u);
    EXPECT_EQ(le32_at(b->record + 24), 0u);
    calib_builder_free(b);
}

}  // namespace
