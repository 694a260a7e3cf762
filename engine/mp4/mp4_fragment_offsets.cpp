/*
 * Rewrites and checks the file positions held inside the fragment boxes of a fragmented MP4 when
 * its top-level boxes move. `FragmentOffsets` is built from the movie box and the planned moves.
 * `check_layout` rejects layouts where a box that may hold positions would move, or where
 * something would follow a final 'mfra'. `move_box` then patches one 'moof', 'sidx' or 'mfra'
 * payload in place. Absolute positions ('tfhd' base data offsets, 'tfra' fragment positions) are
 * remapped through a `PositionMap`, while relative ones (run data offsets, 'sidx' ranges) are left
 * as they are and only checked to still reach the same bytes.
 */
#include "engine/mp4/mp4_fragment_offsets.h"

#include <algorithm>

#include "engine/mp4/mp4_bytes.h"

namespace mp4edit {

namespace {

// 'tfhd' flags.
constexpr uint32_t kTfhdBaseDataOffset = 0x000001;
constexpr uint32_t kTfhdSampleDescription = 0x000002;
constexpr uint32_t kTfhdDefaultDuration = 0x000008;
constexpr uint32_t kTfhdDefaultSize = 0x000010;
constexpr uint32_t kTfhdDefaultFlags = 0x000020;
// With this flag, a track fragment without an explicit base counts from its 'moof' start, even
// when it is not the first.
constexpr uint32_t kTfhdDefaultBaseIsMoof = 0x020000;
// 'trun' flags.
constexpr uint32_t kTrunDataOffset = 0x000001;
// Present once per run, not per sample, so it only moves the start of the sample records.
constexpr uint32_t kTrunFirstSampleFlags = 0x000004;
constexpr uint32_t kTrunSampleDuration = 0x000100;
constexpr uint32_t kTrunSampleSize = 0x000200;
constexpr uint32_t kTrunSampleFlags = 0x000400;
constexpr uint32_t kTrunSampleCtsOffset = 0x000800;

bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// The child boxes that fill a payload, in order.
class Children {
public:
    // Walks children over a mutable span, so the bodies it returns can be patched in place.
    explicit Children(std::span<uint8_t> payload) : p_(payload) {}

