// Reading a track's next sample: one sample at a time from its chunk
// (sample mode), from a whole chunk loaded at once (chunk mode), or PCM
// sound cut into groups of samples.
#include <algorithm>
#include <new>

#include "media/mp4/reader/fragment/fragments.h"
#include "media/mp4/reader/sample_bytes.h"
#include "media/mp4/reader/source_calls.h"
#include "media/mp4/reader/time_convert.h"

namespace {

// A chunk loaded whole in chunk mode may not exceed this.
constexpr uint64_t kMaxChunkBytes = uint64_t(1) << 28;
constexpr uint32_t kFilterPiece = 2048;
// A chunk's buffer grows by at most this much per read.
constexpr uint64_t kChunkSlice = uint64_t(1) << 20;

uint32_t description_of(const Track& t)
{
    if (t.stsc.empty()) return 1;
    return t.stsc[std::min<size_t>(t.pos.stsc_entry, t.stsc.size() - 1)].description;
}

bool sync_now(const Track& t)
{
    if (!t.is_video()) return false;
    if (!t.has_stss) return true;
    return t.pos.sync_index < t.sync_times.size() && t.pos.decode_time == t.sync_times[t.pos.sync_index];
}

void set_times(Track& t, const SttsEntry& e, _tag_Frame_Info_* frame)
{
    int64_t time;
    if (t.is_text()) {
        time = Demuxer_UnitsToMs(Demuxer_EditListMap(t, t.pos.decode_time), t.timescale);
    } else {
        int64_t offset = Demuxer_GetCompositionOffset(t, t.pos.ctts_entry, t.pos.ctts_consumed);
        time = Demuxer_UnitsToMs(t.pos.decode_time + offset, t.timescale);
    }
    frame->time = uint32_t(time + t.lead);
    frame->duration = uint32_t(Demuxer_UnitsToMs(e.delta, t.timescale));
    frame->sync = sync_now(t) ? 1 : 0;
}

// Moves the read position past the sample just read.
void advance(Track& t, const SttsEntry& e, uint32_t size)
{
    ReadPosition& p = t.pos;
    p.decode_time += e.delta;
    ++p.sample;
    ++p.chunk_consumed;
    p.offset_in_chunk += size;
    if (p.chunk_consumed >= Demuxer_SamplesPerChunk(t)) {
        // The next chunk; chunks of no samples are passed over.
        uint32_t chunks = Demuxer_ChunkCount(t);
        do {
            p.chunk_first_sample += Demuxer_SamplesPerChunk(t);
            p.chunk_consumed = 0;
            p.offset_in_chunk = 0;
            ++p.chunk;
            Demuxer_FollowChunkEntry(t, p.chunk);
            t.chunk_loaded = 0;
        } while (Demuxer_SamplesPerChunk(t) == 0 && p.chunk < chunks);
    }
    if (++p.stts_consumed >= e.count) {
        p.stts_consumed = 0;
        ++p.stts_entry;
    }
    if (t.is_video() && p.sync_index + 1 < t.sync_times.size() && p.decode_time >= t.sync_times[p.sync_index + 1])
        ++p.sync_index;
}

int32_t current_chunk_offset(Mp4Demuxer& d, Track& t, uint64_t& offset)
{
    offset = 0;
    if (!t.chunk_table()) return MEDIA_OK;
    return Demuxer_GetChunkOffset(d, t, t.pos.chunk, offset);
}

int32_t read_one_sample(Mp4Demuxer& d, Track& t, const SampleTarget& target, _tag_Frame_Info_* frame)
{
    if (t.pos.sample >= t.sample_count) return MEDIA_ERR_END_OF_TRACK;
    uint64_t chunk_offset = 0;
    uint32_t size = 0;
    SttsEntry e;
    int32_t res = current_chunk_offset(d, t, chunk_offset);
    if (res == MEDIA_OK) res = Demuxer_SampleSize(t, t.pos.sample, size);
    if (res == MEDIA_OK) res = Demuxer_GetSttsEntry(t, t.pos.stts_entry, e);
    if (res != MEDIA_OK) return res;
    res = Demuxer_ReadSampleAt(d, t, chunk_offset + uint64_t(t.pos.offset_in_chunk), size, target, frame,
                               description_of(t));
    if (res != MEDIA_OK) return res;
    set_times(t, e, frame);
    advance(t, e, size);
    return MEDIA_OK;
}

// The samples of the current chunk loaded in one read, then handed out
// from memory one at a time.
int32_t load_chunk(Mp4Demuxer& d, Track& t)
{
    uint64_t chunk_offset = 0;
    int32_t res = current_chunk_offset(d, t, chunk_offset);
    if (res != MEDIA_OK) return res;
    // The samples of this chunk: a chunk can claim up to 2^32, so one size
    // for every sample is multiplied out, not walked.
    const uint64_t left = t.sample_count > t.pos.chunk_first_sample ? uint64_t(t.sample_count) - t.pos.chunk_first_sample : 0;
    const uint64_t count = std::min<uint64_t>(Demuxer_SamplesPerChunk(t), left);
    uint64_t bytes = t.sizes.empty() ? count * t.constant_size : 0;
    for (uint64_t i = 0; !t.sizes.empty() && i < count && bytes <= kMaxChunkBytes; ++i) {
        uint32_t size = 0;
        res = Demuxer_SampleSize(t, uint32_t(t.pos.chunk_first_sample + i), size);
        if (res != MEDIA_OK) return res;
        bytes += size;
    }
    if (bytes > kMaxChunkBytes) return MEDIA_ERR_MALFORMED;
    // A chunk that reaches past the end of the file ends in a short read:
    // nothing is allocated for it. Where the file's size is not known the
    // buffer grows as the bytes arrive.
    if (d.file_size >= 0 && chunk_offset + bytes > uint64_t(d.file_size)) return MEDIA_ERR_END_OF_FILE;
    res = Demuxer_SrcSeek(d, t.cursor, 0, int64_t(chunk_offset));
    for (uint64_t done = 0; res == MEDIA_OK && done < bytes;) {
        uint32_t n = uint32_t(std::min<uint64_t>(bytes - done, kChunkSlice));
        if (t.chunk_buffer.size() < done + n) {
            try {
                t.chunk_buffer.resize(size_t(done + n));
            } catch (const std::bad_alloc&) {
                return MEDIA_ERR_NO_MEMORY;
            }
        }
        uint32_t got = n;
        res = Demuxer_SrcRead(d, t.cursor, t.chunk_buffer.data() + done, &got);
        if (res == MEDIA_OK && got != n) res = MEDIA_ERR_END_OF_FILE;
        done += got;
    }
    if (res != MEDIA_OK) return res;
    if (d.chunk_filter) {
        uint32_t done = 0;
        for (; bytes - done >= kFilterPiece; done += kFilterPiece) {
            res = d.chunk_filter(t.chunk_buffer.data() + done, kFilterPiece);
            if (res != MEDIA_OK) return res;
        }
        uint32_t rest = uint32_t(bytes - done);
        if (rest > 7) {
            res = d.chunk_filter(t.chunk_buffer.data() + done, rest / 8 * 8);
            if (res != MEDIA_OK) return res;
        }
    }
    t.chunk_loaded = uint32_t(bytes);
    return MEDIA_OK;
}

int32_t read_from_chunk(Mp4Demuxer& d, Track& t, const SampleTarget& target, _tag_Frame_Info_* frame)
{
    if (t.pos.sample >= t.sample_count) return MEDIA_ERR_END_OF_TRACK;
    int32_t res = MEDIA_OK;
    if (t.chunk_loaded == 0) res = load_chunk(d, t);
    uint32_t size = 0;
    SttsEntry e;
    if (res == MEDIA_OK) res = Demuxer_SampleSize(t, t.pos.sample, size);
    if (res == MEDIA_OK) res = Demuxer_GetSttsEntry(t, t.pos.stts_entry, e);
    if (res != MEDIA_OK) return res;
    if (uint64_t(t.pos.offset_in_chunk) + size > t.chunk_loaded) return MEDIA_ERR_MALFORMED;
    const uint8_t* data = t.chunk_buffer.data() + t.pos.offset_in_chunk;
    frame->size = size;
    if (target.ref) {
        return MEDIA_ERR_UNSUPPORTED;
    } else if (size > 0) {
        MemoryBytes bytes(data, size);
        res = Demuxer_ReadSampleData(t, bytes, size, target, frame, description_of(t));
        if (res != MEDIA_OK) return res;
    }
    set_times(t, e, frame);
    advance(t, e, size);
    return MEDIA_OK;
}

// PCM sound whose every sample has a delta of 1 is handed out in groups of
// samples from one chunk.
int32_t read_sound_group(Mp4Demuxer& d, Track& t, const SampleTarget& target, _tag_Frame_Info_* frame)
{
    ReadPosition& p = t.pos;
    uint32_t chunks = Demuxer_ChunkCount(t);
    if (chunks == 0) return MEDIA_ERR_MALFORMED;
    uint64_t chunk_offset = 0;
    uint32_t c = 0;
    for (;;) {
        int32_t res = Demuxer_GetChunkOffset(d, t, p.chunk, chunk_offset);
        if (res != MEDIA_OK) return res;
        if (p.stsc_entry + 1 < t.stsc.size() && t.stsc[p.stsc_entry + 1].first_chunk == uint64_t(p.chunk) + 1)
            ++p.stsc_entry;
        c = Demuxer_SamplesPerChunk(t);
        if (p.group_consumed < c) break;
        // This chunk is done (or holds no samples): on to the next one.
        if (p.chunk + 1 >= chunks) return MEDIA_ERR_END_OF_TRACK;
        p.group_consumed = 0;
        p.group_bytes = 0;
        ++p.chunk;
    }
    const SoundSampleEntry& s = t.sound;
    uint32_t remaining = c - p.group_consumed;
    uint32_t per_packet = s.samples_per_packet;
    uint64_t n, bytes;
    if (per_packet >= 160) {
        n = per_packet;
        bytes = s.bytes_per_packet;
    } else if (per_packet >= 2) {
        n = std::min<uint32_t>(remaining, 1024 - 1024 % per_packet);
        bytes = (n / per_packet) * s.bytes_per_packet;
    } else {
        n = d.read_by_chunk ? std::min<uint32_t>(remaining, 1024) : remaining;
        bytes = (n * s.bits_per_sample / 8) * s.channels;
    }
    if (bytes > UINT32_MAX) return MEDIA_ERR_MALFORMED;
    frame->size = uint32_t(bytes);
    // A group that reaches past the end of the file ends in a short read;
    // the caller is not asked for room for it first.
    if (d.file_size >= 0 && chunk_offset + uint64_t(p.group_bytes) + bytes > uint64_t(d.file_size))
        return MEDIA_ERR_END_OF_FILE;
    if (!target.ref && target.capacity < bytes) return MEDIA_ERR_NEED_MORE;
    if (target.ref) return MEDIA_ERR_UNSUPPORTED;
    int32_t res = Demuxer_SrcReadAt(d, t.cursor, int64_t(chunk_offset) + p.group_bytes, target.buffer, uint32_t(bytes));
    if (res != MEDIA_OK) return res;
    p.group_consumed += uint32_t(n);
    p.group_samples_total += int64_t(n);
    p.group_bytes += int64_t(bytes);
    uint32_t duration = uint32_t(std::min<uint64_t>(uint64_t(n) * 1000 / s.sample_rate, UINT32_MAX));
    if (d.read_by_chunk) {
        frame->time = uint32_t(t.lead + p.decode_time);
        p.decode_time += duration;
    } else {
        frame->time = uint32_t(p.decode_time);
        p.decode_time = Demuxer_SamplesToMs(p.group_samples_total, s.sample_rate);
    }
    frame->duration = duration;
    frame->sync = 1;
    return MEDIA_OK;
}

}  // namespace

