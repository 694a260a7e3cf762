// A band coded on several threads: the same bytes and the same row index as
// on one, for every samples layout, pictures with and without edge MCUs,
// qualities up to 100, both quantisers and index spacings.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/photo/jpeg/encoder/encoder_test_util.h"

namespace {

struct Case {
    int width, height;
    uint32_t format;
    int layout;  // of make_planar; -1: packed Y0 U Y1 V (format 7)
    int64_t quality;
    int64_t dct_mode;
    int64_t index_budget;
};

enc_test::Encoded encode_case(const Case& c, int threads, int band = 0) {
    enc_test::Settings settings;
    settings.quality = c.quality;
    settings.dct_mode = c.dct_mode;
    settings.index_budget = c.index_budget;
    settings.threads = threads;
    settings.band = band;
    if (c.layout >= 0) {
        enc_test::Planar p = enc_test::make_planar(c.width, c.height, c.layout, c.width + c.height);
        return enc_test::encode_planar(p, c.format, settings);
    }
    std::vector<uint8_t> packed = enc_test::make_plane(2 * c.width, c.height, 5);
    JpegPlanes planes{{packed.data(), nullptr, nullptr}};
    JpegEncStrides strides{{2 * c.width, 0, 0}};
    return enc_test::encode(c.width, c.height, c.format, planes, strides, settings);
}

TEST(SharedRows, SeveralThreadsWriteTheBytesAndIndexOfOne) {
    const Case cases[] = {
        {640, 480, 1, 0, 100, 1, 0},       // whole MCUs, one index entry per row
        {333, 250, 1, 0, 90, 0, 2000},     // edge MCUs right and below, several entries per row
        {1000, 130, 1, 0, 99, 1, -1},      // just enough rows to share, no index
        {517, 203, 0, 4, 100, 1, 0},       // grey
        {402, 301, 2, 1, 90, 1, 5000},     // 4:2:2
        {250, 199, 3, 2, 100, 0, 0},       // 4:4:0
        {301, 77, 4, 3, 100, 1, 100000},   // 4:4:4, one entry per MCU
        {256, 200, 7, -1, 95, 1, 0},       // packed
        {96, 48, 1, 0, 100, 1, 0},         // too few rows: stays on one thread
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format << " q"
                                        << c.quality << " budget " << c.index_budget);
        const enc_test::Encoded one = encode_case(c, 1);
        ASSERT_EQ(one.rc, 0);
        ASSERT_EQ(one.index.empty(), c.index_budget < 0);
        for (int threads : {2, 3, 8}) {
            const enc_test::Encoded many = encode_case(c, threads);
            ASSERT_EQ(many.rc, 0) << threads << " threads";
            EXPECT_TRUE(many.bytes == one.bytes) << threads << " threads";
            EXPECT_TRUE(many.index == one.index) << threads << " threads";
        }
    }
}

// Bands of whole MCU rows in several calls, each shared, continue each
// other's DC predictions and index as one call does.
TEST(SharedRows, BandsInSeveralCallsMatchOneThread) {
    const Case c{480, 512, 1, 0, 100, 1, 0};
    const enc_test::Encoded one = encode_case(c, 1);
    ASSERT_EQ(one.rc, 0);
    for (int band : {128, 176}) {
        const enc_test::Encoded many = encode_case(c, 4, band);
        ASSERT_EQ(many.rc, 0);
        EXPECT_TRUE(many.bytes == one.bytes) << "bands of " << band;
        EXPECT_TRUE(many.index == one.index) << "bands of " << band;
    }
}

TEST(SharedRows, ThreadCountBelowOneIsRefused) {
    EXPECT_EQ(jpeg_enc_set_threads(nullptr, 4), JPEG_ERR_ARG);
    JpegEncConfig config{};
    config.width = 64;
    config.height = 64;
    config.format = 1;
    JpegEncContext* enc = nullptr;
    ASSERT_EQ(jpeg_enc_create(&enc, &config), 0);
    EXPECT_EQ(jpeg_enc_set_threads(enc, 0), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_enc_set_threads(enc, 1000), 0);
    jpeg_enc_destroy(enc);
}

}  // namespace
