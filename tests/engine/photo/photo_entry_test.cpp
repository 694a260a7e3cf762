// The engine's photo entry and the photo seam service: transcode_image hands
// its nine arguments to the photo converter unchanged and waits for the
// engine's gate, the service answers the two-lens grid calls of lens model
// 1302 photos without waiting for it, and panoview-transcode --image drives
// the entry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "calibration/block/calib_key.h"
#include "calibration/calib_entry.h"
#include "calibration/dual_grid.h"
#include "calibration/photo_seam_mode.h"
#include "engine/run/run_gate.h"
#include "engine/transcode.h"
#include "photo/panorama_photo.h"
#include "tests/support/test_support.h"

namespace {

namespace ts = testing_support;
using namespace std::chrono_literals;

// The fixture tool signs the photos with this key, and the engine must hold the same key through
// calib_set_key. The driver test passes it through PANOVIEW_CALIB_KEY instead.
constexpr char kKey[] = "TEST-KEY-0123456";

class PhotoEntry : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg"})
            if (!ts::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
        if (!std::filesystem::exists(ts::bin("make-camera-fixture"))) GTEST_SKIP() << "no fixture tool";
        // The key is set before each test and cleared in TearDown, so a test that sets none starts
        // without one.
        calib_set_key(kKey);
    }
    void TearDown() override { calib_set_key(nullptr); }

    // A two-lens photo of lens model `model` drawn from a lavfi scene.
    std::string two_lens(const std::string& scene_source, int model) {
        // File names include the scene and the model, so photos of different models made from the
        // same scene do not overwrite each other.
        const std::string scene = dir.file(scene_source + ".png");
        const std::string photo = dir.file(scene_source + "_" + std::to_string(model) + ".jpg");
        // Renders one 480x240 frame of the lavfi source to PNG. The fixture tool then wraps it as
        // a dual-camera photo of the given lens model. Failures are EXPECTs, so the path is still
        // returned and the later steps report on the missing file.
        auto r = ts::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", scene_source + "=s=480x240",
                          "-frames:v", "1", scene});
        EXPECT_EQ(r.status, 0) << r.err;
        r = ts::run({"make-camera-fixture", "--key", kKey, "--camera", "dual", "--scene", scene, "--out", photo,
                     "--lens-model", std::to_string(model)});
        EXPECT_EQ(r.status, 0) << r.err;
        return photo;
    }

    ts::TempDir dir;
};

struct EntryCase {
    const char* name;
    int rotation, logo, quality, logo_height, logo_rotation;
    bool logo_picture;
};

class PhotoEntryArguments : public PhotoEntry, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(PhotoEntryArguments, ConvertsAsTheConverterDoes) {
    const EntryCase& c = GetParam();
    const std::string photo = two_lens("testsrc2", 1301);
    // A 16 x 16 RGBA logo: a red square with a transparent border.
    std::vector<unsigned char> logo(16 * 16 * 4, 0);
    for (int y = 2; y < 14; ++y)
        for (int x = 2; x < 14; ++x) {
            // Pixels are RGBA at byte 4 * (16 * y + x). Rows and columns 2 to 13 get red 255 and
            // alpha 255, giving a 12 x 12 opaque red square inside a 2-pixel transparent border.
            logo[4 * (16 * y + x)] = 255;
            logo[4 * (16 * y + x) + 3] = 255;
        }
    const unsigned char* picture = c.logo_picture ? logo.data() : nullptr;
    // A missing picture is passed as a null pointer with side 0.
    const int side = c.logo_picture ? 16 : 0;
    const std::string by_entry = dir.file("entry.jpg"), by_converter = dir.file("converter.jpg");
    // The entry and the converter get the same nine arguments and must write byte-identical files.
    ASSERT_EQ(transcode_image(photo.c_str(), by_entry.c_str(), c.rotation, c.logo, c.quality, picture, side,
                              c.logo_height, c.logo_rotation),
              0);
    ASSERT_EQ(convert_panorama_photo(photo.c_str(), by_converter.c_str(), c.rotation, c.logo, c.quality, picture,
                                     side, c.logo_height, c.logo_rotation),
              0);
    EXPECT_EQ(ts::read_file(by_entry), ts::read_file(by_converter));

