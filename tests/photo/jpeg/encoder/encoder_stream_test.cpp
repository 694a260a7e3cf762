// The bytes of the encoder's stream: header segments, the XMP packet,
// restart markers, padding, the end of the stream, deferred heights, headers
// written at create, the row index and the first-MCU record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/xmp_panorama.h"
#include "photo/jpeg/blockcode/bit_writer.h"
#include "photo/jpeg_encoder.h"
#include "photo/jpeg_memory_stream.h"
#include "tests/photo/jpeg/encoder/encoder_test_util.h"

namespace {

using enc_test::markers;

// Wraps one encoder writing to a memory stream. create runs in the constructor. destroy runs
// either in close(), which checks its result and returns the bytes, or in the destructor, which
// ignores the result.
struct Encoder {
    JpegMemoryStream stream;
    JpegEncContext* enc = nullptr;
    JpegEncConfig config{};
    // headers_at_create = 1 makes the header bytes readable through bytes() before any encode
    // call; several tests read them right after construction.
    Encoder(int w, int h, uint32_t format, int headers_at_create = 0, int sampling = 0) {
        config.stream = &stream;
        config.stream_io = jpeg_memory_stream_io;
        config.width = w;
        config.height = h;
        config.format = format;
        config.sampling = sampling;
        config.headers_at_create = headers_at_create;
        EXPECT_EQ(jpeg_enc_create(&enc, &config), 0);
    }
    ~Encoder() {
        if (enc) jpeg_enc_destroy(enc);
    }
    // Every parameter set through this helper is passed as an 8-byte int64_t.
    int set(uint32_t id, int64_t v) { return jpeg_enc_set_param(enc, id, &v, sizeof v); }
    int encode(const JpegPlanes& planes, const JpegEncStrides& strides, int32_t first, int32_t rows) {
        return jpeg_enc_encode(enc, &planes, &strides, &first, &rows);
    }
    // Copies whatever the stream holds so far, so it can be called before close.
    std::vector<uint8_t> bytes() const { return {stream.data(), stream.data() + stream.size()}; }
    // enc is cleared so the destructor does not destroy it a second time.
    std::vector<uint8_t> close() {
        EXPECT_EQ(jpeg_enc_destroy(enc), 0);
        enc = nullptr;
        return bytes();
    }
};

// The packet text with the picture's size and the shared maker name.
std::string expected_packet(const char* w, const char* h) {
    // The packet opens with a namespace string and a NUL byte. The NUL is kept because it is
    // appended as a char rather than as part of a C string.
    std::string p = std::string("http://ns.adobe.com/xap/1.0/") + '\0';
    p += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "<rdf:Description rdf:about=\"\" xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\"\n"
         "GPano:UsePanoramaViewer=\"True\"\n"
         "GPano:ProjectionType=\"equirectangular\"\n";
    // Width and height go in as decimal text, so the packet length grows with their digit count.
    // Every other field has fixed length.
    p += std::string("GPano:CroppedAreaImageHeightPixels=\"") + h + "\"\n";
    p += std::string("GPano:CroppedAreaImageWidthPixels=\"") + w + "\"\n";
    p += std::string("GPano:FullPanoHeightPixels=\"") + h + "\"\n";
    p += std::string("GPano:FullPanoWidthPixels=\"") + w + "\"\n";
    p += "GPano:CroppedAreaTopPixels=\"0\"\n"
         "GPano:CroppedAreaLeftPixels=\"0\"\n"
         "GPano:PoseHeadingDegrees=\"0.0\"\n";
    // The stitching software value must match the name the encoder writes.
    p += "GPano:StitchingSoftware=\"" + std::string(kStitchingSoftwareName) + "\"\n";
    p += "GPano:PosePitchDegrees=\"0.0\"\n"
         "GPano:PoseRollDegrees=\"0.0\"/>\n"
         "</rdf:RDF>\n"
         "</x:xmpmeta>\n";
    // The trailing NUL is part of the segment contents and counts toward the 660 bytes.
    p += '\0';
    return p;
}

TEST(EncoderStream, HeaderStartsWithJfifAndTheFixedLengthXmpSegment) {
    Encoder e(5376, 2688, JPEG_ENC_FORMAT_I420, 1);
    const std::vector<uint8_t> b = e.bytes();
    const uint8_t start[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01,
                             0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xE1, 0x02, 0x96};
    // Needs 24 bytes up to and including the segment length field, plus 660 bytes of packet.
    ASSERT_GE(b.size(), sizeof start + 660);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + sizeof start), std::vector<uint8_t>(start, std::end(start)));
    // The packet starts at offset 24, straight after the two length bytes that end the fixed
    // prefix.
    const std::string packet(b.begin() + 24, b.begin() + 24 + 660);
    EXPECT_EQ(packet, expected_packet("5376", "2688"));
    EXPECT_EQ(packet.size(), 660u);
}

