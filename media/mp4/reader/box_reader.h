// Reading a box's fields through the parse cursor. The reader knows its
// position and a limit, the end of the innermost box being parsed: a read
// or skip that would pass the limit answers 0x81001 and reads nothing, so
// no field is ever taken from outside its box.
#pragma once

#include <cstdint>
#include <vector>

#include "media/mp4/reader/demuxer_context.h"

class BoxReader {
public:
    BoxReader(Mp4Demuxer& demuxer, uint32_t cursor, int64_t position);

    int64_t position() const { return pos_; }
    int64_t limit() const { return limit_; }
    int64_t remaining() const { return limit_ - pos_; }
    // Whether bytes more can be read here: 0x81001 when they pass the
    // box's end, 4099 when they pass the file's end (what the read itself
    // would answer once it ran short), else 0. Anything sized by a count
    // from the file is checked with it before it is allocated, so a box
    // that claims more than the file holds costs nothing.
    int32_t fits(uint64_t bytes) const;
    Mp4Demuxer& demuxer() { return d_; }
    uint32_t cursor() const { return cursor_; }

    int32_t seek(int64_t position);
    int32_t skip(int64_t bytes);
    int32_t read(void* out, uint32_t length);
    int32_t u8(uint8_t& v);
    int32_t u16(uint16_t& v);
    int32_t u32(uint32_t& v);
    int32_t u64(uint64_t& v);
    int32_t fixed16(uint32_t& v);  // integer part of a 16.16 value
    // MPEG-4 expandable size: up to 4 bytes, 7 bits each.
    int32_t descriptor_length(uint32_t& v);
    // Reads count entries of entry_size bytes after checking that they fit
    // inside the box and the file; the bytes are returned raw. Where the
    // file's size is not known the buffer grows as the bytes arrive.
    int32_t table(std::vector<uint8_t>& bytes, uint64_t count, uint32_t entry_size);

private:
    friend class BoxScope;
    Mp4Demuxer& d_;
    uint32_t cursor_;
    int64_t pos_;
    int64_t limit_ = INT64_MAX;
};

// Narrows the reader's limit to a box's end for the scope's lifetime.
class BoxScope {
public:
    BoxScope(BoxReader& r, int64_t end) : r_(r), saved_(r.limit_)
    {
        if (end < r_.limit_) r_.limit_ = end;
    }
    ~BoxScope() { r_.limit_ = saved_; }
    BoxScope(const BoxScope&) = delete;
    BoxScope& operator=(const BoxScope&) = delete;

private:
    BoxReader& r_;
    int64_t saved_;
};

inline uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// Largest number of entries any sample table may hold, whatever its box says.
inline constexpr uint64_t kMaxTableEntries = uint64_t(1) << 26;
// Largest decode time (in a track's units) a track may reach: sums of
// durations stay far from the 64-bit limits.
inline constexpr int64_t kMaxTrackUnits = int64_t(1) << 53;
