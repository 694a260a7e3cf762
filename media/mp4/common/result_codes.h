// Result codes of the MP4 library (reader, stream source, writer and the file
// layers beneath them). 0 is success; every other value names one failure.
#pragma once

#include <cstdint>

enum MediaResult : int32_t {
    MEDIA_OK = 0,
    // A protection box ('tenc', 'saiz', 'pssh') or an ALAC configuration box
    // stops the enclosing boxes; the writer's answer to a track kind it lacks.
    MEDIA_STOP_BOX = 1,
    MEDIA_ERR_ARGUMENT = 2,         // null pointer, bad handle, id, mode or cursor number
    MEDIA_ERR_UNSUPPORTED = 3,      // not supported or not valid here; file not created
    MEDIA_ERR_NO_MEMORY = 4,        // out of memory, or no free source cursor
    MEDIA_ERR_TOO_SMALL = 9,        // caller's record or buffer too small
    MEDIA_ERR_NEED_MORE = 10,       // more bytes needed (probe, pending open, sound group)
    MEDIA_ERR_END_OF_FILE = 0x1003, // read at or past the end of the file, short read
    MEDIA_ERR_SEEK = 0x1005,        // seek failed or position not reachable
    MEDIA_ERR_READ = 0x1006,        // no cache block free to fill; read failure
    MEDIA_ERR_WRITE = 0x1007,       // write failure
    MEDIA_ERR_SOURCE_4 = 0x3004,    // a source's own fatal code (never made by the library)
    MEDIA_ERR_NOT_YET = 0x3005,     // a source's answer that data is not available yet
    MEDIA_ERR_SOURCE_6 = 0x3006,    // a source's own fatal code (never made by the library)
    MEDIA_ERR_MALFORMED = 0x81001,  // no movie, malformed structure, missing table
    MEDIA_ERR_END_OF_TRACK = 0x81002,  // end of track, or an index beyond a table
    MEDIA_ERR_LATE_MOVIE = 0x81005,    // large movie box after the media data (stream sources)
};

// Codes that end an open when met inside a track box; any other failure there
// drops only that track.
inline bool media_result_is_fatal(int32_t code)
{
    return code == MEDIA_ERR_NO_MEMORY || code == MEDIA_ERR_END_OF_FILE || code == MEDIA_ERR_SEEK ||
           code == MEDIA_ERR_READ || code == MEDIA_ERR_SOURCE_4 || code == MEDIA_ERR_SOURCE_6;
}