TEST(EncoderStream, XmpStatesThePictureSizeAndKeepsItsLengthForFourDigitSizes) {
    struct Case {
        int w, h;
        uint8_t length_low;
    };
    // Each size appears twice in the packet, once as cropped and once as full size. So 640x320,
    // two digits shorter in total, is 4 bytes shorter (0x92), and 64x9, five digits shorter, is 10
    // bytes shorter (0x8C).
    for (const Case c : {Case{1000, 1000, 0x96}, Case{9999, 1234, 0x96}, Case{640, 320, 0x92}, Case{64, 9, 0x8C}}) {
        Encoder e(c.w, c.h, JPEG_ENC_FORMAT_I420, 1);
        const std::vector<uint8_t> b = e.bytes();
        EXPECT_EQ(b[22], 0x02) << c.w;
        EXPECT_EQ(b[23], c.length_low) << c.w;
        // The packet length is the segment length minus its two length bytes. For 0x96 that is
        // 0x200 + 0x96 - 2 = 660.
        const std::string packet(b.begin() + 24, b.begin() + 24 + (0x200 + c.length_low - 2));
        EXPECT_EQ(packet, expected_packet(std::to_string(c.w).c_str(), std::to_string(c.h).c_str()));
    }
}

TEST(EncoderStream, UserBlockReplacesJfifWithExifAndIsCopied) {
    // No headers at create here, so the user block set next is still in time to shape the start of
    // the stream.
    Encoder e(64, 32, JPEG_ENC_FORMAT_GREY);
    std::vector<uint8_t> block(100);
    for (int i = 0; i < 100; ++i) block[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(jpeg_enc_set_param(e.enc, JPEG_ENC_USER_BLOCK, block.data(), 100), 0);
    const std::vector<uint8_t> kept = block;
    // Overwriting the caller's buffer after the set shows whether the encoder copied the bytes or
    // kept the pointer.
    std::fill(block.begin(), block.end(), 0xEE);  // the encoder holds its own copy
    // A 65530-byte block is refused with JPEG_ERR_ARG. The earlier 100-byte block stays in effect,
    // as the checks below confirm.
    std::vector<uint8_t> too_big(65530);
    EXPECT_EQ(jpeg_enc_set_param(e.enc, JPEG_ENC_USER_BLOCK, too_big.data(), 65530), JPEG_ERR_ARG);
    std::vector<uint8_t> grey = enc_test::make_plane(64, 32, 1);
    JpegPlanes planes{{grey.data()}};
    JpegEncStrides strides{{64}};
    ASSERT_EQ(e.encode(planes, strides, 0, 32), 0);
    const std::vector<uint8_t> b = e.close();
    const uint8_t start[] = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x6A, 0x45, 0x78, 0x69, 0x66};
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 10), std::vector<uint8_t>(start, std::end(start)));
    // The copied block starts at offset 10 and runs for exactly 100 bytes.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 10, b.begin() + 110), kept);
    // A second APP1 segment follows straight after the copied block, at offset 110.
    EXPECT_EQ(b[110], 0xFF);
    EXPECT_EQ(b[111], 0xE1);
    EXPECT_EQ(b[112], 0x02);
    EXPECT_EQ(b[113], 0x8E);
    // No APP0 anywhere, so the user block takes the place of the JFIF segment rather than sitting
    // beside it.
    for (auto [at, m] : markers(b)) EXPECT_NE(m, 0xE0) << "APP0 at " << at;
}

