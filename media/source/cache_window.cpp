// The read-ahead window: a list of 32 KB blocks at consecutive file
// positions that slides forward by moving blocks no cursor needs behind its
// tail, is re-based when the main streaming cursor jumps away, and is filled
// from the file strictly in order.
#include <new>

#include "media/source/cache_context.h"

namespace {

// Reads never grow the window beyond this many blocks (512 KB).
constexpr int64_t kMaxReadWindowBlocks = 16;

// The range is the half-open [position, position + block_size), whatever `filled` says, so a block
// can hold a position it has not yet read.
bool holds(const CacheBlock& b, int64_t position, uint32_t block_size)
{
    return b.position <= position && position < b.position + block_size;
}

}  // namespace

// One buffer is carved into n blocks, which are linked after the tail at consecutive positions.
// With blocks at 0..3B, adding 2 gives blocks at 4B and 5B. The first call also sets head and
// fill.
int32_t cache_add_blocks(CacheSource& cache, uint32_t n)
{
    if (n == 0) return MEDIA_OK;
    CacheBlockGroup group;
    group.buffer.reset(new (std::nothrow) uint8_t[size_t(n) * cache.block_size]);
    group.blocks.reset(new (std::nothrow) CacheBlock[n]);
    if (!group.buffer || !group.blocks) return MEDIA_ERR_NO_MEMORY;
    group.count = n;
    int64_t position = cache.tail ? cache.window_end() : 0;
    for (uint32_t i = 0; i < n; ++i) {
        CacheBlock& b = group.blocks[i];
        b.data = group.buffer.get() + size_t(i) * cache.block_size;
        b.position = position;
        position += cache.block_size;
        if (cache.tail) cache.tail->next = &b;
        cache.tail = &b;
        if (!cache.head) cache.head = &b;
        if (!cache.fill) cache.fill = &b;
    }
    try {
        cache.groups.push_back(std::move(group));
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
    return MEDIA_OK;
}

// Each step moves the head block behind the tail, one block further on and emptied. With blocks at
// 0..3B and n = 1, the head moves to 4B and the block at B becomes the head. A single block is
// just moved forward.
void cache_recycle(CacheSource& cache, uint32_t n)
{
    for (uint32_t i = 0; i < n && cache.head; ++i) {
        CacheBlock* b = cache.head;
        int64_t next_position = cache.tail->position + cache.block_size;
        if (b != cache.tail) {
            cache.head = b->next;
            b->next = nullptr;
            cache.tail->next = b;
            cache.tail = b;
        }
        b->position = next_position;
        b->filled = 0;
    }
    // Once every filled block before the fill point has been recycled, filling restarts at the new
    // head.
    if (cache.head && cache.head->filled == 0) cache.fill = cache.head;
}

void cache_release_before(CacheSource& cache, int64_t position)
{
    // This is how many blocks must move for the window to reach `position`. With the end at 4B and
    // the position at 5B + 10, that is 2.
    int64_t most = (position - cache.window_end()) / cache.block_size + 1;
    uint32_t count = 0;
    for (CacheBlock* b = cache.head; b && count < most; b = b->next) {
        bool in_use = false;
        for (const auto& c : cache.cursors) {
            // A cursor keeps a block only while it sits inside the bytes already read into it.
            if (c && c->position >= b->position && c->position < b->position + b->filled) {
                in_use = true;
                break;
            }
        }
        // Stopping at the first block in use keeps the window contiguous, since only the head can
        // be recycled.
        if (in_use) break;
        ++count;
    }
    cache_recycle(cache, count);
}

void cache_recenter(CacheSource& cache, int64_t position)
{
    int64_t head = cache.head_position(), end = cache.window_end();
    // Positions already inside the window leave it as it is.
    if (position >= head && position < end) return;
    // Counts the bytes loaded from the head up to the fill point.
    int64_t loaded = cache.fill->position + cache.fill->filled - head;
    // A target ahead of the window by less than the loaded span slides the window forward.
    // Otherwise every block is re-based.
    if (position >= head && position - end < loaded) {
        cache_recycle(cache, uint32_t((position - end) / cache.block_size + 1));
        return;
    }
    // Aligns down to a block boundary. With 32 KB blocks, 100000 becomes 98304, and the blocks
    // follow at 131072 and onwards.
    int64_t base = position / cache.block_size * cache.block_size;
    for (CacheBlock* b = cache.head; b; b = b->next) {
        b->position = base;
        b->filled = 0;
        base += cache.block_size;
    }
    cache.fill = cache.head;
}

CacheBlock* cache_find_block(CacheSource& cache, CacheCursor& cursor)
{
    int64_t p = cursor.position;
    if (!cache.head || p < cache.head_position() || p >= cache.window_end()) return nullptr;
    CacheBlock* start = cache.head;
    // Searching can start at the cursor's last block when the position has not moved back before
    // it. The cursor's own block is never part of the list.
    if (cursor.current && !cursor.uses_own() && p >= cursor.current->position) start = cursor.current;
    for (CacheBlock* b = start; b; b = b->next)
        if (holds(*b, p, cache.block_size)) return b;
    return nullptr;
}

// Tries the window first. Then it slides or grows the window for positions past its end, then
// re-bases it for cursor sequence 1. Any position still outside falls back to the cursor's own
// block.
int32_t cache_select_block(CacheSource& cache, CacheCursor& cursor)
{
    if (CacheBlock* b = cache_find_block(cache, cursor)) {
        cursor.current = b;
        return MEDIA_OK;
    }
    int64_t p = cursor.position;
    if (p >= cache.window_end()) {
        cache_release_before(cache, p);
        int64_t end = cache.window_end();
        int64_t missing = (p - end) / cache.block_size + 1;
        // The window grows only while it would stay within 16 blocks.
        if (p >= end && (end - cache.head_position()) / cache.block_size + missing <= kMaxReadWindowBlocks) {
            int32_t r = cache_add_blocks(cache, uint32_t(missing));
            if (r != MEDIA_OK) return r;
        }
    }
    // Only the cursor with sequence 1 may move the whole window. Other cursors outside it use
    // their own block.
    if (cursor.sequence == 1) cache_recenter(cache, p);
    if (p >= cache.head_position() && p < cache.window_end()) {
        CacheBlock* b = cache_find_block(cache, cursor);
        if (!b) return MEDIA_ERR_SEEK;
        cursor.current = b;
        return MEDIA_OK;
    }
    // Outside the window: the cursor reads through its own block, placed
    // exactly at its position.
    if (!cursor.own_data) {
        cursor.own_data.reset(new (std::nothrow) uint8_t[cache.block_size]);
        if (!cursor.own_data) return MEDIA_ERR_NO_MEMORY;
    }
    // The own block starts exactly at the position, not on a block boundary, and the buffer is
    // kept for later jumps.
    cursor.own.data = cursor.own_data.get();
    cursor.own.position = p;
    cursor.own.filled = 0;
    cursor.current = &cursor.own;
    return MEDIA_OK;
}

// Needs `cursor.current` as cache_select_block leaves it. Window blocks are read strictly in order
// from the fill point until the cursor's block is full, so the blocks before it are filled too.
int32_t cache_fill(CacheSource& cache, CacheCursor& cursor)
{
    while (cursor.current->filled < cache.block_size) {
        CacheBlock* target = cursor.current;
        if (!cursor.uses_own()) {
            // Moves on to the next block once the fill block is full. With no next block, nothing
            // more can be read into the window.
            target = cache.fill->filled < cache.block_size ? cache.fill : cache.fill->next;
            if (!target) return MEDIA_ERR_READ;
        }
        int64_t at = target->position + target->filled;
        // The file is seeked only when the read does not continue where the last one stopped.
        if (cache.file_position != at) {
            if (SysFile_Seek(cache.file, SYS_SEEK_START, at) != 0) return MEDIA_ERR_SEEK;
            cache.file_position = at;
        }
        int64_t got = SysFile_Read(cache.file, target->data + target->filled, cache.block_size - target->filled);
        // Bytes read before the end stay in the block, but the call still reports end of file.
        if (got <= 0) return MEDIA_ERR_END_OF_FILE;
        target->filled += uint32_t(got);
        cache.file_position += got;
        if (!cursor.uses_own()) cache.fill = target;
    }
    return MEDIA_OK;
}
