// Growing the fragment index on demand and loading one fragment's tables.
#include "media/mp4/reader/box_parser.h"
#include "media/mp4/reader/fragment/fragments.h"

// The area from frag_scan on is parsed as the body of a box whose 8-byte header would end at that
// point, so its top-level boxes are read as children. The span reaches the file end, or is
// unbounded when the size is unknown.
int32_t Demuxer_ParseNextFragment(Mp4Demuxer& d)
{
    int64_t from = d.frag_scan;
    if (from == 0 || (d.file_size >= 0 && from >= d.file_size)) return MEDIA_ERR_END_OF_TRACK;
    BoxReader r(d, d.parse_cursor, from);
    int64_t span = d.file_size >= 0 ? d.file_size - from + 8 : INT64_MAX / 2;
    int32_t res = Demuxer_ParseChildren(d, r, from - 8, span);
    if (media_result_is_fatal(res)) return res;
    // An unmoved scan point means no further 'moof' was found; zeroing it makes every later call
    // end at once.
    if (d.frag_scan == from) {
        d.frag_scan = 0;  // nothing more to find
        return res != MEDIA_OK ? res : MEDIA_ERR_END_OF_TRACK;
    }
    return res;
}

// Returns the stored decode time when the fragment has one; otherwise the time is the fragment
// start plus the index times the default duration. For example, 90000 + 4 × 3000 gives 102000.
int64_t Demuxer_FragmentSampleTime(const Track& t, uint32_t sample)
{
    const FragmentTables& f = t.frag;
    if (sample < f.decode_times.size()) return f.decode_times[sample];
    int64_t start = t.pos.fragment >= 0 ? t.fragments[size_t(t.pos.fragment)].start : 0;
    return start + int64_t(sample) * f.defaults.duration;
}

// The tables are cleared first, so a failed load leaves them empty. The 'traf' is reopened at its
// recorded position and parsed with loading set, so only this track's 'tfhd' and 'trun' fill them.
// Restoring moof_start lets a 'tfhd' without a base offset resolve against its own 'moof'.
int32_t Demuxer_LoadFragment(Mp4Demuxer& d, Track& t)
{
    FragmentTables& f = t.frag;
    f.offsets.clear();
    f.decode_times.clear();
    f.sizes.clear();
    f.run_of_sample.clear();
    f.syncs.clear();
    f.runs.clear();
    f.count = 0;
    f.has_decode_times = f.has_sizes = false;
    if (t.pos.fragment < 0 || uint64_t(t.pos.fragment) >= t.fragments.size()) return MEDIA_ERR_MALFORMED;
    const FragmentEntry& entry = t.fragments[size_t(t.pos.fragment)];
    f.next_decode = entry.start;
    BoxReader r(d, d.parse_cursor, entry.traf_start);
    uint32_t size = 0, type = 0;
    int32_t res = r.seek(entry.traf_start);
    if (res == MEDIA_OK) res = r.u32(size);
    if (res == MEDIA_OK) res = r.u32(type);
    if (res != MEDIA_OK) return res;
    if (type != fourcc("traf") || size < 8) return MEDIA_ERR_MALFORMED;
    d.loading = &t;
    d.moof_start = entry.moof_start;
    res = Demuxer_ParseBox(d, r, type, entry.traf_start, size);
    d.loading = nullptr;
    return res;
}

namespace {

int32_t make_current(Mp4Demuxer& d, Track& t, int64_t index)
{
    t.pos.fragment = index;
    t.pos.fragment_sample = 0;
    t.pos.fragment_sync = 0;
    return Demuxer_LoadFragment(d, t);
}

}  // namespace

// Parses fragments until the track has an entry. It then moves forward from the current fragment
// past every entry ending at or before time, parsing more as needed. It steps back while time
// precedes an entry's start, so a time in a gap lands on the earlier fragment. A reload happens
// only when the index changes.
int32_t Demuxer_FindFragment(Mp4Demuxer& d, int64_t time, Track& t)
{
    while (t.fragments.empty()) {
        int32_t res = Demuxer_ParseNextFragment(d);
        if (res != MEDIA_OK) return res;
    }
    size_t i = t.pos.fragment >= 0 ? size_t(t.pos.fragment) : 0;
    for (;;) {
        while (i < t.fragments.size() && time >= t.fragments[i].start + t.fragments[i].duration) ++i;
        if (i < t.fragments.size()) break;
        int32_t res = Demuxer_ParseNextFragment(d);
        if (res != MEDIA_OK) return res;
    }
    while (i > 0 && time < t.fragments[i].start) --i;
    if (int64_t(i) == t.pos.fragment) return MEDIA_OK;
    return make_current(d, t, int64_t(i));
}