// (marker, segment length) in stream order up to SOS.
std::vector<std::pair<uint8_t, int>> header_segments(const std::vector<uint8_t>& b) {
    std::vector<std::pair<uint8_t, int>> out;
    for (auto [at, m] : markers(b)) {
        // SOI, EOI and RST0 to RST7 have no length field and are recorded with 0. Every other
        // marker reads the big-endian length that follows it.
        const int length = (m == 0xD8 || m == 0xD9 || (m >= 0xD0 && m <= 0xD7)) ? 0 : (b[at + 2] << 8 | b[at + 3]);
        out.emplace_back(m, length);
        // Stops at SOS so bytes inside entropy-coded data are never read as markers.
        if (m == 0xDA) break;
    }
    return out;
}

TEST(EncoderStream, SegmentOrderForColourAndGreyEncoders) {
    Encoder colour(48, 32, JPEG_ENC_FORMAT_I420, 1);
    // Colour headers contain two quantisation tables, one frame header and four Huffman tables in
    // DC, AC, DC, AC order, then the scan header.
    const std::vector<std::pair<uint8_t, int>> want_colour = {
        {0xD8, 0}, {0xE0, 16}, {0xE1, 654}, {0xDB, 67}, {0xDB, 67}, {0xC0, 17},
        {0xC4, 31}, {0xC4, 181}, {0xC4, 31}, {0xC4, 181}, {0xDA, 12}};
    EXPECT_EQ(header_segments(colour.bytes()), want_colour);

    Encoder grey(48, 32, JPEG_ENC_FORMAT_GREY, 1);
    // Restart interval 0 keeps a DRI segment out of the expected list.
    ASSERT_EQ(grey.set(JPEG_ENC_RESTART_INTERVAL, 0), 0);
    // Grey uses one table of each kind and a single-component frame and scan, hence the shorter
    // SOF and SOS lengths.
    const std::vector<std::pair<uint8_t, int>> want_grey = {{0xD8, 0},   {0xE0, 16},  {0xE1, 654}, {0xDB, 67},
                                                            {0xC0, 11},  {0xC4, 31},  {0xC4, 181}, {0xDA, 8}};
    EXPECT_EQ(header_segments(grey.bytes()), want_grey);
    // DHT class and id bytes: DC 0, AC 0 (16).
    const std::vector<uint8_t> b = grey.bytes();
    std::vector<int> ids;
    // Byte at + 4 follows the two marker bytes and two length bytes, and holds the table class and
    // id.
    for (auto [at, m] : markers(b)) if (m == 0xC4) ids.push_back(b[at + 4]);
    EXPECT_EQ(ids, (std::vector<int>{0x00, 0x10}));
}

