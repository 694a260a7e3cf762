// The writer's output sink: a file behind a write-behind cache. The file
// holds bytes [0, flushed) and the cache bytes [flushed, end); appended data
// goes to the file one whole cache block at a time, while box-size patches
// near the end and reads of recent bytes stay in memory.
#include <algorithm>
#include <cstring>
#include <new>

#include "media/io/file_handle.h"

namespace {

struct CacheSink {
    SysFileHandle* file = nullptr;
    uint8_t* cache = nullptr;   // allocated at the first write
    int64_t capacity = 0;       // 0: the default at the first write
    int64_t fill = 0;           // bytes in the cache
    int64_t flushed = 0;        // bytes in the file; file offset of the cache's first byte
    int64_t end = 0;            // logical length, flushed + fill
    int64_t position = 0;       // logical cursor
};

CacheSink* sink_of(void* handle) { return static_cast<CacheSink*>(handle); }

// Every file access names its own offset, so a patch below flushed never
// shifts where a cache block lands.
bool file_at(CacheSink* sink, int64_t offset) { return SysFile_Seek(sink->file, SYS_SEEK_START, offset) == 0; }

// Writes the whole cache as one block at flushed and empties it.
int32_t flush_block(CacheSink* sink)
{
    if (!file_at(sink, sink->flushed)) return MEDIA_ERR_WRITE;
    if (SysFile_Write(sink->file, sink->cache, sink->fill) != sink->fill) return MEDIA_ERR_WRITE;
    sink->flushed += sink->fill;
    sink->fill = 0;
    return MEDIA_OK;
}

}  // namespace

int32_t MuxFile_Open(const char* path, void** handle)
{
    if (!path || !handle) return MEDIA_ERR_ARGUMENT;
    auto* sink = new (std::nothrow) CacheSink;
    if (!sink) return MEDIA_ERR_NO_MEMORY;
    sink->file = SysFile_Open(path, SYS_FILE_WRITE_UPDATE);
    if (!sink->file) {
        delete sink;
        return MEDIA_ERR_UNSUPPORTED;
    }
    *handle = sink;
    return MEDIA_OK;
}

int32_t MuxFile_Close(void* handle)
{
    CacheSink* sink = sink_of(handle);
    if (!sink) return MEDIA_ERR_ARGUMENT;
    int32_t result = MEDIA_OK;
    if (sink->fill > 0) result = flush_block(sink);
    // A failed close may have dropped buffered bytes: the file is short.
    if (!SysFile_Close(sink->file) && result == MEDIA_OK) result = MEDIA_ERR_WRITE;
    delete[] sink->cache;
    delete sink;
    return result;
}

int32_t CacheSink_Write(void* handle, const void* data, uint32_t* length)
{
    CacheSink* sink = sink_of(handle);
    if (!sink || !data || !length || sink->position > sink->end) return MEDIA_ERR_ARGUMENT;
    if (!sink->cache) {
        if (sink->capacity <= 0) sink->capacity = kCacheSinkDefaultCapacity;
        sink->cache = new (std::nothrow) uint8_t[size_t(sink->capacity)];
        if (!sink->cache) return MEDIA_ERR_NO_MEMORY;
    }
    const auto* in = static_cast<const uint8_t*>(data);
    int64_t n = *length;
    int64_t p = sink->position;

    // Bytes below flushed go straight to the file.
    if (p < sink->flushed) {
        int64_t k = std::min(n, sink->flushed - p);
        if (!file_at(sink, p) || SysFile_Write(sink->file, in, k) != k) return MEDIA_ERR_WRITE;
        in += k, n -= k, p += k;
    }
    // Bytes already in the cache are overwritten in place.
    if (n > 0 && p < sink->end) {
        int64_t k = std::min(n, sink->end - p);
        std::memcpy(sink->cache + (p - sink->flushed), in, size_t(k));
        in += k, n -= k, p += k;
    }
    // The rest is appended; a cache that would overflow goes to the file as
    // one full block first.
    while (n > 0) {
        if (sink->fill == sink->capacity) {
            int32_t r = flush_block(sink);
            if (r != MEDIA_OK) {
                sink->position = p;
                return r;
            }
        }
        int64_t k = std::min(n, sink->capacity - sink->fill);
        std::memcpy(sink->cache + sink->fill, in, size_t(k));
        sink->fill += k;
        sink->end += k;
        in += k, n -= k, p += k;
    }
    sink->position = p;
    return MEDIA_OK;
}