int32_t Demuxer_ReadSample(Mp4Demuxer& d, Track& t, const SampleTarget& target, _tag_Frame_Info_* frame,
                           SampleTiming* timing, const _tag_Sample_Encryption_** encryption)
{
    frame->reserved = 0;
    if (t.handler == kHandlerNone) return MEDIA_ERR_UNSUPPORTED;
    if (t.cursor == 0) return MEDIA_ERR_MALFORMED;  // not set up for reading at open
    if (encryption) *encryption = nullptr;
    if (d.fragmented && t.pos.sample >= t.sample_count && !t.grouped_sound())
        return Demuxer_ReadFragmentSample(d, t, target, frame, timing, encryption);
    if (t.grouped_sound()) {
        int64_t before = t.pos.decode_time;
        int32_t res = read_sound_group(d, t, target, frame);
        if (res == MEDIA_OK && timing) *timing = {before, t.pos.decode_time - before, true};
        return res;
    }
    if (t.pos.decode_time >= t.duration && !d.fragmented) return MEDIA_ERR_END_OF_TRACK;
    int64_t before = t.pos.decode_time;
    int32_t res = d.read_by_chunk ? read_from_chunk(d, t, target, frame) : read_one_sample(d, t, target, frame);
    if (res == MEDIA_OK && timing) *timing = {before, t.pos.decode_time - before, t.is_text()};
    return res;
}

