// The sample tables of a track. Video and text tracks get the time-to-sample
// runs built while writing; sound tracks one entry giving every sample the
// average duration ('sowt': one sample per PCM frame). Chunk offsets are kept
// 64-bit and cut to 32 bits for 'stco'.
#include "media/mp4/boxes/table_boxes.h"

#include "media/mp4/common/fourcc.h"

namespace {

// Copies a table's entries, as the feed hands them out, after `each` turns
// every entry into its file form (nullptr: unchanged).
template <class Each>
void copy_entries(BoxOut& o, const TrackLayout& t, SampleTable table, TableFeed& feed, uint32_t file_entry_bytes,
                  Each&& each)
{
    const uint64_t n = t.count(table);
    // While the box is only being counted, the size comes from the track's entry count alone and
    // nothing is fed, so the count must agree with what the feed later hands out.
    if (o.counting()) return o.add(n * file_entry_bytes);
    // The kept entry size can differ from the written one: chunk offsets are kept as 8 bytes but
    // written as 4 for 'stco'.
    const uint32_t kept = sample_table_entry_bytes(table);
    uint64_t seen = 0;
    int32_t r = feed.feed(t.id, table, [&](std::span<const uint8_t> block) {
        // A block that holds a partial entry is a read failure, returned to the feed.
        if (block.size() % kept != 0) return int32_t(MEDIA_ERR_READ);
        each(block);
        seen += block.size() / kept;
        // Returning the output status makes the feed stop at the first write failure.
        return o.status();
    });
    if (r != MEDIA_OK) return o.fail(r);
    // A feed that yields more or fewer entries than counted would make the box differ from its
    // counted size.
    if (seen != n) o.fail(MEDIA_ERR_READ);
}

void copy_unchanged(BoxOut& o, const TrackLayout& t, SampleTable table, TableFeed& feed)
{
    copy_entries(o, t, table, feed, sample_table_entry_bytes(table),
                 [&](std::span<const uint8_t> block) { o.bytes(block.data(), block.size()); });
}

bool is_pcm(const TrackLayout& t) { return t.kind == fourcc("soun") && t.codec == kCodecPcmLittle; }

// pcm_frame_bytes is at least 1, so this cannot divide by zero; stereo 16-bit PCM gives 4 bytes
// per frame, and 4000 bytes give 1000 frames.
uint64_t pcm_frames(const TrackLayout& t) { return t.sample_bytes / pcm_frame_bytes(t.audio); }

void time_to_sample(BoxOut& o, const TrackLayout& t, TableFeed& feed)
{
    o.full_box(fourcc("stts"), 0, 0, [&](BoxOut& b) {
        if (t.kind != fourcc("soun")) {
            b.u32(uint32_t(t.count(SampleTable::time_to_sample)));
            return copy_unchanged(b, t, SampleTable::time_to_sample, feed);
        }
        if (is_pcm(t)) {
            uint64_t frames = pcm_frames(t);
            // The media time scale of sound is its sample rate, so each PCM frame lasts exactly
            // one tick: one run of all frames with delta 1.
            if (frames == 0) return b.u32(0);
            b.u32(1);
            b.u32(uint32_t(frames));
            return b.u32(1);
        }
        // A track without samples has no average duration: no entry.
        if (t.samples == 0) return b.u32(0);
        // Average duration in sample-rate ticks, rounded: 2000 ms at 44100 Hz over 100 samples
        // gives 882.
        double seconds = double(t.duration_ms) / 1000.0;
        b.u32(1);
        b.u32(uint32_t(t.samples));
        b.u32(uint32_t(seconds * t.audio.sample_rate / double(t.samples) + 0.5));
    });
}

void sample_sizes(BoxOut& o, const TrackLayout& t, TableFeed& feed)
{
    o.full_box(fourcc("stsz"), 0, 0, [&](BoxOut& b) {
        // PCM has one constant sample size, the frame bytes, so no per-sample entries follow the
        // frame count.
        if (is_pcm(t)) {
            b.u32(pcm_frame_bytes(t.audio));
            return b.u32(uint32_t(pcm_frames(t)));
        }
        // A sample size of 0 says that a size entry follows for each sample.
        b.u32(0);
        b.u32(uint32_t(t.count(SampleTable::sizes)));
        copy_unchanged(b, t, SampleTable::sizes, feed);
    });
}

void counted_table(BoxOut& o, uint32_t type, const TrackLayout& t, SampleTable table, TableFeed& feed)
{
    o.full_box(type, 0, 0, [&](BoxOut& b) {
        b.u32(uint32_t(t.count(table)));
        copy_unchanged(b, t, table, feed);
    });
}

void chunk_offsets(BoxOut& o, const TrackLayout& t, const MovieLayout& m, TableFeed& feed)
{
    const bool wide = m.wide_offsets;
    o.full_box(fourcc(wide ? "co64" : "stco"), 0, 0, [&](BoxOut& b) {
        b.u32(uint32_t(t.count(SampleTable::chunk_offsets)));
        copy_entries(b, t, SampleTable::chunk_offsets, feed, wide ? 8 : 4, [&](std::span<const uint8_t> block) {
            // Kept offsets are 8-byte big-endian values; the movie's shift is added to each before
            // it is written in 8 or 4 bytes.
            for (size_t i = 0; i + 8 <= block.size(); i += 8) {
                uint64_t offset = load_be64(block.data() + i) + m.offset_shift;
                if (wide) {
                    b.u64(offset);
                } else {
                    b.u32(uint32_t(offset));
                }
            }
        });
    });
}

}  // namespace

uint32_t sample_table_entry_bytes(SampleTable table)
{
    switch (table) {
    case SampleTable::sizes:
    case SampleTable::sync_samples: return 4;
    case SampleTable::chunk_offsets:
    // Time-to-sample entries are a count and a delta; sample-to-chunk entries are three 32-bit
    // values.
    case SampleTable::time_to_sample: return 8;
    case SampleTable::sample_to_chunk: return 12;
    }
    return 4;
}

void put_sample_tables(BoxOut& out, const TrackLayout& t, const MovieLayout& m, TableFeed& feed)
{
    out.box(fourcc("stbl"), [&](BoxOut& b) {
        // Each table is fed by its own feed call for this track.
        time_to_sample(b, t, feed);
        put_sample_description(b, t);
        sample_sizes(b, t, feed);
        counted_table(b, fourcc("stsc"), t, SampleTable::sample_to_chunk, feed);
        if (t.kind == fourcc("vide")) counted_table(b, fourcc("stss"), t, SampleTable::sync_samples, feed);
        chunk_offsets(b, t, m, feed);
    });
}
