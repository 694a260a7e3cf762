// Fragmented movies: an index of track fragments built while the movie is
// opened and extended on demand, one fragment's sample tables per track
// loaded at a time, reading and seeking through them.
#pragma once

#include <cstdint>

#include "media/mp4/reader/box_reader.h"
#include "media/mp4/reader/track_reader.h"

// Samples of one track fragment above this are malformed.
inline constexpr uint64_t kMaxFragmentSamples = uint64_t(1) << 20;

// Parses the top-level boxes after the fragment scan position up to and
// including the next movie fragment; 0x81002 when there is none.
int32_t Demuxer_ParseNextFragment(Mp4Demuxer& d);
// Loads the track's current fragment's tables.
int32_t Demuxer_LoadFragment(Mp4Demuxer& d, Track& t);
// Makes the fragment that holds the time (units) current.
int32_t Demuxer_FindFragment(Mp4Demuxer& d, int64_t time, Track& t);
// Seeks within fragments; landed receives the decode time (units).
int32_t Demuxer_SeekFragment(Mp4Demuxer& d, Track& t, int64_t target, uint32_t mode, int64_t& landed);
int32_t Demuxer_NextFragmentSync(Mp4Demuxer& d, Track& t, int64_t& landed);

int32_t Demuxer_ReadFragmentSample(Mp4Demuxer& d, Track& t, const SampleTarget& target, _tag_Frame_Info_* frame,
                                   SampleTiming* timing, const _tag_Sample_Encryption_** encryption);
bool Demuxer_FragmentHasMore(Mp4Demuxer& d, Track& t);
bool Demuxer_FragmentNextOffset(Mp4Demuxer& d, Track& t, uint64_t& offset);

// The decode time (units) of a sample of the loaded fragment.
int64_t Demuxer_FragmentSampleTime(const Track& t, uint32_t sample);

// Protection boxes ('schm', 'tenc', 'saiz', 'pssh', 'uuid').
int32_t Demuxer_ParseProtectionBox(Mp4Demuxer& d, BoxReader& r, uint32_t type, bool& handled);
