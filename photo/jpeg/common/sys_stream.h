// Stream access of the codec: the user's stream callback when one is given,
// else the standard file functions on a FILE handle. A null handle reads,
// writes, flushes, seeks and tells nothing (result 0).
#pragma once

#include <cstdint>

#include "photo/jpeg_codec.h"

// An in-memory copy of the bytes an encoder writes to a FILE stream (system
// heap, grown as needed up to INT32_MAX bytes). Bytes land at `fill`, which
// then grows by their count; the writer may move `fill` to mirror a seek of
// the stream. A copy that cannot grow stops copying and sets `failed`.
struct JpegCapture {
    uint8_t* data = nullptr;
    int64_t fill = 0;      // where the next bytes go
    int64_t length = 0;    // bytes held (the furthest byte written)
    int64_t capacity = 0;
    bool failed = false;

    JpegCapture() = default;
    ~JpegCapture();
    JpegCapture(const JpegCapture&) = delete;
    JpegCapture& operator=(const JpegCapture&) = delete;

    // Makes room for at least `bytes` (false when that fails).
    bool reserve(int64_t bytes);
    // Copies count bytes to `fill` and advances it.
    void put(const void* bytes, int64_t count);
};

// Bytes read (0 for a null handle or a count below 1).
long jpeg_sys_read(void* handle, void* buffer, int32_t count, JpegStreamFn io);

// Bytes written. Without a callback the bytes are also put into the writer's
// capture (when a writer is given) before the FILE write.
long jpeg_sys_write(JpegCapture* writer, void* handle, const void* buffer, int32_t count,
                    JpegStreamFn io);

// 0 on success.
long jpeg_sys_flush(void* handle, JpegStreamFn io);

// 0 on success (whence as for fseek).
long jpeg_sys_seek(void* handle, int32_t whence, int32_t offset, JpegStreamFn io);

// The stream position, negative when unknown.
long jpeg_sys_tell(void* handle, JpegStreamFn io);
