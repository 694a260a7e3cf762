// Large tables read at scattered places (stitch maps, the frame re-laid for
// sampling) ask Linux for large pages before their memory is first written,
// so that reads spread over many megabytes do not miss the address
// translation caches on almost every row. A hint: the system may ignore it.
#pragma once

#include <cstddef>
#include <vector>

// Asks for large pages under the whole pages of [start, start + bytes) when
// the range is large enough to gain from them.
void ask_large_pages(const void* start, size_t bytes);

// Sizes v to n copies of value, asking for large pages before the memory is
// first written.
template <typename T>
void assign_on_large_pages(std::vector<T>& v, size_t n, const T& value = T{}) {
    v.clear();
    v.reserve(n);
    ask_large_pages(v.data(), n * sizeof(T));
    v.assign(n, value);
}
