// Camera photos drawn from an equirectangular scene come back as that scene:
// two-lens photos stitched, one-lens photos remapped, everything else copied.
// ffmpeg decodes every picture the checks look at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "calibration/block/calib_key.h"
#include "calibration/seam_test.h"
#include "calibration/single_remap.h"
#include "calibration/stitcher.h"
#include "calibration/xmp_panorama.h"
#include "photo/panorama_photo.h"
#include "tests/photo/converter/photo_test_util.h"
#include "tests/support/test_support.h"
#include "tools/fisheye-render-single/fisheye_render_single.h"

namespace {

namespace ts = testing_support;
namespace pt = photo_test;

class ConvertScene : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = pt::missing_tools();
        if (!missing.empty()) GTEST_SKIP() << missing;
        calib_set_key(pt::kKey);
    }
    void TearDown() override { calib_set_key(nullptr); }

    // Converts and checks what every output shares: the result, a 2:1
    // picture of the photo's even-rounded width and the panorama XMP.
    pt::Decoded convert(const std::string& in, int rotation = 0, int quality = 2) {
        const std::string out = dir.file("out.jpg");
        EXPECT_EQ(convert_panorama_photo(in.c_str(), out.c_str(), rotation, 0, quality, nullptr, 0, 0, 0), 0);
        EXPECT_EQ(pt::panorama_tags(out), "equirectangular\nTrue\n");
        EXPECT_EQ(xmp_is_maker_panorama(out.c_str()), 1);
        pt::Decoded d = pt::decode(out);
        EXPECT_EQ(d.width, 2 * d.height);
        return d;
    }

    ts::TempDir dir;
};

constexpr int W = 960, H = 480;

TEST_F(ConvertScene, TwoLensPhotoIsStitchedBackToItsScene) {
    const std::string scene = dir.file("scene.png"), photo = dir.file("photo.jpg");
    ASSERT_TRUE(pt::lavfi_picture("testsrc2=s=960x480", scene));
    ASSERT_TRUE(pt::two_lens_photo(scene, photo, 1301, dir.file("record.bin")));
    const pt::Decoded out = convert(photo);
    ASSERT_EQ(out.width, W);
    ASSERT_EQ(out.height, H);
    const auto truth = pt::scene_i420(scene);
    ASSERT_EQ(truth.size(), size_t{W} * H * 3 / 2);
    // Away from the poles and the two seams the scene is back.
    EXPECT_GE(pt::psnr_rows(out.bytes.data(), truth.data(), W, H / 8, H - H / 8, 16), 30.0);

    // The lens record the conversion read is the process-wide one now.
    DualLensRecord record;
    ASSERT_TRUE(pt::dual_lens_of(dir.file("record.bin"), &record));
    const PhotoLensRecords kept = photo_lens_calibration();
    EXPECT_EQ(std::memcmp(&kept.dual, &record, sizeof record), 0);
}

