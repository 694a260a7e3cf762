// The MP4 reader: opens an MP4, 3GP or QuickTime movie through a stream
// source, lists its tracks, describes each one and hands out its samples one
// at a time with their times, after seeking by time if asked. Every
// operation answers 0 or a result code (media/mp4/common/result_codes.h);
// track ids are ordinal, 1 to the track count.
#pragma once

#include <cstdint>

#include "media/mp4/common/fourcc.h"
#include "media/mp4/common/media_records.h"
#include "media/mp4/common/property_ids.h"
#include "media/mp4/common/property_records.h"
#include "media/mp4/common/result_codes.h"
#include "media/mp4/common/stream_records.h"

struct Mp4Demuxer;

// Open modes.
enum DemuxerMode : uint32_t { DEMUXER_ALL_TRACKS = 1, DEMUXER_VIDEO_ONLY = 2 };
// Seek modes: land on a sync frame at or before (0) or at or after (1) the time.
enum DemuxerSeekMode : uint32_t { DEMUXER_SEEK_BEFORE = 0, DEMUXER_SEEK_AFTER = 1 };
// A seek time that moves a video track to its next sync frame.
inline constexpr uint32_t kDemuxerNextSync = 0xFFFFFFFF;

// The sample-encryption entry of one sample of a PIFF-protected fragment.
struct _tag_Sample_Encryption_ {
    uint32_t iv[16];  // one IV byte per slot
    uint32_t subsample_count;
    struct Subsample {
        uint32_t clear_bytes;
        uint32_t protected_bytes;
    } * subsamples;
};

int32_t Demuxer_Probe(const uint8_t* header, uint32_t* length);
int32_t Demuxer_LocateMovie(_tag_Stream_Source_* source, _tag_Movie_Location_* location);
int32_t Demuxer_Open(_tag_Stream_Source_* source, uint32_t mode, Mp4Demuxer** handle);
int32_t Demuxer_OpenWithFlag(_tag_Stream_Source_* source, uint32_t mode, Mp4Demuxer** handle,
                             uint32_t read_by_chunk);
int32_t Demuxer_GetTrackList(Mp4Demuxer* handle, _tag_Track_* list);
int32_t Demuxer_Close(Mp4Demuxer* handle);
int32_t Demuxer_RewindAll(Mp4Demuxer* handle);
int32_t Demuxer_GetTrackInfo(Mp4Demuxer* handle, uint32_t track_id, void* record, uint32_t size);
int32_t Demuxer_ReadFrame(Mp4Demuxer* handle, uint32_t track_id, uint8_t* buffer, uint32_t capacity,
                          _tag_Frame_Info_* frame);
int32_t Demuxer_ReadNextInterleaved(Mp4Demuxer* handle, uint32_t* track_id, uint8_t* buffer, uint32_t capacity,
                                    _tag_Frame_Info_* frame);
int32_t Demuxer_SeekTrack(Mp4Demuxer* handle, uint32_t track_id, uint32_t* time, uint32_t mode);
int32_t Demuxer_IsSeekable(Mp4Demuxer* handle, uint32_t track_id);
int32_t Demuxer_GetParam(Mp4Demuxer* handle, int32_t id, void* record, uint32_t* length);
int32_t Demuxer_SetParam(Mp4Demuxer* handle, int32_t id, const void* value, uint32_t length);

int32_t Demuxer_ReadFrameEx(Mp4Demuxer* handle, uint32_t track_id, uint8_t* buffer, uint32_t capacity,
                            _tag_Frame_Info_* frame, const _tag_Sample_Encryption_** encryption);
int32_t Demuxer_ReadFrameRef(Mp4Demuxer* handle, uint32_t track_id, _tag_Source_Ref_** ref,
                             _tag_Frame_Info_* frame);
int32_t Demuxer_ReadFrameUs(Mp4Demuxer* handle, uint32_t track_id, uint8_t* buffer, uint32_t capacity,
                            _tag_Frame_Info_Us_* frame);
int32_t Demuxer_BuildSecondIndex(Mp4Demuxer* handle);
// The four characters of the track's sample entry as stored ('avc1',
// 'mp4a', 'encv', ...); 0 when none was read or the id is not a track's.
uint32_t Demuxer_GetSampleEntryFormat(Mp4Demuxer* handle, uint32_t track_id);

// The public operations as one table of seventeen slots (10, 11, 16 and 17 empty).
struct _tag_Demuxer_Functions_ {
    decltype(&Demuxer_Probe) probe;
    decltype(&Demuxer_LocateMovie) locate_movie;
    decltype(&Demuxer_Open) open;
    decltype(&Demuxer_GetTrackList) get_track_list;
    decltype(&Demuxer_Close) close;
    decltype(&Demuxer_RewindAll) rewind_all;
    decltype(&Demuxer_GetTrackInfo) get_track_info;
    decltype(&Demuxer_ReadFrame) read_frame;
    decltype(&Demuxer_ReadNextInterleaved) read_next_interleaved;
    void (*slot10)();
    void (*slot11)();
    decltype(&Demuxer_SeekTrack) seek_track;
    decltype(&Demuxer_IsSeekable) is_seekable;
    decltype(&Demuxer_GetParam) get_param;
    decltype(&Demuxer_SetParam) set_param;
    void (*slot16)();
    void (*slot17)();
};

const _tag_Demuxer_Functions_* Demuxer_GetFunctions();
