// Property ids of the MP4 reader (Demuxer_GetParam / Demuxer_SetParam) and
// the ids the writer shares with it.
#pragma once

#include <cstdint>

enum MediaProperty : int32_t {
    MEDIA_PROP_SYNC_COUNT = 1,          // track; uint32 out
    MEDIA_PROP_NEXT_SYNC_TIME = 2,      // track; uint32 out
    MEDIA_PROP_PLAYABLE_TIME = 3,       // uint32 in/out
    MEDIA_PROP_TRACK_BYTES = 4,         // track; uint32 out
    MEDIA_PROP_SYNC_TIME = 5,           // track; uint32 out
    MEDIA_PROP_SAMPLE_COUNT = 9,        // track; uint32 out
    MEDIA_PROP_SEEK_OFFSET = 12,        // {track, time ms, int64 offset out}
    MEDIA_PROP_DECODER_CONFIG = 100,    // _tagMEDIA2SPECFICINFO
    MEDIA_PROP_MOVIE_TIMES = 101,       // {creation, modification}
    MEDIA_PROP_USER_TEXTS = 102,        // {records, count}
    MEDIA_PROP_NAL_LENGTH_SIZE = 109,   // track; uint32 out
    MEDIA_PROP_SYNC_INDEX = 404,        // sync frame numbers, times and frame durations
    MEDIA_PROP_ROTATION = 406,          // track; uint32 out
    MEDIA_PROP_ENCRYPTION = 409,        // {track, protected, IV size, key id}
    MEDIA_PROP_FILE_TYPE = 416,         // {major brand, minor, count, brands}
    MEDIA_PROP_SPARSE_SYNC_SEEK = 421,  // int64
    MEDIA_PROP_PENDING_MOVIE = 422,     // int64
    MEDIA_PROP_LANGUAGE = 425,          // track; 4 bytes out
    MEDIA_PROP_SCHEME = 1000,           // track; uint32 out
    MEDIA_PROP_PROTECTION_SIZE = 1001,  // track; uint32 out
    MEDIA_PROP_PROTECTION_DATA = 1002,  // {track, reserved, size out, buffer}
    MEDIA_PROP_DECRYPT_CONTEXT = 1003,  // {track, pad, pointer}
    MEDIA_PROP_DECRYPT_FUNCTION = 1004, // {track, pad, pointer}
    MEDIA_PROP_KEEP_NAL_LENGTHS = 1006, // {track, flag}
    MEDIA_PROP_CHUNK_FILTER = 1015,     // the filter function
};
