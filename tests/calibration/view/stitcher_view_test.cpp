// The flat view behind a stitcher: the stitcher's facts, the view made from
// them, and one call that stitches and reprojects.
#include <gtest/gtest.h>

#include <vector>

#include "calibration/stitch/stitch_apply.h"
#include "calibration/stitcher.h"
#include "calibration/view/flat_view.h"
#include "tests/support/stitch_records.h"

namespace {

// kInW x kInH is the raw frame fed to the stitcher; kOutW x kOutH is the stitched frame, which is
// also the view's input size.
constexpr int kInW = 1920, kInH = 960, kOutW = 960, kOutH = 480;
constexpr int kViewW = 320, kViewH = 240;

// Bytes per frame for each stitcher format. I420 is 1.5 bytes per pixel. Packed 3-byte rows round
// up to a multiple of 4, so width 250 gives 752-byte rows. Any other format counts as 4 bytes per
// pixel.
size_t frame_bytes(int w, int h, int format) {
    if (format == STITCH_FORMAT_I420) return static_cast<size_t>(w) * h * 3 / 2;
    if (format == STITCH_FORMAT_PACKED3) return static_cast<size_t>((3 * w + 3) / 4 * 4) * h;
    return static_cast<size_t>(w) * h * 4;
}

// Frees the context when it goes out of scope, so an ASSERT that leaves the test early does not
// leak it; the free also runs on a null context.
struct Stitcher {
    StitcherContext* ctx;
    explicit Stitcher(StitcherContext* c) : ctx(c) {}
    ~Stitcher() { stitcher_free(ctx); }
};

// Frees the view record on scope exit, like Stitcher.
struct View {
    StitchView* view;
    explicit View(StitchView* v) : view(v) {}
    ~View() { stitch_view_free(view); }
};

// The parameter is the stitcher's pixel format.
class ViewForStitcher : public ::testing::TestWithParam<int> {};

// The view of a stitcher reads the stitcher's output: stitching and
// reprojecting in one call gives what a view made by hand for that output
// size gives on the stitched frame.
TEST_P(ViewForStitcher, ProcessIsStitchThenReproject) {
    const int format = GetParam();
    const DualLensRecord r = stitch_records::make_record();
    Stitcher s(stitcher_create(&r, kInW, kInH, kOutW, kOutH, format, 0, 0, 0, 1, 0, nullptr, 0));
    ASSERT_NE(s.ctx, nullptr);
    StitcherInfo info;
    ASSERT_EQ(stitcher_info(s.ctx, &info), 0);
    EXPECT_EQ(info.pixel_format, format);
    EXPECT_EQ(info.output_width, kOutW);
    EXPECT_EQ(info.output_height, kOutH);
    EXPECT_EQ(info.flipped_lens, 0);
    EXPECT_EQ(info.portrait, 0);

    // The view takes its input size and format from the stitcher's output, so its input is kOutW x
    // kOutH rather than the raw frame.
    View v(stitch_view_create_for_stitcher(s.ctx, kViewW, kViewH, 70.0f, 20.0f, 0.1f, 60.0f));
    ASSERT_NE(v.view, nullptr);
    EXPECT_EQ(v.view->input_width, kOutW);
    EXPECT_EQ(v.view->input_height, kOutH);
    // The view's frame buffer holds one stitched frame in the stitcher's format, the intermediate
    // that process reprojects from.
    EXPECT_EQ(v.view->frame.size(), frame_bytes(kOutW, kOutH, format));

    const std::vector<uint8_t> src = stitch_records::random_bytes(frame_bytes(kInW, kInH, format), 7);
    // Filled with 0 here and `want` with 1, so any byte one path leaves unwritten makes the
    // comparison fail.
    std::vector<uint8_t> out(frame_bytes(kViewW, kViewH, format), 0);
    ASSERT_EQ(stitch_view_process(s.ctx, v.view, src.data(), out.data()), FLAT_VIEW_OK);

    std::vector<uint8_t> eq(frame_bytes(kOutW, kOutH, format));
    // The reference path stitches on its own, then reprojects with a view built by hand with the
    // same size and angles. Equality shows process is exactly stitch then reproject.
    stitcher_process(s.ctx, src.data(), eq.data());
    View by_hand(stitch_view_create(kOutW, kOutH, kViewW, kViewH, 70.0f, 20.0f, 0.1f, 60.0f));
    ASSERT_NE(by_hand.view, nullptr);
    std::vector<uint8_t> want(out.size(), 1);
    ASSERT_EQ(stitch_view_reproject(by_hand.view, eq.data(), want.data(), format), FLAT_VIEW_OK);
    EXPECT_EQ(out, want);
}

INSTANTIATE_TEST_SUITE_P(Formats, ViewForStitcher,
                         ::testing::Values(STITCH_FORMAT_I420, STITCH_FORMAT_PACKED3, STITCH_FORMAT_PACKED4));

TEST(ViewForStitcherFlags, CopiedFromTheStitcher) {
    // The stitcher reports this record's lens as flipped, and the view must copy that flag.
    const DualLensRecord flipped = stitch_records::make_record(200.0f, 6);
    Stitcher s(stitcher_create(&flipped, kInW, kInH, kOutW, kOutH, 0, 0, 0, 0, 1, 0, nullptr, 0));
    ASSERT_NE(s.ctx, nullptr);
    View v(stitch_view_create_for_stitcher(s.ctx, kViewW, kViewH, 0, 0, 0, 60.0f));
    ASSERT_NE(v.view, nullptr);
    EXPECT_EQ(v.view->flipped_lens, 1);
    EXPECT_EQ(v.view->portrait, 0);

    const DualLensRecord r = stitch_records::make_record();
    // A raw frame taller than wide makes the stitcher portrait. The view copies the flag, and its
    // input width is the stitched width 2160.
    Stitcher p(stitcher_create(&r, 1080, 2160, 2160, 1080, 0, 0, 0, 0, 1, 0, nullptr, 0));
    ASSERT_NE(p.ctx, nullptr);
    View pv(stitch_view_create_for_stitcher(p.ctx, kViewW, kViewH, 0, 0, 0, 60.0f));
    ASSERT_NE(pv.view, nullptr);
    EXPECT_EQ(pv.view->portrait, 1);
    EXPECT_EQ(pv.view->input_width, 2160);
}

// A view made for another output size or pixel format is refused and the
// output left alone; so are missing arguments.
TEST(ViewForStitcherRefusals, MismatchedViewsAndMissingArguments) {
    const DualLensRecord r = stitch_records::make_record();
    // Two stitchers that differ only in pixel format.
    Stitcher planar(stitcher_create(&r, kInW, kInH, kOutW, kOutH, 0, 0, 0, 0, 1, 0, nullptr, 0));
    Stitcher packed(stitcher_create(&r, kInW, kInH, kOutW, kOutH, 2, 0, 0, 0, 1, 0, nullptr, 0));
    ASSERT_NE(planar.ctx, nullptr);
    ASSERT_NE(packed.ctx, nullptr);
    EXPECT_EQ(stitch_view_create_for_stitcher(nullptr, kViewW, kViewH, 0, 0, 0, 60.0f), nullptr);
    EXPECT_EQ(stitch_view_create_for_stitcher(planar.ctx, 0, kViewH, 0, 0, 0, 60.0f), nullptr);
    StitcherInfo info;
    EXPECT_EQ(stitcher_info(nullptr, &info), -1);
    EXPECT_EQ(stitcher_info(planar.ctx, nullptr), -1);

    // Its input is twice the stitched size, so process must refuse it even though the format
    // matches.
    View other_size(stitch_view_create(kOutW * 2, kOutH * 2, kViewW, kViewH, 0, 0, 0, 60.0f));
    View planar_view(stitch_view_create_for_stitcher(planar.ctx, kViewW, kViewH, 0, 0, 0, 60.0f));
    ASSERT_NE(other_size.view, nullptr);
    ASSERT_NE(planar_view.view, nullptr);
    // Sized for the larger format so every call stays in bounds. out is pre-filled with 9 to show
    // that a refused call writes nothing.
    const std::vector<uint8_t> src(frame_bytes(kInW, kInH, 2), 50);
    std::vector<uint8_t> out(frame_bytes(kViewW, kViewH, 2), 9);
    EXPECT_EQ(stitch_view_process(planar.ctx, other_size.view, src.data(), out.data()), FLAT_VIEW_BAD_ARGUMENT);
    // The planar view's frame cannot hold a packed stitch.
    EXPECT_EQ(stitch_view_process(packed.ctx, planar_view.view, src.data(), out.data()), FLAT_VIEW_BAD_ARGUMENT);
    // A null context, view or source is each refused on its own.
    EXPECT_EQ(stitch_view_process(nullptr, planar_view.view, src.data(), out.data()), FLAT_VIEW_BAD_ARGUMENT);
    EXPECT_EQ(stitch_view_process(planar.ctx, nullptr, src.data(), out.data()), FLAT_VIEW_BAD_ARGUMENT);
    EXPECT_EQ(stitch_view_process(planar.ctx, planar_view.view, nullptr, out.data()), FLAT_VIEW_BAD_ARGUMENT);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 9));
}

}  // namespace
