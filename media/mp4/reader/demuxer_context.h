// The MP4 reader's state: the context of one opened movie and the record of
// each kept track (its tables, its read position, its fragment and
// protection state).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/mp4_reader.h"

struct SttsEntry {
    uint32_t count;
    uint32_t delta;
};

struct CttsEntry {
    uint32_t count;
    int32_t offset;
};

struct StscEntry {
    uint32_t first_chunk;  // 1-based
    uint32_t samples_per_chunk;
    uint32_t description;
};

struct EditEntry {
    uint32_t start;     // sum of the earlier segment durations, movie time scale
    uint32_t duration;  // movie time scale
    int32_t media_time; // media time scale; -1 for an empty edit
};

struct VideoSampleEntry {
    uint32_t width = 0, height = 0, frames_per_sample = 1;
};

struct SoundSampleEntry {
    uint32_t channels = 0, bits_per_sample = 0, sample_rate = 0, samples_per_packet = 0, bytes_per_packet = 0;
};

struct TextFont {
    uint32_t id = 0;
    uint32_t name_length = 0;
    uint8_t name[64] = {};
};

// One 'tx3g' sample description.
struct TextDescription {
    int64_t scroll_in = 0, scroll_out = 0;
    int32_t scroll_direction = 0;
    int32_t horizontal_justification = 0, vertical_justification = 0;
    uint8_t background[4] = {};
    int64_t box_left = 0, box_top = 0, box_right = 0, box_bottom = 0;
    int64_t fill_text_region = 0;
    _tagMedia2TextStyle default_style{};  // first/end character 0
    int64_t vertical_text = 0;
    int64_t continuous_karaoke = 0;
    std::vector<TextFont> fonts;
};

// A chunk-offset table, loaded whole or held in a window of entries.
struct ChunkTable {
    std::vector<uint64_t> window;
    uint32_t total = 0;
    int64_t file_position = 0;  // of the table's first entry
    uint32_t first = 0;         // table index of window[0]
    bool wide = false;          // 'co64'
};

// Where the next read of a track stands.
struct ReadPosition {
    int64_t decode_time = 0;  // units (ms for grouped sound)
    uint32_t sample = 0;
    uint32_t stts_entry = 0, stts_consumed = 0;
    uint32_t chunk = 0;
    int64_t offset_in_chunk = 0;
    uint32_t stsc_entry = 0;
    uint32_t chunk_consumed = 0;
    uint32_t chunk_first_sample = 0;
    uint32_t sync_index = 0;
    uint32_t ctts_entry = 0, ctts_consumed = 0;
    // grouped sound
    uint32_t group_consumed = 0;
    int64_t group_bytes = 0;
    int64_t group_samples_total = 0;
    // fragments
    int64_t fragment = -1;
    uint32_t fragment_sample = 0;
    int64_t fragment_sync = -1;
};

// Defaults of a track fragment ('tfhd' over 'trex').
struct FragmentDefaults {
    uint64_t base_offset = 0;
    uint32_t description = 0, duration = 0, size = 0, flags = 0;
};

struct TrackExtends {
    uint32_t track_id, description, duration, size, flags;
};

struct FragmentRun {
    uint32_t first_sample, end_sample;
    uint64_t data_offset;
    uint64_t bytes;
};

// One track fragment in the index.
struct FragmentEntry {
    int64_t traf_start = 0;
    int64_t moof_start = 0;
    int64_t start = 0;        // decode time of its first sample, units
    int64_t duration = 0;     // units
    int64_t first_sync = -1;  // decode time of its first sync sample; -1 none
};

// The loaded fragment's per-sample tables.
struct FragmentTables {
    std::vector<uint64_t> offsets;
    std::vector<int64_t> decode_times;  // only when durations vary
    std::vector<uint32_t> sizes;        // only when sizes vary
    bool has_decode_times = false, has_sizes = false;
    std::vector<uint32_t> run_of_sample;
    std::vector<uint32_t> syncs;        // sample indexes
    std::vector<FragmentRun> runs;
    FragmentDefaults defaults;
    uint32_t count = 0;
    int64_t next_decode = 0;  // decode time of the next sample a run adds
};

struct SampleEncryptionRecord {
    uint32_t fragment = 0;
    std::vector<_tag_Sample_Encryption_> entries;
    std::vector<_tag_Sample_Encryption_::Subsample> subsamples;
};

struct Track {
    uint32_t handler = kHandlerNone;
    bool subtitle_handler = false;  // 'sbtl': timed text when its entry is 'tx3g'
    uint32_t track_id = 0;       // ordinal
    uint32_t file_track_id = 0;  // as the track header stores it
    uint32_t entry_format = 0;   // the sample entry's four characters
    uint32_t box_size = 0;
    uint32_t total_bytes = 0;  // property 4, computed once
    bool total_bytes_known = false;
    uint32_t cursor = 0;
    uint32_t codec = 0;
    int64_t duration = 0;  // units
    uint32_t timescale = 0;
    uint32_t language = 0;
    char language_letters[4] = {};
    uint32_t width = 0, height = 0;  // track header, integer parts
    int32_t matrix[6] = {0x10000, 0, 0, 0x10000, 0, 0};  // a, b, c, d, tx, ty
    uint32_t avg_bitrate = 0, max_bitrate = 0;
    std::vector<EditEntry> edits;
    int32_t lead = 0;  // ms of an empty edit at the start

