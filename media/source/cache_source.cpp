// The read-ahead cache's life cycle, cursors and parameters.
#include <new>

#include "media/source/cache_context.h"

namespace {

// The window starts with this many blocks, and CacheSource_SetParam never asks for fewer.
constexpr uint32_t kInitialBlocks = 4;

// Handles given to the callbacks are the CacheSource pointer that CacheSource_MakeSource stores.
CacheSource* cache_of(void* handle) { return static_cast<CacheSource*>(handle); }

}  // namespace

int32_t CacheSource_Create(SysFileHandle* file, uint32_t tag, int32_t flag, CacheSource** cache)
{
    // The caller keeps ownership of `file`. Only CacheSource_OpenFile marks a file as owned, so
    // that CacheSource_Destroy closes it.
    if (!file || !cache) return MEDIA_ERR_ARGUMENT;
    auto* c = new (std::nothrow) CacheSource;
    if (!c) return MEDIA_ERR_UNSUPPORTED;
    c->block_size = kCacheBlockBytes;
    if (cache_add_blocks(*c, kInitialBlocks) != MEDIA_OK) {
        delete c;
        return MEDIA_ERR_NO_MEMORY;
    }
    c->file = file;
    c->tag = tag;
    if (flag != 0) {
        delete c;
        return MEDIA_ERR_UNSUPPORTED;
    }
    // A size of 0 counts as unknown. CacheSource_Seek (from the end) and CacheSource_GetSize ask
    // the file again later.
    c->file_size = SysFile_GetSize(file);
    *cache = c;
    return MEDIA_OK;
}

int32_t CacheSource_OpenFile(const char* path, int32_t flag, CacheSource** cache)
{
    if (!path || !cache) return MEDIA_ERR_ARGUMENT;
    if (flag != 0) return MEDIA_ERR_UNSUPPORTED;
    SysFileHandle* file = SysFile_Open(path, SYS_FILE_READ);
    if (!file) return MEDIA_ERR_UNSUPPORTED;
    // Tag 1 is stored on the cache. If creation fails, this function closes the file itself,
    // because ownership was never handed over.
    int32_t r = CacheSource_Create(file, 1, 0, cache);
    if (r != MEDIA_OK) {
        SysFile_Close(file);
        return r;
    }
    (*cache)->owns_file = true;
    return MEDIA_OK;
}

int32_t CacheSource_Destroy(CacheSource* cache)
{
    if (!cache) return MEDIA_ERR_ARGUMENT;
    // Files passed to CacheSource_Create are left open here, and their owner must close them.
    if (cache->owns_file) SysFile_Close(cache->file);
    delete cache;
    return MEDIA_OK;
}

int32_t CacheSource_OpenCursor(void* handle, uint32_t* cursor, int32_t tag)
{
    CacheSource* cache = cache_of(handle);
    if (!cache || !cursor) return MEDIA_ERR_ARGUMENT;
    // The first free slot is reused, and the cursor number is slot + 1, so 0 never names a cursor.
    // With slots 0 and 2 taken, the new cursor is number 2.
    for (uint32_t slot = 0; slot < kCacheMaxCursors; ++slot) {
        if (cache->cursors[slot]) continue;
        auto* c = new (std::nothrow) CacheCursor;
        if (!c) return MEDIA_ERR_NO_MEMORY;
        c->tag = uint32_t(tag);
        // A new cursor sits at the cursor's default position, with the window's head as its
        // starting point for block lookups.
        c->current = cache->head;
        cache->cursors[slot].reset(c);
        *cursor = slot + 1;
        return MEDIA_OK;
    }
    return MEDIA_ERR_NO_MEMORY;
}

int32_t CacheSource_CloseCursor(void* handle, uint32_t cursor)
{
    CacheSource* cache = cache_of(handle);
    // `cursor(number)` rejects 0, out-of-range and closed numbers. Reset frees the cursor object
    // in that slot.
    if (!cache || !cache->cursor(cursor)) return MEDIA_ERR_ARGUMENT;
    cache->cursors[cursor - 1].reset();
    return MEDIA_OK;
}

