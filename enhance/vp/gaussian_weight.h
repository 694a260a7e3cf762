// The Gaussian weights of the bilateral filters: exp(d2 * (-1 / sigma^2)),
// the product in single precision and the exponential in double precision,
// stored as float. A zero distance weighs 1 whatever the sigma, and a sigma
// of 0 gives every other distance the weight 0 (the limit of the curve), so
// such a filter keeps every sample as it is.
#pragma once

#include <cmath>

namespace enhance::vp {

// A usable sigma: non-finite values count as 0.
inline float sanitize_sigma(float sigma) { return std::isfinite(sigma) ? sigma : 0.0f; }

inline float gaussian_weight(float squared_distance, float sigma) {
    if (squared_distance == 0.0f) return 1.0f;
    const float coefficient = -1.0f / (sigma * sigma);
    return static_cast<float>(std::exp(static_cast<double>(squared_distance * coefficient)));
}

// The window radius of a bilateral filter with spatial sigma (radius) rho:
// truncate(1.5 rho) in single precision, at least 0.
inline int bilateral_window_for(float rho) {
    const float r = 1.5f * rho;
    return r >= 1.0f ? (r < 1.0e6f ? static_cast<int>(r) : 1000000) : 0;
}

}  // namespace enhance::vp
