// What the MP4 writer knows about its movie at close, and the boxes built
// from it: 'ftyp', the head of the file, and 'moov' with every track's
// boxes and sample tables. The tables' entries come from a TableFeed (the
// writer's spilled blocks), already in file byte order.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "media/mp4/boxes/box_out.h"
#include "media/mp4/common/media_records.h"

// The writer's sample tables, numbered by their spill type.
enum class SampleTable : int { sizes = 1, chunk_offsets = 2, sync_samples = 3, time_to_sample = 4, sample_to_chunk = 5 };

// Bytes of one entry of a table as the writer keeps it (chunk offsets are
// kept 64-bit and written as 'stco' or 'co64').
uint32_t sample_table_entry_bytes(SampleTable table);

class TableFeed {
public:
    virtual ~TableFeed() = default;
    // Hands the table's entries of a track to `take` in order, block by
    // block; 0 or a failure code (its own or the first nonzero of `take`).
    virtual int32_t feed(uint32_t track_id, SampleTable table,
                         const std::function<int32_t(std::span<const uint8_t>)>& take) = 0;
};

struct TrackLayout {
    uint32_t kind = 0;  // 'vide', 'soun', 'text'
    uint32_t id = 0;
    uint32_t codec = 0;
    uint64_t duration_ms = 0;
    uint32_t rotation = 0;
    std::span<const uint8_t> config;  // decoder configuration
    bool has_name = false;
    std::string_view name;            // handler name without its NUL
    _tagMEDIA2VideoInfo video{};
    _tagMEDIA2AudioInfo audio{};
    uint32_t amr_sample_ms = 0;       // property 206
    // Entries of each table (index: SampleTable value).
    uint64_t entries[6] = {};
    // Sound: samples written and their bytes.
    uint64_t samples = 0;
    uint64_t sample_bytes = 0;

    uint64_t count(SampleTable t) const { return entries[int(t)]; }
};

struct MovieLayout {
    uint32_t creation = 0;
    uint32_t modification = 0;
    std::vector<TrackLayout> tracks;
    std::span<const uint8_t> user_data;  // 'udta' content; empty for none
    bool wide_offsets = false;           // 'co64' instead of 'stco'
    uint64_t offset_shift = 0;           // added to every chunk offset
    // Fragmented movie: 'mvex' follows the tracks, with the 'mehd'
    // fragment duration in movie time units (1/100,000 s).
    bool fragmented = false;
    uint32_t fragment_duration = 0;
};

// 'ftyp' (24 bytes) with the major brand (0 means "3gp5").
void put_file_type(BoxOut& out, uint32_t major_brand);
// The whole movie box. Fails with 2 for an H.264, HEVC or MPEG-4 visual
// track without decoder configuration, or with a feed failure.
void put_movie(BoxOut& out, const MovieLayout& movie, TableFeed& feed);
// Where the 'mehd' fragment duration lies, counted from the start of the
// movie box (fragmented movies only).
uint64_t movie_fragment_duration_offset(const MovieLayout& movie, int32_t* status);
// The movie box's size in bytes (0 with the failure in *status).
uint64_t movie_size(const MovieLayout& movie, int32_t* status);

// Sample descriptions: the 'stsd' box of a track (nothing for a codec
// without a sample entry).
void put_sample_description(BoxOut& out, const TrackLayout& track);

// Time scale of a track's media: its sample rate for sound, else 100000.
uint32_t media_time_scale(const TrackLayout& track);
// Bytes of one PCM frame of a 'sowt' track: channels x bytes per sample.
uint32_t pcm_frame_bytes(const _tagMEDIA2AudioInfo& audio);
