// Finding and changing marker segments of a JPEG stream, for tests that need
// a stream with one thing wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jpeg_test {

using Bytes = std::vector<uint8_t>;

// Offset of the n-th marker FF code (counting markers in entropy-coded data
// too: RSTn, and FF 00 is skipped), or npos.
size_t find_marker(const Bytes& jpeg, int code, int nth = 0);

// The segment starting at a marker offset: marker, length field and payload.
Bytes segment_at(const Bytes& jpeg, size_t offset);

// Replaces the segment at `offset` by another (marker bytes included).
Bytes replace_segment(const Bytes& jpeg, size_t offset, const Bytes& segment);

// Inserts bytes at an offset.
Bytes insert_at(const Bytes& jpeg, size_t offset, const Bytes& bytes);

// Removes count bytes at an offset.
Bytes erase_at(const Bytes& jpeg, size_t offset, size_t count);

}  // namespace jpeg_test
