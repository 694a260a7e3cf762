// A scene rendered into one fisheye picture and remapped back by the one-lens
// table gives the scene again inside the lens's field of view.
#include "calibration/single_remap.h"
#include "tests/support/picture_util.h"
#include "tests/support/test_support.h"
#include "tools/fisheye-render-single/fisheye_render_single.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace ts = testing_support;
using single_test::luma_psnr;

namespace {

constexpr int kSceneW = 1920, kSceneH = 960;
constexpr double kPoleCap = 10.0;   // degrees

struct RoundTripCase {
    const char* name;
    int fish_w, fish_h, cx, cy;
    float radius;
    int orientation;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, RecoversTheSceneInsideTheLens) {
    const RoundTripCase& c = GetParam();
    ts::TempDir dir;
    const auto scene = single_test::lavfi_frame(dir.path().string(), "testsrc2", kSceneW, kSceneH);
    ASSERT_FALSE(scene.empty());

    std::vector<uint8_t> fisheye(static_cast<size_t>(c.fish_w) * c.fish_h * 3 / 2);
    ASSERT_EQ(render_single_fisheye(scene.data(), kSceneW, kSceneH, fisheye.data(), c.fish_w, c.fish_h, c.cx,
                                    c.cy, c.radius, c.orientation), 0);

    std::vector<SingleRemapEntry> table(static_cast<size_t>(kSceneW) * kSceneH);
    ASSERT_EQ(single_remap_build(c.fish_w, c.fish_h, c.cx, c.cy, table.data(), kSceneW, 190.0f, c.radius,
                                 kSceneH, c.orientation), SINGLE_REMAP_OK);
    std::vector<uint8_t> back(static_cast<size_t>(kSceneW) * kSceneH * 3 / 2);
    ASSERT_EQ(single_remap_apply(fisheye.data(), c.fish_w, c.fish_h, back.data(), kSceneW, kSceneH,
                                 table.data()), SINGLE_REMAP_OK);

    // The lens's field of view: output pixels the table maps into the picture,
    // less the last two pixels inside the circle, whose bilinear neighbours
    // fall on the black outside it. With the lens axis on a pole of the
    // scene, the 10 degrees around the pole are left out too: there a flat
    // test picture is no spherical scene (its top row is not one point), so
    // no lens could record it.
    const double step_deg = 360.0 / kSceneW;
    std::vector<uint8_t> mask(table.size());
    size_t inside = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        const double dx = table[i].x / 256.0 - c.cx, dy = table[i].y / 256.0 - c.cy;
        const double row_deg = static_cast<double>(i / kSceneW) * step_deg;
        const bool near_pole = (c.orientation == 0 && row_deg < kPoleCap) ||
                               (c.orientation == 180 && row_deg > 180.0 - kPoleCap);
        mask[i] = table[i].x >= 0 && !near_pole && std::sqrt(dx * dx + dy * dy) < c.radius - 2 ? 1 : 0;
        inside += mask[i];
    }
    EXPECT_GT(inside, table.size() / 3);
    const double psnr = luma_psnr(scene.data(), back.data(), kSceneW, kSceneH, mask);
    RecordProperty("psnr", std::to_string(psnr));
    std::printf("%s: luma PSNR %.2f dB over %zu pixels\n", c.name, psnr, inside);
    EXPECT_GE(psnr, 35.0);
}

INSTANTIATE_TEST_SUITE_P(
    Lenses, RoundTrip,
    ::testing::Values(RoundTripCase{"axis_up_1080p", 1920, 1080, 960, 540, 690.0f, 0},
                      RoundTripCase{"axis_down_4_3", 1440, 1080, 720, 540, 690.0f, 180},
                      RoundTripCase{"axis_forward_1080p", 1920, 1080, 960, 540, 690.0f, 90},
                      RoundTripCase{"axis_back_4k", 3840, 2160, 1920, 1080, 1380.0f, 270}),
    [](const auto& info) { return std::string(info.param.name); });

// The check above can fail: a picture remapped with the wrong orientation
// is far from the scene.
TEST(RoundTrip, WrongOrientationDoesNotMatch) {
    ts::TempDir dir;
    const auto scene = single_test::lavfi_frame(dir.path().string(), "testsrc2", kSceneW, kSceneH);
    ASSERT_FALSE(scene.empty());
    std::vector<uint8_t> fisheye(1920 * 1080 * 3 / 2);
    ASSERT_EQ(render_single_fisheye(scene.data(), kSceneW, kSceneH, fisheye.data(), 1920, 1080, 960, 540, 690.0f, 0), 0);
    std::vector<SingleRemapEntry> table(static_cast<size_t>(kSceneW) * kSceneH);
    ASSERT_EQ(single_remap_build(1920, 1080, 960, 540, table.data(), kSceneW, 190.0f, 690.0f, kSceneH, 90), 0);
    std::vector<uint8_t> back(scene.size());
    ASSERT_EQ(single_remap_apply(fisheye.data(), 1920, 1080, back.data(), kSceneW, kSceneH, table.data()), 0);
    std::vector<uint8_t> mask(table.size());
    for (size_t i = 0; i < table.size(); ++i) mask[i] = table[i].x >= 0;
    EXPECT_LT(luma_psnr(scene.data(), back.data(), kSceneW, kSceneH, mask), 20.0);
}

// Our PSNR is ffmpeg's psnr filter's, checked once on a full frame.
TEST(LumaPsnr, AgreesWithFfmpeg) {
    if (!ts::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    ts::TempDir dir;
    const auto a = single_test::lavfi_frame(dir.path().string(), "testsrc2", 640, 320);
    const auto b = single_test::lavfi_frame(dir.path().string(), "testsrc2", 640, 320, "gblur=sigma=1.5");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const double ours = luma_psnr(a.data(), b.data(), 640, 320);
    const double theirs = single_test::ffmpeg_luma_psnr(dir.path().string(), a.data(), b.data(), 640, 320);
    EXPECT_GT(ours, 15.0);
    EXPECT_LT(ours, 40.0);
    EXPECT_NEAR(ours, theirs, 0.01);
}

}  // namespace
