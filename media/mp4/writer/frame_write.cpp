// Muxer_WriteFrame: H.264/HEVC start codes turned into lengths, samples
// held back one call, then each sample accounted into the tables and the
// chunk buffer of its kind.
#include <cstring>
#include <new>

#include "media/mp4/writer/muxer_context.h"

namespace {

bool starts_with(const uint8_t* d, uint32_t size, std::initializer_list<uint8_t> code)
{
    if (size < code.size()) return false;
    return std::memcmp(d, code.begin(), code.size()) == 0;
}

// Appends bytes to the chunk buffer, growing it by whole multiples of its
// capacity when they do not fit.
int32_t buffer_append(ChunkBuffer& b, const uint8_t* data, uint32_t size)
{
    uint64_t need = uint64_t(b.fill) + size;
    if (need > b.capacity) {
        uint64_t capacity = uint64_t(b.capacity) * (need / b.capacity + 1);
        if (capacity > 0xFFFFFFFFu) return MEDIA_ERR_NO_MEMORY;
        auto* grown = new (std::nothrow) uint8_t[capacity];
        if (!grown) return MEDIA_ERR_NO_MEMORY;
        std::memcpy(grown, b.bytes.get(), b.fill);
        b.bytes.reset(grown);
        b.capacity = uint32_t(capacity);
    }
    if (size > 0) std::memcpy(b.bytes.get() + b.fill, data, size);
    b.fill += size;
    return MEDIA_OK;
}

// A new piece of an H.264/HEVC track (one NAL unit, its start code already
// turned into a length). A piece with the held-back sample's time joins it;
// another time releases the held-back sample, lasting until this time, and
// the piece is held back in its place.
int32_t hold_piece(MuxerContext& m, MuxTrack& t, const uint8_t* head, uint32_t head_bytes, const uint8_t* body,
                   uint32_t body_bytes, const _tag_Frame_Info_& f)
{
    if (!t.holds) {
        // The held-back sample starts empty at time 0.
        t.holds = true;
        t.held.clear();
        t.held.reserve(size_t(10) * (head_bytes + body_bytes));
        t.held_time = 0;
        t.held_sync = 0;
        t.held_pieces = 0;
    }
    if (f.time != t.held_time) {
        _tag_Frame_Info_ out{};
        out.size = uint32_t(t.held.size());
        out.time = t.held_time;
        out.duration = f.time - t.held_time;
        out.sync = t.held_sync;
        int32_t r = account_sample(m, t, t.held.data(), out, false);
        if (r != MEDIA_OK) return r;
        t.held.clear();
        t.held_time = f.time;
        t.held_pieces = 0;
    }
    size_t need = t.held.size() + head_bytes + body_bytes;
    if (need > t.held.capacity()) t.held.reserve(2 * need);
    t.held.insert(t.held.end(), head, head + head_bytes);
    t.held.insert(t.held.end(), body, body + body_bytes);
    t.held_sync = f.sync;
    t.held_duration = f.duration;
    t.held_pieces += 1;
    return MEDIA_OK;
}

int32_t write_held_codec_frame(MuxerContext& m, MuxTrack& t, uint8_t* data, _tag_Frame_Info_& f)
{
    uint8_t length[4];
    const uint8_t* head = nullptr;
    uint32_t head_bytes = 0;
    const uint8_t* body = data;
    uint32_t body_bytes = f.size;
    if (t.nal_mode == kNalModeFourByteStart && starts_with(data, f.size, {0, 0, 0, 1})) {
        store_be32(data, f.size - 4);
    } else if (t.nal_mode == kNalModeThreeByteStart && starts_with(data, f.size, {0, 0, 1})) {
        store_be32(length, f.size - 3);
        head = length;
        head_bytes = 4;
        body = data + 3;
        body_bytes = f.size - 3;
        f.size += 1;
    }
    return hold_piece(m, t, head, head_bytes, body, body_bytes, f);
}

}  // namespace

int32_t account_sample(MuxerContext& m, MuxTrack& t, const uint8_t* data, _tag_Frame_Info_& f, bool joins_open_chunk)
{
    if (m.fragmented) return fragment_add(m, t, data, f);
    const uint32_t size = f.size;
    m.payload += size;
    t.samples += 1;
    t.sample_bytes += size;
    if (f.duration != 0) {
        t.duration_ms += f.duration;
    } else {
        t.duration_ms = f.time;
    }
    uint8_t entry[4];
    store_be32(entry, size);
    int32_t r = table_append(m, t, SampleTable::sizes, entry);
    if (r != MEDIA_OK) return r;
    if (t.is_video()) {
        t.sample_number += 1;
        if (f.sync) {
            store_be32(entry, t.sample_number);
            r = table_append(m, t, SampleTable::sync_samples, entry);
            if (r != MEDIA_OK) return r;
        }
    }

    ChunkBuffer& buffer = m.chunk_buffer(t);
    bool closes = t.is_video() || t.kind == fourcc("text") || t.is_pcm() || f.time - t.chunk_start_time > kChunkSpanMs ||
                  t.chunk_bytes + size > kChunkMaxBytes;
    if (!joins_open_chunk && buffer.fill > 0 && closes) {
        r = close_chunk(m, t, f.time);
        if (r != MEDIA_OK) return r;
    }
    r = buffer_append(buffer, data, size);
    if (r != MEDIA_OK) return break_writer(m, r);
    t.chunk_samples += 1;
    t.chunk_bytes += size;

    if (t.is_sound()) return MEDIA_OK;  // sound gets its time-to-sample entry at close
    if (f.duration == 0 && t.table(SampleTable::time_to_sample).total() > 0) f.duration = f.time - t.last_sample_time;
    t.last_sample_time = f.time;
    return add_time_step(m, t, f.duration);
}

int32_t Muxer_WriteFrame(MuxerContext* m, uint32_t track_id, uint8_t* data, _tag_Frame_Info_* info)
{
    if (!m || !data || !info) return MEDIA_ERR_ARGUMENT;
    if (m->broken != MEDIA_OK) return m->broken;
    try {
        if (!m->head_written) {
            int32_t r = m->fragmented ? write_fragmented_head(*m) : write_file_head(*m);
            if (r != MEDIA_OK) return r;
        }
        MuxTrack* t = m->track(track_id);
        if (!t) return MEDIA_ERR_ARGUMENT;
        m->current = t;
        _tag_Frame_Info_& f = *info;
        if (t->holds_samples()) {
            // A time before the held-back sample's would give it a negative
            // duration: the writer has no composition offsets.
            if (t->holds && f.time < t->held_time) return MEDIA_ERR_UNSUPPORTED;
            return write_held_codec_frame(*m, *t, data, f);
        }
        if (t->has_previous_time && f.time < t->previous_time) return MEDIA_ERR_UNSUPPORTED;
        // Sound and text samples last until the next one.
        if (!t->is_video() && t->has_previous_time && t->previous_time != 0) f.duration = f.time - t->previous_time;
        t->has_previous_time = true;
        t->previous_time = f.time;
        return account_sample(*m, *t, data, f, false);
    } catch (const std::bad_alloc&) {
        return break_writer(*m, MEDIA_ERR_NO_MEMORY);
    }
}

int32_t Muxer_GetStatus(const MuxerContext* m) { return m ? m->broken : MEDIA_ERR_ARGUMENT; }
