// The MP4 library's only roads to memory and files: the allocator shims, the
// file layer (a stdio file or an in-memory stream behind one handle) and the
// writer's output sink, a file behind a 512 KB write-behind cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/mp4/common/result_codes.h"
#include "media/mp4/common/stream_records.h"

// ---- Allocator shims (the context argument is not used; callers pass 0) ----
void* SysMem_Alloc(void* context, size_t size);
void* SysMem_Realloc(void* context, void* pointer, size_t size);
void SysMem_Free(void* context, void* pointer);
void SysMem_Set(void* pointer, int byte, size_t size);
void SysMem_Copy(void* destination, const void* source, size_t size);
void SysMem_Move(void* destination, const void* source, size_t size);
int SysMem_Compare(const void* a, const void* b, size_t size);
// ASCII case-insensitive comparison: -1, 0 or 1.
int SysMem_StrCaseCompare(const char* a, const char* b);

// ---- File layer ----
struct SysFileHandle;

enum SysFileKind : int64_t { SYS_FILE_STDIO = 1, SYS_FILE_MEMORY = 2 };

// Open modes: 1 "rb", 2 "wb", 3 "ab", 4 "rb+", 5 "wb+", 6 "ab+", other "rb".
enum SysFileMode : int32_t {
    SYS_FILE_READ = 1,
    SYS_FILE_WRITE = 2,
    SYS_FILE_APPEND = 3,
    SYS_FILE_READ_UPDATE = 4,
    SYS_FILE_WRITE_UPDATE = 5,
    SYS_FILE_APPEND_UPDATE = 6,
};

// Seek origins of the file layer and of the cached sink.
enum SysSeekOrigin : int32_t { SYS_SEEK_START = 0, SYS_SEEK_END = 1, SYS_SEEK_CURRENT = 2 };

SysFileHandle* SysFile_Open(const char* path, int32_t mode);
int32_t SysFile_Close(SysFileHandle* file);      // 1 closed, 0 failed
int64_t SysFile_GetSize(SysFileHandle* file);
int64_t SysFile_Read(SysFileHandle* file, void* buffer, int64_t length);
int64_t SysFile_Write(SysFileHandle* file, const void* data, int64_t length);
int32_t SysFile_Flush(SysFileHandle* file);      // 1 flushed, 0 failed
int32_t SysFile_Seek(SysFileHandle* file, int32_t origin, int64_t offset);
int64_t SysFile_Tell(SysFileHandle* file);
int32_t SysFile_Copy(const char* destination, const char* source);  // 1 copied whole
// Cuts a stdio file to `length` bytes, dropping what its buffer still holds
// unwritten, and leaves it positioned there: 1 cut, 0 failed (also for a
// memory stream).
int32_t SysFile_Truncate(SysFileHandle* file, int64_t length);

// ---- In-memory stream (kind 2), reached through the file layer ----
// A growing stream of 16 KB chunks, empty at first.
SysFileHandle* MemFile_Create();
// A flat stream over the caller's bytes, which must outlive it; writes stay
// inside those bytes.
SysFileHandle* MemFile_OpenBuffer(void* data, int64_t size);
int64_t MemFile_Read(SysFileHandle* file, void* buffer, int64_t length);
int64_t MemFile_Write(SysFileHandle* file, const void* data, int64_t length);
int64_t MemFile_Tell(SysFileHandle* file);
int32_t MemFile_Seek(SysFileHandle* file, int32_t origin, int64_t offset);
void MemFile_SetPos(SysFileHandle* file, int64_t position);
int64_t MemFile_GetSize(SysFileHandle* file);
int32_t MemFile_Free(SysFileHandle* file);

// ---- The writer's output: a file behind the write-behind cache ----
// Property of the cached sink: the cache capacity in bytes (8-byte value),
// settable only before the first write.
inline constexpr int32_t kCacheSinkCapacityParam = 201;
inline constexpr int64_t kCacheSinkDefaultCapacity = 524288;

int32_t MuxFile_Open(const char* path, void** handle);
int32_t MuxFile_Close(void* handle);

// The sink operations, in the order of _tag_Stream_Sink_.
int32_t CacheSink_Write(void* handle, const void* data, uint32_t* length);
int32_t CacheSink_Read(void* handle, void* buffer, uint32_t* length);
int32_t CacheSink_Seek(void* handle, int32_t origin, int64_t offset);
int32_t CacheSink_Tell(void* handle, int64_t* position);
int32_t CacheSink_GetSize(void* handle, int64_t* length);
// Writes the cached bytes to the file and flushes the file, so that
// everything written so far survives the process. 0 or 4103.
int32_t CacheSink_Flush(void* handle);
// Cuts the stream back to its first `length` bytes (at most its end): the
// cache and the file lose everything past it, including bytes of a block
// whose write failed half way. 0; 2 a missing handle or a length out of
// range; 4103 the file cannot be cut.
int32_t CacheSink_Truncate(void* handle, int64_t length);
int32_t CacheSink_SetParam(void* handle, int32_t id, const void* value, int32_t size);
int32_t CacheSink_GetParam(void* handle, int32_t id, void* out, int32_t* size);
