// Records that cross the MP4 reader's and writer's boundaries. Values are in
// host byte order; times are milliseconds unless a field says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

// One entry of the track list: the ordinal track id (1-based) and the
// track's handler type ('vide', 'soun', 'text'; 0 for a disabled track).
struct _tag_TrackEntry_ {
    uint32_t track_id;
    uint32_t handler;
};

// The track list; the entries are owned by the reader.
struct _tag_Track_ {
    uint32_t count;
    _tag_TrackEntry_* entries;
};

struct _tagMEDIA2VideoInfo {
    uint32_t codec;
    uint32_t duration;     // ms
    uint32_t width;
    uint32_t height;
    float frame_rate;      // frames per second
    uint32_t bit_rate;     // bits per second
    uint32_t buffer_size;  // bytes a caller should provide for one frame
    uint32_t spare;
};

struct _tagMEDIA2AudioInfo {
    uint32_t codec;
    uint32_t duration;  // ms
    uint32_t channels;
    uint32_t bits_per_sample;
    uint32_t reserved;
    uint32_t sample_rate;  // Hz
    uint32_t bit_rate;     // bits per second
    uint32_t buffer_size;
    uint32_t spare;
};

struct _tagMEDIA2TextInfo {
    uint32_t spare0;
    uint32_t language;  // packed 15-bit ISO 639-2/T code
    uint32_t duration;  // ms
    uint32_t spare1;
    int64_t left;       // track header translation, 16.16 as stored
    int64_t top;
    int64_t right;      // only the low 32 bits are written
    int64_t bottom;     // only the low 32 bits are written
    uint32_t buffer_size;
    uint32_t spare2;
};

// A track's decoder configuration.
struct _tagMEDIA2SPECFICINFO {
    uint32_t track_id;
    uint8_t* data;
    uint32_t length;
};

struct _tagMedia2TFAttachInfo;

// One frame handed out by a read or given to the writer.
struct _tag_Frame_Info_ {
    uint32_t size;      // bytes; after a 9 or 10 answer the bytes needed
    uint32_t time;      // presentation time, ms
    uint32_t spare;
    uint32_t duration;  // ms
    uint32_t reserved;
    int64_t sync;       // 1 for a sync (key) frame
    _tagMedia2TFAttachInfo* attachment;  // style record of a text sample, or null
};

// A frame with its time in microseconds.
struct _tag_Frame_Info_Us_ {
    uint32_t size;
    uint32_t spare;
    int64_t time;       // us
    uint32_t duration;  // us
    uint32_t reserved;
    int64_t sync;
    _tagMedia2TFAttachInfo* attachment;
};

// Where the movie box lies in a file.
struct _tag_Movie_Location_ {
    uint64_t movie_first;  // 1: movie box before the media data
    uint32_t bytes;        // bytes needed before the movie can be opened, or file size
};

// Style run of a text sample.
struct _tagMedia2TextStyle {
    uint32_t first_char;
    uint32_t end_char;  // 0xFFFFFFFF: to the end
    uint32_t font;      // 'seri', 'sans', 'mono' or 0
    uint32_t face_style;
    uint32_t font_size;
    uint8_t color[4];   // RGBA
};

struct _tagMedia2TextRange {
    uint32_t first_char;
    uint32_t end_char;
};

struct _tagMedia2TextKaraoke {
    uint32_t end_time;  // ms
    uint32_t first_char;
    uint32_t end_char;
};

struct _tagMedia2TextLink {
    uint32_t first_char;
    uint32_t end_char;
    uint32_t url_length;
    uint8_t url[256];
    uint32_t alt_length;
    uint8_t alt[256];
};

// The style record of one text sample; every pointer points into a work
// area of the track that stays valid until the track's next text read.
struct _tagMedia2TFAttachInfo {
    int64_t box_left, box_top, box_right, box_bottom;
    int32_t horizontal_justification;
    int32_t vertical_justification;
    int64_t vertical_text;
    uint8_t background[4];
    int64_t scroll_in;
    int64_t scroll_out;
    int32_t scroll_direction;
    uint32_t scroll_delay;  // ms
    int64_t text_wrap;
    int64_t fill_text_region;
    _tagMedia2TextStyle* styles;
    uint32_t style_count;
    _tagMedia2TextRange* highlights;
    uint32_t highlight_count;
    _tagMedia2TextRange* blinks;
    uint32_t blink_count;
    uint32_t karaoke_start;  // ms
    _tagMedia2TextKaraoke* karaoke;
    uint32_t karaoke_count;
    uint8_t highlight_color[4];
    _tagMedia2TextLink* links;
    uint32_t link_count;
};

static_assert(sizeof(_tagMEDIA2VideoInfo) == 32);
static_assert(sizeof(_tagMEDIA2AudioInfo) == 36);
static_assert(sizeof(_tagMEDIA2TextInfo) == 56);
static_assert(sizeof(_tagMEDIA2SPECFICINFO) == 24);
static_assert(sizeof(_tagMedia2TextStyle) == 24);
static_assert(sizeof(_tagMedia2TextLink) == 528);
static_assert(sizeof(_tagMedia2TFAttachInfo) == 176);
