// The read-ahead cache's state: the window of blocks, the block groups they
// were allocated in, and the cursors.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/cache_source.h"

struct CacheBlock {
    uint8_t* data = nullptr;
    uint32_t filled = 0;
    int64_t position = 0;  // file position of the first byte
    CacheBlock* next = nullptr;
};

// One allocation of n blocks sharing one buffer of n x 32 KB.
struct CacheBlockGroup {
    std::unique_ptr<uint8_t[]> buffer;
    std::unique_ptr<CacheBlock[]> blocks;
    uint32_t count = 0;
};

struct CacheCursor {
    int64_t position = 0;
    CacheBlock* current = nullptr;
    CacheBlock own;                       // the private block, for reads outside the window
    std::unique_ptr<uint8_t[]> own_data;  // allocated on first use
    uint64_t bytes_read = 0;
    int32_t sequence = 0;                 // 0 until the cursor passes 128 KB
    uint32_t tag = 0;
    bool uses_own() const { return current == &own; }
};

struct CacheSource {
    CacheBlock* head = nullptr;
    CacheBlock* fill = nullptr;  // the last block filled
    CacheBlock* tail = nullptr;
    std::vector<CacheBlockGroup> groups;
    std::array<std::unique_ptr<CacheCursor>, kCacheMaxCursors> cursors;
    int64_t file_position = 0;
    uint32_t block_size = kCacheBlockBytes;
    int64_t file_size = 0;  // 0 until known
    int32_t sequence_counter = 0;
    bool owns_file = false;
    SysFileHandle* file = nullptr;
    uint32_t tag = 0;
    std::unique_ptr<_tag_Source_Ref_> ref;

    int64_t window_end() const { return tail ? tail->position + block_size : 0; }
    int64_t head_position() const { return head ? head->position : 0; }
    // The cursor with this number (1-based), or null.
    CacheCursor* cursor(uint32_t number) const
    {
        return number >= 1 && number <= kCacheMaxCursors ? cursors[number - 1].get() : nullptr;
    }
};

// Window operations (cache_window.cpp).
int32_t cache_add_blocks(CacheSource& cache, uint32_t n);
void cache_recycle(CacheSource& cache, uint32_t n);
void cache_release_before(CacheSource& cache, int64_t position);
void cache_recenter(CacheSource& cache, int64_t position);
CacheBlock* cache_find_block(CacheSource& cache, CacheCursor& cursor);
int32_t cache_select_block(CacheSource& cache, CacheCursor& cursor);
int32_t cache_fill(CacheSource& cache, CacheCursor& cursor);
