/*
 * Turns the planned top-level moves into a sorted list of source byte ranges, each carried into
 * the written file by a fixed shift or marked as not carried. It also keeps the box starts whose
 * header changes length. `map` and `moved_together` answer lookups by binary search over these
 * ranges.
 */
#include "engine/mp4/mp4_box_moves.h"

#include <algorithm>

namespace mp4edit {

PositionMap::PositionMap(std::span<const BoxMove> boxes) {
    // Drops empty ranges and extends the previous range when both are carried with the same shift,
    // so adjacent boxes moved together form one range.
    auto add = [&](uint64_t begin, uint64_t end, int64_t shift, bool carried) {
        if (begin >= end) return;
        if (!segments_.empty()) {
            Segment& last = segments_.back();
            if (last.end == begin && last.carried && carried && last.shift == shift) {
                last.end = end;
                return;
            }
        }
        segments_.push_back({begin, end, shift, carried});
    };
    for (const BoxMove& b : boxes) {
        if (!b.in_source) continue;
        // Bytes of the rewritten movie box have a source place but no counterpart in the written
        // file.
        if (!b.kept) {
            add(b.old_offset, b.old_end(), 0, false);
            continue;
        }
        const int64_t payload_shift = int64_t(b.new_payload()) - int64_t(b.old_payload());
        // Example: a box at 100 with an 8-byte header and size 1000, moved to 300, shifts all of
        // [100, 1100) by 200. If its header widens to 16, [100, 108) is not carried, [108, 1100)
        // shifts by 208, and old 100 maps to 300 as a widened start.
        if (b.new_header == b.old_header) {
            add(b.old_offset, b.old_end(), payload_shift, true);
        } else {
            // A header that changes size: only the box start still has a place.
            widened_starts_.emplace_back(b.old_offset, b.new_offset);
            add(b.old_offset, b.old_payload(), 0, false);
            add(b.old_payload(), b.old_end(), payload_shift, true);
        }
    }
}

const PositionMap::Segment* PositionMap::segment_at(uint64_t pos) const {
    auto it = std::upper_bound(segments_.begin(), segments_.end(), pos,
                               [](uint64_t p, const Segment& s) { return p < s.begin; });
    // `upper_bound` finds the first range starting after `pos`; the one before it holds `pos` only
    // if `pos` lies below its end.
    if (it == segments_.begin()) return nullptr;
    --it;
    return pos < it->end ? &*it : nullptr;
}

bool PositionMap::map(uint64_t old, uint64_t* moved) const {
    const Segment* s = segment_at(old);
    if (s && s->carried) {
        *moved = uint64_t(int64_t(old) + s->shift);
        return true;
    }
    // Sorted by old start, since the boxes come in file order.
    auto it = std::lower_bound(widened_starts_.begin(), widened_starts_.end(), old,
                               [](const auto& w, uint64_t p) { return w.first < p; });
    if (it == widened_starts_.end() || it->first != old) return false;
    *moved = it->second;
    return true;
}

// Being one merged range is what lets a run spanning several equally shifted boxes count as moved
// together.
bool PositionMap::moved_together(uint64_t begin, uint64_t end, int64_t* shift) const {
    if (begin >= end) return false;
    const Segment* s = segment_at(begin);
    if (!s || !s->carried || end > s->end) return false;
    *shift = s->shift;
    return true;
}

}  // namespace mp4edit