    // Each argument changes the picture: the plain conversion differs.
    const std::string plain = dir.file("plain.jpg");
    // The baseline has rotation 0, no logo, quality 2 and no picture. Every case differs from it
    // in at least one argument: the quality case, for example, uses 0.
    ASSERT_EQ(transcode_image(photo.c_str(), plain.c_str(), 0, 0, 2, nullptr, 0, 0, 0), 0);
    EXPECT_NE(ts::read_file(plain), ts::read_file(by_entry));
}

INSTANTIATE_TEST_SUITE_P(Arguments, PhotoEntryArguments,
                         ::testing::Values(EntryCase{"rotation", 90, 0, 2, 0, 0, false},
                                           EntryCase{"quality", 0, 0, 0, 0, 0, false},
                                           EntryCase{"built_in_logo", 0, 1, 2, 0, 0, false},
                                           EntryCase{"logo_picture_turned", 270, 1, 1, 40, 180, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhotoEntry, FailuresComeBackAsTheConverterReportsThem) {
    const std::string out = dir.file("out.jpg");
    // A missing input, an output in a missing directory and a rotation of 45 each come back with
    // the converter's error code, and no output file is left behind.
    EXPECT_EQ(transcode_image(dir.file("absent.jpg").c_str(), out.c_str(), 0, 0, 2, nullptr, 0, 0, 0),
              PHOTO_ERR_NO_INPUT);
    const std::string photo = two_lens("testsrc2", 1301);
    EXPECT_EQ(transcode_image(photo.c_str(), dir.file("absent/out.jpg").c_str(), 0, 0, 2, nullptr, 0, 0, 0),
              PHOTO_ERR_NO_MEMORY);
    EXPECT_EQ(transcode_image(photo.c_str(), out.c_str(), 45, 0, 2, nullptr, 0, 0, 0), PHOTO_ERR_NO_MEMORY);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Runs `call` on a thread while the test holds the engine's gate: it must
// not finish before the gate is released.
template <typename Call>
int run_behind_gate(Call call) {
    std::atomic<bool> done{false};
    int result = -1;
    std::thread t;
    {
        // The gate is held for the whole block, so the thread can only finish if the call does not
        // take the gate. After 300 ms it must still be running.
        std::lock_guard<std::mutex> gate(engine_run_gate());
        t = std::thread([&] {
            result = call();
            done = true;
        });
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(done.load()) << "ran while the gate was held";
    }
    // Leaving the block released the gate, so the join returns. result is read only after the
    // join, once the thread has written it.
    t.join();
    EXPECT_TRUE(done.load());
    return result;
}

TEST_F(PhotoEntry, EntryWaitsForTheGate) {
    const std::string photo = two_lens("cellauto", 1302);
    const std::string out = dir.file("out.jpg");
    EXPECT_EQ(run_behind_gate([&] { return transcode_image(photo.c_str(), out.c_str(), 0, 0, 2, nullptr, 0, 0, 0); }),
              0);
}

// The seam service decodes on lens records of its own: a conversion or a
// merge holding the gate for minutes does not hold up opening a photo.
TEST_F(PhotoEntry, SeamServiceAnswersWhileTheGateIsHeld) {
    const std::string photo = two_lens("cellauto", 1302);
    std::promise<int> answer;
    auto answered = answer.get_future();
    std::thread t;
    {
        std::lock_guard<std::mutex> gate(engine_run_gate());
        // photo_seam_mode runs on another thread while this one holds the gate, and the wait is
        // capped at 30 s.
        t = std::thread([&] { answer.set_value(photo_seam_mode(photo.c_str())); });
        const bool in_time = answered.wait_for(30s) == std::future_status::ready;
        EXPECT_TRUE(in_time) << "the seam service waited for the engine's gate";
        // get() is called only when the future is ready; otherwise it would block here while the
        // gate is still held. On a timeout the thread finishes once the block releases the gate,
        // and then the join returns.
        if (in_time) {
            EXPECT_EQ(answered.get(), 0);
        }
    }
    t.join();
}

// The engine registers the seam service at start-up: the two-lens grid call
// for a lens model 1302 photo gets the seam test's answer (0 for this
// scene), not the standard seam it would use without the service.
TEST_F(PhotoEntry, GridCallOfModel1302TakesTheSeamTestsAnswer) {
    const std::string photo = two_lens("cellauto", 1302);
    ASSERT_EQ(decode_calibration_photo(photo.c_str()), 0);
    EXPECT_EQ(photo_seam_mode(photo.c_str()), 0);

    PhotoLensRecords records;
    ASSERT_EQ(read_photo_calibration_records(photo.c_str(), &records), PHOTO_KIND_DUAL);
    // Two floats for each of the grid's columns x rows points, in each of the two grids.
    const size_t pairs = size_t{kDualGridColumns} * kDualGridRows * 2;
    std::vector<float> a(pairs), b(pairs), want_a[2], want_b[2];
    ASSERT_EQ(double_fisheye_fetch_image(photo.c_str(), 480, 240, a.data(), b.data()), CALIB_ENTRY_OK);
    // Both seam modes' grids are computed straight from the records. The ASSERT that they differ
    // ensures the equality below really tells mode 0 apart from mode 1.
    for (int mode = 0; mode < 2; ++mode) {
        want_a[mode].resize(pairs);
        want_b[mode].resize(pairs);
        ASSERT_EQ(stitch_mark_grids(&records.dual, 480, 240, kDualGridColumns, kDualGridRows,
                                    want_a[mode].data(), want_b[mode].data(), mode),
                  DUAL_GRID_OK);
    }
    ASSERT_NE(want_b[0], want_b[1]) << "the two seam modes give the same grids";
    EXPECT_EQ(a, want_a[0]);
    EXPECT_EQ(b, want_b[0]);
}

TEST_F(PhotoEntry, DriverConvertsAndPrintsTheResultLast) {
    const std::string photo = two_lens("testsrc2", 1301);
    const std::string out = dir.file("driver.jpg"), want = dir.file("want.jpg");
    // --quality 0, --rotate 90 and --logo map to the converter's arguments 90, 1, 0, with no
    // picture. The key comes from the environment.
    auto r = ts::run({ts::bin("panoview-transcode"), "--image", photo, out, "--quality", "0", "--rotate", "90",
                      "--logo"},
                     {std::string("PANOVIEW_CALIB_KEY=") + kKey});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "result 0\n");
    ASSERT_EQ(convert_panorama_photo(photo.c_str(), want.c_str(), 90, 1, 0, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(ts::read_file(out), ts::read_file(want));

    // An absent input gives exit status 1 and "result 1001" as the only stdout line.
    r = ts::run({ts::bin("panoview-transcode"), "--image", dir.file("absent.jpg"), out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "result 1001\n");
}

TEST(PhotoEntryDriver, RefusesMalformedCommandLines) {
    // Cases: a missing output, an unknown flag, a non-numeric quality, --quality without --image,
    // and --image together with an engine vector after "--".
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--image", "in.jpg"}, {"--image", "in.jpg", "out.jpg", "--lowlight"},
          {"--image", "in.jpg", "out.jpg", "--quality", "high"}, {"--quality", "1", "--", "-i", "in.mp4", "o.mp4"},
          {"--image", "in.jpg", "out.jpg", "--", "-i", "x"}}) {
        std::vector<std::string> argv = {ts::bin("panoview-transcode")};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = ts::run(argv);
        // Each malformed command line is refused with status 2 and an empty stdout, with no result
        // line.
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
