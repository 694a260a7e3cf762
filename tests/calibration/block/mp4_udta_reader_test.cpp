// The MP4/MOV region readers on small synthetic box files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "calibration/block/be_read.h"
#include "calibration/mp4_udta_reader.h"
#include "tests/calibration/block/calib_test_blocks.h"
#include "tests/support/test_support.h"

namespace {

using calib_test::append;
using calib_test::bytes_of;
using Bytes = std::vector<uint8_t>;

void put_be32(Bytes& b, uint32_t v) {
    // Most significant byte first, as in MP4 box headers.
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A box whose header says `declared` bytes (by default its real size).
Bytes box(const std::string& type, const Bytes& payload, int64_t declared = -1) {
    Bytes b;
    // An 8-byte header (size and type) plus the payload; a `declared` value is truncated to 32
    // bits.
    put_be32(b, declared < 0 ? static_cast<uint32_t>(8 + payload.size()) : static_cast<uint32_t>(declared));
    append(b, bytes_of(type));
    append(b, payload);
    return b;
}

Bytes boxes(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) append(b, p);
    return b;
}

Bytes ftyp() { return box("ftyp", bytes_of("isom\0\0\0\0isomavc1")); }
Bytes trak(const Bytes& children) { return box("trak", children); }

Bytes spherical_uuid(const Bytes& payload) {
    // A uuid box's payload is its 16-byte extended type followed by the data.
    Bytes b(kSphericalV1Uuid, kSphericalV1Uuid + 16);
    append(b, payload);
    return box("uuid", b);
}

// A 64-bit media data box: size 1, then the u64 size; `missing` bytes of
// its payload are left out of the file.
Bytes large_mdat(size_t payload, size_t missing = 0) {
    Bytes b;
    put_be32(b, 1);
    append(b, bytes_of("mdat"));
    // 4 bytes of size 1, 4 of type and 8 of 64-bit size make a 16-byte header. large_mdat(10, 1)
    // declares 26 bytes but writes only 25.
    const uint64_t size = 16 + payload;
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<uint8_t>(size >> (8 * i)));
    b.insert(b.end(), payload - missing, 0xAA);
    return b;
}

struct Result {
    int code;
    int size;
    std::string payload;
};

// Writes the file into its own temporary directory and copies the payload before the region is
// freed. The payload stays empty when nothing was read.
Result read_with(int (*reader)(const char*, CalibRegion*), const Bytes& file) {
    testing_support::TempDir dir;
    const std::string path = dir.file("movie.mp4");
    testing_support::write_file(path, file);
    CalibRegion region{};
    Result r;
    r.code = reader(path.c_str(), &region);
    r.size = region.size;
    // The copy is made only when the reader left data with a positive size.
    if (region.data && region.size > 0) r.payload.assign(reinterpret_cast<char*>(region.data), static_cast<size_t>(region.size));
    calib_region_free(&region);
    return r;
}

struct UdtaCase {
    const char* name;
    Bytes file;
    int code;
    std::string payload;   // when found
};

