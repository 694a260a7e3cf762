// Reading through the read-ahead cache, by copy or by reference.
#include <algorithm>
#include <cstring>
#include <new>

#include "media/source/cache_context.h"

namespace {

constexpr uint64_t kStreamingThreshold = 0x20000;  // 128 KB

CacheSource* cache_of(void* handle) { return static_cast<CacheSource*>(handle); }

bool past_end(const CacheSource& cache, const CacheCursor& cursor)
{
    // file_size 0 means the size is not yet known, so no cursor counts as past the end until it
    // is.
    return cache.file_size != 0 && cursor.position >= cache.file_size;
}

// Makes the cursor's current block hold its position and be filled there.
// Answers the code of the select or fill step (which may still leave bytes
// to copy) and whether the position lies in a filled part.
int32_t prepare(CacheSource& cache, CacheCursor& cursor, bool& ready)
{
    ready = false;
    int32_t code = MEDIA_OK;
    CacheBlock* b = cursor.current;
    // A new block is selected when the cursor has none or its position lies outside [block
    // position, block position + block_size).
    if (!b || cursor.position < b->position || cursor.position >= b->position + cache.block_size) {
        code = cache_select_block(cache, cursor);
        if (code != MEDIA_OK) return code;
        b = cursor.current;
    }
    // Filling happens only past the filled bytes, and the fill's code is kept even when the
    // position then turns out readable.
    if (cursor.position >= b->position + b->filled) code = cache_fill(cache, cursor);
    ready = cursor.position >= b->position && cursor.position < b->position + b->filled;
    return code;
}

// The first cursor to pass 128 KB becomes the main streaming cursor (1).
void count_bytes(CacheSource& cache, CacheCursor& cursor, uint32_t delivered)
{
    cursor.bytes_read += delivered;
    // The sequence is given once: a cursor reaching 131073 bytes read gets the next counter value,
    // and later reads leave it alone.
    if (cursor.bytes_read > kStreamingThreshold && cursor.sequence == 0) cursor.sequence = ++cache.sequence_counter;
}

int32_t shortfall_code(int32_t code)
{
    // Any failure other than not-yet is reported to callers as end of file.
    return code == MEDIA_ERR_NOT_YET ? MEDIA_ERR_NOT_YET : MEDIA_ERR_END_OF_FILE;
}

}  // namespace

int32_t CacheSource_Read(void* handle, uint32_t number, void* bytes, uint32_t* length)
{
    CacheSource* cache = cache_of(handle);
    // A zero-length request is an argument error here, unlike CacheSource_ReadRef.
    if (!cache || !length || *length == 0) return MEDIA_ERR_ARGUMENT;
    CacheCursor* cursor = cache->cursor(number);
    if (!cursor || !bytes) return MEDIA_ERR_ARGUMENT;
    if (past_end(*cache, *cursor)) {
        *length = 0;
        return MEDIA_ERR_END_OF_FILE;
    }
    auto* out = static_cast<uint8_t*>(bytes);
    uint32_t want = *length, done = 0;
    int32_t code = MEDIA_OK;
    while (done < want) {
        bool ready;
        code = prepare(*cache, *cursor, ready);
        if (ready) {
            CacheBlock* b = cursor->current;
            int64_t offset = cursor->position - b->position;
            // A copy never spans blocks: with 10000 wanted, 32768 filled and offset 30000, 2768
            // bytes are copied and the loop moves to the next block.
            uint32_t n = uint32_t(std::min<int64_t>(want - done, b->filled - offset));
            std::memcpy(out + done, b->data + offset, n);
            done += n;
            cursor->position += n;
        }
        // Bytes already copied still count and advance the cursor when the loop stops early.
        if (code != MEDIA_OK || !ready) break;
    }
    *length = done;
    count_bytes(*cache, *cursor, done);
    // A partial read reports how much came in *length along with not-yet or end of file.
    return done == want ? MEDIA_OK : shortfall_code(code);
}

int32_t CacheSource_ReadRef(void* handle, uint32_t number, uint32_t length, _tag_Source_Ref_** ref)
{
    CacheSource* cache = cache_of(handle);
    if (!cache || !ref || number > kCacheMaxCursors) return MEDIA_ERR_ARGUMENT;
    CacheCursor* cursor = cache->cursor(number);
    // A valid number whose cursor slot is empty is reported as no memory rather than a bad
    // argument.
    if (!cursor) return MEDIA_ERR_NO_MEMORY;
    *ref = nullptr;
    if (past_end(*cache, *cursor)) return MEDIA_ERR_END_OF_FILE;
    // One reference object is shared by the cache; each call overwrites it, so a reference
    // returned earlier sees the new data.
    if (!cache->ref) {
        cache->ref.reset(new (std::nothrow) _tag_Source_Ref_{});
        if (!cache->ref) return MEDIA_ERR_NO_MEMORY;
    }
    int32_t code = MEDIA_OK;
    uint32_t n = 0;
    if (length > 0) {
        bool ready;
        code = prepare(*cache, *cursor, ready);
        if (ready) {
            CacheBlock* b = cursor->current;
            int64_t offset = cursor->position - b->position;
            // The reference covers at most the rest of the current block, so it may be shorter
            // than length.
            n = uint32_t(std::min<int64_t>(length, b->filled - offset));
            *cache->ref = {b->data + offset, n, 0};
            cursor->position += n;
        }
    }
    count_bytes(*cache, *cursor, n);
    // A zero length yields no bytes and, with code still OK, reports end of file.
    if (n == 0) return shortfall_code(code);
    *ref = cache->ref.get();
    return MEDIA_OK;
}
