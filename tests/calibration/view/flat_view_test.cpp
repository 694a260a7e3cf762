// The flat view stage: its geometry at the centre, corners and edges, its
// appliers, and its views against ffmpeg's v360 filter.
#include "calibration/view/flat_view.h"
#include "tests/support/picture_util.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ts = testing_support;

namespace {

constexpr float kHalfPi = 1.5707963f;
constexpr int kInW = 1920, kInH = 960;

std::vector<RemapEntry> map_of(int out_w, int out_h, float a1, float a2, float roll, float fov, int in_w = kInW,
                               int in_h = kInH) {
    std::vector<RemapEntry> map(static_cast<size_t>(out_w) * out_h);
    EXPECT_EQ(view_map_build(in_w, in_h, out_w, out_h, map.data(), a1, a2, roll, fov), FLAT_VIEW_OK);
    return map;
}

// Row (in picture rows, fraction included) that a map entry samples.
double row_of(const RemapEntry& e) { return e.y + e.wy1 / 255.0; }

// Source row of the direct renderers: a picture whose every pixel holds its
// row number / 4 in all three bytes.
int direct_row(bool fisheye, int out_w, int out_h, float a2, float fov, int row, int col) {
    const int w = 720, h = 360;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x) rgb[static_cast<size_t>(y) * w * 3 + x] = static_cast<uint8_t>(y * 255 / (h - 1));
    std::vector<uint8_t> out(static_cast<size_t>(out_w) * out_h * 3);
    const auto render = fisheye ? view_render_fisheye : view_render_stereographic;
    EXPECT_EQ(render(rgb.data(), w, h, w * 3, out.data(), out_w, 0.0f, a2, 0.0f, fov, out_h, out_w * 3), 0);
    const uint8_t v = out[(static_cast<size_t>(row) * out_w + col) * 3];
    return static_cast<int>(std::lround(v * (h - 1) / 255.0));
}

TEST(FlatViewGeometry, CentreLooksAlongTheAxis) {
    // Both angles 0: the axis points at the picture's top row.
    const auto map = map_of(64, 48, 0.0f, 0.0f, 0.0f, 60.0f);
    EXPECT_EQ(map[24 * 64 + 32].y, 0);
    EXPECT_EQ(map[24 * 64 + 32].wy1, 0);
    EXPECT_EQ(direct_row(false, 64, 48, 0.0f, 60.0f, 24, 32), 0);
    EXPECT_EQ(direct_row(true, 64, 48, 0.0f, 60.0f, 24, 32), 0);
}

TEST(FlatViewGeometry, CornersLieTheFieldOfViewOffTheAxis) {
    // fov 90 from the top pole: corners reach the equator (row 480 of 960).
    const auto map = map_of(64, 48, 0.0f, 0.0f, 0.0f, 90.0f);
    EXPECT_NEAR(row_of(map[0]), 480.0, 1.0);
    EXPECT_NEAR(direct_row(false, 64, 48, 0.0f, 90.0f, 0, 0), 180, 1);
    EXPECT_NEAR(direct_row(true, 64, 48, 0.0f, 90.0f, 0, 0), 180, 1);
    // Half-way to the corner (column 16, row 12 of 64 x 48): stereographic
    // 2 atan(tan(45) / 2) = 53.13 degrees, equidistant 45 degrees.
    EXPECT_NEAR(row_of(map[12 * 64 + 16]), 53.13 / 180.0 * 960.0, 1.0);
    EXPECT_NEAR(direct_row(false, 64, 48, 0.0f, 90.0f, 12, 16), std::lround(53.13 / 180.0 * 360.0), 1);
    EXPECT_NEAR(direct_row(true, 64, 48, 0.0f, 90.0f, 12, 16), 90, 1);
}

TEST(FlatViewGeometry, SamplesBeyondTheLastRowOrColumnAreClamped) {
    // Looking at the bottom pole: the centre's polar angle is pi, one row
    // past the picture; the map stops at height - 2, the renderers at height - 1.
    const auto map = map_of(64, 48, 0.0f, 180.0f, 0.0f, 120.0f);
    for (const auto& e : map) {
        ASSERT_GE(e.x, 0);
        ASSERT_LE(e.x, kInW - 2);
        ASSERT_GE(e.y, 0);
        ASSERT_LE(e.y, kInH - 2);
        ASSERT_EQ(e.wx0 + e.wx1, 255);
        ASSERT_EQ(e.wy0 + e.wy1, 255);
    }
    EXPECT_EQ(map[24 * 64 + 32].y, kInH - 2);
    EXPECT_EQ(direct_row(false, 64, 48, 180.0f, 120.0f, 24, 32), 359);
}

