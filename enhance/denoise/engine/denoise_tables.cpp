/*
 * Builds two lookup tables lazily as function-local statics, each filled by a lambda on first
 * call, and hands out a pointer to the first entry.
 */
#include "enhance/denoise/engine/denoise_tables.h"

#include <array>
#include <cmath>

namespace enhance {

const int32_t* denoise_squares_table() {
    static const std::array<int32_t, 256> table = [] {
        std::array<int32_t, 256> t{};
        for (int k = 0; k < 256; ++k) t[k] = k * k;
        return t;
    }();
    return table.data();
}

const int32_t* denoise_root_table() {
    static const std::array<int32_t, kDenoiseRootEntries> table = [] {
        std::array<int32_t, kDenoiseRootEntries> t{};
        for (int k = 0; k < kDenoiseRootEntries; ++k) {
            // Adding 0.5 before truncating rounds to nearest: 2 gives 1, and 6400 gives 80.
            t[k] = static_cast<int32_t>(std::sqrt(static_cast<double>(k)) + 0.5);
        }
        return t;
    }();
    return table.data();
}

}  // namespace enhance
