// A 121 x 47 picture of 5,088 bytes that carries a second picture whose
// start-of-image sits at byte 2,634 decodes the entropy-coded data at byte
// 3,281 instead of its own. The file is made here: picture B (the carried
// one, its header padded so that its data starts at byte 3,281) inside an
// application segment of picture A; both come from libturbojpeg with the
// same tables, so A's headers describe B's data as well.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <string>

#include "tests/photo/jpeg/decoder/jpeg_stream_edit.h"
#include "tests/photo/jpeg/decoder/jpeg_test_util.h"

namespace {

using namespace jpeg_test;

constexpr size_t kFileSize = 5088;
constexpr size_t kCarriedSoi = 2634;
constexpr size_t kCarriedData = 3281;

// Smooth pictures code into few bytes; the two differ everywhere.
Picture ramp(int width, int height, bool across) {
    Picture p;
    p.width = width;
    p.height = height;
    p.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &p.pixels[(static_cast<size_t>(y) * width + x) * 3];
            const int t = across ? x * 200 / width : y * 200 / height;
            px[0] = static_cast<uint8_t>(30 + t);
            px[1] = static_cast<uint8_t>(220 - t);
            px[2] = static_cast<uint8_t>(across ? 90 : 160);
        }
    }
    return p;
}

// Offset just past the n-th SOS segment.
size_t data_start(const Bytes& jpeg, int nth = 0) {
    const size_t sos = find_marker(jpeg, 0xDA, nth);
    return sos + segment_at(jpeg, sos).size();
}

struct Carrier {
    Bytes file;     // A carrying B
    Bytes outer;    // A alone
    Bytes carried;  // B alone, its data at kCarriedData - kCarriedSoi
};

// A's SOI, one APP15 segment holding B at kCarriedSoi, then the rest of A,
// so that A ends at byte `size` (A's own scan data then lies past the first
// 4,096 bytes, and a reader with the default buffer reads to the end before
// it finds A's scan header).
Carrier make_carrier(int width, int height, size_t size = kFileSize) {
    Carrier c;
    c.outer = peer_compress(ramp(width, height, true), TJSAMP_420, 75, false);
    c.carried = peer_compress(ramp(width, height, false), TJSAMP_420, 75, false);
    // Pad B's header with a comment so that its data starts where wanted.
    const size_t header = data_start(c.carried);
    const size_t want = kCarriedData - kCarriedSoi;
    EXPECT_GE(want, header + 4) << "B's header is too long to pad";
    const size_t comment = want - header;
    Bytes com = {0xFF, 0xFE, static_cast<uint8_t>((comment - 2) >> 8), static_cast<uint8_t>(comment - 2)};
    com.resize(comment, 'x');
    c.carried = insert_at(c.carried, 2, com);
    EXPECT_EQ(data_start(c.carried), want);

    const size_t rest = c.outer.size() - 2;  // A after its SOI
    EXPECT_LE(kCarriedSoi + c.carried.size() + 4 + rest, size) << "the pictures do not fit";
    const size_t payload = size - 2 - 4 - rest;  // APP15 payload
    Bytes app = {0xFF, 0xEF, static_cast<uint8_t>((payload + 2) >> 8), static_cast<uint8_t>(payload + 2)};
    app.resize(kCarriedSoi - 2, 0x55);
    app.insert(app.end(), c.carried.begin(), c.carried.end());
    app.resize(4 + payload, 0x55);
    c.file = {0xFF, 0xD8};
    c.file.insert(c.file.end(), app.begin(), app.end());
    c.file.insert(c.file.end(), c.outer.begin() + 2, c.outer.end());
    EXPECT_EQ(c.file.size(), size);
    EXPECT_EQ(c.file[kCarriedSoi], 0xFF);
    EXPECT_EQ(c.file[kCarriedSoi + 1], 0xD8);
    EXPECT_GT(data_start(c.file, 1), size_t{4096}) << "A's scan data must lie past the first read";
    return c;
}

Planes decode_with(const Bytes& jpeg, int32_t read_size, int64_t* position_after_create = nullptr) {
    JpegDecConfig config{};
    config.read_buffer_size = read_size;
    TestDecoder dec(jpeg, config);
    Planes out;
    out.result = dec.created();
    if (position_after_create) *position_after_create = dec.stream().position();
    if (out.result == 0) out.result = read_all(dec.get(), out);
    return out;
}

bool same_planes(const Planes& a, const Planes& b) {
    return compare(a, b).same_shape && compare(a, b).max == 0;
}

TEST(JpegEmbeddedScan, CarriedPictureIsDecodedWhenItsStartOfImageSitsAtTheOffset) {
    const Carrier c = make_carrier(121, 47);
    const Planes outer = decode_ours(c.outer);
    const Planes carried = decode_ours(c.carried);
    ASSERT_EQ(outer.result, 0);
    ASSERT_EQ(carried.result, 0);
    ASSERT_GT(compare(outer, carried).max, 40) << "the two pictures must tell apart";
    for (int32_t read_size : {0, 8192}) {
        SCOPED_TRACE("read size " + std::to_string(read_size));
        const Planes got = decode_with(c.file, read_size);
        ASSERT_EQ(got.result, 0);
        EXPECT_TRUE(same_planes(got, carried)) << "the data at byte 3,281 is decoded";
    }
    // libturbojpeg, reading A's own scan, sees A.
    Planes peer;
    ASSERT_TRUE(decode_peer(c.file, 1, peer));
    EXPECT_GT(compare(peer, outer).psnr, 40);
}

TEST(JpegEmbeddedScan, OwnScanIsKeptAndTheStreamRestoredWithoutTheStartOfImage) {
    Carrier c = make_carrier(121, 47);
    c.file[kCarriedSoi + 1] = 0xD9;  // no start-of-image at the offset
    const Planes outer = decode_ours(c.outer);
    int64_t position = -1;
    const Planes got = decode_with(c.file, 8192, &position);
    ASSERT_EQ(got.result, 0);
    EXPECT_TRUE(same_planes(got, outer));
    EXPECT_EQ(position, static_cast<int64_t>(kFileSize)) << "the stream stands where the reading left it";
}

TEST(JpegEmbeddedScan, OtherSizesAndOtherStreamLengthsKeepTheirOwnScan) {
    {
        SCOPED_TRACE("121 x 48");
        const Carrier c = make_carrier(121, 48);
        const Planes got = decode_with(c.file, 0);
        ASSERT_EQ(got.result, 0);
        EXPECT_TRUE(same_planes(got, decode_ours(c.outer)));
    }
    {
        SCOPED_TRACE("120 x 47");
        const Carrier c = make_carrier(120, 47);
        const Planes got = decode_with(c.file, 0);
        ASSERT_EQ(got.result, 0);
        EXPECT_TRUE(same_planes(got, decode_ours(c.outer)));
    }
    {
        SCOPED_TRACE("a stream of 5,089 bytes");
        const Carrier c = make_carrier(121, 47, kFileSize + 1);
        int64_t position = -1;
        const Planes got = decode_with(c.file, 8192, &position);
        ASSERT_EQ(got.result, 0);
        EXPECT_TRUE(same_planes(got, decode_ours(c.outer)));
        EXPECT_EQ(position, static_cast<int64_t>(kFileSize + 1));
    }
}

}  // namespace
