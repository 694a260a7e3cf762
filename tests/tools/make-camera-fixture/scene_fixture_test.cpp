// make-camera-fixture --scene: an equirectangular video (with sound) or
// picture drawn as the camera's two fisheye pictures, judged by ffprobe and
// by stitching the result back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/stitch/stitch_apply.h"
#include "calibration/stitch_map.h"
#include "tests/support/stitch_psnr.h"
#include "tests/support/test_support.h"

namespace {

namespace ts = testing_support;

// Every run of make-camera-fixture in these tests is given this same key.
constexpr char kKey[] = "TEST-KEY-0123456";
// These match the 960x480 scenes the tests generate, and stitched_psnr assumes both the camera
// frame and the scene frame have this size.
constexpr int W = 960, H = 480;

// With csv=p=0, ffprobe prints each stream as one comma-separated line with no section prefix. A
// failed run is recorded as a test failure, but its output is still returned, so the comparison
// after it fails too.
std::string probe(const std::string& path, const std::string& entries) {
    auto r = ts::run({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Only the first video frame is decoded, to raw yuv420p at raw, and then read back; at 960x480
// that is 960*480*3/2 = 691200 bytes.
std::vector<uint8_t> first_frame(const std::string& path, const std::string& raw) {
    auto r = ts::run({"ffmpeg", "-v", "error", "-y", "-i", path, "-frames:v", "1", "-pix_fmt",
                      "yuv420p", "-f", "rawvideo", raw});
    EXPECT_EQ(r.status, 0) << r.err;
    return ts::read_file(raw);
}

// The two-lens record item of a plaintext calibration record.
bool lens_record(const std::vector<uint8_t>& rec, DualLensRecord* out) {
    // After the header, each item is a 2-byte little-endian type and a 2-byte little-endian
    // length, followed by that many payload bytes; the loop needs at least those 4 header bytes to
    // go on.
    for (size_t at = kCalibHeaderSize; at + 4 <= rec.size();) {
        size_t type = rec[at] | (rec[at + 1] << 8), length = rec[at + 2] | (rec[at + 3] << 8);
        // An item whose payload runs past the end of rec ends the search with false instead of
        // reading beyond the buffer.
        if (at + 4 + length > rec.size()) return false;
        // Only a lens item whose length equals sizeof(DualLensRecord) is copied; a lens item of
        // any other length is skipped, and the walk goes on.
        if (type == CALIB_ITEM_LENS && length == sizeof(DualLensRecord)) {
            std::memcpy(out, &rec[at + 4], sizeof *out);
            return true;
        }
        at += 4 + length;
    }
    return false;
}

double stitched_psnr(const std::vector<uint8_t>& record_bytes, const std::vector<uint8_t>& camera,
                     const std::vector<uint8_t>& scene) {
    DualLensRecord rec;
    EXPECT_TRUE(lens_record(record_bytes, &rec));
    StitchMaps m;
    // The maps are built for a W x H input and a W x H output.
    EXPECT_EQ(stitch_maps_create(&rec, stitch_geometry(W, H, W, H, 0), &m), STITCH_OK);
    // One I420 frame holds W*H luma bytes plus two quarter-size chroma planes, so 1.5*W*H bytes in
    // all.
    std::vector<uint8_t> out(size_t{W} * H * 3 / 2);
    // A decoded frame shorter than one I420 frame gives 0, which fails the 30 dB checks instead of
    // reading past the buffer.
    if (camera.size() < out.size() || scene.size() < out.size()) return 0;
    remap_apply_planar(camera.data(), W, H, out.data(), m.b.data(), m.a.data(), m.size.columns,
                       m.size.rows);
    // Only rows H/8 to H-H/8 are compared, which is rows 60 to 420 for H=480, so the top and
    // bottom eighth of the picture are left out.
    return stitch_records::psnr_off_seams(out.data(), scene.data(), W, H / 8, H - H / 8, 16);
}

class SceneFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The test is skipped, not failed, when the ffmpeg tools or the fixture binary are absent.
        if (!ts::have_program("ffmpeg") || !ts::have_program("ffprobe")) GTEST_SKIP();
        if (!std::filesystem::exists(ts::bin("make-camera-fixture"))) GTEST_SKIP() << "no fixture tool";
    }
    // Each test gets its own temporary directory.
    ts::TempDir dir;
};

TEST_F(SceneFixture, VideoWithSoundBecomesTwoFisheyePictures) {
    const std::string scene = dir.file("scene.mp4"), cam = dir.file("camera.mp4");
    // One second at r=10 gives the 10 video frames checked below, with a 440 Hz sine as the sound.
    // CRF 8 keeps the scene's own coding loss small next to the 30 dB threshold.
    auto r = ts::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=960x480:r=10",
                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1",
                      "-c:v", "libx264", "-crf", "8", "-pix_fmt", "yuv420p", "-c:a", "aac",
                      scene});
    ASSERT_EQ(r.status, 0) << r.err;
    r = ts::run({"make-camera-fixture", "--key", kKey, "--camera", "dual", "--scene", scene,
                 "--out", cam, "--lens-model", "1301", "--record-out", dir.file("record.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The video stream is expected first and the audio stream second, each listed as codec name
    // and then type.
    EXPECT_EQ(probe(cam, "stream=codec_type,codec_name,width,height"),
              "h264,video,960,480\naac,audio\n");
    // Only the first line, the video stream's frame count, is checked; the audio stream's line is
    // ignored.
    EXPECT_EQ(probe(cam, "stream=nb_frames").substr(0, 3), "10\n");
    double psnr = stitched_psnr(ts::read_file(dir.file("record.bin")),
                                first_frame(cam, dir.file("cam.yuv")),
                                first_frame(scene, dir.file("scene.yuv")));
    EXPECT_GE(psnr, 30.0);
}

TEST_F(SceneFixture, PictureBecomesAJpegAndOtherCamerasAreRefused) {
    const std::string scene = dir.file("scene.png"), cam = dir.file("camera.jpg");
    auto r = ts::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=960x480",
                      "-frames:v", "1", scene});
    ASSERT_EQ(r.status, 0) << r.err;
    r = ts::run({"make-camera-fixture", "--key", kKey, "--camera", "dual", "--scene", scene,
                 "--out", cam, "--record-out", dir.file("record.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    // A still scene must come out as a single mjpeg stream at the scene's size.
    EXPECT_EQ(probe(cam, "stream=codec_name,width,height"), "mjpeg,960,480\n");
    double psnr = stitched_psnr(ts::read_file(dir.file("record.bin")),
                                first_frame(cam, dir.file("cam.yuv")),
                                first_frame(scene, dir.file("scene.yuv")));
    EXPECT_GE(psnr, 30.0);

    // Asking for a single camera with --scene must fail.
    r = ts::run({"make-camera-fixture", "--key", kKey, "--camera", "single", "--scene", scene,
                 "--out", dir.file("single.jpg")});
    EXPECT_NE(r.status, 0);
    // --scene together with --from must be refused.
    r = ts::run({"make-camera-fixture", "--key", kKey, "--camera", "dual", "--scene", scene,
                 "--from", scene, "--out", dir.file("both.jpg")});
    EXPECT_NE(r.status, 0);
}

}  // namespace