TEST(EncoderStream, RestartMarkersCountUpFromD0AndWrap) {
    for (int interval : {1, 2, 7}) {
        // 80x64 at 4:2:0 is 5 x 4 MCUs of 16x16.
        enc_test::Planar p = enc_test::make_planar(16 * 5, 16 * 4, 0, 3);  // 20 MCUs
        enc_test::Settings s;
        s.restart = interval;
        const enc_test::Encoded e = enc_test::encode_planar(p, JPEG_ENC_FORMAT_I420, s);
        ASSERT_EQ(e.rc, 0);
        std::vector<uint8_t> rst;
        bool dri = false;
        for (auto [at, m] : markers(e.bytes)) {
            // DRI holds the interval as a big-endian value after its two length bytes.
            if (m == 0xDD) dri = (e.bytes[at + 4] << 8 | e.bytes[at + 5]) == interval;
            if (m >= 0xD0 && m <= 0xD7) rst.push_back(m);
        }
        EXPECT_TRUE(dri);
        // One marker falls between consecutive intervals, so interval 7 gives ceil(20 / 7) - 1 = 2
        // markers and interval 1 gives 19.
        const size_t count = (20 + interval - 1) / interval - 1;  // none after the last MCU
        ASSERT_EQ(rst.size(), count) << interval;
        // Markers cycle RST0 to RST7, so the ninth one is RST0 again.
        for (size_t i = 0; i < rst.size(); ++i) EXPECT_EQ(rst[i], 0xD0 + i % 8);
        enc_test::Planar out;
        int sampling = -1;
        ASSERT_TRUE(enc_test::turbo_decode(e.bytes, out, sampling));
        EXPECT_GT(enc_test::psnr(out.y, p.y), 35);
    }
}

TEST(EncoderStream, PaddingCompletesThePartialByteWithOnesAndStuffsFF) {
    struct Case {
        uint8_t partial;
        int bits;
        std::vector<uint8_t> want;
    };
    // 0xA0 with 3 bits placed keeps 101 and fills the other five bits with ones, giving 0xBF. 0xE0
    // fills to 0xFF, which must be followed by a stuffed 0x00. With no bits placed nothing is
    // written.
    for (const Case& c : {Case{0xA0, 3, {0xBF}}, Case{0xE0, 3, {0xFF, 0x00}}, Case{0x00, 0, {}}}) {
        // The buffer has kJpegWriterMargin spare bytes beyond the 64 the writer is told it may
        // use.
        std::vector<uint8_t> buffer(64 + kJpegWriterMargin);
        JpegBitWriter w;
        w.buffer = buffer.data();
        w.capacity = 64;
        jpeg_writer_reset(&w, nullptr);
        *w.write_ptr = c.partial;
        w.bits_placed = c.bits;
        jpeg_writer_pad_byte(&w);
        // The output is whatever lies between the buffer start and write_ptr after padding.
        EXPECT_EQ(std::vector<uint8_t>(w.buffer, w.write_ptr), c.want);
        EXPECT_EQ(w.bits_placed, 0);
    }
}

