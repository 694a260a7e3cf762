// Reading the samples of fragments, one loaded fragment at a time.
#include <algorithm>

#include "media/mp4/reader/fragment/fragments.h"
#include "media/mp4/reader/sample_bytes.h"
#include "media/mp4/reader/source_calls.h"
#include "media/mp4/reader/time_convert.h"

namespace {

// Makes sure the track stands on a loaded fragment with a sample left,
// moving on to later fragments (parsing them as needed).
int32_t stand_on_sample(Mp4Demuxer& d, Track& t)
{
    if (t.pos.fragment < 0) {
        int32_t res = Demuxer_FindFragment(d, t.pos.decode_time, t);
        if (res != MEDIA_OK) return res;
        if (t.pos.fragment < 0) {
            t.pos.fragment = 0;
            t.pos.fragment_sample = 0;
            t.pos.fragment_sync = 0;
            res = Demuxer_LoadFragment(d, t);
            if (res != MEDIA_OK) return res;
        }
        t.pos.decode_time = Demuxer_FragmentSampleTime(t, t.pos.fragment_sample);
    }
    // When the loaded fragment's samples are used up, the track steps to the next fragment index,
    // parsing further fragments until that index exists. Any parse or load failure is returned as
    // is, so running out of fragments reaches callers as an error code.
    while (t.pos.fragment_sample >= t.frag.count) {
        size_t next = size_t(t.pos.fragment) + 1;
        while (next >= t.fragments.size()) {
            int32_t res = Demuxer_ParseNextFragment(d);
            if (res != MEDIA_OK) return res;
        }
        t.pos.fragment = int64_t(next);
        t.pos.fragment_sample = 0;
        t.pos.fragment_sync = 0;
        int32_t res = Demuxer_LoadFragment(d, t);
        if (res != MEDIA_OK) return res;
        // Decode time restarts at the new fragment's recorded start instead of carrying on from
        // the previous fragment's summed durations.
        t.pos.decode_time = t.fragments[next].start;
    }
    return MEDIA_OK;
}

// The per-sample size table is used when it has an entry for i; otherwise the fragment's default
// size applies.
uint32_t sample_size(const Track& t, uint32_t i) { return i < t.frag.sizes.size() ? t.frag.sizes[i] : t.frag.defaults.size; }

// With per-sample decode times, a sample lasts until the next sample's time, and the last sample
// lasts until its fragment ends. For example, times 0, 100 and 200 in a fragment starting at 0
// that lasts 320 give sample 2 a duration of 320 - 200 = 120.
int64_t sample_duration(const Track& t, uint32_t i)
{
    const FragmentTables& f = t.frag;
    if (f.decode_times.empty()) return f.defaults.duration;
    const FragmentEntry& e = t.fragments[size_t(t.pos.fragment)];
    int64_t next = i + 1 < f.decode_times.size() ? f.decode_times[i + 1] : e.start + e.duration;
    return next - f.decode_times[i];
}

// Finds the encryption record kept for the current fragment. Null means that fragment has no
// record, or the sample lies beyond the record's entries.
const _tag_Sample_Encryption_* encryption_of(const Track& t, uint32_t sample)
{
    for (const auto& rec : t.encryption)
        if (int64_t(rec.fragment) == t.pos.fragment) return sample < rec.entries.size() ? &rec.entries[sample] : nullptr;
    return nullptr;
}

}  // namespace

int32_t Demuxer_ReadFragmentSample(Mp4Demuxer& d, Track& t, const SampleTarget& target, _tag_Frame_Info_* frame,
                                   SampleTiming* timing, const _tag_Sample_Encryption_** encryption)
{
    int32_t res = stand_on_sample(d, t);
    if (res != MEDIA_OK) return res;
    uint32_t i = t.pos.fragment_sample;
    uint32_t size = sample_size(t, i);
    // A zero-size sample yields an empty frame without seeking or reading the source.
    frame->size = 0;
    if (size > 0) {
        res = Demuxer_SrcSeek(d, t.cursor, 0, int64_t(t.frag.offsets[i]));
        if (res != MEDIA_OK) return res;
        // A reference target on a non-text track gets the bytes by reference, and the size comes
        // from the returned buffer. Text tracks and other targets go through
        // Demuxer_ReadSampleData with the fragment's default description.
        if (target.ref && !t.is_text()) {
            res = Demuxer_SrcReadRef(d, t.cursor, size, target.ref);
            frame->size = (res == MEDIA_OK && *target.ref) ? (*target.ref)->length : 0;
        } else {
            CursorBytes bytes(d, t.cursor);
            res = Demuxer_ReadSampleData(t, bytes, size, target, frame, t.frag.defaults.description);
        }
        if (res != MEDIA_OK) return res;
    }
    const FragmentTables& f = t.frag;
    // Only video samples can be sync. A sample is sync when it equals the sync table entry at
    // fragment_sync, which is kept in step by the advance at the end of this method.
    frame->sync = (t.is_video() && uint64_t(t.pos.fragment_sync) < f.syncs.size() &&
                   i == f.syncs[size_t(t.pos.fragment_sync)])
                      ? 1
                      : 0;
    int64_t decode = t.pos.decode_time;
    int64_t duration = sample_duration(t, i);
    // Text tracks map decode time through the edit list. The millisecond duration is the
    // difference of the two converted end times rather than a conversion of the duration alone.
    int64_t mapped = t.is_text() ? Demuxer_EditListMap(t, decode) : decode;
    int64_t time = Demuxer_UnitsToMs(mapped, t.timescale);
    frame->time = uint32_t(time);
    frame->duration = uint32_t(Demuxer_UnitsToMs(mapped + duration, t.timescale) - time);
    if (encryption && d.protection_system == kSchemePiff) *encryption = encryption_of(t, i);
    // The timing record gets raw track units, before any edit-list mapping or millisecond
    // conversion.
    if (timing) *timing = {decode, duration, t.is_text()};
    t.pos.decode_time += duration;
    t.pos.fragment_sample = i + 1;
    // fragment_sync moves forward only when the sample to be read next is the next sync sample, so
    // the check above compares against the right entry.
    if (uint64_t(t.pos.fragment_sync) + 1 < f.syncs.size() && i + 1 == f.syncs[size_t(t.pos.fragment_sync) + 1])
        ++t.pos.fragment_sync;
    return MEDIA_OK;
}

bool Demuxer_FragmentHasMore(Mp4Demuxer& d, Track& t)
{
    // This may parse and load fragments as a side effect. Any failure, including having no further
    // fragment, reads as false.
    return stand_on_sample(d, t) == MEDIA_OK;
}

bool Demuxer_FragmentNextOffset(Mp4Demuxer& d, Track& t, uint64_t& offset)
{
    if (stand_on_sample(d, t) != MEDIA_OK) return false;
    // This is the file offset of the sample that the next read will take.
    offset = t.frag.offsets[t.pos.fragment_sample];
    return true;
}
