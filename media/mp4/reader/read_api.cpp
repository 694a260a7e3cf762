// The read operations: one track's next frame (copied, by reference, with
// its sample-encryption entry, or timed in microseconds), the interleaved
// read in file order and the per-second index.
#include <algorithm>
#include <new>

#include "media/mp4/reader/time_convert.h"
#include "media/mp4/reader/track_reader.h"

namespace {

// Steps of the per-second index walk that any file may take, and those of a
// source that cannot tell its size.
constexpr int64_t kLeastIndexSteps = int64_t(1) << 16;
constexpr int64_t kUnknownSizeIndexSteps = int64_t(1) << 20;

// A read that ran into the end of the file has reached the track's end.
int32_t read_result(int32_t res) { return res == MEDIA_ERR_END_OF_FILE ? MEDIA_ERR_END_OF_TRACK : res; }

}  // namespace

int32_t Demuxer_ReadFrameEx(Mp4Demuxer* d, uint32_t track_id, uint8_t* buffer, uint32_t capacity,
                            _tag_Frame_Info_* frame, const _tag_Sample_Encryption_** encryption)
{
    Track* t = d ? d->track(track_id) : nullptr;
    if (!t || !frame || (!buffer && capacity)) return MEDIA_ERR_ARGUMENT;
    SampleTarget target{buffer, buffer ? capacity : 0, nullptr};
    return read_result(Demuxer_ReadSample(*d, *t, target, frame, nullptr, encryption));
}

int32_t Demuxer_ReadFrame(Mp4Demuxer* d, uint32_t track_id, uint8_t* buffer, uint32_t capacity,
                          _tag_Frame_Info_* frame)
{
    return Demuxer_ReadFrameEx(d, track_id, buffer, capacity, frame, nullptr);
}

int32_t Demuxer_ReadFrameRef(Mp4Demuxer* d, uint32_t track_id, _tag_Source_Ref_** ref, _tag_Frame_Info_* frame)
{
    Track* t = d ? d->track(track_id) : nullptr;
    if (!t || !frame || !ref) return MEDIA_ERR_ARGUMENT;
    *ref = nullptr;
    SampleTarget target{nullptr, 0, ref};
    return read_result(Demuxer_ReadSample(*d, *t, target, frame, nullptr, nullptr));
}

int32_t Demuxer_ReadFrameUs(Mp4Demuxer* d, uint32_t track_id, uint8_t* buffer, uint32_t capacity,
                            _tag_Frame_Info_Us_* frame)
{
    Track* t = d ? d->track(track_id) : nullptr;
    if (!t || !frame || (!buffer && capacity)) return MEDIA_ERR_ARGUMENT;
    _tag_Frame_Info_ ms{};
    ms.attachment = frame->attachment;
    SampleTiming timing;
    SampleTarget target{buffer, buffer ? capacity : 0, nullptr};
    frame->reserved = 0;
    int32_t res = read_result(Demuxer_ReadSample(*d, *t, target, &ms, &timing, nullptr));
    frame->size = ms.size;
    if (res != MEDIA_OK) return res;
    frame->sync = ms.sync;
    if (timing.in_ms) {
        frame->time = ms.time;
        frame->duration = ms.duration;
    } else {
        uint32_t start = Demuxer_UnitsToUs(uint32_t(timing.decode), t->timescale);
        frame->time = start;
        frame->duration = Demuxer_UnitsToUs(uint32_t(timing.decode + timing.delta), t->timescale) - start;
    }
    return MEDIA_OK;
}

int32_t Demuxer_ReadNextInterleaved(Mp4Demuxer* d, uint32_t* track_id, uint8_t* buffer, uint32_t capacity,
                                    _tag_Frame_Info_* frame)
{
    if (!d || !track_id || !frame || (!buffer && capacity)) return MEDIA_ERR_ARGUMENT;
    if (d->tracks.empty()) return MEDIA_ERR_MALFORMED;
    Track* best = nullptr;
    uint64_t best_offset = 0;
    for (auto& tp : d->tracks) {
        Track& t = *tp;
        uint64_t offset = 0;
        if (!Demuxer_HasMoreSamples(*d, t) || !Demuxer_NextSampleOffset(*d, t, offset)) {
            if (!t.interleave_ended) {
                t.interleave_ended = true;
                *track_id = t.track_id;
            }
            continue;
        }
        if (!best || offset < best_offset) {
            best = &t;
            best_offset = offset;
        }
    }
    if (!best) return MEDIA_ERR_END_OF_TRACK;
    *track_id = best->track_id;
    SampleTarget target{buffer, buffer ? capacity : 0, nullptr};
    return read_result(Demuxer_ReadSample(*d, *best, target, frame, nullptr, nullptr));
}

int32_t Demuxer_BuildSecondIndex(Mp4Demuxer* d)
{
    if (!d) return MEDIA_ERR_ARGUMENT;
    int64_t seconds = d->movie_duration_ms / 1000;
    if (seconds < 1) return MEDIA_OK;
    d->second_count = seconds;
    // A movie header can claim weeks for a file of a few bytes: the walk
    // takes at most one step (a second, or a track at a second) for each
    // byte of the file, or a small fixed number, and holds entries only for
    // the seconds it reached; the seconds after them keep 0.
    const int64_t steps = std::max<int64_t>(d->file_size >= 0 ? d->file_size : kUnknownSizeIndexSteps, kLeastIndexSteps);
    int64_t taken = 0;
    for (int64_t i = 0; i < seconds; ++i) {
        if (++taken > steps) return MEDIA_OK;
        if (uint64_t(i) >= d->second_index.size()) {
            try {
                d->second_index.push_back(0);
            } catch (const std::bad_alloc&) {
                return MEDIA_ERR_NO_MEMORY;
            }
        }
        for (auto& tp : d->tracks) {
            Track& t = *tp;
            if (t.handler == kHandlerNone || t.grouped_sound()) continue;
            if (++taken > steps) return MEDIA_OK;
            int64_t target = Demuxer_MsToUnits(uint32_t(i * 1000), t.timescale);
            if (target < t.pos.decode_time) continue;  // the walk only goes forward
            if (Demuxer_SeekSampleTime(*d, t, target) != MEDIA_OK) continue;
            uint64_t offset = 0;
            if (Demuxer_NextSampleOffset(*d, t, offset) && int64_t(offset) > d->second_index[size_t(i)])
                d->second_index[size_t(i)] = int64_t(offset);
        }
    }
    return MEDIA_OK;
}