TEST(EncoderStream, BytesWrittenFinishesOnceAndEndsWithEoi) {
    Encoder e(40, 24, JPEG_ENC_FORMAT_GREY);
    std::vector<uint8_t> grey = enc_test::make_plane(40, 24, 2);
    ASSERT_EQ(e.encode(JpegPlanes{{grey.data()}}, JpegEncStrides{{40}}, 0, 24), 0);
    int64_t first = 0, second = 0;
    // Asking for BYTES_WRITTEN twice must give the same value. Since it also equals the final file
    // size, the later finish and close add nothing.
    ASSERT_EQ(jpeg_enc_get_param(e.enc, JPEG_ENC_BYTES_WRITTEN, &first, 8), 0);
    ASSERT_EQ(jpeg_enc_get_param(e.enc, JPEG_ENC_BYTES_WRITTEN, &second, 8), 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(jpeg_enc_finish(e.enc), 0);
    const std::vector<uint8_t> b = e.close();
    EXPECT_EQ(static_cast<int64_t>(b.size()), first);
    EXPECT_EQ(b[b.size() - 2], 0xFF);
    EXPECT_EQ(b[b.size() - 1], 0xD9);
    // Exactly one EOI appears in the whole stream.
    int eoi = 0;
    for (auto [at, m] : markers(b)) eoi += m == 0xD9;
    EXPECT_EQ(eoi, 1);
}

TEST(EncoderStream, DeferredHeightIsCountedAndPatchedAtDestroy) {
    enc_test::Planar p = enc_test::make_planar(50, 53, 0, 4);
    JpegPlanes planes;
    JpegEncStrides strides;
    enc_test::planar_view(p, planes, strides);
    // Through the stream callback and through a FILE.
    for (bool file : {false, true}) {
        // With stream_io left null, config.stream is handed over as the FILE*. tmpfile supplies
        // one that can be read back afterwards.
        std::FILE* f = file ? std::tmpfile() : nullptr;
        JpegMemoryStream stream;
        JpegEncConfig config{};
        config.stream = file ? static_cast<void*>(f) : &stream;
        config.stream_io = file ? nullptr : jpeg_memory_stream_io;
        config.width = 50;
        // Height 0 defers the height: the rows actually given are counted and written into the
        // frame header at destroy.
        config.height = 0;
        config.format = JPEG_ENC_FORMAT_I420;
        config.buffer_size = 64;  // the frame header leaves the buffer early
        JpegEncContext* enc = nullptr;
        ASSERT_EQ(jpeg_enc_create(&enc, &config), 0);
        // 53 rows in bands of 16 leaves a final band of 5.
        for (int32_t first = 0; first < 53; first += 16) {
            const int32_t rows = std::min(16, 53 - first);
            ASSERT_EQ(jpeg_enc_encode(enc, &planes, &strides, &first, &rows), 0);
        }
        ASSERT_EQ(jpeg_enc_destroy(enc), 0);
        std::vector<uint8_t> b;
        if (file) {
            // Reads the whole file back after destroy has patched the height.
            std::fseek(f, 0, SEEK_END);
            b.resize(static_cast<size_t>(std::ftell(f)));
            std::rewind(f);
            ASSERT_EQ(std::fread(b.data(), 1, b.size(), f), b.size());
            std::fclose(f);
        } else {
            b.assign(stream.data(), stream.data() + stream.size());
        }
        enc_test::Planar out;
        int sampling = -1;
        ASSERT_TRUE(enc_test::turbo_decode(b, out, sampling)) << file;
        EXPECT_EQ(out.width, 50);
        // A decoded height of 53 shows the counted height reached the frame header.
        EXPECT_EQ(out.height, 53);
        EXPECT_GT(enc_test::psnr(out.y, p.y), 30);
    }
}

TEST(EncoderStream, HeadersAtCreateAreWrittenOnceAndRewrittenForANewQuality) {
    enc_test::Planar p = enc_test::make_planar(32, 32, 0, 5);
    JpegPlanes planes;
    JpegEncStrides strides;
    enc_test::planar_view(p, planes, strides);
    Encoder e(32, 32, JPEG_ENC_FORMAT_I420, 1);
    // Header size before any change; the rewrite must keep it.
    const size_t header_bytes = e.bytes().size();
    ASSERT_EQ(e.set(JPEG_ENC_QUALITY, 85), 0);  // the current value: nothing happens
    // seeks() counts repositionings of the stream, so 0 means the header was not rewritten.
    EXPECT_EQ(e.stream.seeks(), 0);
    ASSERT_EQ(e.set(JPEG_ENC_QUALITY, 95), 0);  // rewritten in place
    // Rewriting in place keeps the header length unchanged.
    EXPECT_EQ(e.bytes().size(), header_bytes);
    ASSERT_EQ(e.encode(planes, strides, 0, 16), 0);
    ASSERT_EQ(e.encode(planes, strides, 16, 16), 0);
    EXPECT_EQ(e.set(JPEG_ENC_QUALITY, 50), JPEG_ERR_ARG);  // coded data follows the header now
    ASSERT_EQ(jpeg_enc_finish(e.enc), 0);
    const std::vector<uint8_t> b = e.close();
    int sof = 0, sos = 0;
    // One SOF and one SOS show the rewrite replaced the header instead of adding a second.
    for (auto [at, m] : markers(b)) sof += m == 0xC0, sos += m == 0xDA;
    EXPECT_EQ(sof, 1);
    EXPECT_EQ(sos, 1);
    enc_test::Planar out;
    int sampling = -1;
    ASSERT_TRUE(enc_test::turbo_decode(b, out, sampling));
    EXPECT_GT(enc_test::psnr(out.y, p.y), 35);
    // The header carries the quality 95 tables: luminance (10 x 16 + 50) / 100 = 2 first.
    size_t dqt = 0;
    for (auto [at, m] : markers(b)) if (m == 0xDB && !dqt) dqt = at;
    ASSERT_NE(dqt, 0u);
    // dqt + 5 is the first table value after the marker, the two length bytes and the precision/id
    // byte.
    EXPECT_EQ(b[dqt + 5], 2);
    EXPECT_EQ(b[dqt + 6], 1);  // (10 x 11 + 50) / 100
}

TEST(EncoderStream, RowIndexHasOneEntryPerMcuRowForBudgetZero) {
    // 64x2688 at 4:2:0 is 4 MCUs across and 168 MCU rows.
    enc_test::Planar p = enc_test::make_planar(64, 2688, 0, 6);
    JpegPlanes planes;
    JpegEncStrides strides;
    enc_test::planar_view(p, planes, strides);
    Encoder e(64, 2688, JPEG_ENC_FORMAT_I420);
    ASSERT_EQ(e.set(JPEG_ENC_INDEX_BUDGET, 0), 0);
    JpegIndexBlock index{};
    // The index is not ready until every MCU row is encoded; missing only the last row still gives
    // JPEG_ERR_NOT_READY.
    EXPECT_EQ(jpeg_enc_get_param(e.enc, JPEG_ENC_ROW_INDEX, &index, sizeof index), JPEG_ERR_NOT_READY);
    ASSERT_EQ(e.encode(planes, strides, 0, 2672), 0);  // every MCU row but the last
    EXPECT_EQ(jpeg_enc_get_param(e.enc, JPEG_ENC_ROW_INDEX, &index, sizeof index), JPEG_ERR_NOT_READY);
    ASSERT_EQ(e.encode(planes, strides, 2672, 16), 0);
    ASSERT_EQ(jpeg_enc_get_param(e.enc, JPEG_ENC_ROW_INDEX, &index, sizeof index), 0);
    EXPECT_EQ(static_cast<uint32_t>(index.size), 1696u);  // 16 + 168 x 10
    // The block belongs to the encoder: keep a copy past its end.
    const std::vector<uint8_t> copy(static_cast<const uint8_t*>(index.data),
                                    static_cast<const uint8_t*>(index.data) + static_cast<uint32_t>(index.size));
    const uint8_t* block = copy.data();
    auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, block + at, 4); return v; };
    EXPECT_EQ(u32(0), JPEG_ROW_INDEX_TAG);
    EXPECT_EQ(u32(4), 4u);    // spacing: the MCUs of a row
    EXPECT_EQ(u32(8), 168u);  // entries
    EXPECT_EQ(u32(12), 168u * 3);
    // Entry 0: the first MCU starts right after the headers.
    const std::vector<uint8_t> b = e.close();
    size_t sos_end = 0;
    // The SOS segment ends at its marker offset plus the 2 marker bytes plus its length, which
    // counts the length bytes themselves.
    for (auto [at, m] : markers(b)) if (m == 0xDA) sos_end = at + 2 + (b[at + 2] << 8 | b[at + 3]);
    // Entry 0 is a bit position: 8 times the byte offset where scan data starts.
    EXPECT_EQ(u32(16), 8 * sos_end);
}

