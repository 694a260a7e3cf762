// The viewer's calibration step without a window: which meshes each kind of
// item gets, the camera type a 2:1 item takes, the size a picture gets, and
// what a stale or undecodable item leaves alone. The calibration block of
// the fixtures is made by make-camera-fixture.
#include "app/viewer/calibration_step.h"

#include "tests/app/support/media_fixtures.h"
#include "tests/support/test_support.h"

#include <QImageReader>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The same key is exported for the step in SetUpTestSuite and passed to make-camera-fixture, so
// the step can read the calibration blocks the tool writes.
constexpr char kKey[] = "TEST-KEY-0123456";

// The mesh updates the step asked for, as text.
struct Calls {
    // One text line per mesh update, in call order.
    std::vector<std::string> list;
    std::vector<QSize> reserved;   // texture storage asked for
    // The four callbacks stand for a flat mesh, a one-lens mesh, a two-lens mesh and the texture
    // reservation. Each text records whether grids were passed, so a sphere without calibration
    // reads two lenses none 800x400.
    MeshTarget target() {
        return {[this](int w, int h) { list.push_back("flat " + std::to_string(w) + "x" + std::to_string(h)); },
                [this](const float* m, int w, int h) {
                    list.push_back(std::string("one lens ") + (m ? "grid " : "none ") + std::to_string(w) + "x" +
                                   std::to_string(h));
                },
                [this](const float* a, const float* b, int w, int h) {
                    list.push_back(std::string("two lenses ") + (a && b ? "grids " : "none ") + std::to_string(w) +
                                   "x" + std::to_string(h));
                },
                [this](QSize size) {
                    // Asked before any mesh is rebuilt.
                    EXPECT_TRUE(list.empty());
                    reserved.push_back(size);
                }};
    }
};

class CalibrationStep : public ::testing::Test {
protected:
    // Set once before any test of the suite, overwriting any value already in the environment.
    static void SetUpTestSuite() { setenv("PANOVIEW_CALIB_KEY", kKey, 1); }

