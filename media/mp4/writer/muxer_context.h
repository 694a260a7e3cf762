// The MP4 writer's context and track records, shared by its operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/mp4/boxes/fragment_boxes.h"
#include "media/mp4/boxes/movie_layout.h"
#include "media/mp4_writer.h"

// Entries per table block and the chunk-buffer capacities of the kinds.
inline constexpr uint32_t kSizeBlockEntries = 1000;
inline constexpr uint32_t kOffsetBlockEntries = 2000;
inline constexpr uint32_t kSyncBlockEntries = 1000;
inline constexpr uint32_t kTimeBlockEntries = 1000;
inline constexpr uint32_t kChunkMapBlockEntries = 2000;
inline constexpr uint32_t kVideoChunkBytes = 524288;
inline constexpr uint32_t kSoundChunkBytes = 32768;
inline constexpr uint32_t kTextChunkBytes = 8192;
// A sound chunk closes before it would span more than 399 ms or reach
// 512,000 bytes.
inline constexpr uint32_t kChunkSpanMs = 399;
inline constexpr uint64_t kChunkMaxBytes = 511999;
// 'ftyp' (24) + 'free' (8): the 'mdat' header starts here.
inline constexpr int64_t kMdatHeaderOffset = 32;

// One table's block of entries in file byte order, and how many entries of
// the table went to the temporary file before it.
struct TableBlock {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t entries = 0;
    uint32_t capacity = 0;     // entries
    uint32_t entry_bytes = 0;
    uint64_t spilled = 0;      // entries

    bool allocate(uint32_t entries_per_block, uint32_t bytes_per_entry);
    bool full() const { return entries == capacity; }
    uint8_t* slot(uint32_t i) { return bytes.get() + size_t(i) * entry_bytes; }
    uint8_t* append() { return slot(entries++); }
    uint64_t total() const { return spilled + entries; }
};

// Where one spilled block lies in the temporary file.
struct SpillEntry {
    uint32_t track_id;
    SampleTable table;
    uint32_t length;
    int64_t offset;
};

struct ChunkBuffer {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t capacity = 0;
    uint32_t fill = 0;
};

struct MuxTrack {
    uint32_t kind = 0;
    uint32_t id = 0;
    uint32_t codec = 0;
    uint64_t duration_ms = 0;
    uint32_t rotation = 0;
    std::vector<uint8_t> config;
    bool has_name = false;
    std::string name;
    _tagMEDIA2VideoInfo video{};
    _tagMEDIA2AudioInfo audio{};
    _tagMEDIA2TextInfo text{};

    // Table blocks, indexed by SampleTable value.
    TableBlock tables[6];
    TableBlock& table(SampleTable t) { return tables[int(t)]; }

    // Time-to-sample runs (video and text).
    uint32_t run_delta = 0;
    uint32_t run_samples = 0;
    uint32_t last_sample_time = 0;

    uint32_t samples_per_chunk = 0;  // property 202; kept only
    // The open chunk.
    uint32_t chunk_samples = 0;
    uint32_t chunk_start_time = 0;
    uint64_t chunk_bytes = 0;
    uint64_t chunks = 0;

    uint32_t sample_number = 0;  // video
    uint64_t samples = 0;        // samples accounted
    uint64_t sample_bytes = 0;   // their bytes

    // H.264/HEVC: the sample held back until a piece with another time comes.
    bool holds = false;
    std::vector<uint8_t> held;
    uint32_t held_time = 0;
    uint32_t held_duration = 0;
    int64_t held_sync = 0;
    uint32_t held_pieces = 0;
    uint32_t nal_mode = 0;  // property 109

    // Sound and text: the time of the previous sample.
    bool has_previous_time = false;
    uint32_t previous_time = 0;

    // Fragmented movies: the open fragment's bytes and samples, its length
    // in ms, and the track's time so far in ms and in its own time scale
    // (durations are converted from the running total, so rounding never
    // adds up).
    std::vector<uint8_t> fragment;
    std::vector<FragmentSample> fragment_samples;
    uint64_t fragment_ms = 0;
    uint64_t timeline_ms = 0;
    uint64_t timeline_units = 0;
    // The duration (ms) of the track's samples in complete fragments.
    uint64_t complete_ms = 0;

