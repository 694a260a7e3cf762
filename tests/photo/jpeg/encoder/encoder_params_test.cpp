// Creating encoders and their numbered parameters: results, quantisation
// tables from the quality, the quality class and the DC class mark.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "photo/jpeg/common/zigzag.h"
#include "photo/jpeg/encoder/encoder_context.h"
#include "photo/jpeg_encoder.h"
#include "photo/jpeg_memory_stream.h"
#include "tests/photo/jpeg/encoder/encoder_test_util.h"

namespace {

// Owns a memory stream and an encoder created on it, and keeps the create result in rc so tests
// can check refusals; the destructor calls jpeg_enc_destroy only when create left a non-null
// encoder.
struct Made {
    JpegMemoryStream stream;
    JpegEncContext* enc = nullptr;
    int rc = -1;
    Made(uint32_t format, int w = 64, int h = 32, int sampling = 0, int headers_at_create = 0) {
        JpegEncConfig config{};
        config.stream = &stream;
        config.stream_io = jpeg_memory_stream_io;
        config.width = w;
        config.height = h;
        config.format = format;
        config.sampling = sampling;
        config.headers_at_create = headers_at_create;
        rc = jpeg_enc_create(&enc, &config);
    }
    ~Made() {
        if (enc) jpeg_enc_destroy(enc);
    }
    // Always passes the address of a 64-bit value; a size other than 8 only changes what the
    // encoder is told, which lets tests probe its size check.
    int set(uint32_t id, int64_t v, int32_t size = 8) { return jpeg_enc_set_param(enc, id, &v, size); }
    // The quantisation tables of the stream's DQT segments in natural order.
    std::vector<std::vector<int>> tables() {
        // Reads the table bytes at at + 5, taking at as the position of a DQT marker's 0xFF byte,
        // then the two-byte length and the one precision/id byte; only the first 8-bit table of
        // each segment is taken.
        std::vector<uint8_t> b(stream.data(), stream.data() + stream.size());
        std::vector<std::vector<int>> out;
        for (auto [at, m] : enc_test::markers(b)) {
            if (m != 0xDB) continue;
            std::vector<int> natural(64);
            // Entry k of the segment is in zigzag order, so it goes to the natural index
            // jpeg_zigzag[k], making the result row-major (row 8 * u + column v).
            for (int k = 0; k < 64; ++k) natural[jpeg_zigzag[k]] = b[at + 5 + k];
            out.push_back(natural);
        }
        return out;
    }
};

TEST(EncoderCreate, FormatsAndLayoutsThatAreRefused) {
    // Seeded with a non-null pointer so the next check proves a refused create resets the output
    // to nullptr.
    JpegEncContext* enc = reinterpret_cast<JpegEncContext*>(0x1);
    JpegEncConfig config{};
    config.width = 16;
    config.height = 16;
    config.format = 24;
    EXPECT_EQ(jpeg_enc_create(&enc, &config), JPEG_ERR_ARG);
    EXPECT_EQ(enc, nullptr);
    EXPECT_EQ(jpeg_enc_create(nullptr, &config), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_enc_create(&enc, nullptr), JPEG_ERR_ARG);
    EXPECT_EQ(Made(18).rc, JPEG_ERR_ARG);
    EXPECT_EQ(Made(JPEG_ENC_FORMAT_RGB_PACKED, 16, 16, 5).rc, JPEG_ERR_ARG);
    EXPECT_EQ(Made(JPEG_ENC_FORMAT_GREY, 0, 16).rc, JPEG_ERR_ARG);
    // JPEG frame sizes are 16-bit, so 65536 is out of range, like a width of 0.
    EXPECT_EQ(Made(JPEG_ENC_FORMAT_GREY, 65536, 16).rc, JPEG_ERR_ARG);
    // These formats pass create but are refused with JPEG_ERR_UNSUPPORTED only at encode; one
    // buffer serves all three planes because the call never reads them.
    for (uint32_t format : {19u, 20u, 17u}) {
        Made m(format);
        ASSERT_EQ(m.rc, 0) << format;
        std::vector<uint8_t> plane(64 * 32 * 3);
        JpegPlanes planes{{plane.data(), plane.data(), plane.data()}};
        JpegEncStrides strides{{64, 64, 64}};
        const int32_t first = 0, rows = 32;
        EXPECT_EQ(jpeg_enc_encode(m.enc, &planes, &strides, &first, &rows), JPEG_ERR_UNSUPPORTED) << format;
    }
    EXPECT_EQ(jpeg_enc_destroy(nullptr), JPEG_ERR_ARG);
}

TEST(EncoderCreate, AllocationsGoThroughTheCallbacksAndAllComeBack) {
    struct Counter {
        int live = 0, peak = 0, calls = 0;
    } counter;
    JpegMemoryStream stream;
    JpegEncConfig config{};
    config.stream = &stream;
    config.stream_io = jpeg_memory_stream_io;
    config.width = 40;
    config.height = 40;
    config.format = JPEG_ENC_FORMAT_I420;
    config.alloc_user = &counter;
    // Each allocation raises live and the running peak, and each free lowers live, so the checks
    // after destroy see the total call count, the most blocks held at once and any block not
    // returned.
    config.alloc = [](unsigned size, void* user) -> void* {
        auto* c = static_cast<Counter*>(user);
        ++c->calls;
        c->peak = std::max(c->peak, ++c->live);
        return std::malloc(size);
    };
    config.free = [](void* block, void* user) {
        --static_cast<Counter*>(user)->live;
        std::free(block);
    };
    JpegEncContext* enc = nullptr;
    ASSERT_EQ(jpeg_enc_create(&enc, &config), 0);
    int64_t v = 1;
    // Both options are on while encoding, so their work also runs through the counting callbacks.
    ASSERT_EQ(jpeg_enc_set_param(enc, JPEG_ENC_FIRST_MCU_RECORD, &v, 8), 0);
    ASSERT_EQ(jpeg_enc_set_param(enc, JPEG_ENC_INDEX_SPACING, &v, 8), 0);
    enc_test::Planar p = enc_test::make_planar(40, 40, 0, 1);
    JpegPlanes planes;
    JpegEncStrides strides;
    enc_test::planar_view(p, planes, strides);
    const int32_t first = 0, rows = 40;
    ASSERT_EQ(jpeg_enc_encode(enc, &planes, &strides, &first, &rows), 0);
    EXPECT_EQ(jpeg_enc_destroy(enc), 0);
    EXPECT_GT(counter.calls, 3);
    EXPECT_LE(counter.peak, 18);
    // Zero here means destroy handed back every block allocated since create.
    EXPECT_EQ(counter.live, 0);
}

TEST(EncoderQuality, TablesFollowTheScaledAnnexKTables) {
    struct Case {
        int64_t quality;
        std::vector<int> luma_row, chroma_row;
        int64_t same_tables_as;
    };
    // Worked row for 85: the factor is 200 - 2 x 85 = 30, so the luminance entry 16 gives (16 x 30
    // + 50) / 100 = 5 and the chrominance entry 47 gives (47 x 30 + 50) / 100 = 14; 0 and -5 build
    // the tables of 1, and 150 those of 100.
    const Case cases[] = {
        {85, {5, 3, 3, 5, 7, 12, 15, 18}, {5, 5, 7, 14, 30, 30, 30, 30}, 85},
        {99, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 2, 2, 2, 2}, 99},  // luminance entries of 75+ give 2
        {100, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, 100},
        {0, {}, {}, 1},
        {-5, {}, {}, 1},
        {150, {}, {}, 100},
        {12, {}, {}, 20},  // chrominance: factor 240 for 1 to 20; luminance differs
    };
    for (const Case& c : cases) {
        // headers_at_create is 1, so the stream already holds the DQT segments with nothing
        // encoded, and tables() can read them once the quality is set.
        Made m(JPEG_ENC_FORMAT_I420, 32, 16, 0, 1);
        ASSERT_EQ(m.set(JPEG_ENC_QUALITY, c.quality), 0);
        int64_t back = 0;
        ASSERT_EQ(jpeg_enc_get_param(m.enc, JPEG_ENC_QUALITY, &back, 8), 0);
        // The raw value comes back, even for -5 and 150, though the tables use the limited one.
        EXPECT_EQ(back, c.quality);
        const auto tables = m.tables();
        // Luminance table first, then chrominance.
        ASSERT_EQ(tables.size(), 2u);
        if (!c.luma_row.empty()) {
            EXPECT_EQ(std::vector<int>(tables[0].begin(), tables[0].begin() + 8), c.luma_row) << c.quality;
            EXPECT_EQ(std::vector<int>(tables[1].begin(), tables[1].begin() + 8), c.chroma_row) << c.quality;
        }
        if (c.quality == 100) {
            // By the same scaling the factor for 100 is 0, and every entry is still expected to be
            // 1.
            EXPECT_EQ(tables[0], std::vector<int>(64, 1));
        }
        if (c.quality == 99) {
            // (2 x L + 50) / 100: 1 for the Annex K entries below 75, 2 above.
            EXPECT_EQ(tables[0][8 * 4 + 5], 2);  // L = 109
            EXPECT_EQ(tables[0][8 * 7 + 7], 2);  // L = 99
            EXPECT_EQ(tables[0][8 * 3 + 4], 1);  // L = 51
        }
        Made ref(JPEG_ENC_FORMAT_I420, 32, 16, 0, 1);
        ASSERT_EQ(ref.set(JPEG_ENC_QUALITY, c.same_tables_as), 0);
        // Only the chrominance table matches quality 20.
        if (c.quality == 12) {
            EXPECT_EQ(m.tables()[1], ref.tables()[1]);
            EXPECT_NE(m.tables()[0], ref.tables()[0]);
        } else {
            EXPECT_EQ(m.tables(), ref.tables()) << c.quality;
        }
    }
}

