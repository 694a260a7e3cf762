// The domain of the dynamic histogram stretch's settings: target levels
// 0 <= min < max <= 255 and a cut ratio 0 <= ratio < 0.5. Settings outside
// it would index the luma map out of range or leave no segment to equalise,
// so every path that stores or uses them brings them inside first.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace enhance::vp {

// The largest ratio below 0.5 in single precision.
constexpr float kMaxHistRatio = 0.49999997f;

inline void clamp_stretch_settings(int32_t& min_gray, int32_t& max_gray, float& ratio) {
    max_gray = std::clamp(max_gray, 1, 255);
    min_gray = std::clamp(min_gray, 0, max_gray - 1);
    if (!(ratio > 0.0f)) ratio = 0.0f;  // also NaN
    if (ratio > kMaxHistRatio) ratio = kMaxHistRatio;
}

}  // namespace enhance::vp
