// Lookups in a track's sample tables and moving its read position.
#include <algorithm>
#include <new>

#include "media/mp4/reader/box_reader.h"
#include "media/mp4/reader/source_calls.h"
#include "media/mp4/reader/track_reader.h"

namespace {

// Chunk offsets loaded per window: 5120 entries, which is 20480 bytes of 32-bit offsets or 40960
// bytes of 64-bit ones.
constexpr uint32_t kChunkWindow = 5120;

}  // namespace

int32_t Demuxer_GetSttsEntry(const Track& t, uint32_t index, SttsEntry& out)
{
    // A missing decoding-time table is accepted only for a one-sample track, which gets one entry
    // of count 1 whose delta is the track duration clamped to 1 through UINT32_MAX.
    if (t.stts.empty()) {
        if (t.sample_count != 1) return MEDIA_ERR_MALFORMED;
        if (index != 0) return MEDIA_ERR_END_OF_TRACK;
        out = {1, uint32_t(std::clamp<int64_t>(t.duration, 1, UINT32_MAX))};
        return MEDIA_OK;
    }
    if (index >= t.stts.size()) return MEDIA_ERR_END_OF_TRACK;
    out = t.stts[index];
    return MEDIA_OK;
}

// Works as a cursor: (entry, consumed) advance by one sample per call and skip zero-count entries.
// With entries {2, +10} and {1, +20}, successive calls give 10, 10, 20, and then 0 past the table.
int64_t Demuxer_GetCompositionOffset(const Track& t, uint32_t& entry, uint32_t& consumed)
{
    if (t.is_sound() || t.ctts.empty()) return 0;
    while (entry < t.ctts.size() && consumed >= t.ctts[entry].count) {
        ++entry;
        consumed = 0;
    }
    if (entry >= t.ctts.size()) return 0;
    int64_t offset = t.ctts[entry].offset;
    if (++consumed >= t.ctts[entry].count) {
        ++entry;
        consumed = 0;
    }
    return offset;
}

int64_t Demuxer_CompositionOffsetOf(const Track& t, uint32_t sample)
{
    // Random access needs ctts_first, the first sample of each entry, to match the table in
    // length; otherwise the answer is 0.
    if (t.is_sound() || t.ctts.empty() || t.ctts_first.size() != t.ctts.size()) return 0;
    // The last entry starting at or before the sample holds it, unless the
    // sample lies past the table.
    auto after = std::upper_bound(t.ctts_first.begin(), t.ctts_first.end(), uint64_t(sample));
    if (after == t.ctts_first.begin()) return 0;
    const size_t i = size_t(after - t.ctts_first.begin()) - 1;
    // With ctts_first {0, 2} and counts {2, 1}, sample 2 takes entry 1's offset, while sample 5
    // lies past that entry's end and gets 0.
    return sample < t.ctts_first[i] + t.ctts[i].count ? t.ctts[i].offset : 0;
}

uint32_t Demuxer_ChunkCount(const Track& t)
{
    const ChunkTable* table = t.chunk_table();
    return table ? table->total : 0;
}