    // The next child's type and payload; false at the end, or when the
    // bytes left are not a whole box (then `malformed()`).
    bool next(FourCC* type, std::span<uint8_t>* body) {
        const size_t left = p_.size() - off_;
        if (left == 0) return false;
        if (left < 8) return stop();
        uint64_t size = be32(&p_[off_]);
        size_t header = 8;
        if (size == 1) {
            if (left < 16) return stop();
            size = be64(&p_[off_ + 8]);
            header = 16;
        } else if (size == 0) {
            // Unlike the movie-box parser, a size of 0 here means the child fills the rest of the
            // payload.
            size = left;
        }
        if (size < header || size > left) return stop();
        *type = be32(&p_[off_ + 4]);
        *body = p_.subspan(off_ + header, size_t(size) - header);
        off_ += size_t(size);
        return true;
    }
    bool malformed() const { return malformed_; }

private:
    bool stop() {
        malformed_ = true;
        return false;
    }
    std::span<uint8_t> p_;
    size_t off_ = 0;
    bool malformed_ = false;
};

// A position in the source and the same position as a reader of the
// written file works it out from the rewritten offsets.
struct Pos {
    // `old_pos` is where a byte lies in the source; `new_pos` is where a reader of the written
    // file will compute it from the rewritten offsets. The two match the real layout only if their
    // difference equals the shift of the bytes' box.
    int64_t old_pos = 0;
    int64_t new_pos = 0;
    // A relative distance such as a run length is the same in both files.
    Pos plus(int64_t n) const { return {old_pos + n, new_pos + n}; }
};

std::string quoted(FourCC type) { return "'" + fourcc_text(type) + "'"; }

// Track fragment children that hold no file positions.
bool offset_free_traf_child(FourCC type) {
    switch (type) {
    case fourcc("tfdt"): case fourcc("sdtp"): case fourcc("sbgp"): case fourcc("sgpd"):
    case fourcc("subs"): case fourcc("saiz"): case fourcc("senc"):
        return true;
    default:
        return false;
    }
}

// Top-level boxes that may move in a fragmented file: the media data, free
// space, and the boxes whose offsets are moved here or that hold none.
bool movable_top_level(FourCC type) {
    switch (type) {
    case fourcc("mdat"): case fourcc("free"): case fourcc("skip"): case fourcc("wide"):
    case fourcc("moof"): case fourcc("sidx"): case fourcc("mfra"): case fourcc("styp"):
    case fourcc("prft"): case fourcc("emsg"):
        return true;
    default:
        return false;
    }
}

}  // namespace

// The box types `move_box` knows how to patch.
bool is_fragment_offsets_box(FourCC type) {
    return type == fourcc("moof") || type == fourcc("sidx") || type == fourcc("mfra");
}

// An 'mvex' in the movie box, or any top-level 'moof', 'sidx' or 'mfra', marks the file as
// fragmented.
bool is_fragmented_file(const Mp4Box& moov, std::span<const FourCC> top_level_types) {
    if (moov.child(fourcc("mvex"))) return true;
    return std::any_of(top_level_types.begin(), top_level_types.end(), is_fragment_offsets_box);
}

// Reads from each 'trex' leaf of at least 24 bytes its track ID (payload byte 4) and default
// sample size (payload byte 16).
FragmentOffsets::FragmentOffsets(const Mp4Box& moov, std::span<const BoxMove> moves,
                                 uint64_t source_size)
    : map_(moves), moves_(moves), source_size_(source_size) {
    // The boxes of the source come first, in file order; appended ones follow.
    size_t n = 0;
    while (n < moves.size() && moves[n].in_source) ++n;
    // This prefix is in source order and therefore sorted by old offset, as the binary search in
    // `media_data_holding` needs.
    source_boxes_ = moves.first(n);
    // Default sample sizes of the tracks, for runs that give no sizes.
    if (const Mp4Box* mvex = moov.child(fourcc("mvex")))
        for (const Mp4Box& trex : mvex->children)
            if (trex.type == fourcc("trex") && !trex.container && trex.data.size() >= 24)
                trex_sizes_.emplace_back(be32(&trex.data[4]), be32(&trex.data[16]));
}

bool FragmentOffsets::default_sample_size(uint32_t track_id, uint32_t* size) const {
    // Linear search; the first 'trex' with the track ID wins.
    for (const auto& [id, s] : trex_sizes_)
        if (id == track_id) {
            *size = s;
            return true;
        }
    return false;
}

// Finds the last source box starting at or before `begin`. The range must lie inside the payload
// of a kept 'mdat'. Example: an 'mdat' at 1000 with an 8-byte header and size 5000 has payload
// [1008, 6000), so begin 1008 with length 4992 is accepted while begin 1004 is not.
const BoxMove* FragmentOffsets::media_data_holding(uint64_t begin, uint64_t length) const {
    auto it = std::upper_bound(source_boxes_.begin(), source_boxes_.end(), begin,
                               [](uint64_t p, const BoxMove& b) { return p < b.old_offset; });
    if (it == source_boxes_.begin()) return nullptr;
    --it;
    const bool inside = it->kept && it->type == fourcc("mdat") && begin >= it->old_payload() &&
                        begin < it->old_end() && length <= it->old_end() - begin;
    return inside ? &*it : nullptr;
}

bool FragmentOffsets::check_layout(std::string* error) const {
    for (const BoxMove& b : moves_)
        if (b.kept && b.moves() && !movable_top_level(b.type))
            return fail(error, "the " + quoted(b.type) +
                                   " box would move, and may hold file positions");
    // The source's last box, and whether anything is written after it.
    auto last = std::find_if(moves_.rbegin(), moves_.rend(),
                             [](const BoxMove& b) { return b.in_source; });
    // `last != moves_.rbegin()` means an appended box would be written after the source's last
    // box.
    if (last != moves_.rend() && last != moves_.rbegin() && last->type == fourcc("mfra"))
        return fail(error, "boxes would follow the fragment index that ends the file");
    return true;
}

bool FragmentOffsets::move_box(const BoxMove& box, std::span<uint8_t> payload,
                               std::string* error) const {
    switch (box.type) {
    case fourcc("moof"): return move_moof(box, payload, error);
    case fourcc("sidx"): return move_sidx(box, payload, error);
    case fourcc("mfra"): return move_mfra(payload, error);
    default: return fail(error, "not a fragment box: " + quoted(box.type));
    }
}

// Walks the track fragments of one 'moof': rewrites the base data offsets
// and checks that every run's sample data moves with the base its offset is
// counted from.
bool FragmentOffsets::move_moof(const BoxMove& box, std::span<uint8_t> payload,
                                std::string* error) const {
    uint64_t moof_new = 0;
    // Maps even when the 'moof' header widens, through the widened box starts.
    if (!map_.map(box.old_offset, &moof_new)) return fail(error, "a movie fragment is not kept");
    const Pos moof{int64_t(box.old_offset), int64_t(moof_new)};
    const std::string where = "movie fragment at " + std::to_string(box.old_offset);
    const int64_t file_end = int64_t(source_size_);

    // Used as the base of a later track fragment that has neither an explicit base nor the moof
    // flag.
    Pos previous_end = moof;   // end of the previous track fragment's data
    bool first_traf = true;
    Children kids(payload);
    FourCC type;
    std::span<uint8_t> traf;
    while (kids.next(&type, &traf)) {
        if (type == fourcc("mfhd") || type == fourcc("pssh")) continue;
        if (type != fourcc("traf"))
            return fail(error, "unknown box " + quoted(type) + " in the " + where);

        bool have_header = false;
        Pos base, run;
        uint32_t default_size = 0;
        bool have_default_size = false;
        Children parts(traf);
        std::span<uint8_t> p;
        while (parts.next(&type, &p)) {
            if (type == fourcc("tfhd")) {
                if (have_header || p.size() < 8)
                    return fail(error, "malformed track fragment header in the " + where);
                have_header = true;
                // Only the low 24 bits are flags; the top byte is the version.
                const uint32_t flags = be32(&p[0]) & 0xFFFFFF;
                const uint32_t track_id = be32(&p[4]);
                // Example: flags 0x000011 (base offset and default size) need 8 + 8 + 4 = 20
                // bytes, and the default size is read at byte 16.
                size_t need = 8 + ((flags & kTfhdBaseDataOffset) ? 8 : 0);
                for (uint32_t f : {kTfhdSampleDescription, kTfhdDefaultDuration, kTfhdDefaultSize,
                                   kTfhdDefaultFlags})
                    if (flags & f) need += 4;
                if (p.size() < need)
                    return fail(error, "truncated track fragment header in the " + where);
                size_t off = 8;
                if (flags & kTfhdBaseDataOffset) {
                    const uint64_t old_base = be64(&p[off]);
                    uint64_t new_base = 0;
                    if (!map_.map(old_base, &new_base))
                        return fail(error, "a base data offset in the " + where +
                                               " points outside the kept boxes");
                    // The absolute base is rewritten in place; offsets counted from it then stay
                    // valid as long as the data moves with it, which the run check below confirms.
                    put64(&p[off], new_base);
                    base = {int64_t(old_base), int64_t(new_base)};
                    off += 8;
                } else if ((flags & kTfhdDefaultBaseIsMoof) || first_traf) {
                    base = moof;
                } else {
                    base = previous_end;
                }
                if (flags & kTfhdSampleDescription) off += 4;
                if (flags & kTfhdDefaultDuration) off += 4;
                if (flags & kTfhdDefaultSize) {
                    default_size = be32(&p[off]);
                    have_default_size = true;
                } else {
                    // Without a default in the header, the track's 'trex' value is used when one
                    // exists.
                    have_default_size = default_sample_size(track_id, &default_size);
                }
                run = base;
            } else if (type == fourcc("trun")) {
                if (!have_header || p.size() < 8)
                    return fail(error, "malformed track run in the " + where);
                const uint32_t flags = be32(&p[0]) & 0xFFFFFF;
                const uint64_t count = be32(&p[4]);
                size_t off = 8;
                Pos start = run;
                if (flags & kTrunDataOffset) {
                    if (p.size() < off + 4) return fail(error, "truncated track run in the " + where);
                    // The run offset is a signed 32-bit distance from the base, so it is read as
                    // `int32_t` before widening.
                    start = base.plus(int32_t(be32(&p[off])));
                    off += 4;
                }
                if (flags & kTrunFirstSampleFlags) off += 4;
                // Records follow duration, size, flags, then composition offset. With flags
                // 0x000300 (duration and size) each record is 8 bytes and the size sits at byte 4
                // of it.
                size_t per_sample = 0, size_at = 0;
                for (uint32_t f : {kTrunSampleDuration, kTrunSampleSize, kTrunSampleFlags,
                                   kTrunSampleCtsOffset}) {
                    if (f == kTrunSampleSize) size_at = per_sample;
                    if (flags & f) per_sample += 4;
                }
                if (p.size() < off || (per_sample && count > (p.size() - off) / per_sample))
                    return fail(error, "truncated track run in the " + where);
                // Bytes of sample data in the run.
                uint64_t length = 0;
                if (flags & kTrunSampleSize) {
                    // Stops once the sum passes the source size; each step adds at most 2^32 - 1,
                    // so the sum cannot wrap.
                    for (uint64_t i = 0; i < count && length <= source_size_; ++i)
                        length += be32(&p[off + i * per_sample + size_at]);
                } else if (count > 0) {
                    if (!have_default_size)
                        return fail(error, "a track run in the " + where + " has no sample sizes");
                    // Dividing the source size guards `count * default_size` against overflow.
                    if (default_size && count > source_size_ / default_size)
                        return fail(error, "sample data of the " + where + " runs past the file");
                    length = count * default_size;
                }
                if (length > source_size_)
                    return fail(error, "sample data of the " + where + " runs past the file");
                // The run's samples lie in one media data box, where the
                // rewritten offsets find them again.
                if (length > 0) {
                    // Expressed as a subtraction from `file_end` so that `start + length` is never
                    // computed.
                    if (start.old_pos < 0 || start.old_pos > file_end - int64_t(length))
                        return fail(error, "sample data of the " + where + " is outside the file");
                    const BoxMove* mdat = media_data_holding(uint64_t(start.old_pos), length);
                    if (!mdat)
                        return fail(error, "sample data of the " + where +
                                               " is not in a media data box");
                    // Example: a 'moof' moving from 500 to 520 counts its data from a base shifted
                    // by 20. The 'mdat' payload must also shift by exactly 20, or the unchanged
                    // data offset would point at other bytes.
                    if (start.new_pos - start.old_pos !=
                        int64_t(mdat->new_payload()) - int64_t(mdat->old_payload()))
                        return fail(error, "sample data of the " + where +
                                               " would not follow its offsets");
                }
                // The next run without a data offset starts where this one ends.
                run = start.plus(int64_t(length));
            } else if (!offset_free_traf_child(type)) {
                return fail(error, "unknown box " + quoted(type) + " in a track fragment of the " + where);
            }
        }
        if (parts.malformed() || !have_header)
            return fail(error, "malformed track fragment in the " + where);
        previous_end = run;
        first_traf = false;
    }
    if (kids.malformed()) return fail(error, "malformed " + where);
    return true;
}

// A segment index counts its references from the first byte after itself:
// each referenced range must move with it.
bool FragmentOffsets::move_sidx(const BoxMove& box, std::span<const uint8_t> p,
                                std::string* error) const {
    const std::string where = "segment index at " + std::to_string(box.old_offset);
    // Version 0 stores the earliest time and first offset in 4 bytes each, version 1 in 8; `head`
    // counts version and flags, reference ID, timescale, those two fields, and 2 reserved bytes
    // plus the reference count.
    if (p.size() < 4 || p[0] > 1) return fail(error, "unknown version of the " + where);
    const size_t times = p[0] == 0 ? 8 : 16;   // earliest presentation time, first offset
    const size_t head = 4 + 8 + times + 4;
    if (p.size() < head) return fail(error, "truncated " + where);
    const uint64_t first = p[0] == 0 ? be32(&p[16]) : be64(&p[20]);
    // The reference count is the 16-bit field at the end of the fixed part; each reference takes
    // 12 bytes.
    const uint64_t count = (uint64_t(p[head - 2]) << 8) | p[head - 1];
    if (count > (p.size() - head) / 12) return fail(error, "truncated " + where);
    if (first > source_size_) return fail(error, "the " + where + " points past the file");

    // Anchors at the first byte after this 'sidx' in both files: its old end, and its new payload
    // start plus its unchanged payload length.
    Pos at = Pos{int64_t(box.old_end()), int64_t(box.new_payload() + (box.old_size - box.old_header))}
                 .plus(int64_t(first));
    for (uint64_t i = 0; i < count; ++i) {
        // The top bit is the reference type; the low 31 bits give the referenced size.
        const uint64_t size = be32(&p[head + 12 * i]) & 0x7FFFFFFFu;
        if (size == 0) continue;
        int64_t shift = 0;
        // Each referenced range must move in one piece by the same shift as the anchor, since the
        // 'sidx' itself is left unchanged.
        if (uint64_t(at.old_pos) + size > source_size_ ||
            !map_.moved_together(uint64_t(at.old_pos), uint64_t(at.old_pos) + size, &shift) ||
            at.old_pos + shift != at.new_pos)
            return fail(error, "a range of the " + where + " would not follow it");
        at = at.plus(int64_t(size));
    }
    return true;
}

// The fragment index: every entry's 'moof' position is rewritten.
bool FragmentOffsets::move_mfra(std::span<uint8_t> payload, std::string* error) const {
    Children kids(payload);
    FourCC type;
    std::span<uint8_t> p;
    while (kids.next(&type, &p)) {
        if (type == fourcc("mfro")) {
            // Only checked for length; the patching keeps every payload length, so the 'mfra' size
            // it holds stays right.
            if (p.size() < 8) return fail(error, "malformed fragment index end");
            continue;
        }
        if (type != fourcc("tfra"))
            return fail(error, "unknown box " + quoted(type) + " in the fragment index");
        if (p.size() < 16 || p[0] > 1) return fail(error, "malformed track fragment index");
        const bool wide = p[0] == 1;
        const uint32_t lengths = be32(&p[8]);
        const uint64_t count = be32(&p[12]);
        // Each of the three 2-bit fields gives a field length minus one. For example, lengths 0
        // gives 3 bytes, so a version 0 entry is 8 + 3 = 11 bytes.
        const size_t numbers = ((lengths >> 4) & 3) + ((lengths >> 2) & 3) + (lengths & 3) + 3;
        const size_t entry = (wide ? 16 : 8) + numbers;
        if (count > (p.size() - 16) / entry) return fail(error, "truncated track fragment index");
        for (uint64_t i = 0; i < count; ++i) {
            // The 'moof' position follows the entry's time field of 4 or 8 bytes.
            uint8_t* field = &p[16 + i * entry + (wide ? 8 : 4)];
            const uint64_t old_pos = wide ? be64(field) : be32(field);
            uint64_t new_pos = 0;
            if (!map_.map(old_pos, &new_pos))
                return fail(error, "a fragment index entry points outside the kept boxes");
            if (wide) {
                put64(field, new_pos);
            } else {
                // A version 0 entry keeps 32 bits, so a fragment that moves past 4 GiB cannot be
                // recorded there.
                if (new_pos > 0xFFFFFFFFull)
                    return fail(error, "a fragment index entry would no longer fit 32 bits");
                put32(field, uint32_t(new_pos));
            }
        }
    }
    if (kids.malformed()) return fail(error, "malformed fragment index");
    return true;
}

}  // namespace mp4edit
