// Round trips through the fisheye renderer and the stitcher, judged by
// ffmpeg: a scene drawn by ffmpeg's testsrc2, rendered to the two fisheye
// pictures of a lens record and stitched back, must match the scene; and our
// stitch of a fisheye pair made by ffmpeg's v360 filter must match v360's own
// stitch of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/stitch/stitch_apply.h"
#include "calibration/stitch_map.h"
#include "calibration/stitcher.h"
#include "tests/support/stitch_psnr.h"
#include "tests/support/stitch_records.h"
#include "tests/support/test_support.h"
#include "tools/make-camera-fixture/render/fisheye_render.h"

namespace {

using testing_support::run;
using testing_support::TempDir;

constexpr int W = 3840, H = 1920;
constexpr size_t kFrame = size_t{W} * H * 3 / 2;

std::vector<std::string> raw_input(const std::string& path) {
    return {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "3840x1920", "-i", path};
}

// Runs ffmpeg with the arguments and returns the frame it wrote to `out`.
std::vector<uint8_t> ffmpeg_frame(std::vector<std::string> args, const std::string& out) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const char* a : {"-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo"}) argv.push_back(a);
    argv.push_back(out);
    auto r = run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    auto bytes = testing_support::read_file(out);
    EXPECT_EQ(bytes.size(), kFrame);
    bytes.resize(kFrame);
    return bytes;
}

// Luma PSNR of two 3840 x 1920 frames over rows [row0, row1), leaving out
// the columns within `gap` of the seams.
double luma_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int row0, int row1,
                 int gap) {
    return stitch_records::psnr_off_seams(a.data(), b.data(), W, row0, row1, gap);
}

std::vector<uint8_t> stitch(const DualLensRecord& rec, const std::vector<uint8_t>& frame,
                            StitchGeometry g) {
    StitchMaps m;
    EXPECT_EQ(stitch_maps_create(&rec, g, &m), STITCH_OK);
    std::vector<uint8_t> out(kFrame);
    remap_apply_planar(frame.data(), W, H, out.data(), m.b.data(), m.a.data(), m.size.columns,
                       m.size.rows);
    return out;
}