int32_t CacheSink_Read(void* handle, void* buffer, uint32_t* length)
{
    CacheSink* sink = sink_of(handle);
    if (!sink || !buffer || !length || !sink->cache) return MEDIA_ERR_ARGUMENT;
    int64_t n = *length;
    int64_t p = sink->position;
    if (p + n > sink->end) return MEDIA_ERR_ARGUMENT;
    auto* out = static_cast<uint8_t*>(buffer);
    if (p < sink->flushed) {
        int64_t k = std::min(n, sink->flushed - p);
        if (!file_at(sink, p) || SysFile_Read(sink->file, out, k) != k) return MEDIA_ERR_READ;
        out += k, n -= k, p += k;
    }
    if (n > 0) {
        std::memcpy(out, sink->cache + (p - sink->flushed), size_t(n));
        p += n;
    }
    sink->position = p;
    return MEDIA_OK;
}

int32_t CacheSink_Seek(void* handle, int32_t origin, int64_t offset)
{
    CacheSink* sink = sink_of(handle);
    if (!sink) return MEDIA_ERR_ARGUMENT;
    int64_t target;
    switch (origin) {
    case SYS_SEEK_START: target = offset; break;
    case SYS_SEEK_END: target = sink->end + offset; break;
    case SYS_SEEK_CURRENT: target = sink->position + offset; break;
    default: return MEDIA_ERR_SEEK;
    }
    if (target < 0 || target > sink->end) return MEDIA_ERR_ARGUMENT;
    if (!file_at(sink, std::min(target, sink->flushed))) return MEDIA_ERR_SEEK;
    sink->position = target;
    return MEDIA_OK;
}

int32_t CacheSink_Tell(void* handle, int64_t* position)
{
    CacheSink* sink = sink_of(handle);
    if (!sink || !position) return MEDIA_ERR_ARGUMENT;
    *position = sink->position;
    return MEDIA_OK;
}

int32_t CacheSink_GetSize(void* handle, int64_t* length)
{
    CacheSink* sink = sink_of(handle);
    if (!sink || !length) return MEDIA_ERR_ARGUMENT;
    *length = sink->end;
    return MEDIA_OK;
}

int32_t CacheSink_Flush(void* handle)
{
    CacheSink* sink = sink_of(handle);
    if (!sink) return MEDIA_ERR_ARGUMENT;
    if (sink->fill > 0) {
        int32_t r = flush_block(sink);
        if (r != MEDIA_OK) return r;
    }
    return SysFile_Flush(sink->file) ? MEDIA_OK : MEDIA_ERR_WRITE;
}

int32_t CacheSink_Truncate(void* handle, int64_t length)
{
    CacheSink* sink = sink_of(handle);
    if (!sink || length < 0 || length > sink->end) return MEDIA_ERR_ARGUMENT;
    // The file may hold part of a block whose write failed beyond flushed.
    const int64_t in_file = std::min(length, sink->flushed);
    if (!SysFile_Truncate(sink->file, in_file)) return MEDIA_ERR_WRITE;
    sink->flushed = in_file;
    sink->fill = length - in_file;
    sink->end = length;
    sink->position = std::min(sink->position, length);
    return MEDIA_OK;
}

int32_t CacheSink_SetParam(void* handle, int32_t id, const void* value, int32_t size)
{
    CacheSink* sink = sink_of(handle);
    if (!sink || !value) return MEDIA_ERR_ARGUMENT;
    if (id != kCacheSinkCapacityParam) return MEDIA_OK;
    if (size < 8) return MEDIA_ERR_TOO_SMALL;
    if (sink->cache) return MEDIA_ERR_UNSUPPORTED;  // the cache already has its size
    int64_t capacity;
    std::memcpy(&capacity, value, 8);
    sink->capacity = capacity > 0 ? capacity : 0;
    return MEDIA_OK;
}

int32_t CacheSink_GetParam(void* handle, int32_t id, void* out, int32_t* size)
{
    CacheSink* sink = sink_of(handle);
    if (!sink || !out || !size) return MEDIA_ERR_ARGUMENT;
    if (id != kCacheSinkCapacityParam) return MEDIA_OK;
    int64_t capacity = sink->capacity > 0 ? sink->capacity : kCacheSinkDefaultCapacity;
    std::memcpy(out, &capacity, 8);
    *size = 8;
    return MEDIA_OK;
}