int32_t CacheSource_Seek(void* handle, uint32_t number, int32_t origin, int64_t offset)
{
    CacheSource* cache = cache_of(handle);
    CacheCursor* cursor = cache ? cache->cursor(number) : nullptr;
    if (!cursor) return MEDIA_ERR_SEEK;
    // Any origin other than current or end takes `offset` as an absolute position.
    int64_t target = offset;
    if (origin == SYS_SEEK_CURRENT) {
        target = cursor->position + offset;
    } else if (origin == SYS_SEEK_END) {
        if (cache->file_size == 0) cache->file_size = SysFile_GetSize(cache->file);
        if (cache->file_size == 0) return MEDIA_ERR_SEEK;
        target = cache->file_size + offset;
    }
    if (target < 0) return MEDIA_ERR_SEEK;
    // The position is stored even past a known end. With size 1000, seeking to 1200 leaves the
    // cursor at 1200 and returns end of file. With the size unknown, nothing is checked.
    cursor->position = target;
    if (cache->file_size != 0 && target > cache->file_size) return MEDIA_ERR_END_OF_FILE;
    return MEDIA_OK;
}

int32_t CacheSource_Tell(void* handle, uint32_t number, int64_t* position)
{
    CacheSource* cache = cache_of(handle);
    CacheCursor* cursor = cache ? cache->cursor(number) : nullptr;
    if (!cursor) return MEDIA_ERR_ARGUMENT;
    if (position) *position = cursor->position;
    return MEDIA_OK;
}

int32_t CacheSource_GetSize(void* handle, int64_t* size)
{
    CacheSource* cache = cache_of(handle);
    if (!cache || !size) return MEDIA_ERR_ARGUMENT;
    // If the file still reports 0, 0 is returned as the size.
    if (cache->file_size == 0) cache->file_size = SysFile_GetSize(cache->file);
    *size = cache->file_size;
    return MEDIA_OK;
}

int32_t CacheSource_SetParam(CacheSource* cache, int32_t id, uint32_t* bytes)
{
    // The window size is the only parameter that can be set, and every rejection returns
    // UNSUPPORTED.
    if (!cache || !bytes || id != kCacheWindowParam) return MEDIA_ERR_UNSUPPORTED;
    // Rounds up to whole blocks. With 32 KB blocks, 100000 bytes gives 4 blocks and 131072 is
    // written back.
    uint64_t blocks = (uint64_t(*bytes) + cache->block_size - 1) / cache->block_size;
    if (blocks < kInitialBlocks) blocks = kInitialBlocks;
    // The window only grows here. A smaller request adds nothing and still reports the rounded
    // size.
    uint64_t have = uint64_t(cache->window_end() - cache->head_position()) / cache->block_size;
    if (blocks > have && cache_add_blocks(*cache, uint32_t(blocks - have)) != MEDIA_OK) return MEDIA_ERR_NO_MEMORY;
    *bytes = uint32_t(blocks * cache->block_size);
    return MEDIA_OK;
}

int32_t CacheSource_GetParam(CacheSource* cache, int32_t id, void* output, uint32_t* length)
{
    if (!cache || !output) return MEDIA_ERR_UNSUPPORTED;
    uint32_t value;
    // The window spans from the head's position to the end of the tail block.
    if (id == kCacheWindowParam)
        value = uint32_t(cache->tail->position - cache->head_position() + cache->block_size);
    else if (id == kCacheSpareParam)
        value = 0;
    else
        return MEDIA_ERR_UNSUPPORTED;
    *static_cast<uint32_t*>(output) = value;
    if (length) *length = 4;
    return MEDIA_OK;
}

int32_t CacheSource_Rewind(CacheSource* cache)
{
    if (!cache) return MEDIA_ERR_ARGUMENT;
    // Blocks are laid out again from 0, all emptied. Filling restarts at the head, and every open
    // cursor goes back to 0.
    int64_t position = 0;
    for (CacheBlock* b = cache->head; b; b = b->next) {
        b->position = position;
        b->filled = 0;
        position += cache->block_size;
    }
    cache->fill = cache->head;
    cache->file_position = 0;
    for (auto& c : cache->cursors) {
        if (!c) continue;
        c->position = 0;
        c->current = cache->head;
    }
    return SysFile_Seek(cache->file, SYS_SEEK_START, 0) == 0 ? MEDIA_OK : MEDIA_ERR_SEEK;
}

int32_t CacheSource_Nop() { return MEDIA_OK; }

// The source holds only the cache pointer. Its callbacks need the cache alive, and destroying it
// is still the caller's job.
_tag_Stream_Source_ CacheSource_MakeSource(CacheSource* cache)
{
    _tag_Stream_Source_ source{};
    source.handle = cache;
    source.kind = STREAM_SOURCE_FILE;
    source.open_cursor = CacheSource_OpenCursor;
    source.close_cursor = CacheSource_CloseCursor;
    source.read = CacheSource_Read;
    source.seek = CacheSource_Seek;
    source.tell = CacheSource_Tell;
    source.size = CacheSource_GetSize;
    source.read_ref = CacheSource_ReadRef;
    return source;
}
