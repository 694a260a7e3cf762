// Records of the MP4 reader's numbered properties (Demuxer_GetParam and
// Demuxer_SetParam). Each record's size is the minimum length a caller passes.
#pragma once

#include <cstdint>

// Properties 1, 2, 4, 5, 9, 109, 406, 1000, 1001: a track id and one value.
struct _tag_Track_Value_ {
    uint32_t track_id;
    uint32_t value;
};

// Property 12.
struct _tag_Seek_Offset_ {
    uint32_t track_id;
    uint32_t time;  // ms
    int64_t offset;
};

// Property 101.
struct _tag_Movie_Times_ {
    uint32_t creation;
    uint32_t modification;
};

// One movie user-data text of property 102.
struct _tag_User_Text_ {
    uint32_t type;      // 'titl', 'auth', 'cprt' or 'dscp'
    uint32_t language;  // packed 16-bit field
    uint32_t length;
    const uint8_t* text;
};

// Property 102.
struct _tag_User_Texts_ {
    _tag_User_Text_* records;
    uint32_t count;
};

// Property 404.
struct _tag_Sync_Index_ {
    uint32_t track_id;
    uint32_t sync_count;
    uint32_t sample_count;
    uint32_t* sync_numbers;  // 0-based frame numbers
    uint32_t* sync_times;    // decode times, ms
    uint32_t* durations;     // every frame's duration, ms
};

// Property 409.
struct _tag_Encryption_Info_ {
    uint32_t track_id;
    uint32_t protected_flag;
    uint32_t iv_size;
    uint8_t key_id[16];
};

// Property 416.
struct _tag_File_Type_ {
    char major_brand[8];
    uint32_t minor_version;
    uint32_t brand_count;
    uint32_t* brands;
};

// Property 425.
struct _tag_Track_Language_ {
    uint32_t track_id;
    char letters[4];
};

// Property 1002.
struct _tag_Protection_Data_ {
    uint32_t track_id;
    uint8_t reserved[1292];
    uint32_t size;
    uint8_t* buffer;  // the caller's buffer
};

// Properties 1003 and 1004.
struct _tag_Track_Pointer_ {
    uint32_t track_id;
    uint32_t pad;
    void* pointer;
};

// Property 1006.
struct _tag_Track_Flag_ {
    uint32_t track_id;
    uint32_t flag;
};

// Property 1015: the chunk filter, called in place on chunk data.
typedef int32_t (*MediaChunkFilter)(uint8_t* data, uint32_t length);

static_assert(sizeof(_tag_Seek_Offset_) == 16);
static_assert(sizeof(_tag_User_Text_) == 24);
static_assert(sizeof(_tag_User_Texts_) == 16);
static_assert(sizeof(_tag_Sync_Index_) == 40);
static_assert(sizeof(_tag_Encryption_Info_) == 28);
static_assert(sizeof(_tag_File_Type_) == 24);
static_assert(sizeof(_tag_Protection_Data_) == 1312);
static_assert(sizeof(_tag_Track_Pointer_) == 16);