    bool is_video() const { return kind == fourcc("vide"); }
    bool is_sound() const { return kind == fourcc("soun"); }
    bool holds_samples() const { return is_video() && (codec == kCodecH264 || codec == kCodecHevc); }
    bool is_pcm() const { return is_sound() && codec == kCodecPcmLittle; }
};

struct MuxerContext {
    _tag_Muxer_Param_ param{};
    _tag_Stream_Sink_ sink{};
    uint64_t payload = 0;  // bytes of all samples accepted
    int64_t temporary_end = 0;  // where the next spilled block goes
    std::vector<SpillEntry> spills;
    uint32_t creation = 0;
    uint32_t modification = 0;
    std::vector<std::unique_ptr<MuxTrack>> tracks;
    MuxTrack* current = nullptr;
    uint64_t chunk_bytes_written = 0;
    uint64_t last_chunk_offset = 0;
    ChunkBuffer chunk_buffers[3];  // video, sound, text
    uint32_t major_brand = 0;
    bool head_written = false;
    int64_t movie_first = 0;
    uint32_t amr_sample_ms = 0;
    uint32_t last_gap = 0;
    std::vector<uint8_t> user_data;
    // A sink or spill failure: the file cannot be completed any more.
    int32_t broken = MEDIA_OK;
    // Fragmented movie (property 208).
    bool fragmented = false;
    _tag_Muxer_Fragments_ fragment_limits{};
    uint32_t fragments_written = 0;
    // Every video and sound track has a fragment in the file (or one of
    // them waited too long for the others): fragments are written singly.
    bool every_track_started = false;
    int64_t fragment_duration_at = 0;  // file offset of the 'mehd' duration
    // The end of the head and of the last fragment written out whole: a
    // failed write cuts the output back to it.
    int64_t complete_end = 0;

    MuxTrack* track(uint32_t id)
    {
        return id >= 1 && id <= tracks.size() ? tracks[id - 1].get() : nullptr;
    }
    ChunkBuffer& chunk_buffer(const MuxTrack& t)
    {
        return chunk_buffers[t.is_video() ? 0 : t.is_sound() ? 1 : 2];
    }
};

// ---- Shared steps of the writer's operations ----
// Writes bytes at the sink's current position.
int32_t sink_write(MuxerContext& m, const void* data, uint32_t length);
// 'ftyp', 'free' and an 'mdat' header of size 0.
int32_t write_file_head(MuxerContext& m);
// Appends a table's block to the temporary file and empties it (a block
// without entries writes nothing).
int32_t spill_block(MuxerContext& m, MuxTrack& t, SampleTable table);
// Appends one entry to a table, spilling a full block first.
int32_t table_append(MuxerContext& m, MuxTrack& t, SampleTable table, const uint8_t* entry);
// Writes the open chunk of the track's kind and records it in the
// sample-to-chunk and chunk-offset tables.
int32_t close_chunk(MuxerContext& m, MuxTrack& t, uint32_t next_start_time);
// Accounts one sample: payload, duration, size, sync sample, chunk,
// time-to-sample step. A sample that joins the open chunk never closes it.
int32_t account_sample(MuxerContext& m, MuxTrack& t, const uint8_t* data, _tag_Frame_Info_& f,
                       bool joins_open_chunk);
// One time-to-sample step of `duration_ms` (video and text tracks).
int32_t add_time_step(MuxerContext& m, MuxTrack& t, uint32_t duration_ms);
// What the movie box describes: the tracks as they stand.
MovieLayout layout_of(const MuxerContext& m);
// ---- Fragmented movies ----
// 'ftyp', 'free' and the movie box with 'mvex' and empty tables. 2 without
// breaking the writer when an H.264/HEVC track has no configuration yet.
int32_t write_fragmented_head(MuxerContext& m);
// Adds one sample to its track's fragment, writing the fragment out first
// when it is complete.
int32_t fragment_add(MuxerContext& m, MuxTrack& t, const uint8_t* data, _tag_Frame_Info_& f);
// The held-back samples and every open fragment are written, and the
// 'mehd' duration is set to the longest track.
int32_t close_fragmented(MuxerContext& m);
// Keeps the first failure that leaves the file unfinishable; returns it.
inline int32_t break_writer(MuxerContext& m, int32_t code)
{
    if (m.broken == MEDIA_OK) m.broken = code;
    return code;
}
