// Stream access through the user's callback or the standard file functions.
#include "photo/jpeg/common/sys_stream.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

JpegCapture::~JpegCapture() {
    std::free(data);
}

bool JpegCapture::reserve(int64_t bytes) {
    // Growth is 1.5 times the capacity with a floor of 4096, capped at INT32_MAX: a capacity of
    // 8000 needing 8100 grows to 12000. On failure the old buffer is kept.
    if (bytes <= capacity) return true;
    if (bytes > INT32_MAX) return false;
    int64_t grown = std::max<int64_t>(capacity + capacity / 2, 4096);
    grown = std::min<int64_t>(std::max(grown, bytes), INT32_MAX);
    void* bigger = std::realloc(data, static_cast<size_t>(grown));
    if (!bigger) return false;
    data = static_cast<uint8_t*>(bigger);
    capacity = grown;
    return true;
}

void JpegCapture::put(const void* bytes, int64_t count) {
    // fill is the write position and length the furthest byte written. After one failed reserve,
    // failed stays set and every later put is dropped.
    if (failed || count <= 0 || fill < 0) return;
    if (!reserve(fill + count)) {
        failed = true;
        return;
    }
    // A gap left by a forward seek reads as zeros.
    if (fill > length) std::memset(data + length, 0, static_cast<size_t>(fill - length));
    std::memcpy(data + fill, bytes, static_cast<size_t>(count));
    fill += count;
    length = std::max(length, fill);
}

long jpeg_sys_read(void* handle, void* buffer, int32_t count, JpegStreamFn io) {
    if (!handle || !buffer || count <= 0) return 0;
    // With a callback, the handle goes to it unchanged; without one, the handle must be a FILE*.
    if (io) {
        JpegStreamData request{buffer, count};
        return io(JPEG_STREAM_READ, handle, &request);
    }
    return static_cast<long>(std::fread(buffer, 1, static_cast<size_t>(count), static_cast<FILE*>(handle)));
}

long jpeg_sys_write(JpegCapture* writer, void* handle, const void* buffer, int32_t count,
                    JpegStreamFn io) {
    if (!handle || !buffer || count <= 0) return 0;
    if (io) {
        JpegStreamData request{const_cast<void*>(buffer), count};
        return io(JPEG_STREAM_WRITE, handle, &request);
    }
    // Only the FILE path is captured, and the bytes are recorded before fwrite regardless of how
    // many it then writes.
    if (writer) writer->put(buffer, count);
    return static_cast<long>(std::fwrite(buffer, 1, static_cast<size_t>(count), static_cast<FILE*>(handle)));
}

long jpeg_sys_flush(void* handle, JpegStreamFn io) {
    if (!handle) return 0;
    if (io) return io(JPEG_STREAM_FLUSH, handle, nullptr);
    // The result is fflush's own, 0 or EOF.
    return std::fflush(static_cast<FILE*>(handle));
}

// The offset is 32-bit here, although the callback's seek request is passed on as is.
long jpeg_sys_seek(void* handle, int32_t whence, int32_t offset, JpegStreamFn io) {
    if (!handle) return 0;
    if (io) {
        JpegStreamSeek request{whence, offset};
        return io(JPEG_STREAM_SEEK, handle, &request);
    }
    return fseeko(static_cast<FILE*>(handle), static_cast<off_t>(offset), whence);
}

long jpeg_sys_tell(void* handle, JpegStreamFn io) {
    if (!handle) return 0;
    if (io) return io(JPEG_STREAM_TELL, handle, nullptr);
    // ftello's result, including -1 on failure, is narrowed to long.
    return static_cast<long>(ftello(static_cast<FILE*>(handle)));
}