int32_t Demuxer_GetChunkOffset(Mp4Demuxer& d, Track& t, uint32_t chunk, uint64_t& offset)
{
    // The 32-bit table is used whenever it has entries, and the 64-bit one only otherwise.
    ChunkTable* table = t.co32.total ? &t.co32 : t.co64.total ? &t.co64 : nullptr;
    if (!table) return MEDIA_ERR_MALFORMED;
    if (chunk >= table->total) return MEDIA_ERR_END_OF_TRACK;
    if (chunk >= table->first && chunk - table->first < table->window.size()) {
        offset = table->window[chunk - table->first];
        return MEDIA_OK;
    }
    // A window as large as the whole table is never reloaded, so a miss in it ends the track.
    if (table->window.size() >= table->total) return MEDIA_ERR_END_OF_TRACK;
    // Reload the window from the table's place in the file.
    uint32_t entry = table->wide ? 8 : 4;
    // The new window starts at the requested chunk and holds it and the chunks after it: chunk
    // 6000 of 10000 loads 4000 entries.
    uint32_t count = std::min(table->total - chunk, kChunkWindow);
    std::vector<uint8_t> raw;
    try {
        raw.resize(size_t(count) * entry);
        table->window.resize(count);
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
    int32_t res = Demuxer_SrcReadAt(d, d.parse_cursor, table->file_position + int64_t(chunk) * entry, raw.data(),
                                    uint32_t(raw.size()));
    if (res != MEDIA_OK) {
        // Emptying the window makes the next call reload instead of serving offsets from a failed
        // read.
        table->window.clear();
        table->first = 0;
        return res;
    }
    for (uint32_t i = 0; i < count; ++i)
        table->window[i] = table->wide ? be64(&raw[size_t(i) * 8]) : be32(&raw[size_t(i) * 4]);
    table->first = chunk;
    offset = table->window[0];
    return MEDIA_OK;
}

int32_t Demuxer_SampleSize(const Track& t, uint32_t sample, uint32_t& size)
{
    // A per-sample size table takes precedence; without one, every sample below sample_count has
    // the constant size.
    if (!t.sizes.empty()) {
        if (sample >= t.sizes.size()) return MEDIA_ERR_END_OF_TRACK;
        size = t.sizes[sample];
        return MEDIA_OK;
    }
    if (sample >= t.sample_count) return MEDIA_ERR_END_OF_TRACK;
    size = t.constant_size;
    return MEDIA_OK;
}

uint32_t Demuxer_SamplesPerChunk(const Track& t)
{
    if (t.stsc.empty()) return 0;
    // Uses the current entry, clamped to the last one, so a position past the table keeps the
    // final count.
    return t.stsc[std::min<size_t>(t.pos.stsc_entry, t.stsc.size() - 1)].samples_per_chunk;
}

void Demuxer_FollowChunkEntry(Track& t, uint32_t chunk)
{
    // first_chunk counts from 1, hence the +1: with entries starting at chunks 1 and 5, 0-based
    // chunk 4 moves on to the second entry.
    while (t.pos.stsc_entry + 1 < t.stsc.size() && t.stsc[t.pos.stsc_entry + 1].first_chunk <= uint64_t(chunk) + 1)
        ++t.pos.stsc_entry;
}

void Demuxer_ResetPosition(Track& t)
{
    t.pos = ReadPosition{};
    t.chunk_loaded = 0;
}

int32_t Demuxer_SeekSampleTime(Mp4Demuxer& d, Track& t, int64_t target)
{
    ReadPosition& p = t.pos;
    if (target == p.decode_time) return MEDIA_OK;
    // The walk only goes forward, so an earlier target restarts from sample 0.
    if (target < p.decode_time) Demuxer_ResetPosition(t);
    // Bytes of samples already consumed in the current chunk are already in offset_in_chunk; old
    // is the first sample whose bytes are not yet added.
    uint32_t old = p.chunk_first_sample + p.chunk_consumed;
    for (;;) {
        SttsEntry e;
        if (Demuxer_GetSttsEntry(t, p.stts_entry, e) != MEDIA_OK) return MEDIA_ERR_END_OF_TRACK;
        uint32_t left = e.count - std::min(p.stts_consumed, e.count);
        if (target < p.decode_time + int64_t(left) * e.delta) {
            // Whole deltas up to the target, so the chosen sample starts at or before it: delta
            // 1000 from time 0 with target 2500 moves two samples, to time 2000.
            int64_t g = (target - p.decode_time) / e.delta;
            p.decode_time += g * e.delta;
            p.sample += uint32_t(g);
            p.stts_consumed += uint32_t(g);
            break;
        }
        p.decode_time += int64_t(left) * e.delta;
        p.sample += left;
        ++p.stts_entry;
        p.stts_consumed = 0;
    }
    if (p.sample >= t.sample_count) return MEDIA_ERR_END_OF_TRACK;
    uint32_t chunks = Demuxer_ChunkCount(t);
    if (chunks == 0) return MEDIA_ERR_MALFORMED;
    for (;;) {
        uint32_t per_chunk = Demuxer_SamplesPerChunk(t);
        // A samples-per-chunk count of zero moves on to the next chunk.
        if (per_chunk != 0 && p.sample < uint64_t(p.chunk_first_sample) + per_chunk) break;
        p.chunk_first_sample += per_chunk;
        ++p.chunk;
        Demuxer_FollowChunkEntry(t, p.chunk);
        p.chunk_consumed = 0;
        p.offset_in_chunk = 0;
        t.chunk_loaded = 0;
        old = p.chunk_first_sample;
        if (p.chunk >= chunks) return MEDIA_ERR_END_OF_TRACK;
    }
    if (t.sizes.empty()) {
        // A constant size of 100 with old at 10 and the sample at 13 adds 300 bytes.
        p.offset_in_chunk += int64_t(p.sample - old) * t.constant_size;
    } else {
        for (uint32_t s = old; s < p.sample; ++s) {
            uint32_t size = 0;
            if (Demuxer_SampleSize(t, s, size) != MEDIA_OK) return MEDIA_ERR_END_OF_TRACK;
            p.offset_in_chunk += size;
        }
    }
    p.chunk_consumed = p.sample - p.chunk_first_sample;
    (void)d;
    return MEDIA_OK;
}

int64_t Demuxer_EditListMap(const Track& t, int64_t time)
{
    // Chooses the first edit whose media time plus duration lies beyond the time, or the last edit
    // if none does, and shifts the time by that edit's start minus its media time: media_time 1000
    // and start 0 map 1500 to 500.
    if (t.edits.empty()) return time;
    const EditEntry* chosen = &t.edits.back();
    for (const auto& e : t.edits) {
        if (time < int64_t(e.media_time) + e.duration) {
            chosen = &e;
            break;
        }
    }
    return time + chosen->start - chosen->media_time;
}

int32_t Demuxer_UpdateTrackState(Track& destination, const Track& source)
{
    if (!source.chunk_table()) return MEDIA_ERR_ARGUMENT;
    try {
        destination.pos = source.pos;
        destination.co32.window = source.co32.window;
        destination.co32.first = source.co32.first;
        destination.co64.window = source.co64.window;
        destination.co64.first = source.co64.first;
        destination.chunk_loaded = source.chunk_loaded;
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
    return MEDIA_OK;
}

int32_t Demuxer_GetTrackBytes(Track& t, uint32_t& bytes)
{
    // Computed once and cached: the box size plus every sample's size, e.g. 8 plus 5000 samples of
    // 1000 bytes gives 5,000,008.
    if (!t.total_bytes_known) {
        // The answer is 32 bits wide; the sum is taken modulo 2^64 and cut to it.
        uint64_t total = t.box_size;
        if (!t.sizes.empty()) {
            for (uint32_t s : t.sizes) total += s;
        } else {
            total += uint64_t(t.constant_size) * t.sample_count;
        }
        t.total_bytes = uint32_t(total);
        t.total_bytes_known = true;
    }
    bytes = t.total_bytes;
    return MEDIA_OK;
}

int32_t Demuxer_BuildSyncTimes(Track& t)
{
    if (t.sync_times_built) return MEDIA_OK;
    try {
        t.sync_times.assign(t.sync.size(), 0);
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
    // One walk over the decoding-time entries serves every sync sample in
    // increasing order; a sample number lower than the last starts again.
    size_t entry = 0;
    uint64_t counted = 0;
    int64_t time = 0;
    uint64_t last = 0;
    for (size_t j = 0; j < t.sync.size(); ++j) {
        // Sync sample numbers count from 1, so e is 0-based.
        uint64_t e = t.sync[j] - 1;
        if (e < last) {
            entry = 0;
            counted = 0;
            time = 0;
        }
        last = e;
        // Stops at the entry holding sample e, or one entry short when e begins the next entry,
        // which yields the same time. With 3 samples of delta 10 followed by delta 20, e = 4 gets
        // 30 plus 20, that is 50.
        while (entry < t.stts.size() && counted + t.stts[entry].count < e) {
            counted += t.stts[entry].count;
            time += int64_t(t.stts[entry].count) * t.stts[entry].delta;
            ++entry;
        }
        // Samples past the table continue at the last entry's delta.
        int64_t delta = t.stts.empty() ? 0 : t.stts[std::min(entry, t.stts.size() - 1)].delta;
        t.sync_times[j] = time + int64_t(e - counted) * delta;
    }
    t.sync_times_built = true;
    return MEDIA_OK;
}
