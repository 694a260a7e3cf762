// Seeking a track by time.
#include <algorithm>

#include "media/mp4/reader/fragment/fragments.h"
#include "media/mp4/reader/source_calls.h"
#include "media/mp4/reader/time_convert.h"
#include "media/mp4/reader/track_reader.h"

namespace {

// The composition cursor and the sync index follow a move of the position.
void follow_position(Track& t)
{
    // Walks the 'ctts' counts to find the entry that holds pos.sample and how many of its samples
    // come first. For example, counts 3 and 5 with sample 4 give entry 1 with 1 consumed. A sample
    // past the table leaves the entry at ctts.size() with 0 consumed.
    uint64_t before = 0;
    t.pos.ctts_entry = 0;
    t.pos.ctts_consumed = 0;
    for (size_t i = 0; i < t.ctts.size(); ++i) {
        if (t.pos.sample < before + t.ctts[i].count) {
            t.pos.ctts_entry = uint32_t(i);
            t.pos.ctts_consumed = uint32_t(t.pos.sample - before);
            break;
        }
        before += t.ctts[i].count;
        t.pos.ctts_entry = uint32_t(i + 1);
    }
    // sync_index becomes the first sync time at or after the decode time, clamped to the last
    // entry, or 0 when there are no sync times.
    auto it = std::lower_bound(t.sync_times.begin(), t.sync_times.end(), t.pos.decode_time);
    t.pos.sync_index = uint32_t(std::min<size_t>(it - t.sync_times.begin(), t.sync_times.empty() ? 0 : t.sync_times.size() - 1));
}

// The cursors are realigned even when the time seek fails, so they always match whatever position
// was reached.
int32_t move_to(Mp4Demuxer& d, Track& t, int64_t units)
{
    int32_t res = Demuxer_SeekSampleTime(d, t, units);
    follow_position(t);
    return res;
}

// Composition time in ms of a sync sample.
int64_t sync_presentation_ms(const Track& t, size_t j)
{
    // sync[j] is a 1-based sample number, so its composition offset is looked up at index sync[j]
    // − 1 and added to its decode time.
    return Demuxer_UnitsToMs(t.sync_times[j] + Demuxer_CompositionOffsetOf(t, t.sync[j] - 1), t.timescale);
}

// Bytes of a group of n samples of a grouped sound entry.
uint64_t group_bytes(const SoundSampleEntry& s, uint64_t n)
{
    // When there are 160 or more samples per packet, a group is one packet. From 2 to 159, the
    // bytes are whole packets: 1024 samples at 64 per packet and 34 bytes give 16 × 34 = 544.
    // Otherwise it is PCM: 1024 samples of 16 bits in 2 channels give 2048 × 2 = 4096.
    if (s.samples_per_packet >= 160) return s.bytes_per_packet;
    if (s.samples_per_packet >= 2) return (n / s.samples_per_packet) * s.bytes_per_packet;
    return (n * s.bits_per_sample / 8) * s.channels;
}

// Counts groups from the start of the track, as the seek's reads would cut
// them (at most 1,024 samples for plain PCM), up to the first group after
// which the decode time passes the requested time. Each chunk is taken in
// one step: whole when it ends before that time, else by the number of
// groups that reach it.
int32_t seek_grouped_sound(Mp4Demuxer& d, Track& t, uint32_t ms, uint32_t& landed)
{
    // The count always starts from the beginning of the track, whatever the current position.
    Demuxer_ResetPosition(t);
    ReadPosition& p = t.pos;
    uint32_t chunks = Demuxer_ChunkCount(t);
    const SoundSampleEntry& s = t.sound;
    const uint32_t per_packet = s.samples_per_packet;
    // regular is the number of samples in a full group. It is the packet size itself when 160 or
    // more, else the largest multiple of the packet size not above 1024 (100 gives 1000), else
    // 1024.
    const uint64_t regular = per_packet >= 160 ? per_packet : per_packet >= 2 ? 1024 - 1024 % per_packet : 1024;
    // The fewest samples in all whose decode time passes the requested time.
    const uint64_t needed = ((uint64_t(ms) + 1) * s.sample_rate + 999) / 1000;
    while (p.chunk < chunks) {
        // The next 'stsc' entry applies once its 1-based first_chunk equals this 0-based chunk
        // index plus 1.
        if (p.stsc_entry + 1 < t.stsc.size() && t.stsc[p.stsc_entry + 1].first_chunk == uint64_t(p.chunk) + 1)
            ++p.stsc_entry;
        uint64_t c = Demuxer_SamplesPerChunk(t);
        // groups rounds up, so a short final group counts. For packet sound, every group adds a
        // full packet of samples; otherwise the chunk adds exactly c.
        uint64_t groups = (c + regular - 1) / regular;
        uint64_t whole = per_packet >= 160 ? groups * regular : c;
        uint64_t total = uint64_t(p.group_samples_total);
        uint64_t k = groups;
        // When this chunk reaches needed, only enough groups to reach it are taken, and at least
        // one. For example, at 1000 ms and 44100 Hz, needed is 44145; with 40000 samples before
        // and regular 1024, k = ⌈4145 / 1024⌉ = 5.
        if (total + whole >= needed && groups > 0) k = std::clamp<uint64_t>((needed - total + regular - 1) / regular, 1, groups);
        uint64_t taken = per_packet >= 160 ? k * regular : std::min(k * regular, c);
        // PCM and small-packet sound count full groups plus the bytes of the partial remainder.
        uint64_t bytes = per_packet >= 160 ? k * group_bytes(s, regular)
                                           : (taken / regular) * group_bytes(s, regular) + group_bytes(s, taken % regular);
        p.group_consumed = uint32_t(std::min<uint64_t>(taken, UINT32_MAX));
        p.group_bytes = int64_t(bytes);
        p.group_samples_total = int64_t(total + taken);
        p.decode_time = Demuxer_SamplesToMs(p.group_samples_total, s.sample_rate);
        // The walk stops in the chunk whose end passes the requested time, or at the last chunk.
        // Otherwise the partial-group state is cleared, so the next chunk starts whole.
        if (p.decode_time > int64_t(ms) || p.chunk + 1 >= chunks) break;
        p.group_consumed = 0;
        p.group_bytes = 0;
        ++p.chunk;
    }
    // The caller passes *time for both ms and landed, so the landing time in ms overwrites the
    // request.
    landed = uint32_t(p.decode_time);
    (void)d;
    return MEDIA_OK;
}

}  // namespace

