// The JPEG region readers, the XMP panorama test and the Exif ISO walk on
// small synthetic files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "calibration/block/exif_ifd.h"
#include "calibration/jpeg_app1_reader.h"
#include "calibration/xmp_panorama.h"
#include "tests/calibration/block/calib_test_blocks.h"
#include "tests/support/test_support.h"

namespace {

using calib_test::append;
using calib_test::bytes_of;
using Bytes = std::vector<uint8_t>;

// Start-of-image marker that every built file begins with.
const Bytes kSoi = {0xFF, 0xD8};

// A marker segment: FF code, big-endian length (payload + 2, or `declared`), payload.
Bytes segment(uint8_t code, const Bytes& payload, int declared = -1) {
    // The length counts its own two bytes but not the FF and code, so a 38-byte payload gets 40. A
    // `declared` value lets a test write a length that disagrees with the payload.
    const int length = declared < 0 ? static_cast<int>(payload.size() + 2) : declared;
    Bytes b = {0xFF, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    append(b, payload);
    return b;
}

Bytes exif_payload(const Bytes& tiff) {
    // The explicit length of 6 keeps both NUL bytes, which a plain C string would cut off at the
    // first NUL.
    Bytes b = bytes_of(std::string("Exif\0\0", 6));
    append(b, tiff);
    return b;
}

// SOI, the segments in the given order, then the end-of-image marker FF D9.
Bytes jpeg(std::initializer_list<Bytes> segments) {
    Bytes b = kSoi;
    for (const Bytes& s : segments) append(b, s);
    append(b, {0xFF, 0xD9});
    return b;
}

const Bytes kApp0 = segment(0xE0, bytes_of(std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)));
const Bytes kDqt = segment(0xDB, Bytes(65, 1));

// first, then second less its last `cut` bytes.
Bytes boxes_cut(const Bytes& first, const Bytes& second, size_t cut) {
    Bytes b = first;
    // The segment's length field still counts the removed bytes, so it runs past the end of the
    // file.
    b.insert(b.end(), second.begin(), second.end() - static_cast<std::ptrdiff_t>(cut));
    return b;
}

// code is the reader's expected return value, and size is the region size it should report (-1 on
// failure).
struct ExifCase {
    const char* name;
    Bytes file;
    int code;
    int size;
};

std::vector<ExifCase> exif_cases() {
    // The payload is 6 + 32 = 38 bytes, so the length field is 40. The region starts after "Exif"
    // and gets 2 + 32 = 34 bytes.
    const Bytes app1 = segment(0xE1, exif_payload(Bytes(32, 0x42)));   // length 40
    // By these cases, only an Exif APP1 right after SOI, or after a single APP0, is read. Segments
    // cut off by the end of the file give IO errors, and wrong layouts give format errors. The
    // smallest segment holds just the two zero bytes, hence size 2.
    return {
        {"right after the start of image", jpeg({app1}), CALIB_READ_OK, 34},
        {"after one APP0", jpeg({kApp0, app1}), CALIB_READ_OK, 34},
        {"smallest Exif segment", jpeg({segment(0xE1, exif_payload({}))}), CALIB_READ_OK, 2},
        {"quantisation table first", jpeg({kDqt, app1}), CALIB_READ_ERR_FORMAT, -1},
        {"two APP0 segments", jpeg({kApp0, kApp0, app1}), CALIB_READ_ERR_FORMAT, -1},
        {"APP1 without Exif", jpeg({segment(0xE1, bytes_of("http://ns.adobe.com/xap/1.0/"))}), CALIB_READ_ERR_FORMAT, -1},
        {"Exif segment length 7", jpeg({segment(0xE1, bytes_of("Exif\0\0"), 7)}), CALIB_READ_ERR_FORMAT, -1},
        {"Exif segment length 2", jpeg({segment(0xE1, bytes_of("Exif\0\0"), 2)}), CALIB_READ_ERR_FORMAT, -1},
        {"APP0 length 2", jpeg({segment(0xE0, {}, 2), app1}), CALIB_READ_ERR_FORMAT, -1},
        {"segment past the end", boxes_cut(kSoi, app1, 3), CALIB_READ_ERR_IO, -1},
        {"not a JPEG", bytes_of("\x89PNG\r\n\x1a\n"), CALIB_READ_ERR_FORMAT, -1},
        {"start of image only", kSoi, CALIB_READ_ERR_IO, -1},
        {"empty file", {}, CALIB_READ_ERR_IO, -1},
    };
}

class JpegReadExif : public ::testing::TestWithParam<ExifCase> {};

TEST_P(JpegReadExif, ReadsTheExifSegment) {
    const ExifCase& c = GetParam();
    testing_support::TempDir dir;
    const std::string path = dir.file("photo.jpg");
    testing_support::write_file(path, c.file);
    // Zeroed before the call; the reader sets size, to -1 when it fails.
    CalibRegion region{};
    EXPECT_EQ(jpeg_read_exif_app1(path.c_str(), &region), c.code);
    EXPECT_EQ(region.size, c.size);
    if (c.code == CALIB_READ_OK) {
        // The region starts with the two zero bytes after "Exif" and ends with the segment.
        EXPECT_EQ(region.data[0], 0);
        EXPECT_EQ(region.data[1], 0);
        // A size-2 region has only the two zero bytes, so no last 0x42 can be checked.
        if (c.size > 2) {
            EXPECT_EQ(region.data[c.size - 1], 0x42);
        }
    }
    // Freed in every case, failures included.
    calib_region_free(&region);
}

INSTANTIATE_TEST_SUITE_P(Segments, JpegReadExif, ::testing::ValuesIn(exif_cases()), [](const auto& info) { return calib_test::case_name(info.param.name); });

TEST(JpegReadExif, MissingFileOrRegion) {
    CalibRegion region{};
    // A file that cannot be opened counts as an argument error, not an IO error, and still sets
    // size to -1. A null region fails the same way even when the file exists.
    EXPECT_EQ(jpeg_read_exif_app1("/nonexistent/panoview/photo.jpg", &region), CALIB_READ_ERR_ARG);
    EXPECT_EQ(region.size, -1);
    EXPECT_EQ(jpeg_read_exif_app1("/dev/null", nullptr), CALIB_READ_ERR_ARG);
}

Bytes xmp_segment(const std::string& packet) {
    // The APP1 payload is the XMP namespace string, one NUL byte, then the packet.
    return segment(0xE1, bytes_of("http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + packet));
}

std::string element_packet(const std::string& value, const std::string& software) {
    return "<x:xmpmeta><rdf:RDF><rdf:Description><GPano:UsePanoramaViewer>" + value +
           "</GPano:UsePanoramaViewer><GPano:StitchingSoftware>" + software +
           "</GPano:StitchingSoftware></rdf:Description></rdf:RDF></x:xmpmeta>";
}

std::string attribute_packet(const std::string& value, const std::string& software) {
    return "<rdf:Description GPano:UsePanoramaViewer=\"" + value + "\" GPano:StitchingSoftware=\"" + software +
           "\"/>";
}

TEST(XmpPanorama, NeedsTheViewerFlagAndOurStitchingSoftware) {
    // The cases show that the flag's value is compared without case, that leading spaces before it
    // defeat the match, that the stitching software must equal kStitchingSoftwareName, and that a
    // name cut off by the segment end does not count.
    const std::string ours = kStitchingSoftwareName;
    const Bytes exif = segment(0xE1, exif_payload(Bytes(20)));
    struct Case {
        const char* name;
        Bytes file;
        int want;
    };
    const Case cases[] = {
        {"element form True", jpeg({xmp_segment(element_packet("True", ours))}), 1},
        {"attribute form true", jpeg({xmp_segment(attribute_packet("true", ours))}), 1},
        {"after APP0 and Exif", jpeg({kApp0, exif, kDqt, xmp_segment(attribute_packet("TRUE", ours))}), 1},
        {"value false", jpeg({xmp_segment(element_packet("False", ours))}), 0},
        {"value too far from the name", jpeg({xmp_segment(element_packet("  true", ours))}), 0},
        {"another stitching software", jpeg({xmp_segment(element_packet("True", "other-stitcher-x"))}), 0},
        {"no viewer flag", jpeg({xmp_segment("<GPano:ProjectionType>equirectangular " + ours)}), 0},
        {"no XMP", jpeg({kApp0, exif}), 0},
        {"name cut by the segment end", jpeg({xmp_segment("GPano:UsePanoramaViewer>tr")}), 0},
    };
    testing_support::TempDir dir;
    // Each case rewrites the same path.
    for (const Case& c : cases) {
        const std::string path = dir.file("pano.jpg");
        testing_support::write_file(path, c.file);
        EXPECT_EQ(xmp_is_maker_panorama(path.c_str()), c.want) << c.name;
    }
}

TEST(JpegFindXmp, ReturnsTheFirstNonExifApp1WithItsLengthBytes) {
    testing_support::TempDir dir;
    const std::string path = dir.file("xmp.jpg");
    const Bytes xmp = xmp_segment("<packet/>");
    testing_support::write_file(path, jpeg({kApp0, segment(0xE1, exif_payload(Bytes(8))), xmp}));
    int size = 0;
    uint8_t* found = jpeg_find_xmp_app1(path.c_str(), &size);
    ASSERT_NE(found, nullptr);
    // The Exif APP1 is skipped. The returned bytes start at the XMP segment's length bytes, hence
    // the offset of 2 past FF E1. The caller frees them with std::free.
    EXPECT_EQ(Bytes(found, found + size), Bytes(xmp.begin() + 2, xmp.end()));
    std::free(found);

    // Seven fill bytes in a row end the search.
    Bytes filled = kSoi;
    // These six 0xFF bytes and the FF that opens the XMP marker make seven in a row.
    append(filled, Bytes(6, 0xFF));
    append(filled, xmp);
    testing_support::write_file(path, filled);
    EXPECT_EQ(jpeg_find_xmp_app1(path.c_str(), &size), nullptr);
    // Only the first 20 segments are looked at.
    Bytes far = kSoi;
    // Twenty DQT segments make the XMP segment the 21st.
    for (int i = 0; i < 20; ++i) append(far, kDqt);
    append(far, xmp);
    testing_support::write_file(path, far);
    EXPECT_EQ(jpeg_find_xmp_app1(path.c_str(), &size), nullptr);
}

// A TIFF block builder for the Exif walk.
class Tiff {
public:
    // Byte-order mark, 42 in that order, then a first-directory offset of 8, which is right after
    // this 8-byte header.
    explicit Tiff(bool big_endian) : big_(big_endian) {
        append(bytes_, big_ ? bytes_of("MM") : bytes_of("II"));
        u16(42);
        u32(8);
    }
    void u16(uint32_t v) {
        if (big_) {
            bytes_.push_back(uint8_t(v >> 8));
            bytes_.push_back(uint8_t(v));
        } else {
            bytes_.push_back(uint8_t(v));
            bytes_.push_back(uint8_t(v >> 8));
        }
    }
    void u32(uint32_t v) {
        if (big_) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    }
    // One 12-byte directory entry: tag, TIFF type, count, and a value or an offset.
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // A directory at the current end; returns its offset.
    uint32_t directory(const std::vector<Entry>& entries) {
        // A directory takes 2 + 12 × entries + 4 bytes: the count, the entries and the
        // next-directory offset.
        const auto at = static_cast<uint32_t>(bytes_.size());
        u16(static_cast<uint32_t>(entries.size()));
        for (const Entry& e : entries) {
            u16(e.tag);
            u16(e.type);
            u32(e.count);
            // In big-endian order a plain u32 would put the short in the last two bytes, so the
            // value is written as its own u16 either way.
            if (e.type == 3 && e.count == 1) {   // a short lies in the first two bytes
                u16(e.value);
                u16(0);
            } else {
                u32(e.value);
            }
        }
        // Always 0, so directories link only through pointer entries such as 0x8769.
        u32(0);   // next directory
        return at;
    }
    size_t size() const { return bytes_.size(); }
    const Bytes& bytes() const { return bytes_; }

private:
    bool big_;
    Bytes bytes_;
};

int find_iso(const Bytes& tiff, int* iso) {
    // exif_find_tag takes the APP1 payload with its "Exif" header, not the bare TIFF block.
    const Bytes payload = exif_payload(tiff);
    return exif_find_tag(payload.data(), static_cast<int>(payload.size()), iso);
}

TEST(ExifIso, FoundInTheExifDirectoryInBothByteOrders) {
    for (bool big : {false, true}) {
        Tiff t(big);
        // 8 header bytes, plus the first directory's 2 + 2 × 12 + 4 bytes, puts the second
        // directory at 38.
        const uint32_t exif_at = 8 + 2 + 2 * 12 + 4;
        t.directory({{0x010F, 2, 4, 0}, {0x8769, 4, 1, exif_at}});
        // 0x8827, a SHORT of 400, is the value the walk must report as the ISO speed.
        t.directory({{0x829A, 5, 1, 0}, {0x8827, 3, 1, 400}});
        int iso = -1;
        EXPECT_EQ(find_iso(t.bytes(), &iso), 1);
        EXPECT_EQ(iso, 400) << big;
    }
}

TEST(ExifIso, RefusesMalformedHeadersAndEntries) {
    struct Case {
        const char* name;
        Bytes tiff;
    };
    Tiff good(false);
    good.directory({{0x8827, 3, 1, 100}});
    Bytes magic = good.bytes();
    // In little-endian order, byte 2 is the low byte of 42.
    magic[2] = 43;
    Bytes order = good.bytes();
    order[0] = 'X';
    Bytes first_offset = good.bytes();
    // The good block is only 8 + 2 + 12 + 4 = 26 bytes, so a directory at 20 runs past its end.
    first_offset[4] = 20;
    Tiff bad_type(false);
    bad_type.directory({{0x0100, 13, 1, 0}});
    Tiff outside(false);
    outside.directory({{0x010E, 2, 100, 8}});   // 100 bytes of text past the block
    Tiff sub_outside(false);
    sub_outside.directory({{0x8769, 4, 1, 5000}});
    Tiff too_many(false);
    too_many.directory({{0x0100, 3, 1, 1}});
    Bytes count = too_many.bytes();
    // Byte 8 is the low byte of the little-endian entry count; 200 × 12 bytes is far more than the
    // block holds.
    count[8] = 200;   // 200 entries do not fit
    const Case cases[] = {
        {"magic 43", magic},
        {"byte order", order},
        {"first directory at 20", first_offset},
        {"type 13", bad_type.bytes()},
        {"data outside the block", outside.bytes()},
        {"Exif directory past the end", sub_outside.bytes()},
        {"entries beyond the block", count},
        {"header only", Bytes(good.bytes().begin(), good.bytes().begin() + 7)},
    };
    // Each malformed block gives 0 and leaves iso as it was.
    for (const Case& c : cases) {
        int iso = -1;
        EXPECT_EQ(find_iso(c.tiff, &iso), 0) << c.name;
        EXPECT_EQ(iso, -1) << c.name;
    }
    int iso = -1;
    EXPECT_EQ(find_iso(good.bytes(), &iso), 1);
    EXPECT_EQ(iso, 100);
    // The header reads "Exim" instead of "Exif".
    const Bytes not_exif = bytes_of("Exim\0\0II*\0\x08\0\0\0\0\0");
    EXPECT_EQ(exif_find_tag(not_exif.data(), static_cast<int>(not_exif.size()), &iso), 0);
}

TEST(ExifIso, LoopsAndDeepChainsEnd) {
    // IFD0 points to an Exif directory that points back at IFD0 and at itself.
    Tiff loop(true);
    // 8 + 2 + 12 + 4 = 26, right after IFD0's single entry.
    const uint32_t second = 8 + 2 + 12 + 4;
    loop.directory({{0x8769, 4, 1, second}});
    loop.directory({{0xA005, 4, 1, 8}, {0x8769, 4, 1, second}});
    int iso = -1;
    // The cycle ends with success, and iso stays -1 because no ISO entry exists.
    EXPECT_EQ(find_iso(loop.bytes(), &iso), 1);
    EXPECT_EQ(iso, -1);

    // A chain of 30 Exif directories with the ISO speed at the end: too deep.
    // At depth 3 it is found.
    for (int depth : {30, 3}) {
        Tiff chain(false);
        // Each one-entry directory takes 18 bytes. Directory i sits at 8 + 18i and points to the
        // next, and the ISO directory comes last at 8 + 18 × depth.
        const uint32_t step = 2 + 12 + 4;
        for (int i = 0; i < depth; ++i) chain.directory({{0x8769, 4, 1, static_cast<uint32_t>(8 + step * (i + 1))}});
        chain.directory({{0x8827, 3, 1, 800}});
        iso = -1;
        EXPECT_EQ(find_iso(chain.bytes(), &iso), 1);
        // Both depths return 1; only the 3-deep chain is short enough for the ISO value to be
        // reached.
        EXPECT_EQ(iso, depth == 3 ? 800 : -1) << depth;
    }

    // Many entries pointing at one directory walk it once.
    Tiff fan(false);
    // Offset 8 + 2 + 3600 + 4 = 3614 is the second directory, right after this 300-entry one.
    std::vector<Tiff::Entry> entries(300, Tiff::Entry{0xA005, 4, 1, 8 + 2 + 300 * 12 + 4});
    fan.directory(entries);
    fan.directory({{0x0100, 3, 1, 1}});
    EXPECT_EQ(find_iso(fan.bytes(), &iso), 1);
}

TEST(ExifIso, ReadsTheIsoSpeedOfAJpegFile) {
    Tiff t(false);
    t.directory({{0x8827, 3, 1, 1600}});
    testing_support::TempDir dir;
    const std::string path = dir.file("iso.jpg");
    // An XMP APP1 before the Exif APP1 does not stop the ISO from being found.
    testing_support::write_file(path, jpeg({kApp0, xmp_segment("<x/>"), segment(0xE1, exif_payload(t.bytes()))}));
    int iso = -1;
    EXPECT_EQ(jpeg_read_exif_iso(path.c_str(), &iso), 1);
    EXPECT_EQ(iso, 1600);
    testing_support::write_file(path, jpeg({kApp0, kDqt}));
    // No Exif segment, a missing file and a non-JPEG all give -1.
    EXPECT_EQ(jpeg_read_exif_iso(path.c_str(), &iso), -1);
    EXPECT_EQ(jpeg_read_exif_iso("/nonexistent/panoview/iso.jpg", &iso), -1);
    testing_support::write_file(path, bytes_of("not a jpeg"));
    EXPECT_EQ(jpeg_read_exif_iso(path.c_str(), &iso), -1);
}

}  // namespace
