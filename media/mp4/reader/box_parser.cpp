// The top-level walk, the container walk and the movie, track and media
// header boxes.
#include "media/mp4/reader/box_parser.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/mp4/reader/source_calls.h"
#include "media/mp4/reader/time_convert.h"

namespace {

// A movie's duration, in units of its timescale, is held to what 32-bit
// milliseconds can say.
bool within_ms_range(uint64_t duration, uint32_t timescale)
{
    // Example: 90000 units at timescale 600 give 150000 ms, well inside the limit. The double
    // product cannot overflow where a 64-bit integer product of duration and 1000 could.
    return double(duration) * 1000.0 / timescale <= 2147483647.0;
}

constexpr uint32_t kFtyp = fourcc("ftyp"), kMdat = fourcc("mdat"), kMoov = fourcc("moov");
constexpr uint32_t kMoof = fourcc("moof");
constexpr int64_t kLargestLateMovie = 65536;

int32_t parse_ftyp(Mp4Demuxer& d, BoxReader& r, int64_t size)
{
    uint32_t brand = 0, minor = 0;
    int32_t res = r.u32(brand);
    // The minor version is read only when the box is large enough to hold it; a shorter box leaves
    // it 0.
    if (res == MEDIA_OK && size >= 16) res = r.u32(minor);
    if (res != MEDIA_OK) return res;
    std::memset(d.major_brand, 0, sizeof d.major_brand);
    // The brand is unpacked most significant byte first into four characters; the memset leaves
    // every later byte zero.
    for (int i = 0; i < 4; ++i) d.major_brand[i] = char(brand >> (24 - 8 * i));
    d.not_quicktime = brand != kBrandQuickTime;
    d.minor_version = minor;
    d.brands.clear();
    // A box shorter than 16 bytes has no compatible brands.
    int64_t count = size >= 16 ? (size - 16) / 4 : 0;
    std::vector<uint8_t> raw;
    // The table read checks the byte count against the box and the file before allocating
    // anything.
    res = r.table(raw, uint64_t(count), 4);
    if (res != MEDIA_OK) return res;
    for (int64_t i = 0; i < count; ++i) d.brands.push_back(be32(&raw[size_t(i) * 4]));
    return MEDIA_OK;
}

int32_t parse_mvhd(Mp4Demuxer& d, BoxReader& r)
{
    uint8_t version = 0;
    int32_t res = r.u8(version);
    if (res == MEDIA_OK) res = r.skip(3);
    uint64_t creation = 0, modification = 0, duration = 0;
    uint32_t v32 = 0, timescale = 0;
    // Version 1 stores the two times (and later the duration) in 64 bits, version 0 in 32 bits.
    if (version == 1) {
        if (res == MEDIA_OK) res = r.u64(creation);
        if (res == MEDIA_OK) res = r.u64(modification);
    } else {
        if (res == MEDIA_OK) res = r.u32(v32), creation = v32;
        if (res == MEDIA_OK) res = r.u32(v32), modification = v32;
    }
    if (res == MEDIA_OK) res = r.u32(timescale);
    if (res != MEDIA_OK) return res;
    // The times are kept only in their low 32 bits, the width of the property 101 record.
    d.creation = uint32_t(creation);
    d.modification = uint32_t(modification);
    d.movie_timescale = timescale;
    // A zero time scale leaves the duration unread; later boxes test the stored time scale before
    // dividing by it.
    if (timescale == 0) return MEDIA_OK;
    if (version == 1) {
        res = r.u64(duration);
    } else {
        res = r.u32(v32);
        duration = v32;
    }
    if (res != MEDIA_OK) return res;
    // A duration too long for 32-bit milliseconds rejects the movie header.
    if (!within_ms_range(duration, timescale)) return MEDIA_ERR_UNSUPPORTED;
    d.movie_duration_ms = Demuxer_UnitsToMs(int64_t(duration), timescale);
    return MEDIA_OK;
}

int32_t parse_mehd(Mp4Demuxer& d, BoxReader& r)
{
    uint8_t version = 0;
    int32_t res = r.u8(version);
    if (res == MEDIA_OK) res = r.skip(3);
    uint64_t duration = 0;
    uint32_t v32 = 0;
    if (res == MEDIA_OK && version == 1) res = r.u64(duration);
    if (res == MEDIA_OK && version != 1) {
        res = r.u32(v32);
        duration = v32;
    }
    if (res != MEDIA_OK) return res;
    // The per-second index has an entry for each second of the duration: a
    // longer claim than the movie header may make is left aside, and the
    // movie header's duration stands.
    if (d.movie_timescale != 0 && within_ms_range(duration, d.movie_timescale))
        d.movie_duration_ms = Demuxer_UnitsToMs(int64_t(duration), d.movie_timescale);
    return MEDIA_OK;
}

int32_t parse_tkhd(Track& t, BoxReader& r)
{
    uint8_t version = 0;
    int32_t res = r.u8(version);
    // Version 1 skips 19 bytes (3 bytes of flags, then 64-bit creation and modification times),
    // version 0 skips 11 (3 bytes of flags, then the two times in 32 bits).
    if (res == MEDIA_OK) res = r.skip(version == 1 ? 19 : 11);
    uint32_t id = 0, m[9] = {}, width = 0, height = 0;
    if (res == MEDIA_OK) res = r.u32(id);
    // Reserved fields, duration, layer, group and volume lie between the id and the matrix: 28
    // bytes with a 64-bit duration, 24 with a 32-bit one.
    if (res == MEDIA_OK) res = r.skip(version == 1 ? 28 : 24);
    for (int i = 0; i < 9 && res == MEDIA_OK; ++i) res = r.u32(m[i]);
    // Only the integer parts of the 16.16 width and height are kept.
    if (res == MEDIA_OK) res = r.fixed16(width);
    if (res == MEDIA_OK) res = r.fixed16(height);
    if (res != MEDIA_OK) return res;
    t.file_track_id = id;
    // The matrix {a, b, u, c, d, v, x, y, w}: u, v and w are not kept.
    t.matrix[0] = int32_t(m[0]);
    t.matrix[1] = int32_t(m[1]);
    t.matrix[2] = int32_t(m[3]);
    t.matrix[3] = int32_t(m[4]);
    t.matrix[4] = int32_t(m[6]);
    t.matrix[5] = int32_t(m[7]);
    t.width = width;
    t.height = height;
    return MEDIA_OK;
}

int32_t parse_mdhd(Track& t, BoxReader& r)
{
    uint8_t version = 0;
    int32_t res = r.u8(version);
    // Only the low bit of the version picks the 64-bit layout.
    bool wide = version & 1;
    // This skips the flags and the creation and modification times.
    if (res == MEDIA_OK) res = r.skip(3 + (wide ? 16 : 8));
    uint32_t timescale = 0, hi = 0, lo = 0;
    uint16_t language = 0;
    if (res == MEDIA_OK) res = r.u32(timescale);
    if (res != MEDIA_OK) return res;
    // A zero media time scale would make every time conversion divide by zero. The answer is not
    // fatal, so only this track is dropped.
    if (timescale == 0) return MEDIA_ERR_UNSUPPORTED;
    // In the 32-bit layout hi stays 0, so the duration below is simply the 32-bit value.
    if (wide) res = r.u32(hi);
    if (res == MEDIA_OK) res = r.u32(lo);
    if (res == MEDIA_OK) res = r.u16(language);
    if (res != MEDIA_OK) return res;
    t.timescale = timescale;
    uint64_t duration = (uint64_t(hi) << 32) | lo;
    // A duration above the track limit drops the track rather than being clamped.
    if (duration > uint64_t(kMaxTrackUnits)) return MEDIA_ERR_MALFORMED;
    t.duration = int64_t(duration);
    t.language = language;
    Demuxer_DecodeLanguage(language, t.language_letters);
    return MEDIA_OK;
}

int32_t parse_hdlr(Track& t, BoxReader& r)
{
    // Only the first handler box of a track counts; later ones are skipped.
    if (t.handler != kHandlerNone) return MEDIA_OK;
    uint32_t type = 0;
    // This skips the version, flags and the 4 bytes before the handler type.
    int32_t res = r.skip(8);
    if (res == MEDIA_OK) res = r.u32(type);
    if (res != MEDIA_OK) return res;
    if (type == kHandlerVideo || type == kHandlerSound || type == kHandlerText) {
        t.handler = type;
    } else if (type == fourcc("sbtl")) {
        // Subtitles carried as timed text: kept when the entry is 'tx3g'.
        t.handler = kHandlerText;
        t.subtitle_handler = true;
    } else {
        // An unknown handler makes the later media information box answer 3, which drops the
        // track.
        t.handler = kHandlerOther;
    }
    return MEDIA_OK;
}

int32_t parse_elst(Mp4Demuxer& d, Track& t, BoxReader& r)
{
    uint8_t version = 0;
    uint32_t count = 0;
    int32_t res = r.u8(version);
    if (res == MEDIA_OK) res = r.skip(3);
    if (res == MEDIA_OK) res = r.u32(count);
    std::vector<uint8_t> raw;
    // An entry is 20 bytes in version 1 (64-bit duration and media time, rate) and 12 bytes in
    // version 0 (32-bit fields, rate).
    uint32_t entry = version == 1 ? 20 : 12;
    if (res == MEDIA_OK) res = r.table(raw, count, entry);
    if (res != MEDIA_OK) return res;
    t.edits.clear();
    t.edits.reserve(count);
    uint64_t start = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = &raw[size_t(i) * entry];
        uint64_t duration = version == 1 ? be64(p) : be32(p);
        // The media time is read as signed, so a stored 0xFFFFFFFF in version 0 becomes -1, the
        // empty-edit marker.
        int64_t media_time = version == 1 ? int64_t(be64(p + 8)) : int32_t(be32(p + 4));
        EditEntry e;
        // Each edit's start is the sum of the clamped durations before it, itself clamped to 32
        // bits.
        e.start = uint32_t(std::min<uint64_t>(start, UINT32_MAX));
        e.duration = uint32_t(std::min<uint64_t>(duration, UINT32_MAX));
        e.media_time = int32_t(std::clamp<int64_t>(media_time, INT32_MIN, INT32_MAX));
        t.edits.push_back(e);
        start += e.duration;
        if (media_time == -1) {
            // An empty edit delays the track; without a movie time scale it
            // cannot be placed, and the track is dropped.
            if (d.movie_timescale == 0) return MEDIA_ERR_MALFORMED;
            // Example: an empty edit of 1200 at movie time scale 600 gives a 2000 ms lead. A later
            // empty edit replaces the lead rather than adding to it.
            t.lead = int32_t(std::min<uint64_t>(uint64_t(e.duration) * 1000 / d.movie_timescale, INT32_MAX));
        }
    }
    return MEDIA_OK;
}