// Returns 1 or 0. Non-video tracks and fragmented files are always seekable. Video needs two or
// more sync samples, or sparse_sync_seek with one sync sample or with no 'stss' box.
int32_t Demuxer_IsSeekable(Mp4Demuxer* d, uint32_t track_id)
{
    Track* t = d ? d->track(track_id) : nullptr;
    if (!t) return 0;
    if (!t->is_video() || d->fragmented) return 1;
    if (!t->has_stss) return d->sparse_sync_seek ? 1 : 0;
    if (t->sync.size() >= 2) return 1;
    return t->sync.size() == 1 && d->sparse_sync_seek ? 1 : 0;
}

int32_t Demuxer_SeekTrack(Mp4Demuxer* d, uint32_t track_id, uint32_t* time, uint32_t mode)
{
    Track* t = d ? d->track(track_id) : nullptr;
    if (!t || !time) return MEDIA_ERR_ARGUMENT;
    // The interleave flag is cleared on every call, including calls that then fail.
    t->interleave_ended = false;
    // Time 0 is always allowed, even on a track that cannot seek.
    if (!Demuxer_IsSeekable(d, track_id) && *time != 0) return MEDIA_ERR_UNSUPPORTED;
    int32_t res = MEDIA_OK;
    int64_t landed_units = 0;
    bool have_units = true;
    // A seek to 0 resets the position and returns before *time is written back.
    if (*time == 0) {
        Demuxer_ResetPosition(*t);
        if (t->sync_times.empty()) t->pos.sync_index = 0;
        have_units = false;
    } else if (*time == kDemuxerNextSync) {
        if (!t->is_video()) return MEDIA_ERR_UNSUPPORTED;
        // In a fragmented file whose table samples are all read, the next sync sample comes from
        // the fragments.
        if (d->fragmented && t->pos.sample >= t->sample_count) {
            res = Demuxer_NextFragmentSync(*d, *t, landed_units);
            if (res != MEDIA_OK) return res;
        } else if (t->has_stss) {
            // With no sync time after the current decode time, a plain file is at its end. A
            // fragmented file parks the position at the table's end and continues into the
            // fragments.
            if (t->sync_times.empty() || t->pos.decode_time >= t->sync_times.back()) {
                if (!d->fragmented) return MEDIA_ERR_END_OF_TRACK;
                Demuxer_ResetPosition(*t);
                t->pos.sample = t->sample_count;
                t->pos.decode_time = t->duration;
                res = Demuxer_NextFragmentSync(*d, *t, landed_units);
                if (res != MEDIA_OK) return res;
            } else {
                // The check above leaves at least one sync time after the decode time, so this
                // scan from sync_index stops on a valid index.
                size_t j = t->pos.sync_index;
                while (j < t->sync_times.size() && t->sync_times[j] <= t->pos.decode_time) ++j;
                res = move_to(*d, *t, t->sync_times[j]);
                if (res != MEDIA_OK) return res;
                landed_units = t->pos.decode_time;
            }
        } else {
            // Without 'stss' every sample is a sync sample, so the next one lies one delta of the
            // current 'stts' entry ahead.
            SttsEntry e;
            res = Demuxer_GetSttsEntry(*t, t->pos.stts_entry, e);
            if (res == MEDIA_OK) res = move_to(*d, *t, t->pos.decode_time + e.delta);
            if (res != MEDIA_OK) return res;
            landed_units = t->pos.decode_time;
        }
    } else if (t->grouped_sound()) {
        // The grouped-sound seek writes its landing time straight into *time and returns, skipping
        // the stream-source move and the conversion below.
        return seek_grouped_sound(*d, *t, *time, *time);
    } else {
        uint32_t ms = *time;
        // For video, the track's lead is taken out of the requested time and added back when the
        // result is reported. For example, a lead of 200 turns 1000 into 800.
        if (t->is_video() && ms > uint32_t(std::max(t->lead, 0))) ms -= uint32_t(t->lead);
        int64_t target = Demuxer_MsToUnits(ms, t->timescale);
        int64_t duration_ms = Demuxer_UnitsToMs(t->duration, t->timescale);
        // A fragmented file sends times at or past the table's duration, or any time when the
        // table has no samples, to the fragment search. The position is parked at the table's end
        // first.
        if (d->fragmented && (t->sample_count == 0 || int64_t(*time) >= duration_ms)) {
            Demuxer_ResetPosition(*t);
            t->pos.sample = t->sample_count;
            t->pos.decode_time = t->duration;
            res = Demuxer_SeekFragment(*d, *t, target, mode, landed_units);
            if (res != MEDIA_OK) return res;
        } else if (int64_t(*time) >= duration_ms) {
            t->pos.decode_time = t->duration;
            return MEDIA_ERR_END_OF_TRACK;
        } else if (!t->is_video() || !t->has_stss) {
            // The position is reset first only when the target lies before the current decode
            // time.
            if (target < t->pos.decode_time) Demuxer_ResetPosition(*t);
            res = move_to(*d, *t, target);
            if (res != MEDIA_OK) return res;
            landed_units = t->pos.decode_time;
        } else {
            if (t->sync.empty()) return MEDIA_ERR_UNSUPPORTED;
            // The first sync sample presented at or after the time, searched
            // from the current one unless the time lies before it.
            size_t j = std::min<size_t>(t->pos.sync_index, t->sync.size() - 1);
            // For example, with sync samples presented at 0, 2000 and 4000 ms and a request of
            // 3000, the scan stops at 4000. DEMUXER_SEEK_BEFORE then steps back to 2000, and a
            // request past 4000 stays on the last one.
            if (int64_t(ms) < sync_presentation_ms(*t, j)) j = 0;
            while (j < t->sync.size() && sync_presentation_ms(*t, j) < int64_t(ms)) ++j;
            if (j == t->sync.size()) {
                j = t->sync.size() - 1;
            } else if (mode == DEMUXER_SEEK_BEFORE && j > 0 && sync_presentation_ms(*t, j) != int64_t(ms)) {
                --j;
            }
            // Moving to an earlier sync sample resets the position first, as the non-sync path
            // above does.
            if (t->sync_times[j] < t->pos.decode_time) Demuxer_ResetPosition(*t);
            res = move_to(*d, *t, t->sync_times[j]);
            if (res != MEDIA_OK) return res;
            // The chosen index replaces the one follow_position derived from the decode time.
            t->pos.sync_index = uint32_t(j);
            landed_units = t->pos.decode_time;
        }
    }
    // For a stream source, the parse cursor is moved to the next sample's file offset whenever one
    // is known.
    if (d->source.kind == STREAM_SOURCE_STREAM) {
        uint64_t offset = 0;
        if (Demuxer_NextSampleOffset(*d, *t, offset)) Demuxer_SrcSeek(*d, d->parse_cursor, 0, int64_t(offset));
    }
    if (!have_units) return MEDIA_OK;
    // Text time is mapped through the edit list, and video adds the landed sample's composition
    // offset. For example, at a timescale of 1000 units per second, a decode time of 5000 with
    // offset 40 and lead 0 reports 5040.
    int64_t shown = landed_units;
    if (t->is_text()) shown = Demuxer_EditListMap(*t, landed_units);
    else if (t->is_video() && !(d->fragmented && t->pos.sample >= t->sample_count))
        shown += Demuxer_CompositionOffsetOf(*t, t->pos.sample);
    int64_t ms = Demuxer_UnitsToMs(shown, t->timescale);
    if (t->is_video()) ms += t->lead;
    *time = uint32_t(ms);
    return MEDIA_OK;
}
