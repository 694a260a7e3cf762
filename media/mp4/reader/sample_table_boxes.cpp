// The sample table boxes: decoding times ('stts'), composition offsets
// ('ctts'), sample-to-chunk ('stsc'), sample sizes ('stsz'), sync samples
// ('stss') and chunk offsets ('stco', 'co64'). Every count is checked
// against the box's payload before anything is allocated.
#include <algorithm>
#include <new>

#include "media/mp4/reader/box_parser.h"

namespace {

// Chunk-offset tables of a paging reader above this many entries are held
// in a window of this many.
constexpr uint32_t kChunkWindow = 5120;

// Tables are kept for every track when the demuxer reads all tracks, and otherwise only for video
// tracks. The parsers still read the count first, so a skipped table leaves the reader just past
// its count.
bool loads_tables(const Mp4Demuxer& d, const Track& t) { return d.mode == DEMUXER_ALL_TRACKS || t.is_video(); }

// Skips the 4-byte version-and-flags word of the full box, then reads the 32-bit entry count. If
// either read fails, count keeps its earlier value.
int32_t header_and_count(BoxReader& r, uint32_t& count)
{
    int32_t res = r.skip(4);
    if (res == MEDIA_OK) res = r.u32(count);
    return res;
}

template <typename T, typename Fill>
int32_t load(BoxReader& r, std::vector<T>& out, uint32_t count, uint32_t entry_size, Fill fill)
{
    std::vector<uint8_t> raw;
    int32_t res = r.table(raw, count, entry_size);
    if (res != MEDIA_OK) return res;
    try {
        out.resize(count);
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
    // The size_t cast keeps i * entry_size from wrapping in 32 bits.
    for (uint32_t i = 0; i < count; ++i) out[i] = fill(&raw[size_t(i) * entry_size]);
    return MEDIA_OK;
}

int32_t parse_stts(Mp4Demuxer& d, Track& t, BoxReader& r)
{
    uint32_t count = 0;
    int32_t res = header_and_count(r, count);
    if (res != MEDIA_OK || !loads_tables(d, t)) return res;
    res = load(r, t.stts, count, 8, [](const uint8_t* p) {
        // A delta of 0, or one with the top bit set, becomes 1. Every entry then moves time
        // forward, and no delta is read as negative. For example, 0x80000010 becomes 1.
        uint32_t delta = be32(p + 4);
        if (delta == 0 || (delta & 0x80000000u)) delta = 1;
        return SttsEntry{be32(p), delta};
    });
    if (res != MEDIA_OK) return res;
    if (t.grouped_sound()) return MEDIA_OK;  // its units are samples, not time
    // The sum is in track units and is checked after each entry, so parsing fails at the first
    // entry that passes kMaxTrackUnits. For example, two entries of 1000 samples at delta 1024 sum
    // to 2,048,000.
    uint64_t sum = 0;
    for (const auto& e : t.stts) {
        sum += uint64_t(e.count) * e.delta;  // each below 2^63
        if (sum > uint64_t(kMaxTrackUnits)) return MEDIA_ERR_MALFORMED;
    }
    // Duration only grows here; a larger value already on the track is kept.
    t.duration = std::max(t.duration, int64_t(sum));
    return MEDIA_OK;
}

int32_t parse_ctts(Mp4Demuxer& d, Track& t, BoxReader& r)
{
    uint32_t count = 0;
    int32_t res = header_and_count(r, count);
    if (res != MEDIA_OK || !loads_tables(d, t)) return res;
    // The offset is reinterpreted as signed, so negative composition offsets keep their sign.
    res = load(r, t.ctts, count, 8, [](const uint8_t* p) { return CttsEntry{be32(p), int32_t(be32(p + 4))}; });
    if (res != MEDIA_OK) return res;
    // Where each entry starts, so that a sample's offset is found by a
    // search rather than a walk over the table.
    try {
        t.ctts_first.resize(t.ctts.size());
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
    // ctts_first[i] is the index of the first sample that entry i covers. For example, counts 3, 5
    // and 2 give 0, 3 and 8. The sum is 64-bit, so many 32-bit counts cannot wrap it.
    uint64_t first = 0;
    for (size_t i = 0; i < t.ctts.size(); ++i) {
        t.ctts_first[i] = first;
        first += t.ctts[i].count;
    }
    return MEDIA_OK;
}

int32_t parse_stsc(Mp4Demuxer& d, Track& t, BoxReader& r)
{
    uint32_t count = 0;
    int32_t res = header_and_count(r, count);
    if (res != MEDIA_OK || !loads_tables(d, t)) return res;
    // Each entry is three consecutive big-endian 32-bit values, taken in box order.
    return load(r, t.stsc, count, 12,
                [](const uint8_t* p) { return StscEntry{be32(p), be32(p + 4), be32(p + 8)}; });
}

int32_t parse_stsz(Mp4Demuxer& d, Track& t, BoxReader& r)
{
    uint32_t constant = 0, count = 0;
    // The layout is the version-and-flags word, a size shared by all samples (0 when sizes are
    // listed), then the sample count.
    int32_t res = r.skip(4);
    if (res == MEDIA_OK) res = r.u32(constant);
    if (res == MEDIA_OK) res = r.u32(count);
    if (res != MEDIA_OK) return res;
    // The count and constant are stored before any table is read. The old sizes are cleared so
    // that an earlier 'stsz' cannot leave entries behind.
    t.sample_count = count;
    t.constant_size = constant;
    t.sizes.clear();
    // No size table is read when sizes are shared, when there are no samples, or when this track's
    // tables are skipped. The total is then constant × count, capped at INT64_MAX. For example,
    // 400 samples of 512 bytes give 204,800, and a constant of 0 gives 0.
    if (constant != 0 || count == 0 || !loads_tables(d, t)) {
        t.total_sample_bytes = int64_t(std::min<uint64_t>(uint64_t(constant) * count, INT64_MAX));
        return MEDIA_OK;
    }
    res = load(r, t.sizes, count, 4, [](const uint8_t* p) { return be32(p); });
    if (res != MEDIA_OK) return res;
    uint32_t largest = 0;
    int64_t total = 0;
    for (uint32_t s : t.sizes) {
        largest = std::max(largest, s);
        total += s;
    }
    // With a size table, constant_size holds the largest size. For example, sizes 100, 700 and 300
    // give 700, with a total of 1100.
    t.constant_size = largest;
    t.total_sample_bytes = total;
    return MEDIA_OK;
}

int32_t parse_stss(Mp4Demuxer& d, Track& t, BoxReader& r)
{
    // has_stss is set before parsing, so even a box that fails to parse marks the track. Seeking
    // uses this flag to choose between sync-based and sample-by-sample stepping.
    t.has_stss = true;
    uint32_t count = 0;
    int32_t res = header_and_count(r, count);
    if (res != MEDIA_OK) return res;
    // In video-only mode, at most the first 10 sync entries are loaded.
    if (d.mode == DEMUXER_VIDEO_ONLY) count = std::min<uint32_t>(count, 10);
    res = load(r, t.sync, count, 4, [](const uint8_t* p) { return be32(p); });
    // Sync numbers are 1-based, and the seek code subtracts 1 from them, so a leading 0 is raised
    // to 1.
    if (res == MEDIA_OK && !t.sync.empty() && t.sync[0] == 0) t.sync[0] = 1;
    return res;
}

int32_t parse_chunk_offsets(Mp4Demuxer& d, Track& t, BoxReader& r, bool wide)
{
    uint32_t count = 0;
    int32_t res = header_and_count(r, count);
    if (res != MEDIA_OK) return res;
    // A 'co64' with no entries is malformed, while an empty 'stco' is accepted.
    if (wide && count == 0) return MEDIA_ERR_MALFORMED;
    if (!loads_tables(d, t)) return MEDIA_OK;
    uint32_t entry = wide ? 8 : 4;
    // The file offset of entry 0 is recorded so that entries outside the loaded window can be
    // located later.
    int64_t table_start = r.position();
    // For 'stco' only, when the file size is known, the count is cut to the entries that fit
    // before the file's end. For example, a table at 1000 in a 1400-byte file keeps (1400 − 1000)
    // / 4 = 100 of 200 entries.
    if (!wide && d.file_size >= 0 && table_start + int64_t(count) * entry > d.file_size)
        count = uint32_t(std::max<int64_t>(0, (d.file_size - table_start) / entry));
    if (int64_t(count) * entry > r.remaining() || count > kMaxTableEntries) return MEDIA_ERR_MALFORMED;
    ChunkTable& table = wide ? t.co64 : t.co32;
    // total is the full entry count, while window may hold fewer. first is the table index of
    // window[0], which starts at 0.
    table.total = count;
    table.file_position = table_start;
    table.first = 0;
    table.wide = wide;
    // A paging reader loads only the first kChunkWindow entries when there are more; any other
    // reader loads the whole table.
    uint32_t load_count = d.paging && count > kChunkWindow ? kChunkWindow : count;
    return load(r, table.window, load_count, entry,
                [wide](const uint8_t* p) { return wide ? be64(p) : uint64_t(be32(p)); });
}

}  // namespace

// Routes a sample table box to the parser of the track under construction; d.building must point
// to it. Any other box type is accepted and left unparsed.
int32_t Demuxer_ParseSampleTableBox(Mp4Demuxer& d, BoxReader& r, uint32_t type)
{
    Track& t = *d.building;
    switch (type) {
    case fourcc("stts"): return parse_stts(d, t, r);
    case fourcc("ctts"): return parse_ctts(d, t, r);
    case fourcc("stsc"): return parse_stsc(d, t, r);
    case fourcc("stsz"): return parse_stsz(d, t, r);
    case fourcc("stss"): return parse_stss(d, t, r);
    case fourcc("stco"): return parse_chunk_offsets(d, t, r, false);
    case fourcc("co64"): return parse_chunk_offsets(d, t, r, true);
    default: return MEDIA_OK;
    }
}
