// The boxes of movie fragments: 'trex' defaults, and 'moof', 'traf',
// 'tfhd', 'tfdt' and 'trun', walked once for the fragment index and again
// when a fragment's tables are loaded.
#include <algorithm>
#include <bit>
#include <new>

#include "media/mp4/reader/box_parser.h"
#include "media/mp4/reader/fragment/fragments.h"

namespace {

// Bit 16 of the sample flags is the ISO BMFF sample_is_non_sync_sample bit; when it is clear, the
// sample is a sync sample.
constexpr uint32_t kSampleIsNotSync = 0x10000;
constexpr size_t kMaxTrackExtends = 1024;

Track* track_by_file_id(Mp4Demuxer& d, uint32_t id)
{
    for (auto& t : d.tracks)
        if (t->file_track_id == id) return t.get();
    return nullptr;
}

// The four version-and-flags bytes are skipped and the five fields read in order. Entries for the
// same track id are all kept, and parse_tfhd applies the last match. Once the count reaches 1024,
// further entries are refused as malformed.
int32_t parse_trex(Mp4Demuxer& d, BoxReader& r)
{
    TrackExtends e{};
    int32_t res = r.skip(4);
    if (res == MEDIA_OK) res = r.u32(e.track_id);
    if (res == MEDIA_OK) res = r.u32(e.description);
    if (res == MEDIA_OK) res = r.u32(e.duration);
    if (res == MEDIA_OK) res = r.u32(e.size);
    if (res == MEDIA_OK) res = r.u32(e.flags);
    if (res != MEDIA_OK) return res;
    if (d.trex.size() >= kMaxTrackExtends) return MEDIA_ERR_MALFORMED;
    d.trex.push_back(e);
    return MEDIA_OK;
}

// The decode time of the moov's own samples: where a track's first fragment
// starts when it carries no decode time of its own.
int64_t table_duration(const Track& t)
{
    int64_t sum = 0;
    for (const auto& e : t.stts) sum += int64_t(e.count) * e.delta;
    return sum;
}

// During indexing, the track is recorded even when it is null, so the 'tfdt' and 'trun' of an
// unknown track are ignored. While loading, only the loading track's 'tfhd' counts. The defaults
// start as the matching 'trex' values and are overridden per flag: 0x02 description, 0x08
// duration, 0x10 size, 0x20 flags. The base offset comes from the box under flag 0x01, or else is
// the 'moof' start. A base offset above 32 bits is refused.
int32_t parse_tfhd(Mp4Demuxer& d, BoxReader& r)
{
    uint32_t word = 0, id = 0;
    int32_t res = r.u32(word);
    if (res == MEDIA_OK) res = r.u32(id);
    if (res != MEDIA_OK) return res;
    uint32_t flags = word & 0xFFFFFF;
    Track* t = track_by_file_id(d, id);
    if (d.indexing) d.frag_track = t;
    if (!t || (d.loading && d.loading != t)) return MEDIA_OK;
    TrackExtends ex{};
    for (const auto& e : d.trex)
        if (e.track_id == id) ex = e;
    FragmentDefaults def;
    if (flags & 0x01) {
        uint64_t base = 0;
        res = r.u64(base);
        if (res != MEDIA_OK) return res;
        if (base >> 32) return MEDIA_ERR_UNSUPPORTED;
        def.base_offset = base;
    } else {
        def.base_offset = uint64_t(d.moof_start);
    }
    def.description = ex.description;
    def.duration = ex.duration;
    def.size = ex.size;
    def.flags = ex.flags;
    if ((flags & 0x02) && res == MEDIA_OK) res = r.u32(def.description);
    if ((flags & 0x08) && res == MEDIA_OK) res = r.u32(def.duration);
    if ((flags & 0x10) && res == MEDIA_OK) res = r.u32(def.size);
    if ((flags & 0x20) && res == MEDIA_OK) res = r.u32(def.flags);
    if (res != MEDIA_OK) return res;
    // While loading, the defaults go into the track's fragment tables and no index entry is added.
    if (d.loading) {
        t->frag.defaults = def;
        return MEDIA_OK;
    }
    d.frag_defaults = def;
    FragmentEntry entry;
    entry.traf_start = d.traf_start;
    entry.moof_start = d.moof_start;
    // A new entry starts where the previous one ends, or for the first fragment after the movie's
    // own samples; a 'tfdt' may overwrite this. For example, stts {100, 1000} puts the first
    // fragment at 100000.
    entry.start = t->fragments.empty() ? table_duration(*t) : t->fragments.back().start + t->fragments.back().duration;
    try {
        t->fragments.push_back(entry);
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
    return MEDIA_OK;
}

int32_t parse_tfdt(Mp4Demuxer& d, BoxReader& r)
{
    // Acts only during indexing, on the entry the latest 'tfhd' added for its track. Version 1
    // carries a 64-bit time and any other version a 32-bit one.
    if (!d.indexing || !d.frag_track || d.frag_track->fragments.empty()) return MEDIA_OK;
    uint8_t version = 0;
    uint64_t time = 0;
    uint32_t t32 = 0;
    int32_t res = r.u8(version);
    if (res == MEDIA_OK) res = r.skip(3);
    if (res == MEDIA_OK && version == 1) res = r.u64(time);
    if (res == MEDIA_OK && version != 1) {
        res = r.u32(t32);
        time = t32;
    }
    if (res != MEDIA_OK) return res;
    if (time > uint64_t(kMaxTrackUnits)) return MEDIA_ERR_MALFORMED;
    d.frag_track->fragments.back().start = int64_t(time);
    return MEDIA_OK;
}

struct RunSample {
    uint32_t duration, size, flags;
};

// Appends one sample of a run to the loaded fragment's tables.
int32_t add_sample(Track& t, const FragmentEntry& entry, const RunSample& s, uint64_t offset, int64_t decode)
{
    // The decode-time and size tables stay empty while every sample matches the defaults. The
    // first sample that differs back-fills the earlier ones with default values. For example, with
    // a start of 0, a default duration of 512 and a third sample of 600, the decode times become
    // 0, 512, then the third sample's own decode time. Syncs hold fragment-relative indexes and
    // are recorded for video only. The count rises only after every push has succeeded.
    FragmentTables& f = t.frag;
    const FragmentDefaults& def = f.defaults;
    try {
        if (s.duration != def.duration && !f.has_decode_times) {
            f.has_decode_times = true;
            for (uint32_t k = 0; k < f.count; ++k) f.decode_times.push_back(entry.start + int64_t(k) * def.duration);
        }
        if (f.has_decode_times) f.decode_times.push_back(decode);
        if (s.size != def.size && !f.has_sizes) {
            f.has_sizes = true;
            f.sizes.assign(f.count, def.size);
        }
        if (f.has_sizes) f.sizes.push_back(s.size);
        f.offsets.push_back(offset);
        f.run_of_sample.push_back(uint32_t(f.runs.size()));
        if (t.is_video() && !(s.flags & kSampleIsNotSync)) f.syncs.push_back(f.count);
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
    ++f.count;
    return MEDIA_OK;
}

int32_t parse_trun(Mp4Demuxer& d, BoxReader& r)
{
    // The same walk serves both the index and the loading: indexing only grows the entry's
    // duration and finds its first sync, while loading appends each sample.
    Track* t = d.indexing ? d.frag_track : d.loading;
    if (!t) return MEDIA_OK;
    if (t->fragments.empty()) return MEDIA_ERR_UNSUPPORTED;
    if (!d.indexing && (t->pos.fragment < 0 || uint64_t(t->pos.fragment) >= t->fragments.size()))
        return MEDIA_ERR_UNSUPPORTED;
    uint32_t word = 0, count = 0, first_flags = 0;
    int32_t data_offset = 0;
    int32_t res = r.u32(word);
    if (res == MEDIA_OK) res = r.u32(count);
    uint32_t flags = word & 0xFFFFFF;
    if (res == MEDIA_OK && (flags & 0x001)) res = r.u32(reinterpret_cast<uint32_t&>(data_offset));
    if (res == MEDIA_OK && (flags & 0x004)) res = r.u32(first_flags);
    if (res != MEDIA_OK) return res;
    // Each of the per-sample fields 0x100, 0x200, 0x400 and 0x800 takes 4 bytes. For example,
    // flags 0x300 cost 8 bytes per sample, so count × 8 must fit in the bytes left in the box.
    uint32_t per_sample = 4 * uint32_t(std::popcount(flags & 0xF00));
    if (uint64_t(count) * per_sample > uint64_t(std::max<int64_t>(r.remaining(), 0))) return MEDIA_ERR_MALFORMED;
    // Samples described by the defaults alone take no bytes of the run: a
    // run is believed for no more samples than its file has bytes, so that a
    // few bytes cannot stand for a million samples to be listed.
    if (d.file_size >= 0 && int64_t(count) > d.file_size) return MEDIA_ERR_MALFORMED;
    FragmentEntry& entry = d.indexing ? t->fragments.back() : t->fragments[size_t(t->pos.fragment)];
    const FragmentDefaults& def = d.indexing ? d.frag_defaults : t->frag.defaults;
    bool want_sync = t->is_video() && entry.first_sync == -1;
    // Fragment decode times stay within a track's range of units.
    auto within_range = [&entry] {
        return entry.start <= kMaxTrackUnits && entry.duration <= kMaxTrackUnits ? int32_t(MEDIA_OK)
                                                                                 : int32_t(MEDIA_ERR_MALFORMED);
    };
    // This is the fast path for runs of default durations when no sync is sought, either because
    // the track is not video or its first sync is already known. Clamping the product to
    // kMaxTrackUnits+1 turns an overflow into the range error.
    if (d.indexing && !(flags & 0x100) && !want_sync) {
        entry.duration += int64_t(std::min<uint64_t>(uint64_t(def.duration) * count, uint64_t(kMaxTrackUnits) + 1));
        return within_range();
    }
    // Video whose samples all share the default flags, except perhaps the first: the first sync is
    // sample 0 if its flags mark it as sync, or else sample 1 if the defaults do. For example,
    // with a start of 9000, a duration of 1000 and a non-sync first sample, the first sync lands
    // at 10000.
    if (d.indexing && !(flags & 0x100) && !(flags & 0x400)) {
        // Every sample alike but perhaps the first: no need to walk them.
        uint32_t first = (flags & 0x004) ? first_flags : def.flags;
        int64_t decode = entry.start + entry.duration;
        if (count > 0 && !(first & kSampleIsNotSync))
            entry.first_sync = decode;
        else if (count > 1 && !(def.flags & kSampleIsNotSync))
            entry.first_sync = decode + def.duration;
        entry.duration += int64_t(std::min<uint64_t>(uint64_t(def.duration) * count, uint64_t(kMaxTrackUnits) + 1));
        return within_range();
    }
    if (!d.indexing && uint64_t(t->frag.count) + count > kMaxFragmentSamples) return MEDIA_ERR_MALFORMED;
    if (!d.indexing && d.file_size >= 0 && int64_t(t->frag.count) + count > d.file_size) return MEDIA_ERR_MALFORMED;
    FragmentTables& f = t->frag;
    // An explicit data offset is signed and added to the base. Without one, a loaded run continues
    // right after the previous sample's bytes, and the first run starts at the base.
    uint64_t offset = def.base_offset;
    if (flags & 0x001)
        offset = def.base_offset + uint64_t(int64_t(data_offset));
    else if (!d.indexing && f.count > 0)
        offset = f.offsets.back() + (f.sizes.empty() ? def.size : f.sizes.back());
    FragmentRun run{f.count, f.count, offset, 0};
    // Indexing continues from the entry's current end; loading continues from next_decode, which
    // LoadFragment sets to the entry start.
    int64_t decode = d.indexing ? entry.start + entry.duration : f.next_decode;
    for (uint32_t i = 0; i < count; ++i) {
        RunSample s{def.duration, def.size, (i == 0 && (flags & 0x004)) ? first_flags : def.flags};
        uint32_t composition = 0;
        if (flags & 0x100) res = r.u32(s.duration);
        if (res == MEDIA_OK && (flags & 0x200)) res = r.u32(s.size);
        if (res == MEDIA_OK && (flags & 0x400)) res = r.u32(s.flags);
        // The composition offset is read only to step past its four bytes.
        if (res == MEDIA_OK && (flags & 0x800)) res = r.u32(composition);
        if (res != MEDIA_OK) return res;
        if (d.indexing) {
            if (want_sync && !(s.flags & kSampleIsNotSync) && entry.first_sync == -1) entry.first_sync = decode;
            entry.duration += s.duration;
            decode += s.duration;
            continue;
        }
        res = add_sample(*t, entry, s, offset, decode);
        if (res != MEDIA_OK) return res;
        offset += s.size;
        run.bytes += s.size;
        decode += s.duration;
    }
    if (!d.indexing) {
        run.end_sample = f.count;
        f.runs.push_back(run);
        f.next_decode = decode;
    }
    return within_range();
}

// The fragment index: the track fragments of a 'moof', then the boxes after
// it up to and including its media data, whose end is where the next
// fragment scan starts.
int32_t index_moof(Mp4Demuxer& d, BoxReader& r, int64_t start, int64_t size)
{
    d.moof_start = start;
    d.indexing = true;
    d.fragments_seen = true;
    int32_t res = Demuxer_ParseChildren(d, r, start, size);
    d.indexing = false;
    d.frag_track = nullptr;
    if (res != MEDIA_OK) return res;
    int64_t end_of_file = d.file_size >= 0 ? d.file_size : INT64_MAX;
    int64_t scan = end_of_file;
    // The boxes after the 'moof' lie outside it: a reader of their own.
    BoxReader after(d, r.cursor(), start + size);
    for (int64_t p = start + size; p < end_of_file && end_of_file - p >= 8;) {
        uint32_t box = 0, type = 0;
        if (after.seek(p) != MEDIA_OK || after.u32(box) != MEDIA_OK || after.u32(type) != MEDIA_OK) break;
        int64_t end;
        if (box == 1) {
            uint64_t large = 0;
            if (after.u64(large) != MEDIA_OK || large < 16 || large > uint64_t(INT64_MAX - p)) break;
            end = p + int64_t(large);
        } else if (box < 8) {
            break;
        } else {
            end = p + box;
        }
        if (type == fourcc("moof")) {
            scan = p;
            break;
        }
        if (type == fourcc("mdat")) {
            scan = std::min(end, end_of_file);
            break;
        }
        p = end;
    }
    d.frag_scan = scan == INT64_MAX ? 0 : scan;
    return r.seek(start + size);
}

}  // namespace

// handled starts true, and unlisted types go to the protection parser, which may clear it. A
// 'moof' is ignored while loading, since loading enters at the 'traf' directly. A 'traf' is walked
// only while indexing or loading, and its start is recorded for the index entry.
int32_t Demuxer_ParseFragmentBox(Mp4Demuxer& d, BoxReader& r, uint32_t type, int64_t start, int64_t size,
                                 bool& handled)
{
    handled = true;
    switch (type) {
    case fourcc("trex"): return parse_trex(d, r);
    case fourcc("moof"):
        if (d.loading) return MEDIA_OK;
        return index_moof(d, r, start, size);
    case fourcc("traf"):
        if (!d.indexing && !d.loading) return MEDIA_OK;
        d.traf_start = start;
        return Demuxer_ParseChildren(d, r, start, size);
    case fourcc("tfhd"): return d.indexing || d.loading ? parse_tfhd(d, r) : MEDIA_OK;
    case fourcc("tfdt"): return parse_tfdt(d, r);
    case fourcc("trun"): return d.indexing || d.loading ? parse_trun(d, r) : MEDIA_OK;
    default: return Demuxer_ParseProtectionBox(d, r, type, handled);
    }
}