// Track boxes: the record is filled while the box's children are parsed and
// kept when it ends up with a usable handler and no failure.
int32_t parse_trak(Mp4Demuxer& d, BoxReader& r, int64_t start, int64_t size)
{
    // A non-null building record means a track box is already open.
    if (d.building) return MEDIA_OK;  // a track inside a track is ignored
    try {
        // Room is reserved ahead, 60 at a time, so an allocation failure is answered here as 4.
        // The push at the end then needs no allocation.
        if (d.tracks.capacity() == d.tracks.size()) d.tracks.reserve(d.tracks.size() + 60);
        d.building = std::make_unique<Track>();
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
    // The box size is saturated to 32 bits.
    d.building->box_size = uint32_t(std::min<int64_t>(size, UINT32_MAX));
    bool allowed = d.user_data_allowed;
    // User data is parsed only at movie level, so a track's own user data box is skipped. The flag
    // is restored afterwards whatever the walk answered.
    d.user_data_allowed = false;
    int32_t res = Demuxer_ParseChildren(d, r, start, size);
    d.user_data_allowed = allowed;
    // The building record is taken out before any return, so the next track box starts with none.
    std::unique_ptr<Track> t = std::move(d.building);
    // Only fatal codes end the open; any other failure, or a handler below 2, drops this track and
    // lets the walk go on with 0.
    if (media_result_is_fatal(res)) return res;
    // Code 0x3005 still keeps the track and is passed up.
    if ((res != MEDIA_OK && res != MEDIA_ERR_NOT_YET) || t->handler < 2) return MEDIA_OK;
    // Sound is timed by its sample rate: a sound track whose sample entry
    // never gave one (missing, or of another kind) cannot be read or sought.
    if (t->is_sound() && t->sound.sample_rate == 0) return MEDIA_OK;
    // A fragment index of -1 marks a position not yet inside any fragment.
    t->pos.fragment = -1;
    d.tracks.push_back(std::move(t));
    // Track ids are 1-based positions in the track list, not the file's own track ids.
    d.tracks.back()->track_id = uint32_t(d.tracks.size());
    return res;
}

bool is_sample_table_box(uint32_t type)
{
    switch (type) {
    case fourcc("stts"): case fourcc("ctts"): case fourcc("stsc"): case fourcc("stsz"):
    case fourcc("stss"): case fourcc("stco"): case fourcc("co64"):
        return true;
    default:
        return false;
    }
}

int32_t dispatch(Mp4Demuxer& d, BoxReader& r, uint32_t type, int64_t start, int64_t size)
{
    Track* t = d.building.get();
    switch (type) {
    // Plain containers are walked for their children with no state of their own.
    case fourcc("moov"): case fourcc("mdia"): case fourcc("stbl"): case fourcc("edts"):
    case fourcc("wave"): case fourcc("schi"):
        return Demuxer_ParseChildren(d, r, start, size);
    case fourcc("minf"):
        // This is the point at which a track with an unusable handler gets dropped, before its
        // sample tables are read.
        if (t && t->handler == kHandlerOther) return MEDIA_ERR_UNSUPPORTED;
        return Demuxer_ParseChildren(d, r, start, size);
    case fourcc("sinf"):
        // Protection scheme boxes are walked only inside a track.
        return t ? Demuxer_ParseChildren(d, r, start, size) : MEDIA_OK;
    case fourcc("mvex"):
        d.fragmented = true;
        return Demuxer_ParseChildren(d, r, start, size);
    case kFtyp: return parse_ftyp(d, r, size);
    case fourcc("mvhd"): return parse_mvhd(d, r);
    case fourcc("mehd"): return parse_mehd(d, r);
    case fourcc("trak"): return parse_trak(d, r, start, size);
    case fourcc("udta"): return d.user_data_allowed ? Demuxer_ParseUserData(d, r, start, size) : MEDIA_OK;
    case fourcc("esds"): return t ? Demuxer_ParseEsds(d, r) : MEDIA_OK;
    // An avcC box of 8 bytes or less has no payload after its header and is ignored.
    case fourcc("avcC"): return t && size > 8 ? Demuxer_ParseAvcC(d, r, size) : MEDIA_OK;
    case fourcc("hvcC"): return t ? Demuxer_ParseHvcC(d, r) : MEDIA_OK;
    case fourcc("alac"):
        if (!t) return MEDIA_OK;
        {
            int32_t res = Demuxer_ReadConfigBox(d, r, size);
            // A successful read answers 1. Demuxer_ParseChildren stops at any nonzero answer, so
            // the 1 ends the walk of the enclosing boxes it passes up through.
            return res != MEDIA_OK ? res : MEDIA_STOP_BOX;
        }
    default: break;
    }
    // Boxes that belong in a track are ignored outside one.
    if (!t) {
        if (type == fourcc("tkhd") || type == fourcc("mdhd") || type == fourcc("hdlr") || type == fourcc("elst") ||
            type == fourcc("stsd") || is_sample_table_box(type))
            return MEDIA_OK;
    } else {
        switch (type) {
        case fourcc("tkhd"): return parse_tkhd(*t, r);
        case fourcc("mdhd"): return parse_mdhd(*t, r);
        case fourcc("hdlr"): return parse_hdlr(*t, r);
        case fourcc("elst"): return parse_elst(d, *t, r);
        case fourcc("stsd"): return Demuxer_ParseSampleDescriptions(d, r);
        default:
            if (is_sample_table_box(type)) return Demuxer_ParseSampleTableBox(d, r, type);
        }
    }
    bool handled = false;
    // Boxes no handler claims answer 0 and are skipped by the caller's seek to their end.
    int32_t res = Demuxer_ParseFragmentBox(d, r, type, start, size, handled);
    return handled ? res : MEDIA_OK;
}

}  // namespace

