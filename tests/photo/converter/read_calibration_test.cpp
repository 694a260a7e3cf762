// Reading a photo's calibration, and the seam mode of two-lens photos, on
// small photos made here: flat pictures from our encoder with a calibration
// block (enciphered by OpenSSL) spliced in as their Exif segment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calibration/block/calib_key.h"
#include "photo/jpeg_encoder.h"
#include "photo/panorama_photo.h"
#include "tests/calibration/block/calib_test_blocks.h"
#include "tests/photo/jpeg/encoder/encoder_test_util.h"
#include "tests/support/lens_records.h"
#include "tests/support/test_support.h"

namespace {

namespace ts = testing_support;
namespace ct = calib_test;
using Bytes = std::vector<uint8_t>;

// A flat picture (luma 90, chroma 128) of w x h in one of the encoder's
// planar formats.
Bytes flat_jpeg(uint32_t format, int w, int h) {
    // Luma 90 and chroma 128 everywhere give a picture with no detail.
    const size_t plane = size_t(w) * h;
    Bytes y(plane, 90), c(plane, 128);
    // For I420 and I422 the chroma strides are w/2. One full-size chroma buffer serves both chroma
    // planes, so it is large enough for every format.
    const bool half_columns = format == JPEG_ENC_FORMAT_I420 || format == JPEG_ENC_FORMAT_I422;
    const JpegPlanes planes{{y.data(), c.data(), c.data()}};
    const JpegEncStrides strides{{w, half_columns ? w / 2 : w, half_columns ? w / 2 : w}};
    const enc_test::Encoded encoded = enc_test::encode(w, h, format, planes, strides, {});
    EXPECT_EQ(encoded.rc, 0);
    return encoded.bytes;
}

// The picture with an Exif APP1 segment holding `payload` right after its
// start-of-image marker.
Bytes with_exif(const Bytes& jpeg, const Bytes& payload) {
    // Start of image, then APP1. The length is payload + 6 bytes of "Exif\0\0" + 2 length bytes;
    // e.g. a 100-byte payload gives 108, written as 0x00 0x6C.
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE1};
    const size_t length = payload.size() + 8;
    out.push_back(uint8_t(length >> 8));
    out.push_back(uint8_t(length));
    // Exactly 6 bytes are copied, the literal's two embedded nulls included, without the
    // terminator the compiler adds.
    const char exif[] = "Exif\0\0";
    out.insert(out.end(), exif, exif + 6);
    out.insert(out.end(), payload.begin(), payload.end());
    // The picture's own start-of-image marker is skipped, so the result has one.
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// A two-lens record the seam test can work with: two circles side by side
// in a 1920 x 960 frame, straight seams.
DualLensRecord dual_record(int32_t lens_model) {
    DualLensRecord r = lens_records::dual_lens(200.0f, lens_model, {480, 480, 470}, {480, 480, 470}, 0.99f, 8);
    lens_records::straight_seams(r, 8);
    return r;
}

template <typename T>
ct::Item item_of(uint16_t type, const T& value, size_t length = sizeof(T)) {
    ct::Item item{type, Bytes(length, 0)};
    std::memcpy(item.payload.data(), &value, std::min(length, sizeof(T)));
    return item;
}

// Lens model 1302 by default, the model the seam cases below expect the seam test to answer for.
ct::Item dual_item(size_t length = sizeof(DualLensRecord), int32_t model = 1302) {
    return item_of(CALIB_ITEM_LENS, dual_record(model), length);
}

ct::Item single_item(size_t length = sizeof(SingleLensRecord)) {
    SingleLensRecord r{};
    r.center_x = 960;
    r.center_y = 540;
    r.radius = 520;
    return item_of(CALIB_ITEM_LENS, r, length);
}

Bytes block(const std::vector<ct::Item>& items, const std::string& key = ct::kTestKey) {
    return ct::make_block(ct::make_record(items), key);
}

// n bytes of 'N' with no terminator, to probe the name length limit.
Bytes name_of(size_t n) {
    return Bytes(n, 'N');
}

struct RecordCase {
    const char* name;
    Bytes exif;   // the Exif payload after "Exif\0\0"; empty: no Exif segment
    int kind;
};

// Each case pairs an Exif payload with the value the readers should return: a photo kind, an error
// code, or an unrecognised camera type such as 1500 or 7 passed back as it is.
std::vector<RecordCase> record_cases() {
    const ct::Item name = ct::name_item("CAMERA");
    const ct::Item dual = ct::camera_type_item(CALIB_CAMERA_DUAL);
    const ct::Item single = ct::camera_type_item(CALIB_CAMERA_SINGLE);
    Bytes unterminated = block({name, dual, dual_item()});
    // Dropping the block's last byte leaves the text with no terminator inside the segment; the
    // case still expects a two-lens result.
    unterminated.pop_back();   // the text runs to the end of the segment
    Bytes empty_text = ct::bytes_of(kCalibTag);
    empty_text.insert(empty_text.end(), {0, 0, 0, 0, '!', '!'});
    // Several pairs bracket a limit: a 1656-byte two-lens item is read and a 1650-byte one
    // refused, a 36-byte name is read and a 37-byte one refused, a full single-lens item is read
    // and a 27-byte one refused.
    return {
        {"two_lens", block({name, dual, dual_item()}), PHOTO_KIND_DUAL},
        {"two_lens_item_of_1656_bytes", block({name, dual, dual_item(1656)}), PHOTO_KIND_DUAL},
        {"two_lens_item_of_1650_bytes", block({name, dual, dual_item(1650)}), PHOTO_ERR_LENS_RECORD},
        {"two_lens_without_lens_item", block({name, dual}), PHOTO_ERR_LENS_RECORD},
        {"one_lens", block({name, single, single_item()}), PHOTO_KIND_SINGLE},
        {"one_lens_item_of_27_bytes", block({name, single, single_item(27)}), PHOTO_ERR_LENS_RECORD},
        {"one_lens_with_a_two_lens_item", block({name, single, dual_item()}), PHOTO_ERR_LENS_RECORD},
        {"no_camera_type", block({name, dual_item()}), PHOTO_ERR_NO_CAMERA_TYPE},
        {"camera_type_of_2_bytes", block({name, item_of(CALIB_ITEM_CAMERA_TYPE, int16_t{2}), dual_item()}),
         PHOTO_ERR_NO_CAMERA_TYPE},
        {"name_of_36_bytes", block({{CALIB_ITEM_NAME, name_of(36)}, dual, dual_item()}), PHOTO_KIND_DUAL},
        {"name_of_37_bytes", block({{CALIB_ITEM_NAME, name_of(37)}, dual, dual_item()}),
         PHOTO_ERR_NO_CAMERA_NAME},
        {"no_name", block({dual, dual_item()}), PHOTO_ERR_NO_CAMERA_NAME},
        {"no_name_other_camera", block({ct::camera_type_item(1000)}), PHOTO_ERR_NO_CAMERA_NAME},
        {"other_camera", block({name, ct::camera_type_item(1500)}), 1500},
        {"camera_type_7", block({name, ct::camera_type_item(7), dual_item()}), 7},
        {"another_key", block({name, dual, dual_item()}, ct::kOtherKey), PHOTO_ERR_DECIPHER},
        {"no_tag", ct::bytes_of("just some Exif bytes"), PHOTO_ERR_NO_DATA},
        {"empty_text", empty_text, PHOTO_ERR_NO_DATA},
        {"text_to_the_end_of_the_segment", unterminated, PHOTO_KIND_DUAL},
        {"no_exif_segment", {}, PHOTO_ERR_NO_DATA},
    };
}

class PhotoCalibration : public ::testing::TestWithParam<RecordCase> {
protected:
    // The test key is set before each case and cleared afterwards, so other suites start with no
    // key.
    void SetUp() override { calib_set_key(ct::kTestKey); }
    void TearDown() override { calib_set_key(nullptr); }
    ts::TempDir dir;
};

TEST_P(PhotoCalibration, ReadsTheCameraKind) {
    const Bytes picture = flat_jpeg(JPEG_ENC_FORMAT_I420, 64, 32);
    const std::string path = dir.file("photo.jpg");
    ts::write_file(path, GetParam().exif.empty() ? picture : with_exif(picture, GetParam().exif));

    PhotoLensRecords records;
    // Filling with 0xA5 makes any write on an error path show up in the memcmp against the copy
    // taken next.
    std::memset(static_cast<void*>(&records), 0xA5, sizeof records);
    const PhotoLensRecords untouched = records;
    const int kind = read_photo_calibration_records(path.c_str(), &records);
    EXPECT_EQ(kind, GetParam().kind);
    if (kind == PHOTO_KIND_DUAL) {
        // The two-lens record must come back byte for byte as dual_record built it.
        const DualLensRecord want = dual_record(1302);
        EXPECT_EQ(std::memcmp(&records.dual, &want, sizeof want), 0);
    } else if (kind == PHOTO_KIND_SINGLE) {
        EXPECT_EQ(records.single.center_x, 960.0f);
        EXPECT_EQ(records.single.radius, 520.0f);
    } else {
        EXPECT_EQ(std::memcmp(&records, &untouched, sizeof records), 0) << "nothing written";
    }
    // The process-wide reader must return the same value as the records reader for every case.
    EXPECT_EQ(read_photo_calibration(path.c_str()), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(Blocks, PhotoCalibration, ::testing::ValuesIn(record_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PhotoCalibrationPaths, MissingPathOrFileHasNoData) {
    PhotoLensRecords records;
    EXPECT_EQ(read_photo_calibration_records(nullptr, &records), PHOTO_ERR_NO_DATA);
    EXPECT_EQ(read_photo_calibration(nullptr), PHOTO_ERR_NO_DATA);
    EXPECT_EQ(read_photo_calibration("/nonexistent/photo.jpg"), PHOTO_ERR_NO_DATA);
}

// The records reader fills only the caller's struct; the record returned by
// photo_lens_calibration() changes only after read_photo_calibration().
TEST(PhotoCalibrationPaths, OnlyTheProcessWideReadingKeepsTheRecord) {
    calib_set_key(ct::kTestKey);
    ts::TempDir dir;
    const std::string path = dir.file("photo.jpg");
    const Bytes exif = block({ct::name_item("CAMERA"), ct::camera_type_item(1), single_item()});
    ts::write_file(path, with_exif(flat_jpeg(JPEG_ENC_FORMAT_I420, 64, 32), exif));
    PhotoLensRecords records;
    ASSERT_EQ(read_photo_calibration_records(path.c_str(), &records), PHOTO_KIND_SINGLE);
    const float before = photo_lens_calibration().single.radius;
    // A radius of 520 here would mean the process-wide record was already set by the records
    // reader above.
    EXPECT_NE(before, 520.0f);
    ASSERT_EQ(read_photo_calibration(path.c_str()), PHOTO_KIND_SINGLE);
    EXPECT_EQ(photo_lens_calibration().single.radius, 520.0f);
    calib_set_key(nullptr);
}

// The seam service: the seam test's answer for two-lens photos of lens model
// 1302 in the samplings the test was made for, 1 for every other photo. A
// flat picture gives the test nothing to measure, so it answers 0 (the
// lowered seam), which tells its answer apart from the service's 1.
struct SeamCase {
    const char* name;
    uint32_t format;
    std::vector<ct::Item> items;   // empty: no calibration
    int seam_mode;
};

// Only the three samplings 4:2:0, 4:2:2 and 4:4:4 with lens model 1302 reach the seam test (flat
// picture, so 0); 4:4:0, grey, model 1301, one lens and no calibration all get the service's 1.
std::vector<SeamCase> seam_cases() {
    const ct::Item name = ct::name_item("CAMERA");
    const ct::Item dual = ct::camera_type_item(CALIB_CAMERA_DUAL);
    return {
        {"s420", JPEG_ENC_FORMAT_I420, {name, dual, dual_item()}, 0},
        {"s422", JPEG_ENC_FORMAT_I422, {name, dual, dual_item()}, 0},
        {"s444", JPEG_ENC_FORMAT_I444, {name, dual, dual_item()}, 0},
        {"s440_not_tested", JPEG_ENC_FORMAT_I440, {name, dual, dual_item()}, 1},
        {"grey_not_tested", JPEG_ENC_FORMAT_GREY, {name, dual, dual_item()}, 1},
        {"lens_model_1301", JPEG_ENC_FORMAT_I420, {name, dual, dual_item(sizeof(DualLensRecord), 1301)}, 1},
        {"one_lens", JPEG_ENC_FORMAT_I420, {name, ct::camera_type_item(1), single_item()}, 1},
        {"no_calibration", JPEG_ENC_FORMAT_I420, {}, 1},
    };
}

class SeamService : public ::testing::TestWithParam<SeamCase> {
protected:
    void SetUp() override { calib_set_key(ct::kTestKey); }
    void TearDown() override { calib_set_key(nullptr); }
    ts::TempDir dir;
};

TEST_P(SeamService, AnswersTheSeamMode) {
    // Width 381 is odd, so the even rounding checked below is exercised on one side only: 381
    // becomes 382 while 190 stays 190.
    const Bytes picture = flat_jpeg(GetParam().format, 381, 190);
    const std::string path = dir.file("photo.jpg");
    ts::write_file(path, GetParam().items.empty() ? picture : with_exif(picture, block(GetParam().items)));
    // photo_width and photo_height are reset first so the values checked can only come from this
    // call.
    photo_width = 0;
    photo_height = 0;
    EXPECT_EQ(decode_calibration_photo(path.c_str()), GetParam().seam_mode);
    // The size is checked only for photos carrying a calibration block.
    if (!GetParam().items.empty()) {
        // The photo's size, each side rounded up to even.
        EXPECT_EQ(photo_width.load(), 382);
        EXPECT_EQ(photo_height.load(), 190);
    }
}

INSTANTIATE_TEST_SUITE_P(Photos, SeamService, ::testing::ValuesIn(seam_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SeamServicePaths, AnswersOneWithoutAPhoto) {
    EXPECT_EQ(decode_calibration_photo(nullptr), 1);
    EXPECT_EQ(decode_calibration_photo("/nonexistent/photo.jpg"), 1);
}

}  // namespace
