// Where the bytes of an edited MP4 file go.
//
// When the movie-box editor writes a file, every top-level box is either
// kept (its bytes copied from the source, possibly with a wider header) or
// written anew (the movie box, appended boxes). A `PositionMap` answers, for
// a byte position of the source, where that byte lies in the written file,
// and whether a run of bytes stays together, so that every offset a file
// holds can be made to point at the same bytes again.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/mp4_box_edit.h"

namespace mp4edit {

// One top-level box of the written file.
struct BoxMove {
    FourCC type = 0;
    bool kept = false;          // copied from the source file
    bool in_source = false;     // has a place in the source (kept boxes, the movie box)
    uint64_t old_offset = 0;    // box start in the source
    uint64_t old_header = 0;    // header size in the source
    uint64_t old_size = 0;      // whole box in the source, header included
    uint64_t new_offset = 0;    // box start in the written file
    uint64_t new_header = 0;    // header size in the written file

    uint64_t old_payload() const { return old_offset + old_header; }
    uint64_t new_payload() const { return new_offset + new_header; }
    uint64_t old_end() const { return old_offset + old_size; }
    bool moves() const { return new_offset != old_offset || new_header != old_header; }
};

class PositionMap {
public:
    // `boxes` in file order.
    explicit PositionMap(std::span<const BoxMove> boxes);

    // The place in the written file of the source byte at `old`: any byte
    // of a kept box, its header included unless the header changes size
    // (then only the box start). False for bytes that are not carried over
    // (the rewritten movie box) and positions outside the source.
    bool map(uint64_t old, uint64_t* moved) const;

    // True when the source bytes [begin, end) all reach the written file by
    // the same shift (set in `*shift`): no byte of the range belongs to a
    // rewritten box or a header that changes size. An empty range is false.
    bool moved_together(uint64_t begin, uint64_t end, int64_t* shift) const;

private:
    struct Segment {
        uint64_t begin = 0, end = 0;
        int64_t shift = 0;
        bool carried = false;
    };
    const Segment* segment_at(uint64_t pos) const;

    std::vector<Segment> segments_;   // sorted, adjacent equal shifts merged
    std::vector<std::pair<uint64_t, uint64_t>> widened_starts_;   // old start -> new start
};

}  // namespace mp4edit
