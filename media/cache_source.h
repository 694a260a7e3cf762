// The read-ahead stream source: numbered read cursors over one file, sharing
// a sliding window of 32 KB blocks, so that the MP4 reader's parse cursor and
// its per-track cursors can jump about without each seek and small read
// reaching the file. Its operations fill a _tag_Stream_Source_ of kind 1.
#pragma once

#include <cstdint>

#include "media/media_io.h"
#include "media/mp4/common/stream_records.h"

struct CacheSource;

inline constexpr uint32_t kCacheBlockBytes = 32768;
inline constexpr uint32_t kCacheMaxCursors = 60;
inline constexpr int32_t kCacheWindowParam = 1;  // window bytes (in/out)
inline constexpr int32_t kCacheSpareParam = 2;   // always 0

// Opens path for reading and creates a cache that owns the file; flag must be 0.
int32_t CacheSource_OpenFile(const char* path, int32_t flag, CacheSource** cache);
// A cache over an open file-layer handle, which the caller keeps owning.
int32_t CacheSource_Create(SysFileHandle* file, uint32_t tag, int32_t flag, CacheSource** cache);
int32_t CacheSource_Destroy(CacheSource* cache);

// The stream-source operations; the handle is the CacheSource.
int32_t CacheSource_OpenCursor(void* cache, uint32_t* cursor, int32_t tag);
int32_t CacheSource_CloseCursor(void* cache, uint32_t cursor);
int32_t CacheSource_Read(void* cache, uint32_t cursor, void* bytes, uint32_t* length);
int32_t CacheSource_Seek(void* cache, uint32_t cursor, int32_t origin, int64_t offset);
int32_t CacheSource_Tell(void* cache, uint32_t cursor, int64_t* position);
int32_t CacheSource_GetSize(void* cache, int64_t* size);
int32_t CacheSource_ReadRef(void* cache, uint32_t cursor, uint32_t length, _tag_Source_Ref_** ref);

int32_t CacheSource_SetParam(CacheSource* cache, int32_t id, uint32_t* bytes);
int32_t CacheSource_GetParam(CacheSource* cache, int32_t id, void* output, uint32_t* length);
int32_t CacheSource_Rewind(CacheSource* cache);
int32_t CacheSource_Nop();

// A kind-1 source record over the cache with the operations above (the
// request slot stays empty).
_tag_Stream_Source_ CacheSource_MakeSource(CacheSource* cache);