void Demuxer_DecodeLanguage(uint32_t code, char letters[4])
{
    // Codes below 139 give four zero bytes.
    if (code < 139) {
        std::memset(letters, 0, 4);
        return;
    }
    // Each letter is 5 bits plus 0x60. Example: 0x15C7 splits into 5, 14 and 7, giving "eng".
    letters[0] = char(((code >> 10) & 0x1F) + 0x60);
    letters[1] = char(((code >> 5) & 0x1F) + 0x60);
    letters[2] = char((code & 0x1F) + 0x60);
    letters[3] = 0;
}

int32_t Demuxer_ParseBox(Mp4Demuxer& d, BoxReader& r, uint32_t type, int64_t start, int64_t size)
{
    int64_t end = start + size;
    int32_t res;
    {
        // The limit holds only while the box is dispatched and is restored before the seek below.
        BoxScope scope(r, end);
        res = dispatch(d, r, type, start, size);
    }
    // A fatal code returns without moving the cursor.
    if (media_result_is_fatal(res)) return res;
    // The box end is clamped to the file's size when it is known, so the seek never passes the
    // file.
    if (d.file_size >= 0 && end > d.file_size) end = d.file_size;
    int32_t moved = r.seek(end);
    // A failed seek replaces the answer only when the box itself answered 0 and the seek's code is
    // fatal.
    if (res == MEDIA_OK && media_result_is_fatal(moved)) res = moved;
    return res;
}

