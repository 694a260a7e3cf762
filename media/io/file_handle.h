// The file-layer handle behind SysFileHandle: a stdio file (kind 1) or an
// in-memory stream (kind 2) made of 16 KB chunks, or one flat buffer.
#pragma once

#include <cstdint>

#include "media/media_io.h"

inline constexpr int64_t kMemChunkBytes = 16384;

struct MemChunk {
    int64_t capacity = kMemChunkBytes;
    MemChunk* next = nullptr;
    uint8_t data[kMemChunkBytes];
};

struct MemChunkList {
    MemChunk* first = nullptr;
    MemChunk* current = nullptr;
};

struct SysFileHandle {
    void* data = nullptr;        // FILE* (kind 1) or the current chunk's bytes (kind 2)
    int64_t kind = 0;
    int64_t capacity = 0;        // capacity of the current chunk (or of the flat buffer)
    int64_t position = 0;        // position in the current chunk
    MemChunkList* chunks = nullptr;  // absent for a flat buffer
    int64_t size = 0;            // the largest position a write has reached
    int64_t allocated = 0;       // bytes allocated in chunks
};