    bool has_entry = false;
    VideoSampleEntry video;
    SoundSampleEntry sound;
    std::vector<TextDescription> texts;
    uint32_t description_count = 0;
    std::vector<uint8_t> config;
    uint32_t nal_length_size = 4;
    bool keep_nal_lengths = false;

    std::vector<SttsEntry> stts;
    std::vector<CttsEntry> ctts;
    std::vector<uint64_t> ctts_first;  // the first sample of each entry
    std::vector<uint32_t> sizes;   // empty when all samples have one size
    uint32_t sample_count = 0;
    uint32_t constant_size = 0;    // the largest size when a table is present
    int64_t total_sample_bytes = 0;
    ChunkTable co32, co64;
    std::vector<StscEntry> stsc;
    bool has_stss = false;
    std::vector<uint32_t> sync;        // 1-based sample numbers
    std::vector<int64_t> sync_times;   // decode times, units
    bool sync_times_built = false;

    ReadPosition pos;
    bool interleave_ended = false;

    // Read-by-chunk mode.
    std::vector<uint8_t> chunk_buffer;
    uint32_t chunk_loaded = 0;

    // Property 404, built on the first request.
    bool sync_index_built = false;
    std::vector<uint32_t> sync_numbers, sync_ms, durations_ms;

    // Fragments.
    std::vector<FragmentEntry> fragments;
    FragmentTables frag;

    // Protection.
    uint32_t scheme = 0;
    uint32_t protected_flag = 0, iv_size = 0;
    uint8_t key_id[16] = {};
    std::vector<uint8_t> protection_data;
    bool protection_kept = false;
    std::vector<SampleEncryptionRecord> encryption;  // sorted by fragment
    void* decrypt_context = nullptr;
    void* decrypt_function = nullptr;

    // Timed text: the style record's work area.
    std::vector<uint8_t> text_work;

    bool is_video() const { return handler == kHandlerVideo; }
    bool is_sound() const { return handler == kHandlerSound; }
    bool is_text() const { return handler == kHandlerText; }
    // PCM and other sound whose table gives every sample a delta of 1.
    bool grouped_sound() const { return is_sound() && stts.size() == 1 && stts[0].delta == 1; }
    const ChunkTable* chunk_table() const
    {
        if (co32.total) return &co32;
        if (co64.total) return &co64;
        return nullptr;
    }
};

struct UserText {
    uint32_t type;
    uint32_t language;
    std::vector<uint8_t> text;
};

struct Mp4Demuxer {
    _tag_Stream_Source_ source{};
    uint32_t mode = DEMUXER_ALL_TRACKS;
    int64_t file_size = -1;
    uint32_t parse_cursor = 0;
    bool started = false;
    bool movie_seen = false, mdat_seen = false;
    uint32_t creation = 0, modification = 0;
    int64_t movie_duration_ms = 0;
    uint32_t movie_timescale = 0;
    std::vector<std::unique_ptr<Track>> tracks;
    std::unique_ptr<Track> building;  // the track box being parsed
    bool paging = false;
    std::vector<_tag_TrackEntry_> track_list;
    bool fragmented = false;
    bool user_data_allowed = false;
    std::vector<UserText> user_texts;
    std::vector<_tag_User_Text_> user_text_records;
    // The per-second index: an entry for each second of the movie, of which
    // those the walk reached are held (the rest are 0).
    std::vector<int64_t> second_index;
    int64_t second_count = 0;
    uint32_t second_cursor = 0;
    int depth = 0;  // box nesting

    // Fragment scanning.
    int64_t frag_scan = 0;
    int64_t moof_start = 0, moof_end = 0;
    Track* frag_track = nullptr;   // the track of the 'traf' being walked
    FragmentDefaults frag_defaults;
    bool indexing = false;         // a 'moof' is walked for the index
    Track* loading = nullptr;      // the track whose fragment is being loaded
    int64_t traf_start = 0;
    bool fragments_seen = false;

    bool not_quicktime = true;
    uint32_t protection_system = 0;
    std::vector<uint8_t> protection_data;
    bool protection_kept = false;
    bool read_by_chunk = false;
    bool sparse_sync_seek = false;
    MediaChunkFilter chunk_filter = nullptr;
    int64_t pending_movie_size = 0;
    char major_brand[8] = {};
    uint32_t minor_version = 0;
    std::vector<uint32_t> brands;
    std::vector<TrackExtends> trex;

    Track* track(uint32_t id) const { return id >= 1 && id <= tracks.size() ? tracks[id - 1].get() : nullptr; }
};
