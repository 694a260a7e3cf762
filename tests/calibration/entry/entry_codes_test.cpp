// Every entry point over camera fixtures: the result codes of each kind of
// file, placement and damage, the one-lens circle examples, and the
// camera-type probe of a large movie through panoview-calib.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "calibration/block/calib_key.h"
#include "calibration/calib_entry.h"
#include "calibration/dual_grid.h"
#include "calibration/lens_circle_state.h"
#include "tests/calibration/entry/entry_fixture.h"
#include "tests/support/test_support.h"

namespace {

using entry_test::fixture;
using entry_test::Media;
namespace ts = testing_support;

// This is not a result code. It marks cases where the one-lens call writes its grid and returns 0
// or 1, and where a repeat call then returns 0.
constexpr int kWritten = -100;   // one-lens grid calls: 0 or 1, the grid written

// One fixture and the result expected from each of the four entry points on it.
struct CodeCase {
    const char* name;
    Media media;
    std::vector<std::string> options;
    int single;   // one-lens grid call (video or image form by the media)
    int dual;     // two-lens grid call
    int probe;    // camera_type_of_file
    int stitch;   // file frame stitch
};

class EntryCodes : public ::testing::TestWithParam<CodeCase> {
protected:
    // Each test installs the fixture key first, because the calls below decipher with it.
    void SetUp() override { ASSERT_EQ(calib_set_key(entry_test::kKey), 0); }
};

// The two-lens grid size and the stitch frame size used for every case.
constexpr int kGridW = 1920, kGridH = 960;
constexpr int kFrameW = 640, kFrameH = 320;

TEST_P(EntryCodes, ReturnTheDocumentedCodes) {
    const CodeCase& c = GetParam();
    // The fixture's extension follows its media, and c.options go straight to make-camera-fixture.
    const std::string path = fixture(std::string(c.name) + (c.media == Media::photo ? ".jpg" : ".mp4"), c.media,
                                     c.options);
    const bool photo = c.media == Media::photo;

    // Filled with -1 so that a grid the call leaves alone can be told from a written one.
    std::vector<float> mark(2 * kSingleMarkColumns * kSingleMarkRows, -1.0f);
    // Stdout is captured around the call to check the one message it may print.
    testing::internal::CaptureStdout();
    const int single = photo ? single_fisheye_fetch_image(path.c_str(), 1920, 1080, mark.data())
                             : single_fisheye_fetch_video(path.c_str(), 1920, 1080, mark.data());
    const std::string said = testing::internal::GetCapturedStdout();
    // The first call may return 1 or 0. With the same file and size, the second call must return
    // 0.
    if (c.single == kWritten) {
        EXPECT_TRUE(single == 0 || single == 1) << single;
        EXPECT_NE(mark[0], -1.0f);
        EXPECT_EQ(photo ? single_fisheye_fetch_image(path.c_str(), 1920, 1080, mark.data())
                        : single_fisheye_fetch_video(path.c_str(), 1920, 1080, mark.data()),
                  0);
    } else {
        EXPECT_EQ(single, c.single);
        // On any other code the grid stays all -1.
        EXPECT_EQ(mark, std::vector<float>(mark.size(), -1.0f));
    }
    // Only a CALIB_ENTRY_NO_CAMERA_TYPE result prints the message; every other result prints
    // nothing.
    EXPECT_EQ(said, c.single == CALIB_ENTRY_NO_CAMERA_TYPE ? "could not find camera type\n" : "");

    std::vector<float> a(2 * kDualGridColumns * kDualGridRows, -1.0f), b(a.size(), -1.0f);
    const int dual = photo ? double_fisheye_fetch_image(path.c_str(), kGridW, kGridH, a.data(), b.data())
                           : double_fisheye_fetch_video(path.c_str(), kGridW, kGridH, a.data(), b.data());
    EXPECT_EQ(dual, c.dual);
    // Both grids are written when the call returns CALIB_ENTRY_OK, and neither is written
    // otherwise.
    EXPECT_EQ(a == std::vector<float>(a.size(), -1.0f), dual != CALIB_ENTRY_OK) << "grid A written or not";
    EXPECT_EQ(b == std::vector<float>(b.size(), -1.0f), dual != CALIB_ENTRY_OK) << "grid B written or not";
    // Without grids the call only reports.
    EXPECT_EQ(photo ? double_fisheye_fetch_image(path.c_str(), 0, 0, nullptr, nullptr)
                    : double_fisheye_fetch_video(path.c_str(), 0, 0, nullptr, nullptr),
              c.dual);

    EXPECT_EQ(camera_type_of_file(path.c_str()), c.probe);

    // 640 x 320 pixels of 4 bytes each, with the source set to 200 and the destination to 7. A
    // stitched frame is any destination that no longer holds only 7s.
    std::vector<uint8_t> src(static_cast<size_t>(kFrameW) * kFrameH * 4, 200);
    std::vector<uint8_t> dst(src.size(), 7);
    const int stitch = photo ? stitch_file_frame_image(path.c_str(), kFrameW, kFrameH, src.data(), dst.data(),
                                                       kFrameW, kFrameH)
                             : stitch_file_frame_video(path.c_str(), kFrameW, kFrameH, src.data(), dst.data(),
                                                       kFrameW, kFrameH);
    EXPECT_EQ(stitch, c.stitch);
    // An untouched destination must go with a failure code, and a success must change at least one
    // byte.
    EXPECT_EQ(std::count(dst.begin(), dst.end(), 7) == static_cast<long>(dst.size()), stitch != CALIB_ENTRY_OK)
        << "frame stitched or not";
}

// Options for a two-lens fixture with lens model 1301; most cases extend them.
const std::vector<std::string> kDual = {"--camera", "dual", "--lens-model", "1301"};

// Takes base by value and appends more, so kDual itself never changes.
std::vector<std::string> with(std::vector<std::string> base, std::initializer_list<const char*> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// Columns: one-lens call, two-lens call, probe, stitch. A two-lens file gives 1009 to the one-lens
// call, 0 to the two-lens call and the stitch, and probes as 2. A one-lens file writes the
// one-lens grid, gives 1009 to the two-lens call and the stitch, and probes as 1. A wrong key or
// bad padding probes as -1.
const CodeCase kCodeCases[] = {
    // Camera kinds.
    {"dual", Media::movie, kDual, 1009, 0, 2, 0},
    {"single", Media::movie, {"--camera", "single"}, kWritten, 1009, 1, 1009},
    {"other_kind", Media::movie, {"--camera", "other"}, 1009, 1, 512, 0},
    {"other_kind_999", Media::movie, {"--camera", "other", "--other-type", "999"}, 1009, 0, 999, 0},
    {"none_movie", Media::movie, {"--camera", "none"}, 1005, 1005, 1001, 1005},
    {"none_bare_movie", Media::bare_movie, {"--camera", "none"}, 1003, 1005, 1001, 1003},
    {"none_photo", Media::photo, {"--camera", "none"}, 1003, 1005, 1001, 1003},
    // Damage.
    {"wrong_key", Media::movie, with(kDual, {"--damage", "wrong-key"}), 1008, 1008, -1, 1008},
    {"bad_padding", Media::movie, with(kDual, {"--damage", "bad-padding"}), 1008, 1008, -1, 1008},
    {"truncated_text", Media::movie, with(kDual, {"--damage", "truncated-text"}), 1007, 1007, 1001, 1007},
    {"oversized_total", Media::movie, with(kDual, {"--damage", "oversized-total"}), 1010, 1010, 1015, 1010},
    {"item_past_end", Media::movie, with(kDual, {"--damage", "item-past-end"}), 1009, 1009, 2, 1009},
    {"lens_length", Media::movie, with(kDual, {"--damage", "lens-length"}), 1009, 1009, 2, 1009},
    {"single_lens_length", Media::movie, {"--camera", "single", "--damage", "lens-length"}, 1009, 1009, 1, 1009},
    {"long_name", Media::movie, with(kDual, {"--damage", "long-name"}), 1009, 0, 2, 0},
    {"no_camera_type", Media::movie, with(kDual, {"--damage", "no-camera-type"}), 1010, 1010, 1015, 1010},
    // Placements. Only the two-lens calls and the probe fall back to the whole file.
    {"moov_udta", Media::movie, with(kDual, {"--place", "moov-udta"}), 1009, 0, 2, 0},
    {"trak_udta", Media::movie, with(kDual, {"--place", "trak-udta"}), 1009, 0, 2, 0},
    {"udat", Media::movie, with(kDual, {"--place", "udat"}), 1009, 0, 2, 0},
    {"mdat64", Media::movie, with(kDual, {"--place", "mdat64"}), 1009, 0, 2, 0},
    {"trailing", Media::movie, with(kDual, {"--place", "trailing"}), 1003, 0, 2, 1003},
    {"single_trailing", Media::movie, {"--camera", "single", "--place", "trailing"}, 1003, 1009, 1, 1003},
    {"jpeg_soi", Media::photo, with(kDual, {"--place", "jpeg-soi"}), 1009, 0, 2, 0},
    {"jpeg_app0", Media::photo, {"--camera", "single", "--place", "jpeg-app0"}, kWritten, 1009, 1, 1009},
    {"jpeg_wrong_key", Media::photo, with(kDual, {"--damage", "wrong-key"}), 1008, 1008, -1, 1008},
};

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Fixtures, EntryCodes, ::testing::ValuesIn(kCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

class EntryCalls : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(calib_set_key(entry_test::kKey), 0); }
};

TEST_F(EntryCalls, PathsThatGiveNothingToRead) {
    const std::string missing = entry_test::scratch("missing.mp4");
    const std::string empty = entry_test::scratch("empty.mp4");
    ts::write_file(empty, std::string());
    float grid[2 * kSingleMarkColumns * kSingleMarkRows];
    std::vector<float> a(2 * kDualGridColumns * kDualGridRows), b(a.size());
    uint8_t pixels[16] = {};
    struct Case {
        const char* name;
        const char* path;
        int single, dual, probe, stitch;
    };
    // A null path gives 1000 to every call but the probe, which reports 1001. A missing file gives
    // 1003 to the one-lens and stitch calls but 1001 to the two-lens calls. An empty file gives
    // 1002 to the two-lens calls and the probe.
    const Case cases[] = {
        {"no path", nullptr, 1000, 1000, 1001, 1000},
        {"missing file", missing.c_str(), 1003, 1001, 1001, 1003},
        {"empty file", empty.c_str(), 1003, 1002, 1002, 1003},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(single_fisheye_fetch_video(c.path, 1920, 1080, grid), c.single) << c.name;
        EXPECT_EQ(single_fisheye_fetch_image(c.path, 1920, 1080, grid), c.single) << c.name;
        EXPECT_EQ(double_fisheye_fetch_video(c.path, 1920, 960, a.data(), b.data()), c.dual) << c.name;
        EXPECT_EQ(double_fisheye_fetch_image(c.path, 1920, 960, a.data(), b.data()), c.dual) << c.name;
        EXPECT_EQ(camera_type_of_file(c.path), c.probe) << c.name;
        EXPECT_EQ(stitch_file_frame_video(c.path, 2, 2, pixels, pixels, 2, 1), c.stitch) << c.name;
        EXPECT_EQ(stitch_file_frame_image(c.path, 2, 2, pixels, pixels, 2, 1), c.stitch) << c.name;
    }
    // The stitch needs both pictures before anything else.
    EXPECT_EQ(stitch_file_frame_video(nullptr, 2, 2, nullptr, pixels, 2, 1), 1006);
    EXPECT_EQ(stitch_file_frame_image(missing.c_str(), 2, 2, pixels, nullptr, 2, 1), 1006);
}

TEST_F(EntryCalls, FramesWhoseLensAreasDoNotFitAreRefused) {
    const std::string dual = fixture("fit-dual.mp4", Media::movie, kDual);
    const std::string single = fixture("fit-single.mp4", Media::movie, {"--camera", "single"});
    std::vector<float> a(2 * kDualGridColumns * kDualGridRows, -1.0f), b(a.size(), -1.0f);
    // Too tall (1000 x 3000), too short (1920 x 800), empty and negative frames are all refused.
    for (auto [w, h] : {std::pair{1000, 3000}, std::pair{1920, 800}, std::pair{0, 0}, std::pair{-2, 960}}) {
        EXPECT_EQ(double_fisheye_fetch_video(dual.c_str(), w, h, a.data(), b.data()), CALIB_ENTRY_BAD_FRAME)
            << w << "x" << h;
    }
    // A refused call leaves grid A untouched.
    EXPECT_EQ(a, std::vector<float>(a.size(), -1.0f));
    // A portrait 1088 x 2160 frame is accepted.
    EXPECT_EQ(double_fisheye_fetch_video(dual.c_str(), 1088, 2160, a.data(), b.data()), CALIB_ENTRY_OK);
    std::vector<float> mark(2 * kSingleMarkColumns * kSingleMarkRows);
    // Zero width is refused by the one-lens call too.
    EXPECT_EQ(single_fisheye_fetch_video(single.c_str(), 0, 1080, mark.data()), CALIB_ENTRY_BAD_FRAME);
}

// The record's circle (960, 540, 700) in pictures of several shapes.
TEST_F(EntryCalls, OneLensCircleFollowsThePictureShape) {
    const std::string path = fixture("circle.mp4", Media::movie, {"--camera", "single", "--circle1", "960,540,700"});
    std::vector<float> mark(2 * kSingleMarkColumns * kSingleMarkRows);
    struct Case {
        int w, h;
        int cx, cy;
        float radius;
    };
    // In every case the centre is the picture's middle. The radius stays 690 at height 1080 and
    // doubles to 1380 at 2160.
    const Case cases[] = {
        {1920, 1080, 960, 540, 690.0f},   // the record's own frame: none of the special shapes
        {1440, 1080, 720, 540, 690.0f},   // 4:3
        {1944, 1080, 972, 540, 690.0f},   // 9:5: 12 columns at each side
        {1080, 1080, 540, 540, 690.0f},   // square
        {2880, 2160, 1440, 1080, 1380.0f},
    };
    for (const Case& c : cases) {
        // Each new size first returns 1. lens_circle_last then gives the circle that call used.
        const int first = single_fisheye_fetch_video(path.c_str(), c.w, c.h, mark.data());
        EXPECT_EQ(first, 1) << c.w << "x" << c.h;
        const LensCircle circle = lens_circle_last();
        EXPECT_EQ(circle.cx, c.cx) << c.w << "x" << c.h;
        EXPECT_EQ(circle.cy, c.cy);
        EXPECT_FLOAT_EQ(circle.radius, c.radius);
        // Row 0 is the centre in every column; the last column repeats the first.
        for (int col = 0; col < kSingleMarkColumns; col += 30) {
            EXPECT_FLOAT_EQ(mark[2 * col], static_cast<float>(c.cx));
            EXPECT_FLOAT_EQ(mark[2 * col + 1], static_cast<float>(c.cy));
        }
        // Copies the grid, clears it, and calls again with the same size: the call returns 0 and
        // writes the same values.
        const std::vector<float> written = mark;
        std::fill(mark.begin(), mark.end(), 0.0f);
        EXPECT_EQ(single_fisheye_fetch_video(path.c_str(), c.w, c.h, mark.data()), 0);
        EXPECT_EQ(mark, written) << "the repeated call rewrites the same grid";
    }
}

// A sparse 4 GB movie without user data: the probe scans it whole in bounded
// chunks.
TEST_F(EntryCalls, ProbesALargeMovieInLittleMemory) {
    // Skipped unless truncate and /usr/bin/time both exist; time -v is what reports peak memory.
    if (!ts::have_program("truncate") || access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "needs truncate and time";
    const std::string big = entry_test::scratch("big.mp4");
    ts::write_file(big, ts::read_file(entry_test::media(Media::bare_movie)));
    // truncate extends the copy to 4 GiB, and the added bytes read as zeros.
    ASSERT_EQ(ts::run({"truncate", "-s", "4G", big}).status, 0);
    // The key reaches the driver through PANOVIEW_CALIB_KEY in its environment.
    const ts::CommandResult r = ts::run({"/usr/bin/time", "-v", ts::bin("panoview-calib"), big},
                                        {std::string("PANOVIEW_CALIB_KEY=") + entry_test::kKey});
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind at position 0 checks that the output starts with the probe line. With no user data,
    // the probe reports the file as uncalibrated.
    EXPECT_EQ(r.out.rfind("camera_type=1001\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("double_result=1005\n"), std::string::npos) << r.out;
    const std::string tag = "Maximum resident set size (kbytes): ";
    const size_t at = r.err.find(tag);
    ASSERT_NE(at, std::string::npos) << r.err;
    // The number after the tag is in kilobytes. The limit 50 * 1024 = 51200 kB is 50 MiB, far
    // below the 4 GiB file.
    const long kbytes = std::stol(r.err.substr(at + tag.size()));
    EXPECT_LT(kbytes, 50 * 1024);
}

}  // namespace
