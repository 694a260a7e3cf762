// Internal operations on a track's tables and read position, shared by the
// reading, seeking and property code.
#pragma once

#include <cstdint>

#include "media/mp4/reader/demuxer_context.h"

// Where a read puts the sample: copied into a buffer, or handed out by
// reference into the source's cache.
struct SampleTarget {
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0;
    _tag_Source_Ref_** ref = nullptr;
};

// The raw timing of the sample a read returned (units of the track).
struct SampleTiming {
    int64_t decode = 0;
    int64_t delta = 0;
    bool in_ms = false;  // grouped sound and text keep milliseconds
};

int32_t Demuxer_GetSttsEntry(const Track& t, uint32_t index, SttsEntry& out);
int64_t Demuxer_GetCompositionOffset(const Track& t, uint32_t& entry, uint32_t& consumed);
int64_t Demuxer_CompositionOffsetOf(const Track& t, uint32_t sample);
int32_t Demuxer_GetChunkOffset(Mp4Demuxer& d, Track& t, uint32_t chunk, uint64_t& offset);
uint32_t Demuxer_ChunkCount(const Track& t);
int32_t Demuxer_SampleSize(const Track& t, uint32_t sample, uint32_t& size);
int32_t Demuxer_SeekSampleTime(Mp4Demuxer& d, Track& t, int64_t target);
int64_t Demuxer_EditListMap(const Track& t, int64_t time);
int32_t Demuxer_UpdateTrackState(Track& destination, const Track& source);
int32_t Demuxer_GetTrackBytes(Track& t, uint32_t& bytes);
int32_t Demuxer_BuildSyncTimes(Track& t);
void Demuxer_ResetPosition(Track& t);
// Moves the sample-to-chunk entry on to the one that covers the (0-based) chunk.
void Demuxer_FollowChunkEntry(Track& t, uint32_t chunk);
uint32_t Demuxer_SamplesPerChunk(const Track& t);

// Reads the track's next sample (sample mode, chunk mode, or its fragments).
int32_t Demuxer_ReadSample(Mp4Demuxer& d, Track& t, const SampleTarget& target, _tag_Frame_Info_* frame,
                           SampleTiming* timing, const _tag_Sample_Encryption_** encryption);
// The file offset of the track's next sample; false when it has none.
bool Demuxer_NextSampleOffset(Mp4Demuxer& d, Track& t, uint64_t& offset);
// Whether the track still has samples for the interleaved read.
bool Demuxer_HasMoreSamples(Mp4Demuxer& d, Track& t);
