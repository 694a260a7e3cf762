// In-memory streams: a list of 16 KB chunks that grows as it is written, or
// one flat buffer given by the caller.
#include <algorithm>
#include <cstring>
#include <new>

#include "media/io/file_handle.h"

namespace {

// A chunked stream: the handle, its chunk list and its first chunk in one
// allocation, so that freeing the handle releases the first chunk.
struct ChunkedStream {
    // The handle must stay the first member: MemFile_Free turns a chunked handle's pointer back
    // into the whole ChunkedStream.
    SysFileHandle handle;
    MemChunkList list;
    MemChunk first;
};

// True only for streams from MemFile_Create; a flat buffer from MemFile_OpenBuffer has no chunk
// list.
bool chunked(SysFileHandle* file) { return file && file->kind == SYS_FILE_MEMORY && file->chunks; }

MemChunk* current_chunk(SysFileHandle* file) { return file->chunks->current; }

// Leaves the position at the chunk's start; callers that need another offset set it afterwards.
void enter_chunk(SysFileHandle* file, MemChunk* chunk)
{
    file->chunks->current = chunk;
    file->data = chunk->data;
    file->capacity = chunk->capacity;
    file->position = 0;
}

}  // namespace

SysFileHandle* MemFile_Create()
{
    auto* stream = new (std::nothrow) ChunkedStream;
    if (!stream) return nullptr;
    stream->list.first = &stream->first;
    stream->handle.kind = SYS_FILE_MEMORY;
    stream->handle.chunks = &stream->list;
    stream->handle.allocated = kMemChunkBytes;
    enter_chunk(&stream->handle, &stream->first);
    return &stream->handle;
}

SysFileHandle* MemFile_OpenBuffer(void* data, int64_t size)
{
    if (!data && size > 0) return nullptr;
    auto* handle = new (std::nothrow) SysFileHandle;
    if (!handle) return nullptr;
    handle->kind = SYS_FILE_MEMORY;
    handle->data = data;
    // A negative size becomes an empty buffer, and the size equals the capacity so the whole
    // buffer reads back from the start.
    handle->capacity = size < 0 ? 0 : size;
    handle->size = handle->capacity;
    return handle;
}

int64_t MemFile_Tell(SysFileHandle* file)
{
    if (!file || file->kind != SYS_FILE_MEMORY) return 0;
    if (!file->chunks) return file->position;
    int64_t before = 0;
    // Adds the capacities of the chunks before the current one: third chunk, position 100 gives 2
    // * 16384 + 100 = 32868.
    for (MemChunk* c = file->chunks->first; c && c != file->chunks->current; c = c->next) before += c->capacity;
    return before + file->position;
}

int64_t MemFile_Read(SysFileHandle* file, void* buffer, int64_t length)
{
    if (!file || file->kind != SYS_FILE_MEMORY || !buffer || length <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    if (!file->chunks) {
        int64_t n = std::min(length, file->capacity - file->position);
        if (n <= 0) return 0;
        std::memcpy(out, static_cast<uint8_t*>(file->data) + file->position, size_t(n));
        file->position += n;
        return n;
    }
    // Chunked reads stop at the bytes written so far, not at the end of the allocated chunk.
    int64_t left = file->size - MemFile_Tell(file);
    if (left <= 0) return 0;
    length = std::min(length, left);
    int64_t done = 0;
    while (done < length) {
        // A full chunk (also one left full by MemFile_SetPos on a boundary) hands over to the next
        // before copying.
        if (file->position >= file->capacity) {
            MemChunk* next = current_chunk(file)->next;
            if (!next) break;
            enter_chunk(file, next);
        }
        int64_t n = std::min(length - done, file->capacity - file->position);
        std::memcpy(out + done, static_cast<uint8_t*>(file->data) + file->position, size_t(n));
        file->position += n;
        done += n;
    }
    return done;
}

int64_t MemFile_Write(SysFileHandle* file, const void* data, int64_t length)
{
    if (!file || file->kind != SYS_FILE_MEMORY || !data || length <= 0) return 0;
    auto* in = static_cast<const uint8_t*>(data);
    // Writes to a flat buffer stop at its end and return the short count; its size is already its
    // capacity.
    if (!file->chunks) {
        int64_t n = std::min(length, file->capacity - file->position);
        if (n <= 0) return 0;
        std::memcpy(static_cast<uint8_t*>(file->data) + file->position, in, size_t(n));
        file->position += n;
        return n;
    }
    int64_t done = 0;
    while (done < length) {
        if (file->position >= file->capacity) {
            MemChunk* next = current_chunk(file)->next;
            // The last chunk is full: a new one is linked on; if it cannot be allocated, the write
            // ends early and returns the bytes done.
            if (!next) {
                next = new (std::nothrow) MemChunk;
                if (!next) break;
                current_chunk(file)->next = next;
                file->allocated += kMemChunkBytes;
            }
            enter_chunk(file, next);
        }
        int64_t n = std::min(length - done, file->capacity - file->position);
        std::memcpy(static_cast<uint8_t*>(file->data) + file->position, in + done, size_t(n));
        file->position += n;
        done += n;
    }
    // The size only grows, so writing over earlier bytes after a seek keeps the later ones.
    file->size = std::max(file->size, MemFile_Tell(file));
    return done;
}

void MemFile_SetPos(SysFileHandle* file, int64_t position)
{
    if (!file || file->kind != SYS_FILE_MEMORY) return;
    // Out-of-range targets are clamped to 0 to size, never rejected.
    position = std::clamp<int64_t>(position, 0, file->size);
    if (!file->chunks) {
        file->position = position;
        return;
    }
    // The first chunk whose capacity covers what is left: a position on a
    // chunk boundary stays at the end of the earlier chunk.
    for (MemChunk* c = file->chunks->first; c; c = c->next) {
        // Example: at size 20000, position 16384 stays in the first chunk at its end; 16385 goes
        // to the second chunk at 1.
        if (c->capacity >= position || !c->next) {
            enter_chunk(file, c);
            file->position = std::min(position, c->capacity);
            return;
        }
        position -= c->capacity;
    }
}

// Returns 0 on success, 1 for a wrong handle or an unknown origin; SEEK_END with offset 10 lands
// on the size.
int32_t MemFile_Seek(SysFileHandle* file, int32_t origin, int64_t offset)
{
    if (!file || file->kind != SYS_FILE_MEMORY) return 1;
    int64_t target;
    switch (origin) {
    case SYS_SEEK_START: target = offset; break;
    case SYS_SEEK_END: target = file->size + offset; break;
    case SYS_SEEK_CURRENT: target = MemFile_Tell(file) + offset; break;
    default: return 1;
    }
    MemFile_SetPos(file, target);
    return 0;
}

int64_t MemFile_GetSize(SysFileHandle* file) { return file && file->kind == SYS_FILE_MEMORY ? file->size : 0; }

// Returns 1 when freed, 0 for a null or non-memory handle; a flat buffer's bytes belong to the
// caller and stay.
int32_t MemFile_Free(SysFileHandle* file)
{
    if (!file || file->kind != SYS_FILE_MEMORY) return 0;
    if (!chunked(file)) {
        delete file;
        return 1;
    }
    auto* stream = reinterpret_cast<ChunkedStream*>(file);
    // The first chunk is inside the stream allocation, so only later chunks are deleted one by
    // one.
    MemChunk* c = stream->first.next;
    while (c) {
        MemChunk* next = c->next;
        delete c;
        c = next;
    }
    delete stream;
    return 1;
}
