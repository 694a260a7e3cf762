// panoview-calib over camera fixtures: the grid call it reports for each kind
// of file, and --stitch, whose frames must be those of the library's
// stitcher and one-lens remap.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calib_record.h"
#include "calibration/single_remap.h"
#include "calibration/stitcher.h"
#include "tests/calibration/entry/entry_fixture.h"
#include "tests/support/calib_printout.h"
#include "tests/support/test_support.h"

namespace {

using entry_test::fixture;
using entry_test::Media;
namespace ts = testing_support;

using Printed = ts::CalibPrintout;

// Runs panoview-calib with the fixture key; unlike the block driver tests, the output is not
// searched for the key.
Printed calib(const std::vector<std::string>& args) {
    return ts::run_panoview_calib(args, entry_test::kKey);
}

TEST(PanoviewCalibGrids, ReportsTheGridCallOfTheFilesKind) {
    const std::string dual = fixture("tool-dual.mp4", Media::movie, {"--camera", "dual"});
    const std::string single = fixture("tool-single.jpg", Media::photo, {"--camera", "single"});
    const std::string other = fixture("tool-other.mp4", Media::movie, {"--camera", "other"});
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> want;
    };
    // Each case lists only the printed values it checks. --size sets the frame the grid call is
    // made for.
    const Case cases[] = {
        {{dual}, {{"camera_type", "2"}, {"double_result", "0"}, {"circle1", "480,480,480"}}},
        {{"--size", "3840x1920", dual}, {{"double_result", "0"}, {"circle2", "960,960,960"}}},
        {{"--size", "1000x3000", dual}, {{"double_result", "1004"}}},
        {{single}, {{"camera_type", "1"}, {"single_result", "1"}, {"circle", "960,540,530"}}},
        {{"--size", "1440x1080", single}, {{"single_result", "1"}, {"circle", "720,540,530"}}},
        {{other}, {{"camera_type", "512"}, {"double_result", "1"}}},
    };
    for (const Case& c : cases) {
        Printed p = calib(c.args);
        EXPECT_EQ(p.status, 0) << c.args.back();
        // Every run's first line is the probe result.
        EXPECT_EQ(p.first_line.rfind("camera_type=", 0), 0u);
        for (const auto& [name, value] : c.want) EXPECT_EQ(p.values[name], value) << name << " " << c.args[0];
    }
    // A size without the WxH form exits 2.
    EXPECT_EQ(calib({"--size", "12", dual}).status, 2);
}

// Produces deterministic YUV 4:2:0 content. Each frame is w*h*3/2 bytes (640 x 320 gives 307200),
// filled from a linear congruential sequence whose top byte becomes each sample.
std::vector<uint8_t> some_frames(int w, int h, int count) {
    std::vector<uint8_t> frames(static_cast<size_t>(w) * h * 3 / 2 * count);
    uint32_t s = 12345;
    for (uint8_t& b : frames) {
        s = s * 1103515245u + 12345u;
        b = static_cast<uint8_t>(s >> 24);
    }
    return frames;
}

// Lets unique_ptr release the stitcher through stitcher_free.
struct StitcherFree {
    void operator()(StitcherContext* c) const { stitcher_free(c); }
};

TEST(PanoviewCalibStitch, TwoLensFramesAreTheStitchersFrames) {
    const std::string record_path = entry_test::scratch("stitch-dual.record");
    const std::string path = fixture("stitch-dual.mp4", Media::movie,
                                     {"--camera", "dual", "--lens-model", "1302", "--record-out", record_path});
    constexpr int w = 640, h = 320, n = 3;
    const std::string in = entry_test::scratch("dual-in.yuv"), out = entry_test::scratch("dual-out.yuv");
    const std::vector<uint8_t> frames = some_frames(w, h, n);
    ts::write_file(in, frames);
    // --stitch takes the fixture, the input and output raw files, then the width and height.
    Printed p = calib({"--stitch", path, in, out, std::to_string(w), std::to_string(h)});
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.values["output"], "640x320");
    EXPECT_EQ(p.values["frames"], "3");

    // The record the fixture generator wrote.
    std::vector<uint8_t> plain = ts::read_file(record_path);
    // The record is parsed with the library's parser, and its lens item is copied into the
    // two-lens record the stitcher is built from.
    CalibRecord parsed{};
    ASSERT_EQ(calib_parse(plain.data(), static_cast<uint32_t>(plain.size()), &parsed), CALIB_PARSE_OK);
    DualLensRecord record{};
    ASSERT_TRUE(calib_copy_dual_lens(calib_find_item(&parsed, CALIB_ITEM_LENS), &record));
    std::unique_ptr<StitcherContext, StitcherFree> stitcher(
        stitcher_create(&record, w, h, w, w / 2, 0, 0.0f, 0.0f, 0, 1, 0, nullptr, 0));
    ASSERT_TRUE(stitcher);
    // Output frames are w x w/2, that is 640 x 320, or 307200 bytes each.
    const size_t in_size = static_cast<size_t>(w) * h * 3 / 2, out_size = static_cast<size_t>(w) * (w / 2) * 3 / 2;
    std::vector<uint8_t> want(out_size * n);
    for (int f = 0; f < n; ++f) stitcher_process(stitcher.get(), frames.data() + f * in_size, want.data() + f * out_size);
    // The driver's output file must equal the stitcher's frames byte for byte.
    EXPECT_TRUE(ts::read_file(out) == want);

    // A portrait frame narrower than its lens pictures is refused.
    EXPECT_EQ(calib({"--stitch", path, in, out, "200", "1000"}).status, 2);
}

TEST(PanoviewCalibStitch, OneLensFramesAreTheRemapsFrames) {
    const std::string path = fixture("stitch-single.mp4", Media::movie, {"--camera", "single", "--circle1", "960,540,540"});
    constexpr int w = 320, h = 180, n = 2;
    const std::string in = entry_test::scratch("single-in.yuv"), out = entry_test::scratch("single-out.yuv");
    const std::vector<uint8_t> frames = some_frames(w, h, n);
    ts::write_file(in, frames);
    Printed p = calib({"--stitch", path, in, out, std::to_string(w), std::to_string(h)});
    ASSERT_EQ(p.status, 0);
    // A 320 x 180 input gives a 320 x 160 output.
    EXPECT_EQ(p.values["output"], "320x160");
    EXPECT_EQ(p.values["frames"], "2");

    // The circle scaled by 180 / 1080: centre (160, 90), radius 90.
    constexpr int ow = 320, oh = 160;
    std::vector<SingleRemapEntry> table(static_cast<size_t>(ow) * oh);
    // Builds the expected table from the scaled centre (160, 90) for a 320 x 160 output.
    ASSERT_EQ(single_remap_build(w, h, 160, 90, table.data(), ow, 190.0f, 90.0f, oh, 0), SINGLE_REMAP_OK);
    const size_t in_size = static_cast<size_t>(w) * h * 3 / 2, out_size = static_cast<size_t>(ow) * oh * 3 / 2;
    std::vector<uint8_t> want(out_size * n);
    for (int f = 0; f < n; ++f) {
        // Each frame, remapped through the table in order, must match the driver's output.
        single_remap_apply(frames.data() + f * in_size, w, h, want.data() + f * out_size, ow, oh, table.data());
    }
    EXPECT_TRUE(ts::read_file(out) == want);
    // An input width of 321 is refused with status 2.
    EXPECT_EQ(calib({"--stitch", path, in, out, "321", "180"}).status, 2);
}

}  // namespace
