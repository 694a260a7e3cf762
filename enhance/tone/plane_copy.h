// The tone mappers' way out when they cannot run: the source plane copied
// unchanged into the destination plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace enhance {

// `width` bytes of each of `height` rows, `stride` bytes apart in both planes;
// the planes may be the same.
inline void copy_plane_rows(const uint8_t* source, uint8_t* destination, int width, int stride,
                            int height) {
    for (int y = 0; y < height; ++y) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(y) * stride;
        std::memmove(destination + at, source + at, static_cast<size_t>(width));
    }
}

}  // namespace enhance
