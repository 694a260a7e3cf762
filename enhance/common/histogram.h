// The 256-level histogram of an 8-bit plane.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace enhance {

using Histogram = std::array<uint64_t, 256>;

// Counts the levels of width x height samples, rows `stride` bytes apart.
void histogram_count(const uint8_t* plane, int width, ptrdiff_t stride, int height,
                     Histogram& counts);

}  // namespace enhance
