// The tone statistics are process-wide: the first toned frame of the process
// stores its statistics, and every later frame, also of a new enhancer (a new
// conversion), is smoothed against them. This program must run in a process
// of its own, so nothing here resets the statistics.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "enhance/delight.h"
#include "enhance/lowlight/tone_tables.h"
#include "tests/enhance/lowlight/scene.h"

namespace {

void run_flat_frames(int level, int frames) {
    auto ctx = enhance_test::make_context(320, 240);
    ASSERT_TRUE(ctx);
    for (int n = 0; n < frames; ++n) {
        std::vector<uint8_t> frame(320 * 240 * 3 / 2, 128);
        std::fill(frame.begin(), frame.begin() + 320 * 240, static_cast<uint8_t>(level));
        delight_process(ctx.get(), frame.data(), 0);
    }
}

TEST(ProcessWideStatistics, CarryOverFromOneEnhancerToTheNext) {
    const auto unset = enhance::tone_smoothing_state();
    ASSERT_EQ(unset.tone_mean_smoothed, -1000.0f) << "run this program in a fresh process";
    ASSERT_EQ(unset.tone_clip_smoothed, -1000.0f);

    // The first frame of an enhancer is not toned; the second stores its
    // statistics unchanged (flat 60: mean 60, clip level 60, no bright share).
    run_flat_frames(60, 1);
    EXPECT_EQ(enhance::tone_smoothing_state().tone_mean_smoothed, -1000.0f);
    run_flat_frames(60, 2);
    auto s = enhance::tone_smoothing_state();
    EXPECT_EQ(s.tone_mean_smoothed, 60.0f);
    EXPECT_EQ(s.tone_clip_smoothed, 60.0f);
    EXPECT_EQ(s.tone_bright_smoothed, 0.0f);

    // A new enhancer continues from there: 0.8/0.2 for the mean, 0.6/0.4 for
    // the clip level.
    run_flat_frames(90, 2);
    s = enhance::tone_smoothing_state();
    EXPECT_FLOAT_EQ(s.tone_mean_smoothed, 0.8f * 60 + 0.2f * 90);
    EXPECT_FLOAT_EQ(s.tone_clip_smoothed, 0.6f * 60 + 0.4f * 90);
}

}  // namespace
