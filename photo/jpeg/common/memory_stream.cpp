// A stream in memory behind the codec's stream callback.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "photo/jpeg_codec.h"
#include "photo/jpeg_memory_stream.h"

// Because view_ is never left null here, write() returns 0 for every stream made by this
// constructor.
JpegMemoryStream::JpegMemoryStream(const void* data, size_t size)
    : view_(static_cast<const uint8_t*>(data)), view_size_(size) {
    // A view of zero bytes still has to read as empty, not as the owned bytes.
    static const uint8_t kNothing = 0;
    if (!view_) view_ = &kNothing, view_size_ = 0;
}

// At most the bytes between pos_ and the end are copied, so a position at or past the end
// (possible after seek) reads 0. For example, with size 10, pos_ 8 and count 5, 2 bytes are
// copied.
long JpegMemoryStream::read(void* buffer, int32_t count) {
    if (!buffer || count <= 0) return 0;
    const int64_t end = static_cast<int64_t>(size());
    if (pos_ >= end) return 0;
    const int64_t n = std::min<int64_t>(count, end - pos_);
    std::memcpy(buffer, data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    bytes_read_ += n;
    return static_cast<long>(n);
}

// Bytes beyond write_limit_ are dropped: with a limit of 100, pos_ 98 and count 10, 2 bytes are
// written. A seek past the end leaves a gap that resize() fills with zeros.
long JpegMemoryStream::write(const void* buffer, int32_t count) {
    if (view_ || !buffer || count <= 0) return 0;
    const int64_t n = std::min<int64_t>(count, std::max<int64_t>(0, write_limit_ - pos_));
    if (n <= 0) return 0;
    const int64_t end = pos_ + n;
    if (end > static_cast<int64_t>(owned_.size())) owned_.resize(static_cast<size_t>(end), 0);
    std::memcpy(owned_.data() + pos_, buffer, static_cast<size_t>(n));
    pos_ = end;
    return static_cast<long>(n);
}

long JpegMemoryStream::seek(int32_t whence, int64_t offset) {
    // Every call is counted, including the ones refused below.
    ++seeks_;
    if (!seekable_) return -1;
    int64_t base = 0;
    if (whence == SEEK_CUR) base = pos_;
    else if (whence == SEEK_END) base = static_cast<int64_t>(size());
    else if (whence != SEEK_SET) return -1;
    const int64_t target = base + offset;
    // Targets past the end are allowed; only a negative one is refused.
    if (target < 0) return -1;
    pos_ = target;
    return 0;
}

// Read and write give a byte count and 0 for a missing stream or request. Seek gives 0 or -1,
// flush does nothing, and an unknown operation gives -1.
long jpeg_memory_stream_io(int operation, void* handle, void* request) {
    auto* stream = static_cast<JpegMemoryStream*>(handle);
    if (!stream) return 0;
    switch (operation) {
    case JPEG_STREAM_READ: {
        if (!request) return 0;
        auto* data = static_cast<JpegStreamData*>(request);
        return stream->read(data->buffer, data->count);
    }
    case JPEG_STREAM_WRITE: {
        if (!request) return 0;
        auto* data = static_cast<JpegStreamData*>(request);
        return stream->write(data->buffer, data->count);
    }
    case JPEG_STREAM_FLUSH:
        return 0;
    case JPEG_STREAM_SEEK: {
        if (!request) return -1;
        auto* seek = static_cast<JpegStreamSeek*>(request);
        return stream->seek(seek->whence, seek->offset);
    }
    case JPEG_STREAM_TELL:
        return stream->tell();
    default:
        return -1;
    }
}
