// What the JPEG decoder and encoder share at their boundary: result codes,
// the allocator, stream and progress callbacks, plane pointers and the row
// index block.
//
// The codec takes its memory only through the allocator callbacks of its
// user (the system heap when none are given) and reaches its stream only
// through the stream callback (standard FILE functions when none is given).
#pragma once

#include <cstdint>

// Result codes of every codec function: 0 or one of these.
enum JpegResult : int32_t {
    JPEG_OK = 0,
    JPEG_ERR_ARG = 0x8001,          // null handle or pointer, wrong value size, value outside its set, bad table
    JPEG_ERR_NOMEM = 0x8002,        // an allocation failed
    JPEG_ERR_RANGE = 0x8004,        // encoder: a value too large for the Huffman coder
    JPEG_ERR_UNSUPPORTED = 0x8008,  // coding process, component count, layout or operation not offered
    JPEG_ERR_DATA = 0x8010,         // corrupt or truncated stream, failed stream read or seek, missing table
    JPEG_ERR_WRITE = 0x8020,        // encoder: a stream write wrote fewer bytes than asked
    JPEG_ERR_NOT_READY = 0x8040,    // the value asked for does not exist yet
    JPEG_ERR_STOPPED = 0x8fff,      // the progress callback asked to stop
};

// Allocation callback: a block of `size` bytes or null. `user` is the
// allocator user pointer of the create record.
typedef void* (*JpegAllocFn)(unsigned size, void* user);
// Release callback for blocks that came from the allocation callback.
typedef void (*JpegFreeFn)(void* block, void* user);

// Stream callback: (operation, stream handle, request record) -> result.
typedef long (*JpegStreamFn)(int operation, void* handle, void* request);

// Operations of the stream callback and their request records.
enum JpegStreamOp : int {
    JPEG_STREAM_READ = 0,   // JpegStreamData: bytes read
    JPEG_STREAM_WRITE = 1,  // JpegStreamData: bytes written
    JPEG_STREAM_FLUSH = 2,  // no request: 0 on success
    JPEG_STREAM_SEEK = 3,   // JpegStreamSeek: 0 on success
    JPEG_STREAM_TELL = 4,   // no request: the position, negative when unknown
};

struct JpegStreamData {
    void* buffer;
    int32_t count;
};

struct JpegStreamSeek {
    int32_t whence;  // SEEK_SET, SEEK_CUR or SEEK_END
    int32_t offset;
};

// Progress callback: (percent, user pointer); a nonzero result stops the call
// with JPEG_ERR_STOPPED.
typedef int (*JpegProgressFn)(int percent, void* user);

// Value of the progress parameters of both directions (16 bytes).
struct JpegProgress {
    JpegProgressFn callback;
    void* user;
};

// Three plane pointers: luma (or the only component), blue difference, red
// difference.
struct JpegPlanes {
    uint8_t* plane[3];
};

// Row index block: little-endian 32-bit fields
//   0 tag JPEG_ROW_INDEX_TAG, 4 MCUs per entry N, 8 entry count E,
//   12 E x component count, 16 E bit positions (0 while not recorded),
//   16 + 4E int16 DC predictors of every component, entry by entry;
// (2 x components + 4) x E + 16 bytes in all.
constexpr uint32_t JPEG_ROW_INDEX_TAG = 0x18100c0d;

// Value of the row index parameters (16 bytes): the byte size sits in the low
// 32 bits of the first slot.
struct JpegIndexBlock {
    int64_t size;
    void* data;
};
