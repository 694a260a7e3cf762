// Probing, locating the movie box, opening and closing a movie, the track
// list, and the table of public operations.
#include <new>

#include "media/mp4/reader/box_parser.h"
#include "media/mp4/reader/source_calls.h"
#include "media/mp4/reader/track_reader.h"

namespace {

constexpr uint32_t kSkip = fourcc("skip");

// Walks every track and disables any that cannot be read by setting its handler to kHandlerNone,
// leaving it in the list so that track ids stay ordinal. Reasons to disable are: no
// sample-to-chunk table in an unfragmented movie, a video track whose sync times fail to build, or
// a read cursor that fails to open. In video-only mode, non-video tracks are skipped untouched.
// The result is always MEDIA_OK.
int32_t set_up_tracks(Mp4Demuxer& d)
{
    for (auto& tp : d.tracks) {
        Track& t = *tp;
        if (d.mode == DEMUXER_VIDEO_ONLY && !t.is_video()) continue;
        if (t.stsc.empty() && !d.fragmented) {
            t.handler = kHandlerNone;
            continue;
        }
        if (t.is_video() && !t.sync.empty() && Demuxer_BuildSyncTimes(t) != MEDIA_OK) {
            t.handler = kHandlerNone;
            continue;
        }
        // A track keeps a cursor opened on an earlier call, so a cursor is opened only while none
        // is held.
        if (t.cursor == 0 && Demuxer_SrcOpenCursor(d, &t.cursor, 2) != MEDIA_OK) {
            t.cursor = 0;
            t.handler = kHandlerNone;
        }
    }
    return MEDIA_OK;
}

// The cursors are closed but their handles are not zeroed, so this runs only right before the
// demuxer is deleted.
void close_cursors(Mp4Demuxer& d)
{
    for (auto& t : d.tracks)
        if (t->cursor) Demuxer_SrcCloseCursor(d, t->cursor);
    if (d.parse_cursor) Demuxer_SrcCloseCursor(d, d.parse_cursor);
}

// Every one of the six callbacks is needed; a source lacking any of them is rejected as an
// argument error.
bool source_complete(const _tag_Stream_Source_* s)
{
    return s->open_cursor && s->close_cursor && s->read && s->seek && s->tell && s->size;
}

}  // namespace

// The box type sits at bytes 4 to 7. A leading 'skip' box is stepped over, and the caller must
// supply its size plus 8 bytes. For example, a skip of size 24 needs 32 bytes, and the type is
// read at bytes 28 to 31. When fewer bytes are present, *length receives that count along with
// MEDIA_ERR_NEED_MORE.
int32_t Demuxer_Probe(const uint8_t* header, uint32_t* length)
{
    if (!header || !length || *length < 8) return MEDIA_ERR_ARGUMENT;
    uint32_t type = be32(header + 4);
    if (type == kSkip) {
        uint64_t size = be32(header);
        if (*length < size + 8) {
            *length = uint32_t(size + 8);
            return MEDIA_ERR_NEED_MORE;
        }
        type = be32(header + size + 4);
    }
    return type == fourcc("ftyp") || type == fourcc("mdat") || type == fourcc("moov") ? MEDIA_OK
                                                                                     : MEDIA_ERR_UNSUPPORTED;
}

// The throwaway demuxer serves only as a carrier for the source. The first box must be 'ftyp', and
// the top-level boxes after it are then walked. If 'mdat' comes first, the result is {0, file
// size}. If 'moov' comes first, the result is {1, end of moov plus 10240 rounded down to 1024};
// for example, a moov at 32 of size 5000 gives 15272, which becomes 14336. A box under 8 bytes or
// past the file end stops the walk with MEDIA_ERR_MALFORMED.
int32_t Demuxer_LocateMovie(_tag_Stream_Source_* source, _tag_Movie_Location_* location)
{
    if (!source || !location || !source_complete(source)) return MEDIA_ERR_ARGUMENT;
    Mp4Demuxer d;
    d.source = *source;
    uint32_t cursor = 0;
    int32_t res = Demuxer_SrcOpenCursor(d, &cursor, 1);
    if (res != MEDIA_OK) return res;
    int64_t file_size = -1;
    Demuxer_SrcSize(d, &file_size);
    BoxReader r(d, cursor, 0);
    res = MEDIA_ERR_MALFORMED;
    uint32_t size = 0, type = 0;
    if (r.u32(size) == MEDIA_OK && r.u32(type) == MEDIA_OK && type == fourcc("ftyp") && size >= 8) {
        for (int64_t p = size;;) {
            if (r.seek(p) != MEDIA_OK || r.u32(size) != MEDIA_OK || r.u32(type) != MEDIA_OK) break;
            if (size < 8 || (file_size >= 0 && p + size > file_size)) break;
            if (type == fourcc("mdat")) {
                *location = {0, uint32_t(file_size)};
                res = MEDIA_OK;
                break;
            }
            if (type == fourcc("moov")) {
                int64_t need = (p + size + 10240) / 1024 * 1024;
                *location = {1, uint32_t(need)};
                res = MEDIA_OK;
                break;
            }
            p += size;
        }
    }
    Demuxer_SrcCloseCursor(d, cursor);
    return res;
}