TEST(FlatViewApply, PackedPixelsMatchThePlanarLuma) {
    // One gray picture in the three layouts: every byte of a packed pixel is
    // interpolated like the planar luma. 250 columns: 3-byte rows padded to 752.
    const int in_w = 360, in_h = 180, out_w = 250, out_h = 120;
    const auto map = map_of(out_w, out_h, 10.0f, 70.0f, 0.3f, 50.0f, in_w, in_h);
    std::vector<uint8_t> planar(static_cast<size_t>(in_w) * in_h * 3 / 2, 128);
    for (int i = 0; i < in_w * in_h; ++i) planar[i] = static_cast<uint8_t>((i * 7 + i / in_w * 13) & 0xff);
    std::vector<uint8_t> out_planar(static_cast<size_t>(out_w) * out_h * 3 / 2);
    ASSERT_EQ(view_apply(map.data(), 0, planar.data(), in_w, in_h, out_planar.data(), out_w, out_h), 0);
    for (int bpp : {3, 4}) {
        const int in_stride = bpp == 4 ? 4 * in_w : (3 * in_w + 3) / 4 * 4;
        const int out_stride = bpp == 4 ? 4 * out_w : (3 * out_w + 3) / 4 * 4;
        std::vector<uint8_t> packed(static_cast<size_t>(in_stride) * in_h);
        for (int y = 0; y < in_h; ++y)
            for (int x = 0; x < in_w; ++x)
                for (int c = 0; c < bpp; ++c) packed[y * in_stride + x * bpp + c] = planar[y * in_w + x];
        std::vector<uint8_t> out(static_cast<size_t>(out_stride) * out_h);
        ASSERT_EQ(view_apply(map.data(), bpp == 3 ? 1 : 2, packed.data(), in_w, in_h, out.data(), out_w, out_h), 0);
        for (int y = 0; y < out_h; ++y)
            for (int x = 0; x < out_w; ++x)
                for (int c = 0; c < bpp; ++c)
                    ASSERT_EQ(out[y * out_stride + x * bpp + c], out_planar[y * out_w + x]) << bpp << " " << x << "," << y;
    }
}

TEST(FlatViewRecord, CreateReprojectFree) {
    StitchView* view = stitch_view_create(kInW, kInH, 320, 240, 90.0f, 0.0f, 0.0f, 60.0f);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->input_width, kInW);
    EXPECT_EQ(view->output_height, 240);
    EXPECT_EQ(view->portrait, 0);
    EXPECT_EQ(view->frame.size(), static_cast<size_t>(kInW) * kInH * 3 / 2);
    // The record's map is the one view_map_build makes (note the angle order).
    EXPECT_EQ(0, std::memcmp(view->map.data(), map_of(320, 240, 0.0f, 90.0f, 0.0f, 60.0f).data(),
                             view->map.size() * sizeof(RemapEntry)));
    std::vector<uint8_t> src(static_cast<size_t>(kInW) * kInH * 3 / 2, 77), out(320 * 240 * 3 / 2);
    EXPECT_EQ(stitch_view_reproject(view, src.data(), out.data(), 0), FLAT_VIEW_OK);
    EXPECT_EQ(out[0], 76);   // weights summing to 255: (77 x 255 x 255 + 32768) >> 16
    EXPECT_EQ(out[320 * 240], 77);
    stitch_view_free(view);
    stitch_view_free(nullptr);
    EXPECT_EQ(stitch_view_create(0, kInH, 320, 240, 0, 0, 0, 60), nullptr);
    EXPECT_EQ(stitch_view_create(kInW, kInH, 320, 1 << 20, 0, 0, 0, 60), nullptr);
}

// --- against ffmpeg's v360 filter ---------------------------------------------

enum class Kind { kMap, kStereographic, kFisheye };

struct PeerCase {
    const char* name;
    Kind kind;
    float first_angle, second_angle, roll, fov;
    const char* peer;   // v360 options beyond input, size and the diagonal field of view
    double min_psnr;    // a lower bound, or an upper bound when negative (misaligned views)
};

