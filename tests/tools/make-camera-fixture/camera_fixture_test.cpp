// make-camera-fixture: ffprobe and ffmpeg read every frame of its movies,
// exiftool finds the block's box and the Exif region, djpeg decodes the same
// photo, and openssl deciphers the block back to the record the tool built.
#include "tests/support/fixture_media.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>

namespace ts = testing_support;
namespace fx = fixture_test;

namespace {

// A 16-byte AES-128 key, given to the tool as text and to openssl as hex.
constexpr char kKey[] = "TEST-KEY-0123456";
// A second 16-byte key, for checks that the block follows whichever key made it.
constexpr char kOtherKey[] = "other key 98765!";
// The 16-byte marker that opens both the record and the block in the file; tag_at and block_text
// search for it.
constexpr char kTag[] = "VORANDTECHNOLOGY";

// Two lowercase hex digits per byte, high half first: byte 0x4A gives "4a", so a 16-byte key gives
// 32 digits.
std::string key_hex(std::string key) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : key) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string to_hex(const std::vector<uint8_t>& bytes) {
    // Records are compared as hex strings so that a failed expectation prints readable text.
    return key_hex(std::string(bytes.begin(), bytes.end()));
}

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
    // Little-endian, with no bounds check: the caller must hold four bytes at the offset. The top
    // byte is widened to uint32_t first, so a byte of 0x80 or more shifts without overflowing int;
    // bytes 01 02 00 00 give 513.
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (uint32_t(d[at + 3]) << 24);
}
uint16_t le16(const std::vector<uint8_t>& d, size_t at) { return uint16_t(d[at] | (d[at + 1] << 8)); }
// Copies the 32 bits into a float with memcpy, reading them as a float rather than converting the
// integer.
float lef(const std::vector<uint8_t>& d, size_t at) {
    uint32_t u = le32(d, at);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// out and record_path are the tool's two outputs; bytes and record hold their contents and are
// left empty when the tool failed.
struct Fixture {
    std::string out, record_path;
    ts::CommandResult result;
    std::vector<uint8_t> bytes, record;
};

Fixture make_fixture(const std::string& input, const std::string& name,
                     std::vector<std::string> options, const std::string& key = kKey) {
    Fixture f;
    f.out = fx::scratch(name);
    f.record_path = fx::scratch(name + ".record");
    std::vector<std::string> argv = {"make-camera-fixture", "--key", key, "--from", input,
                                     "--out", f.out, "--record-out", f.record_path};
    argv.insert(argv.end(), options.begin(), options.end());
    f.result = ts::run(argv);
    // EXPECT rather than ASSERT, since a fatal assertion cannot return a value; callers assert the
    // status again.
    EXPECT_EQ(f.result.status, 0) << f.result.err;
    if (f.result.status == 0) {
        f.bytes = ts::read_file(f.out);
        f.record = ts::read_file(f.record_path);
    }
    return f;
}

// Offset of the first tag in the file, or npos.
size_t tag_at(const std::vector<uint8_t>& d) {
    // Only the first occurrence counts; RemakingReplacesTheBlock checks that no second one
    // follows.
    auto it = std::search(d.begin(), d.end(), kTag, kTag + 16);
    return it == d.end() ? std::string::npos : size_t(it - d.begin());
}

// The block's Base64 text: from 20 bytes after the tag to the first byte
// outside the alphabet.
std::string block_text(const std::vector<uint8_t>& d) {
    size_t at = tag_at(d);
    // The text needs the tag plus four more bytes before it; e.g. a tag at offset 100 puts the
    // text at 120.
    if (at == std::string::npos || d.size() - at < 20) return {};
    std::string text;
    for (size_t i = at + 20; i < d.size(); ++i) {
        char c = char(d[i]);
        // The first byte outside the Base64 alphabet ends the text, normally the NUL that ends the
        // block.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
            break;
        text += c;
    }
    return text;
}

// openssl's AES-128-ECB deciphering of the Base64 text, with the tag put in
// front as the reader does. Status is openssl's exit status.
struct Peer {
    int status;
    std::vector<uint8_t> record;
};
Peer openssl_decipher(const std::string& text, const std::string& key, bool nopad = false) {
    // The same two scratch files serve every call; removing the output first keeps an earlier
    // result from being read when openssl writes nothing.
    std::string in = fx::scratch("text.b64"), out = fx::scratch("plain.bin");
    ts::write_file(in, text + "\n");
    std::filesystem::remove(out);
    // -a with -A reads the Base64 as one line; -K takes the key as hex, and ECB uses no IV.
    std::vector<std::string> argv = {"openssl", "enc", "-d", "-aes-128-ecb", "-K", key_hex(key),
                                     "-a", "-A", "-in", in, "-out", out};
    // -nopad leaves the final block's padding bytes in the output instead of checking and removing
    // them.
    if (nopad) argv.push_back("-nopad");
    Peer p;
    p.status = ts::run(argv).status;
    // The cipher covers only what follows the tag, so the tag is put back in front to compare with
    // the whole record; with no output file, the record is the tag alone.
    p.record.assign(kTag, kTag + 16);
    if (std::filesystem::exists(out)) {
        auto plain = ts::read_file(out);
        p.record.insert(p.record.end(), plain.begin(), plain.end());
    }
    return p;
}

// exiftool -v3's line for a box: the nesting depth ('|' marks) and size.
bool exiftool_lists_box(const std::string& file, const std::string& tag, int depth,
                        size_t size) {
    ts::CommandResult r = ts::run({"exiftool", "-v3", file});
    // The expected text holds both the box name and its size, so a single match checks both.
    std::string want = "- Tag '" + tag + "' (" + std::to_string(size) + " bytes)";
    size_t at = r.out.find(want);
    if (at == std::string::npos) return false;
    // With no newline before the match, rfind gives npos and adding 1 wraps to 0, the start of the
    // output.
    size_t line = r.out.rfind('\n', at) + 1;
    // The '|' marks between the start of the line and the match are counted as the depth, e.g. two
    // marks for a box two levels down.
    return std::count(r.out.begin() + long(line), r.out.begin() + long(at), '|') == depth;
}

// Items of a record: (type, offset of the payload, length).
struct Item {
    uint16_t type, length;
    size_t payload;
};
std::vector<Item> record_items(const std::vector<uint8_t>& r) {
    std::vector<Item> items;
    // Items start after a 28-byte header: the tag, then the total length at 16, the item count at
    // 20 and the used length at 24.
    size_t off = 28;
    // The loop stops at the stated count or when the next item's 4-byte head would pass the end; a
    // payload that runs past the end is still listed, as the item-past-end case needs.
    for (uint32_t i = 0; i < le32(r, 20) && off + 4 <= r.size(); ++i) {
        items.push_back({le16(r, off), le16(r, off + 2), off + 4});
        // Each item is a 2-byte type, a 2-byte length and the payload; e.g. a name item of length
        // 5 at offset 28 puts the next item at 37.
        off += 4 + le16(r, off + 2);
    }
    return items;
}
const Item* find_item(const std::vector<Item>& items, uint16_t type) {
    // The first item of that type, or nullptr when there is none.
    for (const Item& i : items)
        if (i.type == type) return &i;
    return nullptr;
}

// ---- movies ---------------------------------------------------------------

struct MovieCase {
    const char* name;
    std::string (*input)();
    // The --place value passed to the tool.
    const char* place;
    const char* box_tag;   // as exiftool names the box that holds the block
    // The number of '|' marks exiftool prints before the box, as exiftool_lists_box counts them.
    int depth;
    size_t extra;          // bytes of that box beyond the block
};

std::string end_mp4() { return fx::inputs().mp4_end; }
std::string front_mp4() { return fx::inputs().mp4_front; }
std::string mov() { return fx::inputs().mov; }

// Every placement on each of the three inputs; udat boxes count 8 bytes beyond the block, and a
// trailing block sits at depth 0.
const MovieCase kMovies[] = {
    {"end_moov_udta", end_mp4, "moov-udta", "CALB", 2, 0},
    {"end_trak_udta", end_mp4, "trak-udta", "Track1CALB", 3, 0},
    {"end_udat", end_mp4, "udat", "udat", 1, 8},
    {"end_trailing", end_mp4, "trailing", "CALB", 0, 0},
    {"end_mdat64", end_mp4, "mdat64", "CALB", 2, 0},
    {"front_moov_udta", front_mp4, "moov-udta", "CALB", 2, 0},
    {"front_trak_udta", front_mp4, "trak-udta", "Track1CALB", 3, 0},
    {"front_udat", front_mp4, "udat", "udat", 1, 8},
    {"front_trailing", front_mp4, "trailing", "CALB", 0, 0},
    {"front_mdat64", front_mp4, "mdat64", "CALB", 2, 0},
    {"mov_moov_udta", mov, "moov-udta", "CALB", 2, 0},
    {"mov_trak_udta", mov, "trak-udta", "Track1CALB", 3, 0},
    {"mov_udat", mov, "udat", "udat", 1, 8},
    {"mov_trailing", mov, "trailing", "CALB", 0, 0},
    {"mov_mdat64", mov, "mdat64", "CALB", 2, 0},
};

class MoviePlacement : public ::testing::TestWithParam<MovieCase> {};

TEST_P(MoviePlacement, PeersReadTheMovieTheBoxAndTheRecord) {
    const MovieCase& c = GetParam();
    std::string input = c.input();
    Fixture f = make_fixture(input, std::string("movie-") + c.name, {"--camera", "dual",
                             "--place", c.place});
    ASSERT_EQ(f.result.status, 0);
    // Equal frame counts and frame hashes show the media data came through untouched.
    EXPECT_EQ(fx::probe_frame_counts(f.out), fx::probe_frame_counts(input));
    EXPECT_EQ(fx::frame_hashes(f.out), fx::frame_hashes(input));

    std::string text = block_text(f.bytes);
    // block_text stops at the first byte outside Base64, so this bound catches a text cut short by
    // such a byte.
    ASSERT_GT(text.size(), 2000u);
    // Block size is the 16-byte tag, four bytes, the text and one NUL: a 2400-character text gives
    // 2421, or 2429 in a udat box.
    size_t block_size = 16 + 4 + text.size() + 1;
    EXPECT_TRUE(exiftool_lists_box(f.out, c.box_tag, c.depth, block_size + c.extra));
    EXPECT_EQ(f.bytes[tag_at(f.bytes) + 20 + text.size()], 0);   // the block ends with NUL

    Peer p = openssl_decipher(text, kKey);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(to_hex(p.record), to_hex(f.record));
}

INSTANTIATE_TEST_SUITE_P(Places, MoviePlacement, ::testing::ValuesIn(kMovies),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- photos ---------------------------------------------------------------

struct PhotoCase {
    const char* name;
    bool bare;   // input without APP0
    const char* place;
    // Whether the output has an APP0 right after SOI, which the test then skips over; true for
    // jpeg-app0 even on the bare input.
    bool app0_first;
};

const PhotoCase kPhotos[] = {
    {"soi", false, "jpeg-soi", false},
    {"app0", false, "jpeg-app0", true},
    {"bare_soi", true, "jpeg-soi", false},
    {"bare_app0", true, "jpeg-app0", true},
};

class PhotoPlacement : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(PhotoPlacement, PeersReadThePhotoTheExifAndTheRecord) {
    const PhotoCase& c = GetParam();
    std::string input = c.bare ? fx::inputs().jpeg_bare : fx::inputs().jpeg;
    Fixture f = make_fixture(input, std::string("photo-") + c.name + ".jpg",
                             {"--camera", "single", "--place", c.place});
    ASSERT_EQ(f.result.status, 0);
    const auto& d = f.bytes;

    // Segment order: SOI, [APP0,] APP1 "Exif".
    size_t app1 = 2;
    // A segment length counts its own two bytes but not the marker, so APP1 starts at 4 plus the
    // APP0 length: a 16-byte APP0 puts it at 20.
    if (c.app0_first) {
        ASSERT_EQ(d[3], 0xE0);
        app1 = 4 + ((size_t(d[4]) << 8) | d[5]);
    }
    ASSERT_EQ(d[app1], 0xFF);
    ASSERT_EQ(d[app1 + 1], 0xE1);
    size_t length = (size_t(d[app1 + 2]) << 8) | d[app1 + 3];
    ASSERT_EQ(std::string(d.begin() + long(app1) + 4, d.begin() + long(app1) + 10),
              std::string("Exif\0\0", 6));
    // The TIFF data runs from after the marker, the length and "Exif\0\0" (10 bytes) to the
    // segment's end, which is 2 plus its length.
    std::vector<uint8_t> tiff(d.begin() + long(app1) + 10, d.begin() + long(app1) + 2 + long(length));

    ts::CommandResult exif = ts::run({"exiftool", "-b", "-EXIF", f.out});
    EXPECT_EQ(exif.status, 0);
    // exiftool -b -EXIF writes the raw TIFF block, which must equal the bytes inside APP1.
    EXPECT_EQ(to_hex(std::vector<uint8_t>(exif.out.begin(), exif.out.end())), to_hex(tiff));
    ts::CommandResult v3 = ts::run({"exiftool", "-v3", f.out});
    std::string text = block_text(d);
    // Tag 0x927c is the Exif maker note; its size, 21 plus the text, is the tag, four bytes, the
    // text and the NUL, as for a movie block.
    EXPECT_NE(v3.out.find("Tag 0x927c (" + std::to_string(21 + text.size()) + " bytes"),
              std::string::npos);

    ts::CommandResult pixels = ts::run({"djpeg", "-pnm", f.out});
    ts::CommandResult original = ts::run({"djpeg", "-pnm", input});
    EXPECT_EQ(pixels.status, 0);
    EXPECT_EQ(pixels.err, "");
    // Identical decoded pixels show the tool changed only the metadata segments.
    EXPECT_TRUE(pixels.out == original.out);

    Peer p = openssl_decipher(text, kKey);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(to_hex(p.record), to_hex(f.record));
}

INSTANTIATE_TEST_SUITE_P(Places, PhotoPlacement, ::testing::ValuesIn(kPhotos),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- records --------------------------------------------------------------

TEST(Records, DualRecordCarriesTheOptions) {
    // Options whose values are looked for at fixed offsets below.
    Fixture f = make_fixture(fx::inputs().mp4_end, "dual-options.mp4",
                             {"--camera", "dual", "--lens-model", "1302", "--fov", "190.5",
                              "--circle1", "470,481,455.5", "--circle2", "1450,479,456",
                              "--seam-count", "50", "--seam-value", "0.985", "--name", "CAM-7"});
    ASSERT_EQ(f.result.status, 0);
    const auto& r = f.record;
    ASSERT_GE(r.size(), 28u);
    EXPECT_EQ(std::string(r.begin(), r.begin() + 16), kTag);
    EXPECT_EQ(le32(r, 16), r.size());          // total length
    EXPECT_EQ(le32(r, 20), 3u);                // item count
    EXPECT_EQ(le32(r, 24), r.size());          // used length
    auto items = record_items(r);
    ASSERT_EQ(items.size(), 3u);
    // The three items are the name (type 3), the camera type (type 5, 2 for dual) and the lens
    // data (type 7).
    EXPECT_EQ(items[0].type, 3);
    EXPECT_EQ(std::string(r.begin() + long(items[0].payload),
                          r.begin() + long(items[0].payload + items[0].length)), "CAM-7");
    EXPECT_EQ(items[1].type, 5);
    EXPECT_EQ(le32(r, items[1].payload), 2u);
    ASSERT_EQ(items[2].type, 7);
    ASSERT_EQ(items[2].length, 1652);
    size_t lens = items[2].payload;
    // Offsets within the lens payload: field of view at 12, lens model at 16, first circle at 20
    // to 28, second circle at 32 to 40, seam value at 44, seam count at 48.
    EXPECT_FLOAT_EQ(lef(r, lens + 12), 190.5f);
    EXPECT_EQ(le32(r, lens + 16), 1302u);
    EXPECT_FLOAT_EQ(lef(r, lens + 20), 470.0f);
    EXPECT_FLOAT_EQ(lef(r, lens + 28), 455.5f);
    EXPECT_FLOAT_EQ(lef(r, lens + 32), 1450.0f);
    EXPECT_FLOAT_EQ(lef(r, lens + 40), 456.0f);
    EXPECT_FLOAT_EQ(lef(r, lens + 44), 0.985f);
    EXPECT_EQ(le32(r, lens + 48), 50u);
    // Every slot of both lenses is used; the last pair of each lens sits at
    // the end of its 800-byte table.
    EXPECT_GT(lef(r, lens + 52 + 49 * 16), 1800.0f);
    // The second lens's table starts at 852, 800 bytes after the first at 52; pair 49 lies 784
    // bytes into each, and its first float must be set.
    EXPECT_GT(lef(r, lens + 852 + 49 * 16), 1800.0f);
    // The block in the file deciphers to this same record.
    EXPECT_EQ(to_hex(openssl_decipher(block_text(f.bytes), kKey).record), to_hex(r));
}

TEST(Records, SingleAndOtherCameraTypes) {
    Fixture single = make_fixture(fx::inputs().mp4_end, "single.mp4",
                                  {"--camera", "single", "--circle1", "950,530,520"});
    ASSERT_EQ(single.result.status, 0);
    auto items = record_items(single.record);
    ASSERT_EQ(items.size(), 3u);
    // Camera type 1 for single, with a 28-byte lens item whose first and third circle values sit
    // at 16 and 24.
    EXPECT_EQ(le32(single.record, items[1].payload), 1u);
    ASSERT_EQ(items[2].length, 28);
    EXPECT_FLOAT_EQ(lef(single.record, items[2].payload + 16), 950.0f);
    EXPECT_FLOAT_EQ(lef(single.record, items[2].payload + 24), 520.0f);

    Fixture other = make_fixture(fx::inputs().jpeg, "other.jpg",
                                 {"--camera", "other", "--other-type", "1500"});
    ASSERT_EQ(other.result.status, 0);
    items = record_items(other.record);
    ASSERT_EQ(items.size(), 3u);
    // --other-type goes straight into the camera type item.
    EXPECT_EQ(le32(other.record, items[1].payload), 1500u);
    EXPECT_EQ(to_hex(openssl_decipher(block_text(other.bytes), kKey).record),
              to_hex(other.record));
}

// A fixture made from a fixture carries only the new block.
TEST(Records, RemakingReplacesTheBlock) {
    // One movie and one photo, each put through the same remake.
    for (const std::string& input : {fx::inputs().mp4_front, fx::inputs().jpeg}) {
        bool photo = input == fx::inputs().jpeg;
        Fixture first = make_fixture(input, photo ? "first.jpg" : "first.mp4", {"--camera", "dual"});
        // The second run reads the first run's output and uses the other key and camera.
        Fixture second = make_fixture(first.out, photo ? "second.jpg" : "second.mp4",
                                      {"--camera", "single"}, kOtherKey);
        ASSERT_EQ(second.result.status, 0);
        const auto& d = second.bytes;
        size_t at = tag_at(d);
        ASSERT_NE(at, std::string::npos);
        // No second tag follows the first, so the old block is gone.
        EXPECT_EQ(std::search(d.begin() + long(at) + 16, d.end(), kTag, kTag + 16), d.end());
        // The remaining block deciphers only as the second run's record under the other key.
        EXPECT_EQ(to_hex(openssl_decipher(block_text(d), kOtherKey).record), to_hex(second.record));
        if (photo) {
            const char exif[] = "Exif\0\0";
            auto one = std::search(d.begin(), d.end(), exif, exif + 6);
            // Exactly one Exif header, so the old APP1 was replaced, not kept beside the new one.
            EXPECT_EQ(std::search(one + 6, d.end(), exif, exif + 6), d.end());
        } else {
            // The movie's frames still match the original input, not just the first fixture.
            EXPECT_EQ(fx::frame_hashes(second.out), fx::frame_hashes(input));
        }
    }
}

// ---- damage ---------------------------------------------------------------

struct DamageCase {
    const char* damage;
    const char* camera;
    // Checks the record as built, the block text and openssl's deciphering.
    std::function<void(const std::vector<uint8_t>& record, const std::string& text)> check;
};

const DamageCase kDamages[] = {
    {"wrong-key", "dual", [](const auto& record, const auto& text) {
         Peer right = openssl_decipher(text, kKey);
         EXPECT_NE(to_hex(right.record), to_hex(record));
         std::string other = kKey;
         // Flipping the low bit of the last key byte gives the key the block was enciphered under;
         // kKey itself yields different bytes.
         other[15] ^= 1;
         EXPECT_EQ(to_hex(openssl_decipher(text, other).record), to_hex(record)); }},
    {"bad-padding", "dual", [](const auto& record, const auto& text) {
         // The padding fails openssl's check; read with -nopad, the record comes first, more bytes
         // follow, and the last byte is 0.
         EXPECT_NE(openssl_decipher(text, kKey).status, 0);
         Peer raw = openssl_decipher(text, kKey, true);
         ASSERT_GT(raw.record.size(), record.size());
         EXPECT_TRUE(std::equal(record.begin(), record.end(), raw.record.begin()));
         EXPECT_EQ(raw.record.back(), 0); }},
    {"truncated-text", "dual", [](const auto&, const auto& text) {
         // The text is cut to a single character.
         EXPECT_EQ(text.size(), 1u); }},
    {"oversized-total", "dual", [](const auto& record, const auto&) {
         // The total-length field states one byte more than the record holds.
         EXPECT_EQ(le32(record, 16), record.size() + 1); }},
    {"item-past-end", "single", [](const auto& record, const auto&) {
         auto items = record_items(record);
         ASSERT_EQ(items.size(), 3u);
         // The last item's payload ends 8 bytes past the record's end.
         EXPECT_EQ(items.back().payload + items.back().length, record.size() + 8); }},
    {"lens-length", "dual", [](const auto& record, const auto&) {
         // The lens item is 2 bytes short of the 1652 that a dual record uses.
         EXPECT_EQ(find_item(record_items(record), 7)->length, 1650); }},
    {"lens-length", "single", [](const auto& record, const auto&) {
         // The lens item is one byte short of the 28 that a single record uses.
         EXPECT_EQ(find_item(record_items(record), 7)->length, 27); }},
    {"long-name", "dual", [](const auto& record, const auto&) {
         // A 37-byte name, which the command line refuses (see RefusalsNeverEchoTheKey).
         EXPECT_EQ(find_item(record_items(record), 3)->length, 37); }},
    {"no-camera-type", "dual", [](const auto& record, const auto&) {
         auto items = record_items(record);
         EXPECT_EQ(items.size(), 2u);
         // The camera type item (type 5) is left out, leaving two items.
         EXPECT_EQ(find_item(items, 5), nullptr); }},
};

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, MakesTheMalformedCase) {
    const DamageCase& c = GetParam();
    std::string name = std::string("damage-") + c.damage + "-" + c.camera + ".mp4";
    Fixture f = make_fixture(fx::inputs().mp4_end, name,
                             {"--camera", c.camera, "--damage", c.damage});
    ASSERT_EQ(f.result.status, 0);
    std::string text = block_text(f.bytes);
    c.check(f.record, text);
    // Record damage leaves the cipher intact: openssl gets the record back.
    std::string d = c.damage;
    // The three cipher damages are checked by their own lambdas instead.
    if (d != "wrong-key" && d != "bad-padding" && d != "truncated-text") {
        EXPECT_EQ(to_hex(openssl_decipher(text, kKey).record), to_hex(f.record));
    }
    // Damage to the block leaves the movie's frames readable.
    EXPECT_EQ(fx::probe_frame_counts(f.out), fx::probe_frame_counts(fx::inputs().mp4_end));
}

INSTANTIATE_TEST_SUITE_P(Cases, Damage, ::testing::ValuesIn(kDamages), [](const auto& info) {
    std::string n = std::string(info.param.damage) + "_" + info.param.camera;
    // Test names may hold only letters, digits and underscores.
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
});

// ---- command line ---------------------------------------------------------

TEST(CommandLine, NoneCopiesTheMedia) {
    std::string out = fx::scratch("none.mp4");
    ts::CommandResult r = ts::run({"make-camera-fixture", "--camera", "none", "--from",
                                   fx::inputs().mov, "--out", out});
    EXPECT_EQ(r.status, 0) << r.err;
    // With camera none, the output is a byte copy of the input, and no key is needed.
    EXPECT_EQ(ts::read_file(out), ts::read_file(fx::inputs().mov));
}

TEST(CommandLine, RefusalsNeverEchoTheKey) {
    const std::string mp4 = fx::inputs().mp4_end, jpg = fx::inputs().jpeg;
    const std::string out = fx::scratch("refused.out");
    // Each case has one fault: keys of 15 and 17 characters, an unknown camera, no --out, no
    // --key, a photo place for a movie, a movie place for a photo, a 37-character name, 51 seams,
    // a non-numeric field of view and an unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {"--key", "SHORT-KEY-01234", "--camera", "dual", "--from", mp4, "--out", out},
        {"--key", "TEST-KEY-01234567", "--camera", "dual", "--from", mp4, "--out", out},
        {"--key", kKey, "--camera", "triple", "--from", mp4, "--out", out},
        {"--key", kKey, "--camera", "dual", "--from", mp4},
        {"--camera", "dual", "--from", mp4, "--out", out},
        {"--key", kKey, "--camera", "dual", "--from", mp4, "--out", out, "--place", "jpeg-soi"},
        {"--key", kKey, "--camera", "dual", "--from", jpg, "--out", out, "--place", "udat"},
        {"--key", kKey, "--camera", "dual", "--from", mp4, "--out", out, "--name",
         std::string(37, 'n')},
        {"--key", kKey, "--camera", "dual", "--from", mp4, "--out", out, "--seam-count", "51"},
        {"--key", kKey, "--camera", "dual", "--from", mp4, "--out", out, "--fov", "wide"},
        {"--key", kKey, "--camera", "dual", "--from", mp4, "--out", out, "--bogus", "1"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv = {"make-camera-fixture"};
        argv.insert(argv.end(), args.begin(), args.end());
        ts::CommandResult r = ts::run(argv);
        // The message names a case by its last argument.
        EXPECT_NE(r.status, 0) << args[args.size() - 1];
        // Every key on these command lines contains "KEY-01234", so finding it on standard error
        // means a key was echoed.
        EXPECT_EQ(r.err.find("KEY-01234"), std::string::npos) << r.err;
        // No refused run may leave an output; one left behind would also fail every later case.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// A movie whose movie box is cut short is refused; the input and an existing
// output keep their bytes and no temporary file is left beside the output.
TEST(CommandLine, BrokenMovieLeavesFilesAlone) {
    ts::TempDir dir;
    std::vector<uint8_t> cut = ts::read_file(fx::inputs().mp4_end);
    // Cutting the last 500 bytes of this input breaks its movie box, which sits at the end.
    cut.resize(cut.size() - 500);
    std::string in = dir.file("cut.mp4"), out = dir.file("out.mp4");
    ts::write_file(in, cut);
    ts::write_file(out, std::string("keep me"));
    ts::CommandResult r = ts::run({"make-camera-fixture", "--key", kKey, "--camera", "dual",
                                   "--from", in, "--out", out});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(ts::read_file(in), cut);
    std::vector<uint8_t> kept = ts::read_file(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
    // Two entries, cut.mp4 and out.mp4; a third would be a file the tool left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()), 2);
}

// ---- our reader, when it is built -----------------------------------------

// panoview-calib with --record prints the deciphered record; without it, the
// camera type first. A build without the tools has no panoview-calib; when it
// is built, a record it does not print is a failure of the reader.
bool have_calib_reader() { return access(ts::bin("panoview-calib").c_str(), X_OK) == 0; }

// Gives the value of a name=value line in the tool's output, or empty; only the first occurrence
// of "name=" is tried, and it must start a line.
std::string printed(const std::string& out, const std::string& name) {
    size_t at = out.find(name + "=");
    if (at == std::string::npos || (at > 0 && out[at - 1] != '\n')) return {};
    size_t start = at + name.size() + 1;
    size_t end = out.find('\n', start);
    // Without a final newline, the value runs to the end of the output.
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct ReaderCase {
    const char* name;
    std::string (*input)();
    std::vector<std::string> options;
};

std::string jpeg() { return fx::inputs().jpeg; }

class CalibReader : public ::testing::TestWithParam<ReaderCase> {
protected:
    void SetUp() override {
        // static runs the access check only once for all cases.
        static const bool have = have_calib_reader();
        if (!have) GTEST_SKIP() << "panoview-calib is not built";
    }
};

TEST_P(CalibReader, ReadsTheRecordThatWasWritten) {
    const ReaderCase& c = GetParam();
    // Both keys are tried, so a reader tied to one fixed key fails one round.
    for (const std::string& key : {std::string(kKey), std::string(kOtherKey)}) {
        Fixture f = make_fixture(c.input(), std::string("reader-") + c.name, c.options, key);
        ASSERT_EQ(f.result.status, 0);
        // The reader takes its key from the environment, not from the command line.
        std::vector<std::string> env = {"PANOVIEW_CALIB_KEY=" + key};
        ts::CommandResult rec = ts::run({ts::bin("panoview-calib"), "--record", f.out}, env);
        EXPECT_EQ(printed(rec.out, "record"), to_hex(f.record)) << rec.out << rec.err;
        // A case counts as single when its options contain "single".
        bool single = std::find(c.options.begin(), c.options.end(), "single") != c.options.end();
        ts::CommandResult info = ts::run({ts::bin("panoview-calib"), f.out}, env);
        // rfind from position 0 matches only at the start, so camera_type must be the first line.
        EXPECT_EQ(info.out.rfind(single ? "camera_type=1\n" : "camera_type=2\n", 0), 0u)
            << info.out;
        // Neither output stream may contain the key.
        EXPECT_EQ((info.out + info.err).find(key), std::string::npos);
        // Under another key the block does not decipher.
        std::string wrong = key == kKey ? kOtherKey : kKey;
        ts::CommandResult miss = ts::run({ts::bin("panoview-calib"), f.out},
                                         {"PANOVIEW_CALIB_KEY=" + wrong});
        EXPECT_EQ(miss.out.find("camera_type=2"), std::string::npos) << miss.out;
        EXPECT_EQ(miss.out.find("camera_type=1"), std::string::npos) << miss.out;
    }
}

// Damaged blocks: the reader deciphers the damaged records exactly as built
// and finds no usable camera type where the block cannot give one.
TEST_F(CalibReader, DamagedBlocks) {
    struct Case {
        const char* damage;
        bool record_readable;   // the record deciphers
        const char* probed;     // the camera-type probe: 2, or why there is none
    };
    // Only item-past-end, lens-length and long-name still give camera type 2; the other cases
    // expect the value shown, compared as text.
    const Case cases[] = {
        {"wrong-key", false, "-1"},        {"bad-padding", false, "-1"},
        {"truncated-text", false, "1001"}, {"oversized-total", true, "1015"},
        {"no-camera-type", true, "1015"},  {"item-past-end", true, "2"},
        {"lens-length", true, "2"},        {"long-name", true, "2"},
    };
    const std::vector<std::string> env = {std::string("PANOVIEW_CALIB_KEY=") + kKey};
    for (const Case& c : cases) {
        Fixture f = make_fixture(fx::inputs().mp4_end, std::string("reader-") + c.damage + ".mp4",
                                 {"--camera", "dual", "--damage", c.damage});
        ASSERT_EQ(f.result.status, 0);
        ts::CommandResult rec = ts::run({ts::bin("panoview-calib"), "--record", f.out}, env);
        if (c.record_readable) {
            EXPECT_EQ(printed(rec.out, "record"), to_hex(f.record)) << c.damage;
        } else {
            // printed() gives empty when no record line was printed.
            EXPECT_EQ(printed(rec.out, "record"), "") << c.damage;
        }
        ts::CommandResult info = ts::run({ts::bin("panoview-calib"), f.out}, env);
        EXPECT_EQ(printed(info.out, "camera_type"), c.probed) << c.damage;
    }
}

// Eight cases spread over the three movies, their placements, both cameras and both photo places.
const ReaderCase kReaderCases[] = {
    {"end_moov_udta", end_mp4, {"--camera", "dual", "--place", "moov-udta"}},
    {"front_trak_udta", front_mp4, {"--camera", "dual", "--place", "trak-udta"}},
    {"end_udat", end_mp4, {"--camera", "dual", "--place", "udat"}},
    {"mov_trailing", mov, {"--camera", "dual", "--place", "trailing"}},
    {"front_mdat64", front_mp4, {"--camera", "single", "--place", "mdat64"}},
    {"mov_moov_udta", mov, {"--camera", "single", "--place", "moov-udta"}},
    {"jpeg_soi", jpeg, {"--camera", "dual", "--place", "jpeg-soi"}},
    {"jpeg_app0", jpeg, {"--camera", "single", "--place", "jpeg-app0"}},
};

INSTANTIATE_TEST_SUITE_P(Places, CalibReader, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