TEST(EncoderStream, FirstMcuRecordFollowsEoi) {
    enc_test::Planar p = enc_test::make_planar(32, 16, 0, 8);
    JpegPlanes planes;
    JpegEncStrides strides;
    enc_test::planar_view(p, planes, strides);
    Encoder e(32, 16, JPEG_ENC_FORMAT_I420);
    ASSERT_EQ(e.set(JPEG_ENC_QUALITY, 90), 0);
    ASSERT_EQ(e.set(JPEG_ENC_RESTART_INTERVAL, 1), 0);
    ASSERT_EQ(e.set(JPEG_ENC_FIRST_MCU_RECORD, 1), 0);  // also clears the restart interval
    ASSERT_EQ(e.encode(planes, strides, 0, 16), 0);
    const std::vector<uint8_t> b = e.close();
    const size_t record = 6 * 128 + 44;
    ASSERT_GT(b.size(), record + 2);
    // The record takes the last bytes of the file, so EOI sits just before it.
    const size_t eoi = b.size() - record - 2;
    EXPECT_EQ(b[eoi], 0xFF);
    EXPECT_EQ(b[eoi + 1], 0xD9);
    const uint8_t* r = b.data() + eoi + 2;
    auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, r + at, 4); return v; };
    // The record's first word and the word at its end offset both hold 6 x 128 + 40.
    EXPECT_EQ(u32(0), 6u * 128 + 40);
    EXPECT_EQ(u32(4), 6u);
    EXPECT_EQ(u32(8), 0u);
    EXPECT_EQ(u32(6 * 128 + 40), 6u * 128 + 40);
    // The words at 32 and 36 must be in increasing order, and the second is at most the EOI
    // position in bits.
    EXPECT_LT(u32(32), u32(36));
    EXPECT_LE(u32(36), 8 * eoi);
    int16_t dc;
    std::memcpy(&dc, r + 40, 2);
    EXPECT_EQ(dc & 1, 0);  // quality 90: class 2, an even DC
    // Only bytes before EOI are scanned, so record bytes cannot pass for markers. None are restart
    // markers even though interval 1 was set.
    for (auto [at, m] : markers(std::vector<uint8_t>(b.begin(), b.begin() + eoi))) {
        EXPECT_FALSE(m >= 0xD0 && m <= 0xD7) << "restart marker at " << at;
    }
}