TEST_F(ConvertScene, RotationTurnsTheStitchedPicture) {
    const std::string scene = dir.file("scene.png"), photo = dir.file("photo.jpg");
    ASSERT_TRUE(pt::lavfi_picture("testsrc2=s=960x480", scene));
    ASSERT_TRUE(pt::two_lens_photo(scene, photo, 1301));
    const pt::Decoded upright = convert(photo, 0);
    const pt::Decoded turned = convert(photo, 180);
    ASSERT_EQ(turned.bytes.size(), upright.bytes.size());
    // Half a turn about the view axis: each row comes back reversed in the
    // mirrored row, up to resampling.
    std::vector<uint8_t> back(size_t{W} * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) back[size_t(y) * W + x] = turned.bytes[size_t(H - 1 - y) * W + (W - 1 - x)];
    const double same = pt::psnr_rows(upright.bytes.data(), back.data(), W, H / 8, H - H / 8, 16);
    const double plain = pt::psnr_rows(upright.bytes.data(), turned.bytes.data(), W, H / 8, H - H / 8, 16);
    EXPECT_GT(same, plain + 6.0) << same << " against " << plain;

    const std::string out = dir.file("never.jpg");
    EXPECT_EQ(convert_panorama_photo(photo.c_str(), out.c_str(), 45, 0, 2, nullptr, 0, 0, 0),
              PHOTO_ERR_NO_MEMORY);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(ConvertScene, OneLensPhotoIsRemappedBackToItsScene) {
    // A 4:3 photo of 720 x 540: the record's circle (960, 540, r 520) in the
    // 1920 x 1080 frame lands at (360, 270), radius 260.
    constexpr int PW = 720, PH = 540, OW = 720, OH = 360;
    const std::string scene = dir.file("scene.png");
    ASSERT_TRUE(pt::lavfi_picture("testsrc2=s=720x360", scene));
    const auto truth = pt::scene_i420(scene);
    ASSERT_EQ(truth.size(), size_t{OW} * OH * 3 / 2);
    std::vector<uint8_t> fisheye(size_t{PW} * PH * 3 / 2);
    ASSERT_EQ(render_single_fisheye(truth.data(), OW, OH, fisheye.data(), PW, PH, 360, 270, 260.0f, 0), 0);
    const std::string plain = dir.file("fisheye.jpg"), photo = dir.file("photo.jpg");
    ASSERT_TRUE(pt::jpeg_of_i420(fisheye, PW, PH, plain));
    ASSERT_TRUE(pt::make_fixture({"--camera", "single", "--from", plain, "--out", photo, "--circle1",
                                  "960,540,520"}));
    EXPECT_EQ(read_photo_calibration(photo.c_str()), PHOTO_KIND_SINGLE);

    const pt::Decoded out = convert(photo);
    ASSERT_EQ(out.width, OW);
    ASSERT_EQ(out.height, OH);
    // Compared where the lens sees the scene (the remap's table says where),
    // below the tenth of the rows around the lens axis, which the fisheye
    // holds in a few pixels only.
    std::vector<SingleRemapEntry> table(size_t{OW} * OH);
    single_remap_build(PW, PH, 360, 270, table.data(), OW, 190.0f, 260.0f, OH, 0);
    std::vector<uint8_t> mask(table.size());
    for (size_t i = 0; i < table.size(); ++i) mask[i] = table[i].x >= 0 && i >= size_t{OW} * (OH / 10);
    double se = 0;
    size_t n = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        if (!mask[i]) continue;
        const double d = double(out.bytes[i]) - truth[i];
        se += d * d;
        ++n;
    }
    ASSERT_GT(n, mask.size() / 3);
    EXPECT_GE(10 * std::log10(255.0 * 255.0 * double(n) / se), 30.0);
    // Outside the lens the picture is black.
    EXPECT_LE(out.bytes[size_t{OW} * (OH - 1) + 10], 20);
}

struct CopyCase {
    const char* name;
    std::vector<std::string> fixture;   // make-camera-fixture options; none: no block at all
    int calibration;                    // what read_photo_calibration says
};

