// The stream source the MP4 reader reads through, and the output sink the MP4
// writer writes through. Both are a handle and a table of operations; every
// operation takes the handle first and answers 0 or a result code.
#pragma once

#include <cstdint>

// What a read by reference hands out: bytes inside the source, valid until
// the next such call.
struct _tag_Source_Ref_ {
    const uint8_t* data;
    uint32_t length;
    uint64_t reserved;
};

enum StreamSourceKind : uint32_t {
    STREAM_SOURCE_FILE = 1,    // a complete file
    STREAM_SOURCE_STREAM = 2,  // data still arriving
};

struct _tag_Stream_Source_ {
    void* handle;
    uint32_t kind;
    // Creates a cursor at position 0; purpose tag 1 parse cursor, 2 track cursor.
    int32_t (*open_cursor)(void* handle, uint32_t* cursor, int32_t tag);
    int32_t (*close_cursor)(void* handle, uint32_t cursor);
    // Reads up to *length bytes; *length becomes the bytes delivered; 0 only
    // when all were delivered.
    int32_t (*read)(void* handle, uint32_t cursor, void* bytes, uint32_t* length);
    // origin 0 from the start, 1 from the end, 2 from the current position.
    int32_t (*seek)(void* handle, uint32_t cursor, int32_t origin, int64_t offset);
    int32_t (*tell)(void* handle, uint32_t cursor, int64_t* position);
    int32_t (*size)(void* handle, int64_t* size);  // -1 when it cannot tell
    int32_t (*read_ref)(void* handle, uint32_t cursor, uint32_t length, _tag_Source_Ref_** ref);
    int32_t (*request)(void* handle, int64_t argument, void* data);  // passed on only
    int64_t value;
};

struct _tag_Stream_Sink_ {
    int32_t (*write)(void* handle, const void* data, uint32_t* length);
    int32_t (*read)(void* handle, void* buffer, uint32_t* length);
    int32_t (*seek)(void* handle, int32_t origin, int64_t offset);
    int32_t (*tell)(void* handle, int64_t* position);
    int32_t (*size)(void* handle, int64_t* length);
};
