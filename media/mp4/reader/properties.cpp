// The numbered properties of an opened movie.
#include <algorithm>
#include <cstring>
#include <new>

#include "media/mp4/reader/fragment/fragments.h"
#include "media/mp4/reader/time_convert.h"
#include "media/mp4/reader/track_reader.h"

namespace {

// The caller's record is treated as T only when the given length covers it. Null becomes
// MEDIA_ERR_TOO_SMALL in the callers.
template <typename T>
T* record_of(void* record, uint32_t* length)
{
    return *length >= sizeof(T) ? static_cast<T*>(record) : nullptr;
}

// This works for video only and gives a time in ms. A fragmented track past its sample table
// searches later fragments. Without a sync table every sample counts, so the next sample's time is
// given. Otherwise the result is the first sync time strictly after the current decode time.
int32_t next_sync_time(Mp4Demuxer& d, Track& t, uint32_t& out)
{
    if (!t.is_video()) return MEDIA_ERR_UNSUPPORTED;
    if (d.fragmented && t.pos.sample >= t.sample_count) {
        // Through later fragments, without moving the track.
        ReadPosition saved = t.pos;
        int64_t saved_scan = d.frag_scan;
        int64_t landed = 0;
        int32_t res = Demuxer_NextFragmentSync(d, t, landed);
        t.pos = saved;
        d.frag_scan = std::max(d.frag_scan, saved_scan);
        if (t.pos.fragment >= 0) Demuxer_LoadFragment(d, t);
        if (res != MEDIA_OK) return res;
        out = uint32_t(Demuxer_UnitsToMs(landed, t.timescale));
        return MEDIA_OK;
    }
    if (!t.has_stss) {
        SttsEntry e;
        // The next time is the current decode time plus the current entry's delta. Being on the
        // last sample, or lacking the entry, ends the track.
        if (Demuxer_GetSttsEntry(t, t.pos.stts_entry, e) != MEDIA_OK || t.pos.sample + 1 >= t.sample_count)
            return MEDIA_ERR_END_OF_TRACK;
        out = uint32_t(Demuxer_UnitsToMs(t.pos.decode_time + e.delta, t.timescale));
        return MEDIA_OK;
    }
    if (t.sync_times.empty()) return MEDIA_ERR_UNSUPPORTED;
    // upper_bound makes the result strictly later. For example, sync times 0, 300 and 600 with
    // decode time 300 give 600.
    auto it = std::upper_bound(t.sync_times.begin(), t.sync_times.end(), t.pos.decode_time);
    if (it == t.sync_times.end()) return MEDIA_ERR_END_OF_TRACK;
    out = uint32_t(Demuxer_UnitsToMs(*it, t.timescale));
    return MEDIA_OK;
}

// This builds, once per track, the arrays handed out by MEDIA_PROP_SYNC_INDEX: each sync sample's
// number and ms time, and every sample's duration in ms.
int32_t build_sync_index(const Mp4Demuxer& d, Track& t)
{
    if (t.sync_index_built) return MEDIA_OK;
    uint64_t samples = 0;
    for (const auto& e : t.stts) samples += e.count;
    // Every sample has a table entry of its own: at most the size table's
    // count, and a frame index of at most 4 M frames (46 hours at 25 a second)
    // and no more frames than the file has bytes (each frame's data takes at
    // least one), so that counts claimed by a few table bytes cost nothing.
    if (samples > std::max<uint64_t>(t.sample_count, 1) || samples > (uint64_t(1) << 22) ||
        (d.file_size >= 0 && samples > uint64_t(d.file_size)))
        return MEDIA_ERR_UNSUPPORTED;
    // Storage is sized before filling. On failure sync_index_built stays false, so a later call
    // tries again.
    try {
        t.sync_numbers.resize(t.sync.size());
        t.sync_ms.resize(t.sync.size());
        t.durations_ms.resize(size_t(samples));
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
    // Samples whose decode time lies before each sync time: one walk over
    // the decoding-time entries serves sync times in increasing order; an
    // earlier time than the last starts it again.
    size_t entry = 0;
    uint64_t whole = 0;  // samples of the entries passed
    int64_t at = 0;      // their decode time
    int64_t last = 0;
    for (size_t k = 0; k < t.sync.size(); ++k) {
        int64_t time = t.sync_times[k];
        t.sync_ms[k] = uint32_t(Demuxer_UnitsToMs(time, t.timescale));
        if (time < last) entry = 0, whole = 0, at = 0;
        last = time;
        while (entry < t.stts.size() && at + int64_t(t.stts[entry].count) * t.stts[entry].delta <= time) {
            whole += t.stts[entry].count;
            at += int64_t(t.stts[entry].count) * t.stts[entry].delta;
            ++entry;
        }
        uint64_t before = whole;
        // The samples of the partly passed entry that lie before time are counted by rounding up
        // (time - at) / delta. For example, with at = 1000, whole = 10 and delta 100, a sync time
        // of 1250 gives (250 + 99) / 100 = 3, so before = 13, the zero-based number of that sync
        // sample.
        if (entry < t.stts.size()) before += uint64_t((time - at + t.stts[entry].delta - 1) / t.stts[entry].delta);
        t.sync_numbers[k] = uint32_t(before);
    }
    size_t s = 0;
    // Each decoding-time entry expands into count copies of its delta in ms.
    for (const auto& e : t.stts)
        for (uint32_t i = 0; i < e.count; ++i) t.durations_ms[s++] = uint32_t(Demuxer_UnitsToMs(e.delta, t.timescale));
    t.sync_index_built = true;
    return MEDIA_OK;
}

// Finds where reading would resume after a seek before rec.time, without moving the track. The
// state is saved into a scratch track, the track is seeked and asked for its next offset, and then
// the state is restored. An argument error from the save is tolerated.
int32_t seek_offset(Mp4Demuxer& d, Track& t, _tag_Seek_Offset_& rec)
{
    Track scratch;
    int32_t res = Demuxer_UpdateTrackState(scratch, t);
    if (res != MEDIA_OK && res != MEDIA_ERR_ARGUMENT) return res;
    int64_t saved_scan = d.frag_scan;
    uint32_t time = rec.time;
    res = Demuxer_SeekTrack(&d, t.track_id, &time, DEMUXER_SEEK_BEFORE);
    uint64_t offset = 0;
    // With no offset found, a non-fragmented movie reports its file size, and a fragmented one
    // leaves rec.offset as the caller gave it. The result is OK either way.
    if (res == MEDIA_OK && Demuxer_NextSampleOffset(d, t, offset))
        rec.offset = int64_t(offset);
    else if (!d.fragmented)
        rec.offset = d.file_size;
    Demuxer_UpdateTrackState(t, scratch);
    d.frag_scan = std::max(d.frag_scan, saved_scan);
    // The restored track's fragment tables were replaced during the seek, so its current fragment
    // is loaded again.
    if (d.fragmented && t.pos.fragment >= 0) Demuxer_LoadFragment(d, t);
    return MEDIA_OK;
}

// The flat records point into d.user_texts' strings. They are rebuilt only when their count
// differs from the texts' count.
int32_t user_texts(Mp4Demuxer& d, _tag_User_Texts_& out)
{
    if (d.user_text_records.size() != d.user_texts.size()) {
        try {
            d.user_text_records.clear();
            for (const auto& u : d.user_texts)
                d.user_text_records.push_back({u.type, u.language, uint32_t(u.text.size()), u.text.data()});
        } catch (const std::bad_alloc&) {
            return MEDIA_ERR_NO_MEMORY;
        }
    }
    out.records = d.user_text_records.empty() ? nullptr : d.user_text_records.data();
    out.count = uint32_t(d.user_text_records.size());
    return MEDIA_OK;
}

// Matrix entries are 16.16 fixed point, so 0x10000 is 1.0. Only the four exact quarter turns are
// recognized; scaled or other matrices are unsupported.
int32_t rotation(const Track& t, uint32_t& degrees)
{
    struct Turn {
        int32_t a, b, c, d;
        uint32_t degrees;
    };
    static const Turn kTurns[] = {{0x10000, 0, 0, 0x10000, 0},
                                  {0, 0x10000, -0x10000, 0, 90},
                                  {-0x10000, 0, 0, -0x10000, 180},
                                  {0, -0x10000, 0x10000, 0, 270}};
    for (const auto& turn : kTurns) {
        if (t.matrix[0] == turn.a && t.matrix[1] == turn.b && t.matrix[2] == turn.c && t.matrix[3] == turn.d) {
            degrees = turn.degrees;
            return MEDIA_OK;
        }
    }
    return MEDIA_ERR_UNSUPPORTED;
}

// The PIFF header's data once one was met; else the track's own
// protection-system data, or the movie's when the track has none.
const std::vector<uint8_t>& protection_data(const Mp4Demuxer& d, const Track& t)
{
    if (d.protection_system == kSchemePiff || t.protection_data.empty()) return d.protection_data;
    return t.protection_data;
}

int32_t playable_time(Mp4Demuxer& d, uint32_t& bytes)
{
    // With no seconds indexed, the byte count is replaced by 0.
    if (d.second_count == 0) {
        bytes = 0;
        return MEDIA_OK;
    }
    // Seconds the index walk did not reach hold 0, which any byte count passes.
    auto entry = [&d](int64_t i) { return uint64_t(i) < d.second_index.size() ? d.second_index[size_t(i)] : 0; };
    // The value passed in is a byte count, and it comes back as a time. The cursor only moves
    // forward from its last position while the indexed bytes stay below the given count. For
    // example, index 0, 5000, 12000, 20000 with 13000 bytes stops at i = 3 and gives 2000. A
    // cursor past the index jumps to the last second.
    int64_t i = d.second_cursor;
    while (i + 1 < d.second_count && entry(i) < int64_t(bytes)) {
        if (uint64_t(i) >= d.second_index.size()) {
            i = d.second_count - 1;
            break;
        }
        ++i;
    }
    d.second_cursor = uint32_t(i);
    bytes = i > 0 ? uint32_t((i - 1) * 1000) : 0;
    return MEDIA_OK;
}

}  // namespace

// Each record is filled in place. Some properties write the length back on success through
// set_length, while others leave it as given.
int32_t Demuxer_GetParam(Mp4Demuxer* d, int32_t id, void* record, uint32_t* length)
{
    if (!d || !record || !length) return MEDIA_ERR_ARGUMENT;
    // Properties that begin with a track id.
    auto track_value = [&](auto answer) -> int32_t {
        auto* rec = record_of<_tag_Track_Value_>(record, length);
        if (!rec) return MEDIA_ERR_TOO_SMALL;
        Track* t = d->track(rec->track_id);
        if (!t) return MEDIA_ERR_ARGUMENT;
        return answer(*t, rec->value);
    };
    auto set_length = [&](int32_t res, uint32_t n) {
        if (res == MEDIA_OK) *length = n;
        return res;
    };
    switch (id) {
    case MEDIA_PROP_SYNC_COUNT:
        return set_length(track_value([&](Track& t, uint32_t& v) {
            // Fragmented movies scale the count by how many whole times the track's duration fits
            // the movie's. For example, 10 syncs, a 2000 ms track and a 9000 ms movie give 10 * 4
            // = 40.
            uint64_t n = t.has_stss ? t.sync.size() : t.sample_count;
            int64_t track_ms = Demuxer_UnitsToMs(t.duration, t.timescale);
            if (d->fragmented && track_ms > 0) n *= uint64_t(d->movie_duration_ms / track_ms);
            v = uint32_t(n);
            return int32_t(MEDIA_OK);
        }), 8);
    case MEDIA_PROP_NEXT_SYNC_TIME:
        return set_length(track_value([&](Track& t, uint32_t& v) { return next_sync_time(*d, t, v); }), 8);
    case MEDIA_PROP_PLAYABLE_TIME:
        if (*length < 4) return MEDIA_ERR_TOO_SMALL;
        return set_length(playable_time(*d, *static_cast<uint32_t*>(record)), 4);
    case MEDIA_PROP_TRACK_BYTES:
        return set_length(track_value([&](Track& t, uint32_t& v) { return Demuxer_GetTrackBytes(t, v); }), 8);
    case MEDIA_PROP_SYNC_TIME:
        return track_value([&](Track& t, uint32_t& v) {
            if (!t.is_video() || !t.has_stss || t.sync_times.empty()) return int32_t(MEDIA_ERR_UNSUPPORTED);
            // The track's sync index is clamped to the last sync time.
            v = uint32_t(Demuxer_UnitsToMs(t.sync_times[std::min<size_t>(t.pos.sync_index, t.sync_times.size() - 1)],
                                           t.timescale));
            return int32_t(MEDIA_OK);
        });
    case MEDIA_PROP_SAMPLE_COUNT:
        return set_length(track_value([&](Track& t, uint32_t& v) {
            if (!t.is_video()) return int32_t(MEDIA_ERR_UNSUPPORTED);
            v = t.sample_count;
            return int32_t(MEDIA_OK);
        }), 8);
    case MEDIA_PROP_SEEK_OFFSET: {
        auto* rec = record_of<_tag_Seek_Offset_>(record, length);
        if (!rec) return MEDIA_ERR_TOO_SMALL;
        Track* t = d->track(rec->track_id);
        return t ? seek_offset(*d, *t, *rec) : int32_t(MEDIA_ERR_ARGUMENT);
    }
    case MEDIA_PROP_DECODER_CONFIG: {
        auto* rec = record_of<_tagMEDIA2SPECFICINFO>(record, length);
        if (!rec) return MEDIA_ERR_TOO_SMALL;
        Track* t = d->track(rec->track_id);
        if (!t) return MEDIA_ERR_ARGUMENT;
        rec->data = t->config.empty() ? nullptr : t->config.data();
        rec->length = uint32_t(t->config.size());
        return set_length(MEDIA_OK, sizeof *rec);
    }
    case MEDIA_PROP_MOVIE_TIMES: {
        auto* rec = record_of<_tag_Movie_Times_>(record, length);
        if (!rec) return MEDIA_ERR_TOO_SMALL;
        *rec = {d->creation, d->modification};
        return set_length(MEDIA_OK, 8);
    }
    case MEDIA_PROP_USER_TEXTS: {
        auto* rec = record_of<_tag_User_Texts_>(record, length);
        if (!rec) return MEDIA_ERR_TOO_SMALL;
        return set_length(user_texts(*d, *rec), sizeof *rec);
    }
    case MEDIA_PROP_NAL_LENGTH_SIZE:
        return set_length(track_value([&](Track& t, uint32_t& v) {
            // The value reported is the NAL length size minus one, so 4-byte lengths give 3.
            v = t.nal_length_size - 1;
            return int32_t(MEDIA_OK);
        }), 8);
    case MEDIA_PROP_SYNC_INDEX: {
        auto* rec = record_of<_tag_Sync_Index_>(record, length);
        if (!rec) return MEDIA_ERR_TOO_SMALL;
        Track* t = d->track(rec->track_id);
        if (!t) return MEDIA_ERR_ARGUMENT;
        // The arrays are built once and stay owned by the track. The record receives pointers to
        // them, not copies.
        if (!t->is_video() || !t->has_stss) return MEDIA_ERR_UNSUPPORTED;
        int32_t res = build_sync_index(*d, *t);
        if (res != MEDIA_OK) return res;
        rec->sync_count = uint32_t(t->sync.size());
        rec->sample_count = uint32_t(t->durations_ms.size());
        rec->sync_numbers = t->sync_numbers.data();
        rec->sync_times = t->sync_ms.data();
        rec->durations = t->durations_ms.data();
        return MEDIA_OK;
    }
    case MEDIA_PROP_ROTATION:
        return track_value([&](Track& t, uint32_t& v) {
            return t.is_video() ? rotation(t, v) : int32_t(MEDIA_ERR_UNSUPPORTED);
        });
    case MEDIA_PROP_ENCRYPTION: {
        auto* rec = record_of<_tag_Encryption_Info_>(record, length);
        if (!rec) return MEDIA_ERR_TOO_SMALL;
        Track* t = d->track(rec->track_id);
        if (!t) return MEDIA_ERR_ARGUMENT;
        rec->protected_flag = t->protected_flag;
        rec->iv_size = t->iv_size;
        std::memcpy(rec->key_id, t->key_id, 16);
        return MEDIA_OK;
    }
    case MEDIA_PROP_FILE_TYPE: {
        auto* rec = record_of<_tag_File_Type_>(record, length);
        if (!rec) return MEDIA_ERR_TOO_SMALL;
        std::memcpy(rec->major_brand, d->major_brand, 8);
        rec->minor_version = d->minor_version;
        rec->brand_count = uint32_t(d->brands.size());
        rec->brands = d->brands.empty() ? nullptr : d->brands.data();
        return MEDIA_OK;
    }
    case MEDIA_PROP_PENDING_MOVIE:
        if (*length < 8) return MEDIA_ERR_TOO_SMALL;
        // The raw 8 bytes of pending_movie_size are copied as they are.
        std::memcpy(record, &d->pending_movie_size, 8);
        return set_length(MEDIA_OK, 8);
    case MEDIA_PROP_LANGUAGE: {
        auto* rec = record_of<_tag_Track_Language_>(record, length);
        if (!rec) return MEDIA_ERR_TOO_SMALL;
        Track* t = d->track(rec->track_id);
        if (!t) return MEDIA_ERR_ARGUMENT;
        std::memcpy(rec->letters, t->language_letters, 4);
        return MEDIA_OK;
    }
    case MEDIA_PROP_SCHEME:
        return set_length(track_value([&](Track& t, uint32_t& v) {
            // A movie with a PIFF header reports PIFF for every track. Otherwise the track's own
            // scheme is reported, or kSchemeNone when it is zero.
            v = d->protection_system == kSchemePiff ? kSchemePiff : t.scheme ? t.scheme : kSchemeNone;
            return int32_t(MEDIA_OK);
        }), 8);
    case MEDIA_PROP_PROTECTION_SIZE:
        return set_length(track_value([&](Track& t, uint32_t& v) {
            v = uint32_t(protection_data(*d, t).size());
            return int32_t(MEDIA_OK);
        }), 8);
    case MEDIA_PROP_PROTECTION_DATA: {
        auto* rec = record_of<_tag_Protection_Data_>(record, length);
        if (!rec) return MEDIA_ERR_TOO_SMALL;
        Track* t = d->track(rec->track_id);
        if (!t) return MEDIA_ERR_ARGUMENT;
        const auto& data = protection_data(*d, *t);
        // The caller's buffer holds at most the size it gives.
        if (!rec->buffer && !data.empty()) return MEDIA_ERR_ARGUMENT;
        // A buffer that is too small gets the needed size written back, so a caller can ask again
        // with enough room.
        if (rec->size < data.size()) {
            rec->size = uint32_t(data.size());
            return MEDIA_ERR_TOO_SMALL;
        }
        if (!data.empty()) std::memcpy(rec->buffer, data.data(), data.size());
        rec->size = uint32_t(data.size());
        return set_length(MEDIA_OK, sizeof *rec);
    }
    default:
        return MEDIA_ERR_UNSUPPORTED;
    }
}

int32_t Demuxer_SetParam(Mp4Demuxer* d, int32_t id, const void* value, uint32_t length)
{
    if (!d || !value) return MEDIA_ERR_ARGUMENT;
    switch (id) {
    case MEDIA_PROP_SPARSE_SYNC_SEEK: {
        if (length < 8) return MEDIA_ERR_TOO_SMALL;
        int64_t v;
        std::memcpy(&v, value, 8);
        // Only the value 1 turns sparse sync seeking on; any other value turns it off.
        d->sparse_sync_seek = v == 1;
        return MEDIA_OK;
    }
    case MEDIA_PROP_DECRYPT_CONTEXT:
    case MEDIA_PROP_DECRYPT_FUNCTION: {
        if (length < sizeof(_tag_Track_Pointer_)) return MEDIA_ERR_TOO_SMALL;
        const auto* rec = static_cast<const _tag_Track_Pointer_*>(value);
        Track* t = d->track(rec->track_id);
        if (!t) return MEDIA_ERR_ARGUMENT;
        (id == MEDIA_PROP_DECRYPT_CONTEXT ? t->decrypt_context : t->decrypt_function) = rec->pointer;
        return MEDIA_OK;
    }
    case MEDIA_PROP_KEEP_NAL_LENGTHS: {
        if (length < sizeof(_tag_Track_Flag_)) return MEDIA_ERR_TOO_SMALL;
        const auto* rec = static_cast<const _tag_Track_Flag_*>(value);
        Track* t = d->track(rec->track_id);
        if (!t) return MEDIA_ERR_ARGUMENT;
        // Only a flag of exactly 1 keeps NAL lengths.
        t->keep_nal_lengths = rec->flag == 1;
        return MEDIA_OK;
    }
    case MEDIA_PROP_CHUNK_FILTER:
        if (length < 8) return MEDIA_ERR_TOO_SMALL;
        // The value pointer itself is stored as the filter function and is not read through. The
        // length only has to reach 8.
        d->chunk_filter = reinterpret_cast<MediaChunkFilter>(const_cast<void*>(value));
        return MEDIA_OK;
    default:
        return MEDIA_ERR_UNSUPPORTED;
    }
}