TEST(EncoderStream, ProgressStopsAfterTheRowThatReachedHalf) {
    enc_test::Planar p = enc_test::make_planar(16, 64, 0, 9);  // four MCU rows
    JpegPlanes planes;
    JpegEncStrides strides;
    enc_test::planar_view(p, planes, strides);
    Encoder e(16, 64, JPEG_ENC_FORMAT_I420);
    struct Seen {
        std::vector<int> percents;
    } seen;
    // The callback records each percent and returns 1 to stop once 50 is reached. Four MCU rows
    // would report 25, 50, 75 and 100.
    JpegProgress progress{[](int percent, void* user) {
                              static_cast<Seen*>(user)->percents.push_back(percent);
                              return percent >= 50 ? 1 : 0;
                          },
                          &seen};
    ASSERT_EQ(jpeg_enc_set_param(e.enc, JPEG_ENC_PROGRESS, &progress, sizeof progress), 0);
    // The call returns JPEG_ERR_STOPPED, and no percent after 50 is reported.
    EXPECT_EQ(e.encode(planes, strides, 0, 64), JPEG_ERR_STOPPED);
    EXPECT_EQ(seen.percents, (std::vector<int>{25, 50}));
}

TEST(EncoderStream, ShortWritesAreReported) {
    enc_test::Planar p = enc_test::make_planar(64, 64, 0, 10);
    JpegPlanes planes;
    JpegEncStrides strides;
    enc_test::planar_view(p, planes, strides);
    Encoder e(64, 64, JPEG_ENC_FORMAT_I420);
    // Caps the memory stream at 900 bytes, so a later write comes up short.
    e.stream.set_write_limit(900);
    const int rc = e.encode(planes, strides, 0, 64);
    const int finish = jpeg_enc_finish(e.enc);
    // The short write may surface during encode or only at finish, depending on when buffered
    // bytes are flushed. Either call must report JPEG_ERR_WRITE.
    EXPECT_TRUE(rc == JPEG_ERR_WRITE || finish == JPEG_ERR_WRITE);
}

}  // namespace