std::vector<UdtaCase> udta_cases() {
    const Bytes mvhd = box("mvhd", Bytes(100, 0));
    const Bytes tkhd = box("tkhd", Bytes(84, 0));
    // Starts with a trak holding a udta; each pass wraps the last entry in one more trak, ending
    // 13 trak boxes deep.
    std::vector<Bytes> nested{trak(box("udta", bytes_of("deep")))};
    for (int i = 0; i < 12; ++i) nested.push_back(trak(nested.back()));
    // Later tracks' user data replaces earlier tracks'. User data directly in moov ends the moov
    // walk when it comes first and wins when it comes after the tracks. Inside one track the first
    // udta is kept. A top-level size of 0 runs to the end of the file, and a child larger than
    // moov is cut down to it.
    return {
        {"two tracks' user data: the second wins",
         boxes({ftyp(), box("moov", boxes({mvhd, trak(boxes({tkhd, box("udta", bytes_of("track one"))})),
                                          trak(boxes({tkhd, box("udta", bytes_of("track two")), box("edts", {})}))}))}),
         CALIB_READ_OK, "track two"},
        {"movie user data first ends the walk of moov",
         boxes({box("moov", boxes({mvhd, box("udta", bytes_of("movie")), trak(box("udta", bytes_of("track")))}))}),
         CALIB_READ_OK, "movie"},
        {"movie user data after the tracks wins",
         boxes({box("moov", boxes({trak(box("udta", bytes_of("track"))), box("udta", bytes_of("movie"))}))}),
         CALIB_READ_OK, "movie"},
        {"first user data of a track",
         boxes({box("moov", trak(boxes({box("udta", bytes_of("first")), box("udta", bytes_of("second"))})))}),
         CALIB_READ_OK, "first"},
        {"'udat' counts as user data", boxes({ftyp(), box("moov", boxes({mvhd, box("udat", bytes_of("udat box"))}))}),
         CALIB_READ_OK, "udat box"},
        {"64-bit media data before moov is skipped",
         boxes({ftyp(), large_mdat(5000), box("moov", box("udta", bytes_of("after mdat")))}), CALIB_READ_OK, "after mdat"},
        {"top-level user data", boxes({ftyp(), box("free", Bytes(10)), box("udta", bytes_of("top"))}), CALIB_READ_OK, "top"},
        {"last top-level box of size 0 runs to the end",
         boxes({ftyp(), box("moov", box("udta", bytes_of("to the end")), 0)}), CALIB_READ_OK, "to the end"},
        {"child larger than moov is cut to it",
         boxes({box("moov", box("udta", bytes_of("cut"), 400)), box("free", Bytes(400))}), CALIB_READ_OK, "cut"},
        {"child of size 0", boxes({box("moov", boxes({mvhd, box("trak", {}, 0)}))}), CALIB_READ_ERR_FORMAT, ""},
        {"child of size 4", boxes({box("moov", boxes({mvhd, box("udta", bytes_of("xxxx"), 4)}))}), CALIB_READ_ERR_FORMAT, ""},
        {"no user data", boxes({ftyp(), box("moov", boxes({mvhd, trak(tkhd)})), box("mdat", Bytes(64))}), CALIB_READ_ERR_IO, ""},
        {"empty user data does not count", boxes({box("moov", box("udta", {}))}), CALIB_READ_ERR_IO, ""},
        {"box past the end of the file", boxes({ftyp(), box("udta", bytes_of("short"), 0xFFFFFFF0u)}), CALIB_READ_ERR_IO, ""},
        {"moov past the end of the file", boxes({box("moov", box("udta", bytes_of("x")), 4000)}), CALIB_READ_ERR_IO, ""},
        {"64-bit box past the end", boxes({ftyp(), large_mdat(10, 1)}), CALIB_READ_ERR_IO, ""},
        {"top-level size 5", boxes({ftyp(), box("free", {}, 5), box("udta", bytes_of("after"))}), CALIB_READ_ERR_FORMAT, ""},
        {"tracks nested without end", boxes({box("moov", nested.back())}), CALIB_READ_ERR_FORMAT, ""},
        {"truncated header", boxes({ftyp(), Bytes{0, 0, 0}}), CALIB_READ_ERR_IO, ""},
        {"empty file", Bytes{}, CALIB_READ_ERR_IO, ""},
    };
}

class Mp4ReadUdta : public ::testing::TestWithParam<UdtaCase> {};