TEST(EncoderQuality, ClassesAndTheDcMark) {
    // Per the cases: exactly 100 is class 5, 96 up to 150 is 4, 94 to 95 is 3, 90 to 93 is 2, 40
    // to 89 is 1, and below 40 is 0.
    const std::pair<int64_t, int32_t> classes[] = {{100, 5}, {150, 4}, {96, 4}, {99, 4}, {95, 3}, {94, 3},
                                                   {93, 2},  {90, 2},  {89, 1}, {40, 1}, {39, 0}, {-5, 0}};
    for (auto [q, cls] : classes) EXPECT_EQ(jpeg_enc_quality_class(q), cls) << q;
    struct Mark {
        int16_t dc;
        int32_t cls;
        int16_t want;
    };
    for (const Mark m : {Mark{37, 2, 38}, Mark{-3, 5, 1}, Mark{11, 0, 10}, Mark{-4, 3, -1}}) {
        EXPECT_EQ(jpeg_enc_mark_dc(m.dc, m.cls), m.want) << m.dc << " " << m.cls;
    }
}

TEST(EncoderParams, SizesIdsAndValues) {
    // A large frame, so the scaled size below is easy to check (5376 x 2688 halves to 2688 x
    // 1344).
    Made m(JPEG_ENC_FORMAT_I420, 5376, 2688);
    int64_t mode = 7;
    // A 4-byte size is refused even for a valid mode, and the mode stays at 0; 2 is refused, and
    // only 1 is accepted.
    EXPECT_EQ(m.set(JPEG_ENC_DCT_MODE, 1, 4), JPEG_ERR_ARG);
    ASSERT_EQ(jpeg_enc_get_param(m.enc, JPEG_ENC_DCT_MODE, &mode, 8), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(m.set(JPEG_ENC_DCT_MODE, 2), JPEG_ERR_ARG);
    ASSERT_EQ(m.set(JPEG_ENC_DCT_MODE, 1), 0);
    ASSERT_EQ(jpeg_enc_get_param(m.enc, JPEG_ENC_DCT_MODE, &mode, 8), 0);
    EXPECT_EQ(mode, 1);

    // These ids, including 0x1234, are accepted and return 0 with no effect the test can see.
    for (uint32_t id : {0x2005u, 0x200Eu, 0x2012u, 0x2013u, 0x1234u}) EXPECT_EQ(m.set(id, 5), 0) << id;
    int64_t untouched[2] = {-1, -1};
    // Before a scale is set, these reads succeed but write nothing, so untouched keeps -1.
    EXPECT_EQ(jpeg_enc_get_param(m.enc, JPEG_ENC_PROGRESS, untouched, 16), 0);
    EXPECT_EQ(jpeg_enc_get_param(m.enc, JPEG_ENC_SCALED_SIZE, untouched, 16), 0);
    EXPECT_EQ(untouched[0], -1);
    // Scale 2 halves both sides; 3 is refused, as are a 45-degree rotation, a buffer size of 0 and
    // both sampling values below.
    ASSERT_EQ(m.set(JPEG_ENC_SCALE, 2), 0);
    ASSERT_EQ(jpeg_enc_get_param(m.enc, JPEG_ENC_SCALED_SIZE, untouched, 16), 0);
    EXPECT_EQ(untouched[0], 2688);
    EXPECT_EQ(untouched[1], 1344);
    EXPECT_EQ(m.set(JPEG_ENC_SCALE, 3), JPEG_ERR_ARG);
    EXPECT_EQ(m.set(JPEG_ENC_ROTATION, 45), JPEG_ERR_ARG);
    EXPECT_EQ(m.set(JPEG_ENC_ROTATION, 180), 0);
    EXPECT_EQ(m.set(JPEG_ENC_BUFFER_SIZE, 0), JPEG_ERR_ARG);
    EXPECT_EQ(m.set(JPEG_ENC_BUFFER_SIZE, 1000), 0);
    int32_t layout = 4;
    EXPECT_EQ(jpeg_enc_set_param(m.enc, JPEG_ENC_SAMPLING, &layout, 4), JPEG_ERR_ARG);  // three components
    layout = 5;
    EXPECT_EQ(jpeg_enc_set_param(m.enc, JPEG_ENC_SAMPLING, &layout, 4), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_enc_set_param(m.enc, JPEG_ENC_QUALITY, nullptr, 8), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_enc_set_param(nullptr, JPEG_ENC_QUALITY, &mode, 8), JPEG_ERR_ARG);

    // One buffer backs all planes; strides give luminance full width and chrominance half width.
    std::vector<uint8_t> plane(5376 * 16 * 2);
    JpegPlanes planes{{plane.data(), plane.data(), plane.data()}};
    JpegEncStrides strides{{5376, 2688, 2688}};
    const int32_t first = 0, none = 0;
    // Zero rows is refused before anything is written, so the parameters may still change until
    // the 16-row call below.
    EXPECT_EQ(jpeg_enc_encode(m.enc, &planes, &strides, &first, &none), JPEG_ERR_ARG);
    const int32_t rows = 16;
    ASSERT_EQ(jpeg_enc_encode(m.enc, &planes, &strides, &first, &rows), 0);
    // The headers are out: what they state can no longer change.
    EXPECT_EQ(m.set(JPEG_ENC_BUFFER_SIZE, 2000), JPEG_ERR_ARG);
    EXPECT_EQ(m.set(JPEG_ENC_QUALITY, 50), JPEG_ERR_ARG);
    // The restart interval is locked by the headers as well.
    EXPECT_EQ(m.set(JPEG_ENC_RESTART_INTERVAL, 4), JPEG_ERR_ARG);
}

TEST(EncoderParams, RotationTransposesTheTables) {
    // headers_at_create is 0, so the tables reach the stream only through encode and finish, which
    // both encoders get with the same flat grey input.
    Made plain(JPEG_ENC_FORMAT_I420, 32, 16, 0, 0);
    Made turned(JPEG_ENC_FORMAT_I420, 32, 16, 0, 0);
    ASSERT_EQ(turned.set(JPEG_ENC_ROTATION, 90), 0);
    std::vector<uint8_t> plane(32 * 16 * 2, 128);
    JpegPlanes planes{{plane.data(), plane.data(), plane.data()}};
    JpegEncStrides strides{{32, 16, 16}};
    const int32_t first = 0, rows = 16;
    ASSERT_EQ(jpeg_enc_encode(plain.enc, &planes, &strides, &first, &rows), 0);
    ASSERT_EQ(jpeg_enc_encode(turned.enc, &planes, &strides, &first, &rows), 0);
    ASSERT_EQ(jpeg_enc_finish(plain.enc), 0);
    ASSERT_EQ(jpeg_enc_finish(turned.enc), 0);
    const auto a = plain.tables(), b = turned.tables();
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    for (int t = 0; t < 2; ++t) {
        for (int u = 0; u < 8; ++u) {
            // A 90-degree turn swaps rows and columns, so entry (u, v) of the plain table must
            // equal entry (v, u) of the turned one.
            for (int v = 0; v < 8; ++v) EXPECT_EQ(a[t][8 * u + v], b[t][8 * v + u]);
        }
    }
    // The luminance table is not symmetric, so the transposed table really differs.
    EXPECT_NE(a[0], b[0]);
}

}  // namespace
