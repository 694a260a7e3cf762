// The writer's building steps: the file head, table blocks and their spill
// to the temporary file, chunk closing and time-to-sample runs.
#include <algorithm>
#include <cstring>

#include "media/mp4/writer/muxer_context.h"

int32_t sink_write(MuxerContext& m, const void* data, uint32_t length)
{
    uint32_t n = length;
    int32_t r = m.sink.write(m.param.output, data, &n);
    return r == MEDIA_OK ? r : break_writer(m, r);
}

int32_t write_file_head(MuxerContext& m)
{
    int32_t r = m.sink.seek(m.param.output, SYS_SEEK_START, 0);
    if (r != MEDIA_OK) return break_writer(m, r);
    BoxOut out(m.sink, m.param.output);
    put_file_type(out, m.major_brand);
    out.box(fourcc("free"), [](BoxOut&) {});  // room for a 64-bit 'mdat' header
    out.u32(0);  // 'mdat' size, written at close
    out.fourcc(fourcc("mdat"));
    r = out.flush();
    if (r != MEDIA_OK) return break_writer(m, r);
    m.head_written = true;
    return MEDIA_OK;
}

int32_t spill_block(MuxerContext& m, MuxTrack& t, SampleTable table)
{
    TableBlock& b = t.table(table);
    if (b.entries == 0) return MEDIA_OK;
    const uint32_t length = b.entries * b.entry_bytes;
    if (m.spills.size() == m.spills.capacity()) m.spills.reserve(2 * m.spills.capacity());  // the index doubles
    SysFileHandle* file = m.param.temporary;
    // Each block lands at the recorded end, whatever an earlier failed
    // write left behind.
    if (!file || SysFile_Seek(file, SYS_SEEK_START, m.temporary_end) != 0 ||
        SysFile_Write(file, b.bytes.get(), length) != int64_t(length)) {
        return break_writer(m, MEDIA_ERR_WRITE);
    }
    m.spills.push_back({t.id, table, length, m.temporary_end});
    m.temporary_end += length;
    b.spilled += b.entries;
    b.entries = 0;
    return MEDIA_OK;
}

int32_t table_append(MuxerContext& m, MuxTrack& t, SampleTable table, const uint8_t* entry)
{
    TableBlock& b = t.table(table);
    if (b.full()) {
        int32_t r = spill_block(m, t, table);
        if (r != MEDIA_OK) return r;
    }
    std::memcpy(b.append(), entry, b.entry_bytes);
    return MEDIA_OK;
}

int32_t close_chunk(MuxerContext& m, MuxTrack& t, uint32_t next_start_time)
{
    ChunkBuffer& buffer = m.chunk_buffer(t);
    if (buffer.fill > 0) {
        int32_t r = sink_write(m, buffer.bytes.get(), buffer.fill);
        if (r != MEDIA_OK) return r;
    }
    // Sample-to-chunk entry {chunk number, samples in it, description 1};
    // a PCM chunk holds one sample per PCM frame.
    uint32_t samples = t.is_pcm() ? buffer.fill / pcm_frame_bytes(t.audio) : t.chunk_samples;
    uint8_t map[12];
    store_be32(map, uint32_t(t.chunks + 1));
    store_be32(map + 4, samples);
    store_be32(map + 8, 1);
    int32_t r = table_append(m, t, SampleTable::sample_to_chunk, map);
    if (r == MEDIA_OK && t.table(SampleTable::sample_to_chunk).full()) r = spill_block(m, t, SampleTable::sample_to_chunk);
    if (r != MEDIA_OK) return r;
    t.chunks += 1;
    t.chunk_samples = 0;
    t.chunk_bytes = 0;
    t.chunk_start_time = next_start_time;

    uint64_t offset = m.chunk_bytes_written + uint64_t(kMdatHeaderOffset) + 8;
    uint8_t entry[8];
    store_be64(entry, offset);
    r = table_append(m, t, SampleTable::chunk_offsets, entry);
    if (r != MEDIA_OK) return r;
    m.last_chunk_offset = std::max(m.last_chunk_offset, offset);
    m.chunk_bytes_written += buffer.fill;
    buffer.fill = 0;
    return MEDIA_OK;
}

int32_t add_time_step(MuxerContext& m, MuxTrack& t, uint32_t duration_ms)
{
    TableBlock& tts = t.table(SampleTable::time_to_sample);
    const uint32_t delta = duration_ms * 100;  // 1/100,000 s
    if (tts.total() > 0 && duration_ms == t.run_delta) {
        t.run_samples += 1;
        store_be32(tts.slot(tts.entries - 1), t.run_samples);
        return MEDIA_OK;
    }
    // A new run; the current entry already holds its final count.
    if (tts.full()) {
        int32_t r = spill_block(m, t, SampleTable::time_to_sample);
        if (r != MEDIA_OK) return r;
    }
    uint8_t* entry = tts.append();
    store_be32(entry, 1);
    store_be32(entry + 4, delta);
    t.run_delta = duration_ms;
    t.run_samples = 1;
    return MEDIA_OK;
}
