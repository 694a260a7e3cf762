// Muxer_SetParam: the writer's numbered properties.
#include <cstring>
#include <new>

#include "media/mp4/writer/muxer_context.h"

namespace {

// Copies the bytes at value into a local T with memcpy, so the caller's record need not be aligned
// for T; Muxer_SetParam has already checked that size covers sizeof(T) through minimum_size.
template <class T>
T read_record(const void* value)
{
    T record;
    std::memcpy(&record, value, sizeof record);
    return record;
}

int32_t set_track_value(MuxerContext& m, int32_t id, const _tag_Track_Value_& v)
{
    // An id that names no track answers MEDIA_ERR_ARGUMENT before any field changes.
    MuxTrack* t = m.track(v.track_id);
    if (!t) return MEDIA_ERR_ARGUMENT;
    switch (id) {
    case MUXER_PROP_NAL_LENGTH_MODE: t->nal_mode = v.value; break;
    case MUXER_PROP_SAMPLES_PER_CHUNK: t->samples_per_chunk = v.value; break;
    case MUXER_PROP_ROTATION: t->rotation = v.value; break;
    case MUXER_PROP_GAP:
        // A step of that length without a sample.
        m.last_gap = v.value;
        // The gap grows the track's duration for every kind of track, but only non-sound tracks
        // get a time-to-sample step: a 40 ms gap adds a run entry with delta 4000 (1/100,000 s),
        // or lengthens the current run when its step was also 40 ms.
        t->duration_ms += v.value;
        if (!t->is_sound()) return add_time_step(m, *t, v.value);
        break;
    }
    return MEDIA_OK;
}

// The size a property's value record must have at least; 0 for ids the
// writer does not know.
uint32_t minimum_size(int32_t id)
{
    switch (id) {
    case MUXER_PROP_DECODER_CONFIG: return sizeof(_tagMEDIA2SPECFICINFO);
    case MUXER_PROP_MOVIE_TIMES: return sizeof(_tag_Movie_Times_);
    case MUXER_PROP_NAL_LENGTH_MODE:
    case MUXER_PROP_SAMPLES_PER_CHUNK:
    case MUXER_PROP_GAP:
    case MUXER_PROP_ROTATION: return sizeof(_tag_Track_Value_);
    case MUXER_PROP_MOVIE_FIRST: return sizeof(int64_t);
    case MUXER_PROP_MAJOR_BRAND:
    case MUXER_PROP_AMR_DURATION: return sizeof(uint32_t);
    case MUXER_PROP_TEMPORARY_FILE: return sizeof(void*);
    case MUXER_PROP_HANDLER_NAME: return sizeof(_tag_TrackString_);
    case MUXER_PROP_FRAGMENTS: return sizeof(_tag_Muxer_Fragments_);
    case MUXER_PROP_USER_DATA: return sizeof(_tag_Muxer_UserData_);
    }
    return 0;
}

// Expects value to hold at least minimum_size(id) bytes; the vector and string assigns may throw
// bad_alloc, which Muxer_SetParam turns into MEDIA_ERR_NO_MEMORY.
int32_t set_param(MuxerContext& m, int32_t id, const void* value)
{
    switch (id) {
    case MUXER_PROP_DECODER_CONFIG: {
        auto c = read_record<_tagMEDIA2SPECFICINFO>(value);
        MuxTrack* t = m.track(c.track_id);
        // A null pointer is allowed only with length 0, which empties the track's configuration;
        // otherwise the new bytes replace the old ones.
        if (!t || (!c.data && c.length > 0)) return MEDIA_ERR_ARGUMENT;
        t->config.assign(c.data, c.data + c.length);
        return MEDIA_OK;
    }
    case MUXER_PROP_MOVIE_TIMES: {
        auto times = read_record<_tag_Movie_Times_>(value);
        m.creation = times.creation;
        m.modification = times.modification;
        return MEDIA_OK;
    }
    case MUXER_PROP_NAL_LENGTH_MODE:
    case MUXER_PROP_SAMPLES_PER_CHUNK:
    case MUXER_PROP_GAP:
    case MUXER_PROP_ROTATION: return set_track_value(m, id, read_record<_tag_Track_Value_>(value));
    case MUXER_PROP_MOVIE_FIRST: m.movie_first = read_record<int64_t>(value); return MEDIA_OK;
    case MUXER_PROP_MAJOR_BRAND: m.major_brand = read_record<uint32_t>(value); return MEDIA_OK;
    // The record holds the handle pointer itself; it replaces the temporary file copied at create,
    // which spill_block writes to and SpillFeed reads from.
    case MUXER_PROP_TEMPORARY_FILE: m.param.temporary = read_record<SysFileHandle*>(value); return MEDIA_OK;
    case MUXER_PROP_AMR_DURATION: m.amr_sample_ms = read_record<uint32_t>(value); return MEDIA_OK;
    case MUXER_PROP_HANDLER_NAME: {
        auto s = read_record<_tag_TrackString_>(value);
        MuxTrack* t = m.track(s.track_id);
        if (!t || (!s.text && s.length > 0)) return MEDIA_ERR_ARGUMENT;
        // A null text with length 0 still sets has_name, with an empty name.
        t->name.assign(s.text ? s.text : "", s.length);
        t->has_name = true;
        return MEDIA_OK;
    }
    case MUXER_PROP_FRAGMENTS:
        // The head, written at the first frame, differs between the layouts.
        if (m.head_written) return MEDIA_ERR_UNSUPPORTED;
        m.fragment_limits = read_record<_tag_Muxer_Fragments_>(value);
        m.fragmented = true;
        return MEDIA_OK;
    case MUXER_PROP_USER_DATA: {
        auto u = read_record<_tag_Muxer_UserData_>(value);
        // Null or empty user data is ignored and leaves any earlier user data in place.
        if (u.data && u.length > 0) m.user_data.assign(u.data, u.data + u.length);
        return MEDIA_OK;
    }
    }
    return MEDIA_OK;  // other ids are accepted and ignored
}

}  // namespace

int32_t Muxer_SetParam(MuxerContext* m, int32_t id, const void* value, uint32_t size)
{
    if (!m || !value) return MEDIA_ERR_ARGUMENT;
    // Unknown ids need 0 bytes, pass this check and are then ignored; a rotation given with size 4
    // fails here, since it needs 8.
    if (size < minimum_size(id)) return MEDIA_ERR_TOO_SMALL;
    try {
        return set_param(*m, id, value);
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
}
