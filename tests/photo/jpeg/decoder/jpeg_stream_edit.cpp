// Marker segment editing for tests.
#include "tests/photo/jpeg/decoder/jpeg_stream_edit.h"

namespace jpeg_test {

// Scans every byte pair, so an FF xx pattern inside a payload or entropy-coded data also counts.
// FF 00 (stuffing) and FF FF (fill) are skipped. Because of the &&, nth is decremented only on a
// matching code: nth = 1 returns the second FF code. When fewer markers match, it returns
// size_t(-1).
size_t find_marker(const Bytes& jpeg, int code, int nth) {
    for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] != 0xFF || jpeg[i + 1] == 0x00 || jpeg[i + 1] == 0xFF) continue;
        if (jpeg[i + 1] == code && nth-- == 0) return i;
    }
    return static_cast<size_t>(-1);
}

// The big-endian length at offset+2 counts itself but not the two marker bytes, so a length of
// 0x0011 gives 19 bytes. The offset must point at a marker that has a length field.
Bytes segment_at(const Bytes& jpeg, size_t offset) {
    const size_t length = static_cast<size_t>(jpeg[offset + 2] << 8 | jpeg[offset + 3]);
    return Bytes(jpeg.begin() + static_cast<ptrdiff_t>(offset),
                 jpeg.begin() + static_cast<ptrdiff_t>(offset + 2 + length));
}

// The old size comes from the old segment's own length field. The new segment may differ in size,
// so every later offset moves by the difference.
Bytes replace_segment(const Bytes& jpeg, size_t offset, const Bytes& segment) {
    const size_t old_size = segment_at(jpeg, offset).size();
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(offset));
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(offset + old_size), jpeg.end());
    return out;
}

Bytes insert_at(const Bytes& jpeg, size_t offset, const Bytes& bytes) {
    Bytes out = jpeg;
    out.insert(out.begin() + static_cast<ptrdiff_t>(offset), bytes.begin(), bytes.end());
    return out;
}

Bytes erase_at(const Bytes& jpeg, size_t offset, size_t count) {
    Bytes out = jpeg;
    // [offset, offset+count) must lie inside the stream.
    out.erase(out.begin() + static_cast<ptrdiff_t>(offset), out.begin() + static_cast<ptrdiff_t>(offset + count));
    return out;
}

}  // namespace jpeg_test
