// The reader's calls into its stream source: small forwarders that put the
// source's handle first, so no other code touches the record's slots.
#pragma once

#include "media/mp4/reader/demuxer_context.h"

inline int32_t Demuxer_SrcOpenCursor(Mp4Demuxer& d, uint32_t* cursor, int32_t tag)
{
    return d.source.open_cursor(d.source.handle, cursor, tag);
}
inline int32_t Demuxer_SrcCloseCursor(Mp4Demuxer& d, uint32_t cursor)
{
    return d.source.close_cursor(d.source.handle, cursor);
}
inline int32_t Demuxer_SrcRead(Mp4Demuxer& d, uint32_t cursor, void* bytes, uint32_t* length)
{
    return d.source.read(d.source.handle, cursor, bytes, length);
}
inline int32_t Demuxer_SrcSeek(Mp4Demuxer& d, uint32_t cursor, int32_t origin, int64_t offset)
{
    return d.source.seek(d.source.handle, cursor, origin, offset);
}
inline int32_t Demuxer_SrcTell(Mp4Demuxer& d, uint32_t cursor, int64_t* position)
{
    return d.source.tell(d.source.handle, cursor, position);
}
inline int32_t Demuxer_SrcSize(Mp4Demuxer& d, int64_t* size) { return d.source.size(d.source.handle, size); }
inline int32_t Demuxer_SrcReadRef(Mp4Demuxer& d, uint32_t cursor, uint32_t length, _tag_Source_Ref_** ref)
{
    if (!d.source.read_ref) return MEDIA_ERR_UNSUPPORTED;
    return d.source.read_ref(d.source.handle, cursor, length, ref);
}
inline int32_t Demuxer_SrcRequest(Mp4Demuxer& d, int64_t argument, void* data)
{
    if (!d.source.request) return MEDIA_ERR_UNSUPPORTED;
    return d.source.request(d.source.handle, argument, data);
}

// Reads exactly length bytes at a file offset through a cursor.
inline int32_t Demuxer_SrcReadAt(Mp4Demuxer& d, uint32_t cursor, int64_t offset, void* bytes, uint32_t length)
{
    int32_t r = Demuxer_SrcSeek(d, cursor, 0, offset);
    if (r != MEDIA_OK) return r;
    uint32_t n = length;
    return length ? Demuxer_SrcRead(d, cursor, bytes, &n) : MEDIA_OK;
}