TEST_P(Mp4ReadUdta, FindsTheMoviesUserData) {
    const UdtaCase& c = GetParam();
    const Result r = read_with(mp4_read_udta, c.file);
    EXPECT_EQ(r.code, c.code);
    // On success both the bytes and the size must match; on any failure the size must be -1.
    if (c.code == CALIB_READ_OK) {
        EXPECT_EQ(r.payload, c.payload);
        EXPECT_EQ(r.size, static_cast<int>(c.payload.size()));
    } else {
        EXPECT_EQ(r.size, -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, Mp4ReadUdta, ::testing::ValuesIn(udta_cases()), [](const auto& info) { return calib_test::case_name(info.param.name); });

TEST(Mp4ReadUdta, MissingFileOrRegion) {
    CalibRegion region{};
    // An unopenable file is an argument error, and size is still set to -1.
    EXPECT_EQ(mp4_read_udta("/nonexistent/panoview/movie.mp4", &region), CALIB_READ_ERR_ARG);
    EXPECT_EQ(region.size, -1);
    EXPECT_EQ(mp4_read_udta("/dev/null", nullptr), CALIB_READ_ERR_ARG);
}

TEST(Mp4ReadSpherical, ReadsTheSphericalUuidPayloadOfATrack) {
    const Bytes other_uuid = box("uuid", Bytes(30, 0x11));
    const Bytes movie = boxes({ftyp(), box("moov", boxes({trak(boxes({box("tkhd", Bytes(84)), other_uuid,
                                                                       spherical_uuid(bytes_of("<rdf:SphericalVideo/>"))}))}))});
    // The other uuid box, whose extended type differs, is passed over for the spherical one.
    Result r = read_with(mp4_read_spherical_uuid, movie);
    EXPECT_EQ(r.code, CALIB_READ_OK);
    EXPECT_EQ(r.payload, "<rdf:SphericalVideo/>");

    // User data is not read in this mode, and still ends its container's walk.
    const Bytes after_udta = boxes({box("moov", trak(boxes({box("udta", bytes_of("u")), spherical_uuid(bytes_of("x"))})))});
    r = read_with(mp4_read_spherical_uuid, after_udta);
    EXPECT_EQ(r.code, CALIB_READ_ERR_IO);
    // This failure leaves size at 0, not -1.
    EXPECT_EQ(r.size, 0);
    // And the user-data reader does not take the uuid box.
    EXPECT_EQ(read_with(mp4_read_udta, movie).code, CALIB_READ_ERR_IO);
    // A uuid box too short for its extended type carries nothing.
    r = read_with(mp4_read_spherical_uuid, boxes({box("moov", trak(box("uuid", Bytes(10, 0xff))))}));
    EXPECT_EQ(r.code, CALIB_READ_ERR_IO);
}

TEST(Mp4Walk, PublicWalkAndBoxReadFromAStream) {
    testing_support::TempDir dir;
    const std::string path = dir.file("moov.bin");
    const Bytes moov = box("moov", boxes({box("mvhd", Bytes(20)), box("udta", bytes_of("walked"))}));
    testing_support::write_file(path, moov);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Skips moov's 8-byte header so the walk starts at its children and runs to the end offset
    // moov.size().
    std::fseek(f, 8, SEEK_SET);
    CalibRegion region{};
    EXPECT_EQ(mp4_walk_boxes(f, static_cast<uint32_t>(moov.size()), &region, static_cast<int64_t>(moov.size()), 0),
              CALIB_READ_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(region.data), static_cast<size_t>(region.size)), "walked");
    calib_region_free(&region);

    std::fseek(f, 8, SEEK_SET);
    // Given moov's type, this returns the 6-byte udta payload inside it and leaves the stream at
    // moov's end.
    EXPECT_EQ(mp4_read_box(f, 0x6D6F6F76 /* moov */, static_cast<uint32_t>(moov.size()), &region,
                           static_cast<int64_t>(moov.size()), 0), CALIB_READ_OK);
    EXPECT_EQ(region.size, 6);
    EXPECT_EQ(std::ftell(f), static_cast<long>(moov.size()));   // at the box end
    calib_region_free(&region);
    // The end is checked against the file before anything is read.
    std::fseek(f, 8, SEEK_SET);
    // An end of 1 << 30 lies past the file size, so the call fails without allocating, and data
    // stays null.
    EXPECT_EQ(mp4_read_box(f, 0x75647461 /* udta */, 1u << 30, &region, static_cast<int64_t>(moov.size()), 0),
              CALIB_READ_ERR_IO);
    EXPECT_EQ(region.data, nullptr);
    EXPECT_EQ(mp4_walk_boxes(nullptr, 100, &region, 100, 0), CALIB_READ_ERR_ARG);
    std::fclose(f);
}

TEST(BeRead, ReadsBigEndianFieldsAndReportsShortReads) {
    testing_support::TempDir dir;
    const std::string path = dir.file("fields.bin");
    // Sixteen bytes: the reads below use 8 + 4 + 2 + 1 = 15, leaving one.
    testing_support::write_file(path, Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                            0x0C, 0x0D, 0x0E, 0x0F, 0x10});
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint64_t v64 = 0;
    uint32_t v32 = 0;
    uint16_t v16 = 0;
    uint8_t v8 = 0;
    EXPECT_EQ(be_read_u64(f, &v64), CALIB_READ_OK);
    EXPECT_EQ(v64, 0x0102030405060708u);
    EXPECT_EQ(be_read_u32(f, &v32), CALIB_READ_OK);
    EXPECT_EQ(v32, 0x090A0B0Cu);
    EXPECT_EQ(be_read_u16(f, &v16), CALIB_READ_OK);
    EXPECT_EQ(v16, 0x0D0E);
    EXPECT_EQ(be_read_u8(f, &v8), CALIB_READ_OK);
    EXPECT_EQ(v8, 0x0F);
    // Only one byte remains, so the read fails and v16 keeps its earlier value.
    EXPECT_EQ(be_read_u16(f, &v16), CALIB_READ_ERR_IO);
    EXPECT_EQ(v16, 0x0D0E);
    // A null stream or a null output pointer is an argument error.
    EXPECT_EQ(be_read_u32(nullptr, &v32), CALIB_READ_ERR_ARG);
    EXPECT_EQ(be_read_u32(f, nullptr), CALIB_READ_ERR_ARG);
    std::fclose(f);
}

}  // namespace
