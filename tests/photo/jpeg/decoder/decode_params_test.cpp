// The decoder's numbered parameters and argument checks.
#include <gtest/gtest.h>

#include <ostream>
#include <turbojpeg.h>

#include <array>

#include "tests/photo/jpeg/decoder/jpeg_stream_edit.h"
#include "tests/photo/jpeg/decoder/jpeg_test_util.h"

namespace {

using namespace jpeg_test;

// Reads a two-value parameter with a 16-byte value size. Both values start at -1, so a value the
// call leaves unwritten shows up as -1. A failing call is reported with the id in hex.
std::array<int64_t, 2> pair(JpegContext* dec, uint32_t id) {
    std::array<int64_t, 2> v{-1, -1};
    EXPECT_EQ(jpeg_dec_get_param(dec, id, v.data(), 16), 0) << std::hex << id;
    return v;
}

// Same as pair for a single 8-byte value.
int64_t one(JpegContext* dec, uint32_t id) {
    int64_t v = -1;
    EXPECT_EQ(jpeg_dec_get_param(dec, id, &v, 8), 0) << std::hex << id;
    return v;
}

// 4-byte reads, used for the layout, the scan mode and the RGB flag, which the tests only read at
// this size.
int32_t small(JpegContext* dec, uint32_t id) {
    int32_t v = -1;
    EXPECT_EQ(jpeg_dec_get_param(dec, id, &v, 4), 0) << std::hex << id;
    return v;
}

// Expected header values of one fixture. across and rows are MCU counts, mcu_w and mcu_h are the
// MCU size in pixels, and rh and rv are the sampling ratios reported for the chroma planes.
// Example: restart_420.jpg is 64 x 48 with 16 x 16 MCUs, giving 4 x 3 MCUs of 6 blocks each (4
// luma and 2 chroma).
struct Geometry {
    const char* fixture;
    int64_t width, height, components, across, rows, mcu_w, mcu_h, blocks;
    int32_t layout, scan_mode;
    int64_t rh, rv;
};

// Makes gtest print the fixture name for a failing case.
void PrintTo(const Geometry& g, std::ostream* os) {
    *os << g.fixture;
}

class Describe : public ::testing::TestWithParam<Geometry> {};

// No scale is set before these reads, so the scale reads 1 and the scaled size equals the image
// size. None of these fixtures reports RGB.
TEST_P(Describe, HeaderValues) {
    const Geometry g = GetParam();
    TestDecoder dec(fixture(g.fixture));
    ASSERT_EQ(dec.created(), 0);
    EXPECT_EQ(pair(dec.get(), JPEG_DEC_IMAGE_SIZE), (std::array<int64_t, 2>{g.width, g.height}));
    EXPECT_EQ(one(dec.get(), JPEG_DEC_PRECISION), 8);
    EXPECT_EQ(one(dec.get(), JPEG_DEC_SCALE), 1);
    EXPECT_EQ(one(dec.get(), JPEG_DEC_COMPONENTS), g.components);
    EXPECT_EQ(pair(dec.get(), JPEG_DEC_SCALED_SIZE), (std::array<int64_t, 2>{g.width, g.height}))
        << "without a scale: the image size";
    EXPECT_EQ(pair(dec.get(), JPEG_DEC_MCU_COUNT), (std::array<int64_t, 2>{g.across, g.rows}));
    EXPECT_EQ(pair(dec.get(), JPEG_DEC_MCU_SIZE), (std::array<int64_t, 2>{g.mcu_w, g.mcu_h}));
    EXPECT_EQ(one(dec.get(), JPEG_DEC_BLOCKS_PER_MCU), g.blocks);
    EXPECT_EQ(small(dec.get(), JPEG_DEC_FORMAT), g.layout);
    EXPECT_EQ(small(dec.get(), JPEG_DEC_SCAN_MODE), g.scan_mode);
    EXPECT_EQ(small(dec.get(), JPEG_DEC_IS_RGB), 0);
    EXPECT_EQ(pair(dec.get(), JPEG_DEC_SUBSAMPLING), (std::array<int64_t, 2>{g.rh, g.rv}));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Describe,
    ::testing::Values(Geometry{"restart_420.jpg", 64, 48, 3, 4, 3, 16, 16, 6, JPEG_LAYOUT_420, 0, 2, 2},
                      Geometry{"scans_444.jpg", 40, 24, 3, 5, 3, 8, 8, 3, JPEG_LAYOUT_444, 2, 1, 1},
                      Geometry{"progressive_422.jpg", 33, 17, 3, 3, 3, 16, 8, 4, JPEG_LAYOUT_422, 1, 2, 1},
                      Geometry{"grey_restart.jpg", 17, 9, 1, 3, 2, 8, 8, 1, JPEG_LAYOUT_GREY, 0, 1, 1},
                      Geometry{"sampled_411.jpg", 40, 16, 3, 2, 2, 32, 8, 6, JPEG_LAYOUT_OTHER, 0, 4, 1}),
    [](const auto& info) {
        // The test name is the fixture name up to its first dot, for example "restart_420".
        std::string name = info.param.fixture;
        return name.substr(0, name.find('.'));
    });

TEST(JpegDecodeParams, ScaledSizesAreRoundedUp) {
    TestDecoder dec(peer_compress(test_picture(33, 47, 1), TJSAMP_420, 80, false));
    const struct {
        int64_t scale, width, height;
    } cases[] = {{1, 33, 47}, {2, 17, 24}, {4, 9, 12}, {8, 5, 6}};
    for (const auto& c : cases) {
        // The scales are set one after another on the same decoder, so each set replaces the one
        // before.
        ASSERT_EQ(jpeg_dec_set_param(dec.get(), JPEG_DEC_SCALE, &c.scale, 8), 0);
        EXPECT_EQ(one(dec.get(), JPEG_DEC_SCALE), c.scale);
        EXPECT_EQ(pair(dec.get(), JPEG_DEC_SCALED_SIZE), (std::array<int64_t, 2>{c.width, c.height}));
    }
    // What the output really has: the decode at 1/8 fills 5 x 6 luma samples.
    const Planes eighth = decode_ours(peer_compress(test_picture(33, 47, 1), TJSAMP_420, 80, false), {8});
    EXPECT_EQ(eighth.width[0], 5);
    EXPECT_EQ(eighth.height[0], 6);
}

// Setting 2 first means a refused value that reset the scale would show as 1. Each of 0, 3, 5, 16
// and -2 must return JPEG_ERR_ARG and leave 2 in place.
TEST(JpegDecodeParams, BadScaleIsRefusedAndChangesNothing) {
    TestDecoder dec(fixture("restart_420.jpg"));
    const int64_t two = 2;
    ASSERT_EQ(jpeg_dec_set_param(dec.get(), JPEG_DEC_SCALE, &two, 8), 0);
    for (int64_t bad : {0, 3, 5, 16, -2}) {
        EXPECT_EQ(jpeg_dec_set_param(dec.get(), JPEG_DEC_SCALE, &bad, 8), JPEG_ERR_ARG) << bad;
        EXPECT_EQ(one(dec.get(), JPEG_DEC_SCALE), 2);
    }
}

TEST(JpegDecodeParams, SizesAndIdsWithoutMeaning) {
    TestDecoder dec(fixture("restart_420.jpg"));
    JpegContext* d = dec.get();
    // Known ids with a wrong value size.
    int64_t v[2] = {7, 7};
    // The image size holds two values and needs 16 bytes, so 8 is refused.
    EXPECT_EQ(jpeg_dec_get_param(d, JPEG_DEC_IMAGE_SIZE, v, 8), JPEG_ERR_ARG);
    // The layout is read with 4 bytes elsewhere in this file; 8 is refused.
    EXPECT_EQ(jpeg_dec_get_param(d, JPEG_DEC_FORMAT, v, 8), JPEG_ERR_ARG);
    // The scale and the index budget are set with 8 bytes elsewhere, so 4 is refused for both. A
    // progress value of 8 bytes is refused too.
    EXPECT_EQ(jpeg_dec_set_param(d, JPEG_DEC_SCALE, v, 4), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_dec_set_param(d, JPEG_DEC_PROGRESS, v, 8), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_dec_set_param(d, JPEG_DEC_INDEX_BUDGET, v, 4), JPEG_ERR_ARG);
    // Ids without a meaning for the function, or outside its range: 0, nothing written.
    for (uint32_t id : {0x0u, 0x1000u, 0x1005u, 0x100Cu, 0x1011u, 0x1012u, 0x2001u}) {
        // Refilled before each call, so any write by the call would show as a change from 7.
        v[0] = v[1] = 7;
        EXPECT_EQ(jpeg_dec_get_param(d, id, v, 16), 0) << std::hex << id;
        EXPECT_EQ(v[0], 7);
    }
    for (uint32_t id : {0x1001u, 0x1002u, 0x1004u, 0x1006u, 0x100Au, 0x100Fu, 0x1013u}) {
        // A value size of 3 fits no parameter, yet these ids still return 0.
        EXPECT_EQ(jpeg_dec_set_param(d, id, v, 3), 0) << std::hex << id;
    }
    // The scale still reads 1, so none of the ids above changed it.
    EXPECT_EQ(one(d, JPEG_DEC_SCALE), 1);
    // Null arguments.
    EXPECT_EQ(jpeg_dec_get_param(nullptr, JPEG_DEC_SCALE, v, 8), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_dec_get_param(d, JPEG_DEC_SCALE, nullptr, 8), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_dec_set_param(nullptr, JPEG_DEC_SCALE, v, 8), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_dec_set_param(d, JPEG_DEC_SCALE, nullptr, 8), JPEG_ERR_ARG);
}

TEST(JpegDecodeParams, NullAndMissingArgumentsAreRefused) {
    JpegDecConfig config{};
    JpegContext* dec = nullptr;
    // Null pointers refused at creation, destruction, reading and seeking.
    EXPECT_EQ(jpeg_dec_create(nullptr, &config), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_dec_create(&dec, nullptr), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_dec_destroy(nullptr), JPEG_ERR_ARG);
    int64_t rows = 16;
    JpegPlanes planes{};
    JpegStrides strides{};
    EXPECT_EQ(jpeg_dec_read_rows(nullptr, &planes, &strides, nullptr, &rows), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_dec_seek(nullptr, nullptr), JPEG_ERR_ARG);
    JpegDecConfig negative{};
    negative.index_spacing = -4;
    // A negative index spacing makes creation fail. created() reports the create result.
    TestDecoder refused(fixture("restart_420.jpg"), negative);
    EXPECT_EQ(refused.created(), JPEG_ERR_ARG);

    TestDecoder d(fixture("restart_420.jpg"));
    Planes p;
    plane_sizes(d.get(), p);
    EXPECT_EQ(jpeg_dec_read_rows(d.get(), nullptr, &strides, nullptr, &rows), JPEG_ERR_ARG);
    // Every plane the layout needs: the red-difference plane is missing.
    JpegPlanes partial{{p.plane[0].data(), p.plane[1].data(), nullptr}};
    JpegStrides s{{p.width[0], p.width[1], p.width[2]}};
    EXPECT_EQ(jpeg_dec_read_rows(d.get(), &partial, &s, nullptr, &rows), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_dec_decode(d.get(), &partial, &s, nullptr, &rows, nullptr), JPEG_ERR_ARG);
    // A grey picture needs its one plane only.
    TestDecoder grey(fixture("grey_restart.jpg"));
    Planes g;
    plane_sizes(grey.get(), g);
    // For one component, the unused plane pointers and strides may be null and 0.
    JpegPlanes only{{g.plane[0].data(), nullptr, nullptr}};
    JpegStrides gs{{g.width[0], 0, 0}};
    rows = 16;
    EXPECT_EQ(jpeg_dec_read_rows(grey.get(), &only, &gs, nullptr, &rows), 0);
}

// Once read_all has delivered every row, read_rows succeeds but sets rows to 0. This holds whether
// the request is 16, 1 or a negative count.
TEST(JpegDecodeParams, RowsPastTheEndDeliverNothing) {
    TestDecoder dec(fixture("grey_restart.jpg"));
    Planes p;
    ASSERT_EQ(read_all(dec.get(), p), 0);
    JpegPlanes planes{{p.plane[0].data(), nullptr, nullptr}};
    JpegStrides strides{{p.width[0], 0, 0}};
    for (int64_t ask : {16, 1, -5}) {
        int64_t rows = ask;
        EXPECT_EQ(jpeg_dec_read_rows(dec.get(), &planes, &strides, nullptr, &rows), 0);
        EXPECT_EQ(rows, 0);
    }
}

TEST(JpegDecodeParams, ComponentIdsRgbAreReported) {
    // The component identifiers of the frame and scan headers become 'R', 'g', 'B'.
    Bytes jpeg = fixture("single_444.jpg");
    // The offsets take find_marker's result as the offset of the marker's FF byte. In the frame
    // header, the first component id follows the marker, length, precision, height, width and
    // component count (10 bytes), and each component spec is 3 bytes. In the scan header it
    // follows the marker, length and component count (5 bytes), and each selector is 2 bytes.
    const size_t sof = find_marker(jpeg, 0xC0), sos = find_marker(jpeg, 0xDA);
    const uint8_t ids[3] = {'R', 'g', 'B'};
    for (int c = 0; c < 3; ++c) {
        jpeg[sof + 10 + 3 * c] = ids[c];
        jpeg[sos + 5 + 2 * c] = ids[c];
    }
    TestDecoder dec(jpeg);
    ASSERT_EQ(dec.created(), 0);
    EXPECT_EQ(small(dec.get(), JPEG_DEC_IS_RGB), 1);
    Planes planes;
    EXPECT_EQ(read_all(dec.get(), planes), 0);
    // Changing the ids changes only the reported flag. The samples equal an exact decode of the
    // unedited file.
    EXPECT_EQ(compare(planes, decode_ours(fixture("single_444.jpg"))).max, 0);
}

}  // namespace
