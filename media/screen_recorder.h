// The screen recorder: pictures pushed from a render thread are converted to
// I420 at the recording size, encoded to H.264 and written, with the sound
// of the playing source file, into an MP4 file by a thread of the recorder.
// One object per recording: construct, Start, SeekAudio, PushFrame any
// number of times, Stop, destroy. The file is written as fragments that
// reach the disk as they are completed, so a recording cut off by a crash
// keeps everything but its last moments.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "media/avc_encoder.h"
#include "media/cache_source.h"
#include "media/mp4_reader.h"
#include "media/mp4_writer.h"
#include "media/recorder/ptr_array.h"
#include "media/recorder/recorder_frame.h"

// Results of Start.
inline constexpr int32_t kRecorderMissingPath = -1;    // also OpenEncoder: AVC parameter record
inline constexpr int32_t kRecorderSourceFailed = -2;   // also OpenEncoder: AVC frame record
inline constexpr int32_t kRecorderNoVideo = 3;
inline constexpr int32_t kRecorderNoMemory = 4;
inline constexpr int32_t kRecorderEncoderFailed = -4;  // AvcEnc_Open failed
inline constexpr int32_t kRecorderSpillFailed = -7;    // the writer's temporary file cannot be made
inline constexpr int32_t kRecorderBadSize = -8;        // width or height negative, odd or above 8192
inline constexpr int32_t kRecorderMaxSide = 8192;
// Results of PushFrame besides 0 and -1 to -4.
inline constexpr int32_t kPushSkipped = 5;    // earlier than the recording's next frame slot: not queued
inline constexpr int32_t kPushQueueFull = 6;  // the queue holds kRecorderQueueLimit frames: dropped
// The file could not be written (a full disk): the recording has ended at
// its last complete fragment, and Stop reports the failure.
inline constexpr int32_t kPushWriteFailed = 7;
inline constexpr uint32_t kRecorderQueueLimit = 16;

// A millisecond clock: the grab time of pushed frames.
using RecorderClock = uint32_t (*)(void* context);

class CMediaRecorder {
public:
    CMediaRecorder();
    ~CMediaRecorder();
    CMediaRecorder(const CMediaRecorder&) = delete;
    CMediaRecorder& operator=(const CMediaRecorder&) = delete;

    int32_t Start(const char* source_path, const char* output_path, int32_t width, int32_t height);
    int32_t SeekAudio(int32_t ms);
    // kind: 1 RGB24, 2 RGBA (rows top-down); 0 (I420) is refused with -3.
    int32_t PushFrame(const char* pixels, uint32_t width, uint32_t height, int32_t kind);
    int32_t PushFrameObject(RecorderFrame* frame);
    int32_t Stop();
    uint32_t GetTickMs();
    // Replaces the steady clock that stamps pushed frames; call before Start.
    void SetClock(RecorderClock clock, void* context);

private:
    int32_t OpenSource(const char* source_path);
    int32_t OpenOutput(const char* output_path);
    int32_t AddSoundTrack(uint32_t track_id);
    int32_t AddVideoTrack();
    int32_t OpenEncoder();
    void CloseEncoder();
    RecorderFrame* PopFrame();
    static void FreeFrame(RecorderFrame* frame);
    static int RecorderThreadEntry(CMediaRecorder* recorder);
    void EncodeLoop();
    void EncodeFrame(RecorderFrame* frame);
    void DrainEncoder();
    int32_t MuxVideoFrame(const uint8_t* data, uint32_t length, uint32_t grab_time, bool key);
    int32_t MuxSoundUntil(uint32_t t);
    int32_t ReadSoundSample();
    bool AcceptPush(uint32_t* grab_time);
    void NoteWriteFailure();

    // Source.
    Mp4Demuxer* reader_ = nullptr;
    CacheSource* source_handle_ = nullptr;
    _tag_Stream_Source_ source_{};
    _tag_Track_ tracks_{};
    int64_t has_video_ = 0;
    uint32_t source_video_track_ = 0xFFFFFFFFu;
    _tagMEDIA2VideoInfo source_video_{};
    _tagMEDIA2SPECFICINFO config_{};
    int64_t has_sound_ = 0;
    int64_t sound_ended_ = 0;
    uint32_t source_sound_track_ = 0xFFFFFFFFu;
    _tagMEDIA2AudioInfo source_sound_{};
    uint8_t* sound_buffer_ = nullptr;
    uint32_t sound_buffer_size_ = 0;
    _tag_Frame_Info_ pending_{};
    bool has_pending_ = false;
    uint32_t first_frame_time_ = 0xFFFFFFFFu;
    uint32_t sound_start_ = 0;

    // Output.
    MuxerContext* writer_ = nullptr;
    char temporary_path_[512] = {};
    std::string output_path_;
    _tag_Stream_Sink_ sink_{};
    _tag_Muxer_Param_ writer_params_{};
    uint32_t output_video_track_ = 0xFFFFFFFFu;
    uint32_t output_sound_track_ = 0xFFFFFFFFu;
    uint64_t video_samples_ = 0;
    // Set by the recorder thread when the writer can no longer complete the file.
    std::atomic<bool> write_failed_{false};
    bool has_last_video_time_ = false;
    uint32_t last_video_time_ = 0;

    // Encoder.
    AvcEncoder* encoder_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    _ZEB_VIDEO_AVC_ENC_PARAM_* avc_params_ = nullptr;
    _ZEB_VIDEO_AVC_ENC_FRAME_* avc_frame_ = nullptr;
    _ZEB_VIDEO_ENC_PARAM_ encoder_params_{};
    _ZEB_VIDEO_ENC_FRAME_ encoder_frame_{};
    uint8_t* planes_[3] = {};
    uint8_t* picture_ = nullptr;
    uint64_t picture_size_ = 0;
    int32_t encoded_frames_ = 0;
    uint64_t input_frames_ = 0;
    int64_t encoder_ready_ = 0;
    // Access units split into parameter sets and length-prefixed NAL units.
    std::vector<uint8_t> parameter_sets_;
    std::vector<uint8_t> sample_;

    // Frame pacing of pushes (render thread).
    float frame_rate_ = 15.0f;
    bool has_slot_ = false;
    uint32_t slot_origin_ = 0;
    uint64_t next_slot_ = 0;
    RecorderClock clock_ = nullptr;
    void* clock_context_ = nullptr;

    // Thread and queue.
    std::counting_semaphore<> wake_{0};
    bool sync_created_ = false;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    CMPtrArray queue_;
    std::mutex queue_lock_;
};