// The view axis at the picture's centre is a second angle of 90 degrees;
// v360's view looks there with no rotation. Our view is turned a quarter
// turn from its: the map is aligned by a roll of -pi/2, the direct renderers
// (the map's mirror) by +pi/2 and v360's vertical flip. The diagonal field
// of view of v360 is twice the angle from the axis to a corner.
class AgreesWithV360 : public ::testing::TestWithParam<PeerCase> {};

TEST_P(AgreesWithV360, LumaPsnr) {
    const PeerCase& c = GetParam();
    if (!ts::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    ts::TempDir dir;
    const auto scene = single_test::lavfi_frame(dir.path().string(), "testsrc2", kInW, kInH);
    ASSERT_FALSE(scene.empty());
    const int out_w = 640, out_h = 480;

    std::vector<uint8_t> ours(static_cast<size_t>(out_w) * out_h);
    if (c.kind == Kind::kMap) {
        const auto map = map_of(out_w, out_h, c.first_angle, c.second_angle, c.roll, c.fov);
        std::vector<uint8_t> out(static_cast<size_t>(out_w) * out_h * 3 / 2);
        ASSERT_EQ(view_apply(map.data(), 0, scene.data(), kInW, kInH, out.data(), out_w, out_h), 0);
        std::copy(out.begin(), out.begin() + ours.size(), ours.begin());
    } else {
        std::vector<uint8_t> rgb(static_cast<size_t>(kInW) * kInH * 3);   // gray: the luma in every byte
        for (size_t i = 0; i < static_cast<size_t>(kInW) * kInH; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = scene[i];
        std::vector<uint8_t> out(static_cast<size_t>(out_w) * out_h * 3);
        const auto render = c.kind == Kind::kFisheye ? view_render_fisheye : view_render_stereographic;
        ASSERT_EQ(render(rgb.data(), kInW, kInH, kInW * 3, out.data(), out_w, c.first_angle, c.second_angle, c.roll,
                         c.fov, out_h, out_w * 3), 0);
        for (size_t i = 0; i < ours.size(); ++i) ours[i] = out[3 * i];
    }

    ts::write_file(dir.file("scene.yuv"), scene);
    const std::string output = c.kind == Kind::kFisheye ? "fisheye" : "sg";
    const std::string filter = "extractplanes=y,v360=input=e:output=" + output + ":w=" + std::to_string(out_w) +
                               ":h=" + std::to_string(out_h) + ":d_fov=" + std::to_string(2.0f * c.fov) + c.peer;
    const auto r = ts::run({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                            std::to_string(kInW) + "x" + std::to_string(kInH), "-i", dir.file("scene.yuv"), "-vf",
                            filter, "-f", "rawvideo", "-pix_fmt", "gray", "-y", dir.file("peer.gray")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto peer = ts::read_file(dir.file("peer.gray"));
    ASSERT_EQ(peer.size(), ours.size());
    const double psnr = single_test::luma_psnr(ours.data(), peer.data(), out_w, out_h);
    std::printf("%s: luma PSNR %.2f dB\n", c.name, psnr);
    if (c.min_psnr >= 0) {
        EXPECT_GE(psnr, c.min_psnr);
    } else {
        EXPECT_LT(psnr, -c.min_psnr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Views, AgreesWithV360,
    ::testing::Values(
        PeerCase{"map_centre", Kind::kMap, 0.0f, 90.0f, -kHalfPi, 60.0f, "", 30.0},
        PeerCase{"map_tilted", Kind::kMap, 0.0f, 60.0f, -kHalfPi, 45.0f, ":pitch=30", 30.0},
        PeerCase{"map_turned", Kind::kMap, 40.0f, 90.0f, -kHalfPi, 45.0f, ":roll=40", 30.0},
        PeerCase{"map_unaligned", Kind::kMap, 0.0f, 90.0f, kHalfPi, 60.0f, "", -15.0},
        PeerCase{"stereographic_centre", Kind::kStereographic, 0.0f, 90.0f, kHalfPi, 60.0f, ":v_flip=1", 30.0},
        PeerCase{"stereographic_tilted", Kind::kStereographic, 0.0f, 60.0f, kHalfPi, 45.0f, ":v_flip=1:pitch=-30", 30.0},
        PeerCase{"fisheye_centre", Kind::kFisheye, 0.0f, 90.0f, kHalfPi, 60.0f, ":v_flip=1", 30.0},
        PeerCase{"fisheye_tilted", Kind::kFisheye, 0.0f, 60.0f, kHalfPi, 45.0f, ":v_flip=1:pitch=-30", 30.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
