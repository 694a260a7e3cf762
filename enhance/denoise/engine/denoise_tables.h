// The denoiser's process-wide tables, filled once on first use (thread-safe)
// and never released.
#pragma once

#include <cstdint>

namespace enhance {

constexpr int kDenoiseRootEntries = 6401;

// Entry k = k * k for k = 0..255; the table of squares of the local variance.
const int32_t* denoise_squares_table();

// Entry k = (int)(sqrt(k) + 0.5) for k = 0..6400: a local variance (at most
// 6400) to a standard deviation.
const int32_t* denoise_root_table();

}  // namespace enhance
