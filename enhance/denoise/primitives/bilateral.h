// A double-precision bilateral smoother of 8-bit planes (rows packed at the
// width) and a blend between a plane and its smoothed version.
#pragma once

#include <cstdint>

namespace enhance {

// Window (2r + 1) x (2r + 1) with r = window >> 1, spatial weights
// exp(-(dx^2 + dy^2) / (2 sigma_s^2)), range weights exp(-k^2 / (2 sigma_r^2))
// for the 2^range_bits differences k (1 at 0). Neighbours are read at
// positions clamped to the plane. Nothing is written when window <= 2 or when
// range_bits lies outside 8..16 (fewer bits could not weigh every difference
// of two 8-bit samples).
void bilateral_window_filter(const uint8_t* source, uint8_t* destination, int width,
                             int height, int window, int range_bits, double spatial_sigma,
                             double range_sigma);

// destination = (source - smoothed) * factor + smoothed, truncated and clamped
// to 0..255, the smoothing with range bits 8, sigma_s = 0.3 * window and
// sigma_r = 25.5. A factor below 1 smooths, above 1 sharpens. A window under 3
// smooths nothing, so the destination receives the source.
void bilateral_blend(const uint8_t* source, uint8_t* destination, int width, int height,
                     int window, double factor);

// The blend written back over the plane.
void bilateral_blend_in_place(uint8_t* plane, int width, int height, int window, double factor);

}  // namespace enhance
