#include "app/panels/time_left_estimate.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr int64_t kKeep = -1;   // the label keeps its text

// One tick after another with the percentage reported at that second.
struct Tick {
    double percent;
    int64_t shown;
};

void run(const std::vector<Tick>& ticks) {
    app::TimeLeftEstimate estimate;
    int second = 0;
    for (const Tick& t : ticks) {
        ++second;
        const std::optional<int64_t> shown = estimate.tick(t.percent);
        EXPECT_EQ(shown.value_or(kKeep), t.shown) << "second " << second << " at " << t.percent << "%";
        EXPECT_EQ(estimate.timeUsed(), second);
    }
}

TEST(TimeLeft, NoProgressOnlyCountsTimeThenTheAverageSpeedGivesTheEstimate) {
    std::vector<Tick> ticks(9, Tick{0.0, kKeep});
    ticks.push_back({5.0, 190});   // 10 s for 5 %: 200 s in all
    ticks.push_back({5.5, 189});   // no new whole percent: one second less
    ticks.push_back({5.9, 188});
    ticks.push_back({6.0, 203});   // 13 s for 6 %: trunc(216.67) - 13
    run(ticks);
}

TEST(TimeLeft, ACountDownThatReachesZeroIsRecomputed) {
    run({{50.0, 1}, {50.5, 0}, {50.9, 2}, {50.9, 1}});
}

TEST(TimeLeft, NegativeEstimatesAndNegativeProgressAreNotShown) {
    run({{-3.0, kKeep},    // an input without a duration reports a negative percentage
         {150.0, kKeep},   // trunc(100 * 2 / 150) - 2 < 0
         {std::numeric_limits<double>::quiet_NaN(), kKeep},
         {1e-30, 2147483647 - 4}});   // a tiny percentage stays inside the label's range
}

TEST(TimeLeft, ANewConversionStartsAfresh) {
    app::TimeLeftEstimate first;
    for (int i = 0; i < 20; ++i) first.tick(50.0);
    app::TimeLeftEstimate second;
    EXPECT_EQ(second.tick(10.0).value_or(kKeep), 9);
    EXPECT_EQ(second.timeUsed(), 1);
}

}  // namespace