    // One frame of ffmpeg's testsrc at w x h; the result is not checked here, so a failed make
    // shows up as a later mismatch.
    std::string picture(const std::string& name, int w, int h) {
        const std::string out = dir_.file(name);
        media_fixtures::ffmpeg_make({"-f", "lavfi", "-i", "testsrc=s=" + std::to_string(w) + "x" + std::to_string(h),
                                     "-frames:v", "1"},
                                    out);
        return out;
    }
    std::string camera(const std::string& kind, const std::string& from, const std::string& name) {
        const std::string out = dir_.file(name);
        const auto r = testing_support::run({"make-camera-fixture", "--key", kKey, "--camera", kind, "--from", from,
                                             "--out", out});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    // The freshness callback always answers true here; AStaleItemBuildsNoMeshes passes one that
    // answers false.
    CalibrationResult run(const CalibrationRequest& item) {
        return run_calibration_step(item, marks_, calls_.target(), [] { return true; });
    }

    testing_support::TempDir dir_;
    MarkBuffers marks_;
    Calls calls_;
};

TEST_F(CalibrationStep, EachKindOfItemGetsItsMeshes) {
    // Skipped when the fixture tool is not on the path, since most cases need its output.
    if (!testing_support::have_program("make-camera-fixture")) GTEST_SKIP() << "make-camera-fixture not built";
    const std::string wide = picture("wide.jpg", 800, 400);
    const std::string clip = dir_.file("clip.mp4");
    ASSERT_TRUE(media_fixtures::make_colour_clip(clip, 1.0, false));
    struct Case {
        const char* name;
        CalibrationRequest item;
        std::string want_call;
        unsigned want_type;
        QSizeF want_size;
    };
    // An 800 x 400 plain item is 2:1, so it takes the two-lens path with no grids and comes back
    // as kCameraTwoToOne, while 640 x 480 stays flat. A camera kind keeps its type even when its
    // meshes fall back to flat, as the dual-lens item without calibration does.
    const Case cases[] = {
        {"plain 2:1 picture: sphere, type 3", {QString::fromStdString(wide), kMediaImage, kCameraPlain, {}},
         "two lenses none 800x400", kCameraTwoToOne, {800, 400}},
        {"plain picture: flat", {QString::fromStdString(picture("flat.jpg", 640, 480)), kMediaImage, kCameraPlain, {}},
         "flat 640x480", kCameraPlain, {640, 480}},
        {"other camera kind, 2:1: sphere, stays 512",
         {QString::fromStdString(camera("other", wide, "other.jpg")), kMediaImage, kCameraOtherKind, {}},
         "two lenses none 800x400", kCameraOtherKind, {800, 400}},
        {"one-lens photo: one-lens meshes",
         {QString::fromStdString(camera("single", picture("sq.jpg", 1024, 1024), "single.jpg")), kMediaImage,
          kCameraSingleLens, {}},
         "one lens grid 1024x1024", kCameraSingleLens, {1024, 1024}},
        {"two-lens photo: two-lens meshes",
         {QString::fromStdString(camera("dual", picture("d.jpg", 2048, 1024), "dual.jpg")), kMediaImage,
          kCameraDualLens, {}},
         "two lenses grids 2048x1024", kCameraDualLens, {2048, 1024}},
        {"one-lens video of no known size: flat",
         {QString::fromStdString(camera("single", clip, "single.mp4")), kMediaVideo, kCameraSingleLens, {0, 0}},
         "flat 0x0", kCameraSingleLens, {0, 0}},
        {"two-lens item whose file holds no calibration: flat",
         {QString::fromStdString(wide), kMediaImage, kCameraDualLens, {}}, "flat 800x400", kCameraDualLens,
         {800, 400}},
        {"plain 2:1 video: sphere, type 3", {QString::fromStdString(clip), kMediaVideo, kCameraPlain, {64, 32}},
         "two lenses none 64x32", kCameraTwoToOne, {64, 32}},
    };
    for (const Case& c : cases) {
        // The fixture's recorders are shared by all cases, so they are emptied before each.
        calls_.list.clear();
        calls_.reserved.clear();
        const CalibrationResult r = run(c.item);
        EXPECT_EQ(calls_.list, std::vector<std::string>{c.want_call}) << c.name;
        EXPECT_EQ(r.cameraType, c.want_type) << c.name;
        EXPECT_EQ(r.size, c.want_size) << c.name;
        EXPECT_FALSE(r.undecodable) << c.name;
        // Only images come back with a picture; for videos it stays null.
        EXPECT_EQ(r.picture.isNull(), c.item.mediaType != kMediaImage) << c.name;
        // The texture for the picture or the video's frames is asked for
        // at their size (not for a video of no known size).
        const std::vector<QSize> want_reserved =
            c.want_size.isEmpty() ? std::vector<QSize>{} : std::vector<QSize>{c.want_size.toSize()};
        // QSizeF::isEmpty is true for 0 x 0, so the video of unknown size expects no reservation.
        EXPECT_EQ(calls_.reserved, want_reserved) << c.name;
        // The picture is the one Qt's reader gives.
        if (c.item.mediaType == kMediaImage) {
            QImageReader reader(c.item.path);
            // Auto-transform is off, so the step's picture must equal the file's pixels as stored,
            // with no orientation applied.
            reader.setAutoTransform(false);
            EXPECT_EQ(r.picture, reader.read()) << c.name;
        }
    }
    // The grids were made once each, at their documented sizes.
    EXPECT_EQ(marks_.single.size(), size_t(181 * 49 * 2));
    EXPECT_EQ(marks_.doubleA.size(), size_t(181 * 52 * 2));
    EXPECT_EQ(marks_.doubleB.size(), size_t(181 * 52 * 2));
}

TEST_F(CalibrationStep, APictureThatCannotBeDecodedBuildsNothing) {
    const std::string broken = dir_.file("broken.jpg");
    // A fifteen-byte file that cannot be decoded as a picture.
    testing_support::write_file(broken, std::string("\xFF\xD8\xFF\xE0 not a JPEG", 15));
    for (unsigned type : {kCameraPlain, kCameraSingleLens, kCameraDualLens}) {
        calls_.list.clear();
        const CalibrationResult r = run({QString::fromStdString(broken), kMediaImage, type, {}});
        EXPECT_TRUE(r.undecodable) << type;
        EXPECT_TRUE(calls_.list.empty()) << type;   // not taken for 0 x 0 and so 2:1
        EXPECT_TRUE(calls_.reserved.empty()) << type;
        // The camera type comes back as asked, even for the plain type.
        EXPECT_EQ(r.cameraType, type);
    }
}

// The freshness callback answers false, so the step marks the result stale and builds nothing.
TEST_F(CalibrationStep, AStaleItemBuildsNoMeshes) {
    const CalibrationResult r = run_calibration_step({QString::fromStdString(picture("p.jpg", 400, 200)), kMediaImage,
                                                      kCameraPlain, {}},
                                                     marks_, calls_.target(), [] { return false; });
    EXPECT_TRUE(r.stale);
    EXPECT_TRUE(calls_.list.empty());
}

// The paths do not exist. single_fetch and double_fetch both return 1001 for a video whose size is
// 0 x 0, and single_fetch does so for an item of kMediaNone.
TEST(CalibrationCalls, AVideoOfNoKnownSizeAndAnItemOfNoKindAreNotAsked) {
    float grid[4] = {};
    EXPECT_EQ(single_fetch({QStringLiteral("/no/such.mp4"), kMediaVideo, kCameraSingleLens, {0, 0}}, grid), 1001);
    EXPECT_EQ(double_fetch({QStringLiteral("/no/such.mp4"), kMediaVideo, kCameraDualLens, {0, 0}}, grid, grid), 1001);
    EXPECT_EQ(single_fetch({QStringLiteral("/no/such.txt"), kMediaNone, kCameraSingleLens, {10, 10}}, grid), 1001);
}

}  // namespace