bool Demuxer_HasMoreSamples(Mp4Demuxer& d, Track& t)
{
    if (t.handler == kHandlerNone) return false;
    if (d.fragmented && t.pos.sample >= t.sample_count && !t.grouped_sound()) return Demuxer_FragmentHasMore(d, t);
    if (t.grouped_sound()) {
        uint32_t chunks = Demuxer_ChunkCount(t);
        return t.pos.chunk + 1 < chunks || (t.pos.chunk < chunks && t.pos.group_consumed < Demuxer_SamplesPerChunk(t));
    }
    return t.pos.decode_time < t.duration && t.pos.chunk < Demuxer_ChunkCount(t) && t.pos.sample < t.sample_count;
}

bool Demuxer_NextSampleOffset(Mp4Demuxer& d, Track& t, uint64_t& offset)
{
    if (d.fragmented && t.pos.sample >= t.sample_count && !t.grouped_sound())
        return Demuxer_FragmentNextOffset(d, t, offset);
    uint64_t chunk_offset = 0;
    if (Demuxer_GetChunkOffset(d, t, t.pos.chunk, chunk_offset) != MEDIA_OK) return false;
    offset = chunk_offset + (t.grouped_sound() ? uint64_t(t.pos.group_bytes) : uint64_t(t.pos.offset_in_chunk));
    return true;
}
