// Working planes of the filters: 64-byte aligned, so the vector loops start
// on whole cache lines. A null result means the memory ran out (or the count
// is too large to be a plane).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "enhance/guided_bilateral.h"

namespace enhance::vp {

template <typename T>
T* alloc_plane(size_t count) {
    constexpr size_t kAlign = 64;
    if (count == 0 || count > (SIZE_MAX - kAlign) / sizeof(T)) return nullptr;
    const size_t bytes = (count * sizeof(T) + kAlign - 1) / kAlign * kAlign;
    return static_cast<T*>(std::aligned_alloc(kAlign, bytes));
}

inline void free_plane(void* plane) { std::free(plane); }

// A plane size the filters accept: each side 1..EDGE_FILTER_MAX_DIMENSION.
inline bool filter_plane_size_ok(int32_t width, int32_t height) {
    return width >= 1 && height >= 1 && width <= EDGE_FILTER_MAX_DIMENSION &&
           height <= EDGE_FILTER_MAX_DIMENSION;
}

}  // namespace enhance::vp