int32_t Demuxer_ParseChildren(Mp4Demuxer& d, BoxReader& r, int64_t start, int64_t size)
{
    // A container of 8 bytes or less holds nothing past its own header.
    if (size < 9) return MEDIA_OK;
    if (d.depth >= kMaxBoxDepth) return MEDIA_ERR_MALFORMED;
    ++d.depth;
    int32_t res = MEDIA_OK;
    // The loop runs while at least one 8-byte child header fits.
    for (int64_t offset = 8; size - offset >= 8;) {
        uint32_t child = 0, type = 0;
        res = r.seek(start + offset);
        if (res == MEDIA_OK) res = r.u32(child);
        if (res != MEDIA_OK) break;
        // A child size of 0 ends the walk quietly.
        if (child == 0) break;
        if (child < 8) {  // would never advance
            res = MEDIA_ERR_MALFORMED;
            break;
        }
        // A child claiming more than is left is cut to the container's end. Example: a 100-byte
        // container at offset 80 holding a child that claims 50 walks only 20 bytes.
        int64_t child_size = std::min<int64_t>(child, size - offset);
        res = r.u32(type);
        if (res == MEDIA_OK) res = Demuxer_ParseBox(d, r, type, start + offset, child_size);
        // A movie fragment box ends the walk after it is parsed.
        if (res != MEDIA_OK || type == kMoof) break;
        offset += child_size;
    }
    --d.depth;
    return res;
}