TEST(StitchRoundTrip, RenderedSceneComesBack) {
    if (!testing_support::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    auto scene = ffmpeg_frame({"-f", "lavfi", "-i", "testsrc2=s=3840x1920"}, dir.file("scene.yuv"));
    // Model 1301: curve D, parallax-corrected second lens, with seam pairs that twist.
    DualLensRecord rec = stitch_records::make_record(200.0f, 1301, 12, false);
    FisheyeRenderer renderer;
    ASSERT_EQ(renderer.init(rec, W, W, H), 0);
    std::vector<uint8_t> fisheye(kFrame);
    renderer.render(scene.data(), fisheye.data());
    auto out = stitch(rec, fisheye, stitch_geometry(W, H, W, H, 0));

    // Outside the seam bands and the polar eighths the scene comes back.
    double masked = luma_psnr(out, scene, H / 8, H - H / 8, 60);
    EXPECT_GE(masked, 35.0);
    RecordProperty("masked_luma_psnr", std::to_string(masked));

    // Our PSNR agrees with ffmpeg's over the whole frame.
    testing_support::write_file(dir.file("out.yuv"), out);
    std::vector<std::string> argv = {"ffmpeg", "-v", "info"};
    for (auto& a : raw_input(dir.file("out.yuv"))) argv.push_back(a);
    for (auto& a : raw_input(dir.file("scene.yuv"))) argv.push_back(a);
    for (const char* a : {"-lavfi", "psnr", "-f", "null", "-"}) argv.push_back(a);
    auto r = run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t at = r.err.find("PSNR y:");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NEAR(std::stod(r.err.substr(at + 7)), luma_psnr(out, scene, 0, H, 0), 0.01);
}

// The stitcher (single-precision maps, compact plan) against stitches with
// the double-precision reference builder's maps on the same rendered camera
// frames: upright, the scene comes back within 0.1 dB of the reference's
// PSNR; quarter-turned, the two pictures all but agree.
TEST(StitchRoundTrip, StitcherMatchesTheReferenceMaps) {
    if (!testing_support::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    auto scene = ffmpeg_frame({"-f", "lavfi", "-i", "testsrc2=s=3840x1920"}, dir.file("scene.yuv"));
    struct Camera {
        int32_t model;
        int pairs;
    };
    // Parallax-corrected twisting pairs; the along-the-axis shift with many pairs.
    for (const Camera cam : {Camera{1301, 12}, Camera{704, 40}}) {
        DualLensRecord rec = stitch_records::make_record(200.0f, cam.model, cam.pairs, false);
        FisheyeRenderer renderer;
        ASSERT_EQ(renderer.init(rec, W, W, H), 0);
        std::vector<uint8_t> fisheye(kFrame);
        renderer.render(scene.data(), fisheye.data());
        for (int rotation : {0, 270}) {
            StitchGeometry g = stitch_geometry(W, H, W, H, rotation);
            g.reference = true;
            StitchMaps m;
            ASSERT_EQ(stitch_maps_create(&rec, g, &m), STITCH_OK);
            std::vector<uint8_t> want(kFrame), got(kFrame);
            if (rotation == 0) {
                remap_apply_planar(fisheye.data(), W, H, want.data(), m.b.data(), m.a.data(),
                                   m.size.columns, m.size.rows);
            } else {
                remap_apply_planar_rotated(fisheye.data(), W, H, want.data(), m.a.data(), m.b.data(),
                                           W, m.size.rows);
            }
            StitcherContext* ctx = stitcher_create(&rec, W, H, W, H, 0, 0.0f, 0.0f, rotation, 1, 0,
                                                   nullptr, 0);
            ASSERT_NE(ctx, nullptr);
            stitcher_process(ctx, fisheye.data(), got.data());
            stitcher_free(ctx);
            const std::string at = "model " + std::to_string(cam.model) + " rotation " +
                                   std::to_string(rotation);
            if (rotation == 0) {
                const double reference = luma_psnr(want, scene, 0, H, 0);
                const double ours = luma_psnr(got, scene, 0, H, 0);
                EXPECT_NEAR(ours, reference, 0.1) << at;
                RecordProperty("psnr_" + std::to_string(cam.model), std::to_string(ours));
                RecordProperty("psnr_reference_" + std::to_string(cam.model), std::to_string(reference));
            } else {
                EXPECT_GE(luma_psnr(got, want, 0, H, 0), 45.0) << at;
            }
        }
    }
}

// A portrait camera frame (1088 x 2160: the lens pictures one above the
// other, turned, after an 8-column margin) also gives the scene back.
TEST(StitchRoundTrip, PortraitFrameWithMargin) {
    if (!testing_support::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    constexpr int SW = 2160, SH = 1080, FW = 1088, FH = 2160;
    auto r = run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=2160x1080",
                  "-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", dir.file("scene.yuv")});
    ASSERT_EQ(r.status, 0) << r.err;
    auto scene = testing_support::read_file(dir.file("scene.yuv"));
    ASSERT_EQ(scene.size(), size_t{SW} * SH * 3 / 2);
    DualLensRecord rec = stitch_records::make_record(200.0f, 1300, 8, false);
    FisheyeRenderer renderer;
    ASSERT_EQ(renderer.init(rec, SW, FW, FH), 0);
    std::vector<uint8_t> fisheye(size_t{FW} * FH * 3 / 2);
    renderer.render(scene.data(), fisheye.data());
    StitchMaps m;
    ASSERT_EQ(stitch_maps_create(&rec, stitch_geometry(FW, FH, SW, SH, 0), &m), STITCH_OK);
    std::vector<uint8_t> out(scene.size());
    remap_apply_planar(fisheye.data(), FW, FH, out.data(), m.b.data(), m.a.data(), m.size.columns,
                       m.size.rows);
    EXPECT_GE(stitch_records::psnr_off_seams(out.data(), scene.data(), SW, SH / 8, SH - SH / 8, 30), 35.0);
}

// v360's double fisheye puts the back lens on the left: swap the halves so
// that the front lens is ours first.
std::vector<uint8_t> swap_halves(const std::vector<uint8_t>& f) {
    std::vector<uint8_t> s(f.size());
    auto plane = [&](size_t off, int w, int h) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = f.data() + off + size_t(y) * w;
            std::memcpy(s.data() + off + size_t(y) * w, row + w / 2, w / 2);
            std::memcpy(s.data() + off + size_t(y) * w + w / 2, row, w / 2);
        }
    };
    plane(0, W, H);
    plane(size_t{W} * H, W / 2, H / 2);
    plane(size_t{W} * H * 5 / 4, W / 2, H / 2);
    return s;
}

TEST(StitchRoundTrip, AgreesWithFfmpegV360) {
    if (!testing_support::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    // A softened scene: v360 samples at pixel centres, our maps at pixel
    // corners, and on hard edges that half pixel alone costs a few dB.
    ffmpeg_frame({"-f", "lavfi", "-i", "testsrc2=s=3840x1920", "-vf", "gblur=sigma=3"},
                 dir.file("scene.yuv"));
    auto args = raw_input(dir.file("scene.yuv"));
    args.insert(args.end(), {"-vf", "v360=e:dfisheye:w=3840:h=1920"});
    auto pair = ffmpeg_frame(args, dir.file("pair.yuv"));
    args = raw_input(dir.file("pair.yuv"));
    args.insert(args.end(), {"-vf", "v360=dfisheye:e:interp=line:w=3840:h=1920"});
    auto peer = ffmpeg_frame(args, dir.file("peer.yuv"));

    // An equidistant lens of 180 degrees filling each half, a flat profile and
    // seam pairs that change nothing.
    double angles[51], radii[51];
    for (int i = 0; i < 51; ++i) angles[i] = radii[i] = i * M_PI / 50;
    const LensCurve linear{angles, radii, 51};
    DualLensRecord rec = stitch_records::make_record(180.0f, 2, 12, true);
    rec.center_x1 = rec.center_y1 = rec.center_x2 = rec.center_y2 = rec.radius1 = rec.radius2 = 480;
    std::vector<float> ones(W, 1.0f);
    StitchGeometry g = stitch_geometry(W, H, W, H, 0);
    g.curve_override = &linear;
    g.profile_override = ones;
    auto ours = stitch(rec, swap_halves(pair), g);
    // The pole rows differ by convention (our top row is the pole itself).
    double psnr = luma_psnr(ours, peer, H / 40, H - H / 40, 0);
    EXPECT_GE(psnr, 40.0);
    RecordProperty("v360_luma_psnr", std::to_string(psnr));
}

}  // namespace
