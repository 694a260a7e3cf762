// Float-to-integer conversions that are defined for every input: values are
// clamped into the target range first (NaN counts as the low bound), so no
// conversion ever leaves the integer's range.
#pragma once

#include <cstdint>

namespace enhance::vp {

// truncate(clamp(x, lo, hi)); NaN gives lo.
inline int32_t truncate_clamped(double x, int32_t lo, int32_t hi) {
    if (!(x > lo)) return lo;
    if (!(x < hi)) return hi;
    return static_cast<int32_t>(x);
}

// truncate(clamp(x, 0, 255)) in single precision, for the per-pixel loops;
// NaN gives 0.
inline uint8_t truncate_to_byte(float x) {
    x = x > 0.0f ? x : 0.0f;
    x = x < 255.0f ? x : 255.0f;
    return static_cast<uint8_t>(static_cast<int32_t>(x));
}

// truncate(x) within int32; NaN gives 0.
inline int32_t truncate_to_int32(double x) {
    if (x != x) return 0;
    return truncate_clamped(x, INT32_MIN, INT32_MAX);
}

// A finite float, or 0.
inline float finite_or_zero(float x) {
    return (x - x == 0.0f) ? x : 0.0f;
}

}  // namespace enhance::vp