class CopyPath : public ConvertScene, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyPath, KeepsTheTwoToOnePhoto) {
    const std::string plain = dir.file("plain.jpg"), photo = dir.file("photo.jpg");
    ASSERT_TRUE(pt::lavfi_picture("testsrc2=s=960x480", plain, {"-q:v", "2"}));
    if (GetParam().fixture.empty()) {
        std::filesystem::copy_file(plain, photo);
    } else {
        std::vector<std::string> args = GetParam().fixture;
        args.insert(args.end(), {"--from", plain, "--out", photo});
        ASSERT_TRUE(pt::make_fixture(args));
    }
    EXPECT_EQ(read_photo_calibration(photo.c_str()), GetParam().calibration);
    const pt::Decoded in = pt::decode(photo);
    const pt::Decoded out = convert(photo);
    ASSERT_EQ(out.width, W);
    ASSERT_EQ(out.height, H);
    ASSERT_EQ(in.pix_fmt, out.pix_fmt);
    ASSERT_EQ(in.bytes.size(), out.bytes.size());
    EXPECT_GE(pt::psnr_rows(out.bytes.data(), in.bytes.data(), W, 0, H), 45.0);
    // Both chroma planes as one picture of W / 2 columns.
    EXPECT_GE(pt::psnr_rows(out.bytes.data() + W * H, in.bytes.data() + W * H, W / 2, 0, H), 45.0);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, CopyPath,
    ::testing::Values(
        CopyCase{"no_calibration", {}, PHOTO_ERR_NO_DATA},
        CopyCase{"other_camera", {"--camera", "other", "--other-type", "1500"}, 1500},
        CopyCase{"name_of_37_bytes", {"--camera", "dual", "--damage", "long-name"}, PHOTO_ERR_NO_CAMERA_NAME},
        CopyCase{"another_key", {"--camera", "dual", "--damage", "wrong-key"}, PHOTO_ERR_DECIPHER},
        CopyCase{"two_lens_record_too_short", {"--camera", "dual", "--damage", "lens-length"},
                 PHOTO_ERR_LENS_RECORD}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertScene, TwoLensPhotoOfAnotherShapeIsCopied) {
    // The stitcher takes its input as width x width / 2: a 4:3 two-lens
    // photo keeps its top rows.
    const std::string plain = dir.file("plain.jpg"), photo = dir.file("photo.jpg");
    ASSERT_TRUE(pt::lavfi_picture("testsrc2=s=640x480", plain, {"-q:v", "2"}));
    ASSERT_TRUE(pt::make_fixture({"--camera", "dual", "--from", plain, "--out", photo}));
    EXPECT_EQ(read_photo_calibration(photo.c_str()), PHOTO_KIND_DUAL);
    const pt::Decoded in = pt::decode(photo);
    const pt::Decoded out = convert(photo);
    ASSERT_EQ(out.width, 640);
    ASSERT_EQ(out.height, 320);
    EXPECT_GE(pt::psnr_rows(out.bytes.data(), in.bytes.data(), 640, 0, 320), 45.0);
}

// Lens model 1302 takes its seam mode from the seam test on the photo; other
// models stitch with the standard seam. The two seam modes stitch visibly
// different pictures, so the output shows which one was used.
struct SeamCase {
    const char* scene;
    int lens_model;
    int seam_mode;
};

class SeamMode : public ConvertScene, public ::testing::WithParamInterface<SeamCase> {};

TEST_P(SeamMode, StitchFollowsTheSeamTest) {
    const std::string scene = dir.file("scene.png"), photo = dir.file("photo.jpg");
    ASSERT_TRUE(pt::lavfi_picture(std::string(GetParam().scene) + "=s=960x480", scene));
    ASSERT_TRUE(pt::two_lens_photo(scene, photo, GetParam().lens_model, dir.file("record.bin")));
    DualLensRecord record;
    ASSERT_TRUE(pt::dual_lens_of(dir.file("record.bin"), &record));
    const pt::Decoded in = pt::decode(photo);
    ASSERT_EQ(in.bytes.size(), size_t{W} * H * 3 / 2);

    const int answer = decode_calibration_photo(photo.c_str());
    if (GetParam().lens_model == kPhotoSeamTestedModel) {
        // The service's answer is the seam test's on the picture as ffmpeg decodes it.
        EXPECT_EQ(answer, stitch_image_check(&record, W, H, in.bytes.data()));
    }
    EXPECT_EQ(answer, GetParam().lens_model == kPhotoSeamTestedModel ? GetParam().seam_mode : 1);

    std::vector<uint8_t> stitched[2];
    for (int mode = 0; mode < 2; ++mode) {
        StitcherContext* s = stitcher_create(&record, W, H, W, H, 0, 0, 0, 0, mode, 0, nullptr, 0);
        ASSERT_NE(s, nullptr);
        stitched[mode].resize(in.bytes.size());
        stitcher_process(s, in.bytes.data(), stitched[mode].data());
        stitcher_free(s);
    }
    ASSERT_LT(pt::psnr_rows(stitched[0].data(), stitched[1].data(), W, 0, H), 35.0);

    const pt::Decoded out = convert(photo);
    const int used = GetParam().seam_mode;
    const double right = pt::psnr_rows(out.bytes.data(), stitched[used].data(), W, 0, H);
    const double wrong = pt::psnr_rows(out.bytes.data(), stitched[1 - used].data(), W, 0, H);
    EXPECT_GE(right, 40.0);
    EXPECT_GT(right, wrong + 5.0) << right << " against " << wrong;
}

INSTANTIATE_TEST_SUITE_P(Photos, SeamMode,
                         ::testing::Values(SeamCase{"cellauto", 1302, 0}, SeamCase{"testsrc2", 1302, 1},
                                           SeamCase{"cellauto", 1301, 1}),
                         [](const auto& info) {
                             return std::string(info.param.scene) + "_" + std::to_string(info.param.lens_model);
                         });

}  // namespace
