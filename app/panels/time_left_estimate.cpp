#include "app/panels/time_left_estimate.h"

#include <cmath>
#include <limits>

namespace app {
namespace {

// trunc(x) kept inside 32 bits: the label formats seconds as a 32-bit value,
// and a tiny percentage makes the average-speed estimate enormous.
int64_t clamped_trunc(double x) {
    constexpr double kLimit = double(std::numeric_limits<int32_t>::max());
    if (!(x > -kLimit)) return -int64_t(kLimit);
    if (!(x < kLimit)) return int64_t(kLimit);
    return int64_t(std::trunc(x));
}

}  // namespace

std::optional<int64_t> TimeLeftEstimate::tick(double percent) {
    const int n = ++timeUsed_;
    // No estimate from no progress, or from the negative value the engine
    // reports for an input without a duration (NaN falls here too).
    if (!(percent > 0.0)) return std::nullopt;
    const int64_t whole = clamped_trunc(percent);
    const auto recompute = [&] { return clamped_trunc(100.0 * n / percent) - n; };
    if (lastIntegerProgress_ < whole)
        lastTimeLeft_ = recompute();
    else if (lastTimeLeft_ > 0)
        lastTimeLeft_ = lastTimeLeft_ - 1;
    else
        lastTimeLeft_ = recompute();
    lastIntegerProgress_ = whole;
    if (lastTimeLeft_ < 0) return std::nullopt;
    return lastTimeLeft_.load();
}

}  // namespace app