int32_t Demuxer_Open(_tag_Stream_Source_* source, uint32_t mode, Mp4Demuxer** handle)
{
    return Demuxer_OpenWithFlag(source, mode, handle, 0);
}

// The call can be repeated. When *handle already holds a demuxer kept by an earlier call, its mode
// and paging stay as first set, and parsing resumes where the parse cursor stands. Read-by-chunk
// is on only when the flag is exactly 1.
int32_t Demuxer_OpenWithFlag(_tag_Stream_Source_* source, uint32_t mode, Mp4Demuxer** handle, uint32_t read_by_chunk)
{
    if (!source || !handle || !source_complete(source)) return MEDIA_ERR_ARGUMENT;
    if (mode != DEMUXER_ALL_TRACKS && mode != DEMUXER_VIDEO_ONLY) return MEDIA_ERR_ARGUMENT;
    Mp4Demuxer* d = *handle;
    if (!d) {
        d = new (std::nothrow) Mp4Demuxer;
        if (!d) return MEDIA_ERR_NO_MEMORY;
        d->paging = source->kind == STREAM_SOURCE_FILE;
        d->mode = mode;
        *handle = d;
    }
    d->read_by_chunk = read_by_chunk == 1;
    int32_t res = MEDIA_OK;
    // The source is copied and the parse cursor opened only once; started guards both against
    // repetition.
    if (!d->started) {
        d->source = *source;
        int64_t size = -1;
        if (Demuxer_SrcSize(*d, &size) == MEDIA_OK) d->file_size = size;
        res = Demuxer_SrcOpenCursor(*d, &d->parse_cursor, 1);
        if (res == MEDIA_OK) d->started = true;
    }
    if (res == MEDIA_OK && !d->movie_seen) {
        int64_t from = 0;
        Demuxer_SrcTell(*d, d->parse_cursor, &from);
        BoxReader r(*d, d->parse_cursor, from);
        res = Demuxer_ParseTopLevel(*d, r);
    }
    // A movie that parses without any track counts as malformed.
    if (res == MEDIA_OK && d->tracks.empty()) res = MEDIA_ERR_MALFORMED;
    if (res == MEDIA_OK) return set_up_tracks(*d);
    // If the movie box is not yet whole and no 'mdat' has been met, the source is sought back to
    // the start and the demuxer is freed, with MEDIA_ERR_NEED_MORE returned. For non-file sources,
    // any other error except MEDIA_ERR_MALFORMED leaves the demuxer in *handle. File sources and
    // malformed movies are always freed.
    if (res == MEDIA_ERR_NOT_YET && !d->mdat_seen) {
        Demuxer_SrcSeek(*d, 0, 0, 0);
    } else if (d->source.kind != STREAM_SOURCE_FILE && res != MEDIA_ERR_MALFORMED) {
        return res;  // kept for another call when more data is present
    }
    if (d->started) close_cursors(*d);
    delete d;
    *handle = nullptr;
    return res == MEDIA_ERR_NOT_YET ? MEDIA_ERR_NEED_MORE : res;
}

// The entries point into d->track_list, so they stay valid only until the next call or the close.
int32_t Demuxer_GetTrackList(Mp4Demuxer* d, _tag_Track_* list)
{
    if (!d || !list) return MEDIA_ERR_ARGUMENT;
    try {
        d->track_list.clear();
        for (const auto& t : d->tracks) d->track_list.push_back({t->track_id, t->handler});
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
    list->count = uint32_t(d->track_list.size());
    list->entries = d->track_list.empty() ? nullptr : d->track_list.data();
    return MEDIA_OK;
}

int32_t Demuxer_Close(Mp4Demuxer* d)
{
    if (!d) return MEDIA_ERR_ARGUMENT;
    if (d->started) close_cursors(*d);
    delete d;
    return MEDIA_OK;
}

// Seeks each track to time 0 with DEMUXER_SEEK_BEFORE; the result of each seek is ignored.
int32_t Demuxer_RewindAll(Mp4Demuxer* d)
{
    if (!d) return MEDIA_ERR_ARGUMENT;
    for (auto& t : d->tracks) {
        uint32_t zero = 0;
        Demuxer_SeekTrack(d, t->track_id, &zero, DEMUXER_SEEK_BEFORE);
    }
    return MEDIA_OK;
}

const _tag_Demuxer_Functions_* Demuxer_GetFunctions()
{
    // The initializer is positional, so its order must follow the fields of
    // _tag_Demuxer_Functions_; a null slot leaves that operation unprovided.
    static const _tag_Demuxer_Functions_ functions = {
        Demuxer_Probe,      Demuxer_LocateMovie, Demuxer_Open,        Demuxer_GetTrackList,
        Demuxer_Close,      Demuxer_RewindAll,   Demuxer_GetTrackInfo, Demuxer_ReadFrame,
        Demuxer_ReadNextInterleaved, nullptr,    nullptr,             Demuxer_SeekTrack,
        Demuxer_IsSeekable, Demuxer_GetParam,    Demuxer_SetParam,    nullptr,
        nullptr,
    };
    return &functions;
}