int32_t Demuxer_ParseTopLevel(Mp4Demuxer& d, BoxReader& r)
{
    int64_t file_size = -1;
    // A size of -1 means unknown; the walk then runs until a read fails.
    if (Demuxer_SrcSize(d, &file_size) != MEDIA_OK || file_size < 0) file_size = -1;
    d.file_size = file_size;
    int64_t walked = r.position();
    while (file_size < 0 || walked < file_size) {
        uint32_t size = 0, type = 0;
        if (r.seek(walked) != MEDIA_OK || r.u32(size) != MEDIA_OK || r.u32(type) != MEDIA_OK) break;
        // Only the media data box gets a 64-bit size; any other box with size 1 fails the size
        // check below and ends the walk.
        if (type == kMdat && size == 1) {
            uint64_t large = 0;
            if (r.u64(large) != MEDIA_OK) break;
            d.mdat_seen = true;
            // A large size under 16 would not pass its own 16-byte header.
            if (large < 16 || large > uint64_t(INT64_MAX - walked)) break;  // would never advance
            walked += int64_t(large);
            if (file_size >= 0 && walked > file_size) walked = file_size;
            // Once the movie is known, a media data box ends the walk.
            if (d.movie_seen) break;
            continue;
        }
        if (type == kMdat) d.mdat_seen = true;
        if (size < 8) break;
        if (type == kMoov) {
            // On a stream source, a movie box over 64 KiB met after media data is parsed only on a
            // later call. This first call records its size, rewinds to its header and answers
            // 0x81005. The nonzero recorded size lets the next walk parse it.
            if (d.source.kind == STREAM_SOURCE_STREAM && d.mdat_seen && d.pending_movie_size == 0 &&
                size > kLargestLateMovie) {
                d.pending_movie_size = size;
                r.seek(walked);
                return MEDIA_ERR_LATE_MOVIE;
            }
            d.movie_seen = true;
            d.user_data_allowed = true;
        } else if (d.movie_seen && d.mdat_seen) {
            if (d.fragmented) {
                int64_t end = walked + int64_t(size);
                // If another box header could follow this box, the fragment scan starts at this
                // box's end.
                if (file_size < 0 || end + 8 < file_size) {
                    d.frag_scan = end;
                } else if (!d.fragments_seen) {
                    d.fragmented = false;  // movie-extends box but no fragment follows
                }
            }
            // Once movie and media data are both known, a media data box is not parsed.
            if (type == kMdat) break;
        }
        int32_t res = Demuxer_ParseBox(d, r, type, walked, size);
        if (res != MEDIA_OK) return res;
        // User data is accepted only from the movie box's own children.
        if (type == kMoov) d.user_data_allowed = false;
        // The walk stops as soon as both a movie box and media data have been met.
        if (d.movie_seen && d.mdat_seen) break;
        walked += size;
    }
    return d.movie_seen ? MEDIA_OK : MEDIA_ERR_MALFORMED;
}
