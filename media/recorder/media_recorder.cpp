// CMediaRecorder: setting up a recording (source, output, tracks, encoder,
// thread), positioning the sound, and stopping with everything drained.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "media/screen_recorder.h"

namespace {

// Fragments of at most half a second, each flushed to the file: a
// recording cut off loses at most the fragment under way.
constexpr _tag_Muxer_Fragments_ kRecordingFragments = {500, 0, 0, 1};
constexpr uint32_t kVideoBufferBytes = 2000000;
constexpr uint32_t kVideoBitRate = 0xA00000;
constexpr float kRecordedFrameRate = 15.0f;
constexpr uint32_t kSamplesPerChunk = 15;
// A sound buffer is never sized above this from a file's own numbers.
constexpr uint32_t kSoundBufferLimit = 8u << 20;
constexpr uint32_t kSoundBufferDefault = 65536;

const char kVideoHandler[] = "Core Media";
const char kSoundHandler[] = "SoundHandler";

// Sound codecs whose sample description the writer can write.
bool writer_describes(uint32_t codec)
{
    return codec == kCodecAac || codec == kCodecMp3 || codec == kCodecAmrNarrow || codec == kCodecPcmLittle ||
           codec == kCodecQcelp;
}

uint32_t steady_ms()
{
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

CMediaRecorder::CMediaRecorder() = default;

CMediaRecorder::~CMediaRecorder() { queue_.RemoveAll(); }

void CMediaRecorder::SetClock(RecorderClock clock, void* context)
{
    clock_ = clock;
    clock_context_ = context;
}

uint32_t CMediaRecorder::GetTickMs() { return clock_ ? clock_(clock_context_) : steady_ms(); }

int32_t CMediaRecorder::OpenSource(const char* source_path)
{
    if (CacheSource_OpenFile(source_path, 0, &source_handle_) != MEDIA_OK || !source_handle_) {
        source_handle_ = nullptr;
        return kRecorderSourceFailed;
    }
    return MEDIA_OK;
}

int32_t CMediaRecorder::OpenOutput(const char* output_path)
{
    output_path_ = output_path;
    int32_t r = MuxFile_Open(output_path, &writer_params_.output);
    if (r != MEDIA_OK) {
        writer_params_.output = nullptr;
        return r;
    }
    if (Mp4Output_MakeSpillFile(output_path, temporary_path_, sizeof temporary_path_, &writer_params_.temporary) !=
        MEDIA_OK) {
        writer_params_.temporary = nullptr;
        temporary_path_[0] = '\0';
        return kRecorderSpillFailed;
    }
    // The fragmented writer never spills a table; the file only has to
    // stay open for the writer. Unlinked now, it cannot outlive a crash.
    if (unlink(temporary_path_) == 0) std::memset(temporary_path_, 0, sizeof temporary_path_);
    return MEDIA_OK;
}

// The first sound track is copied when the writer can describe its codec
// and, for codecs that need one, its decoder configuration is there;
// otherwise the recording has no sound.
int32_t CMediaRecorder::AddSoundTrack(uint32_t track_id)
{
    _tagMEDIA2AudioInfo info{};
    if (Demuxer_GetTrackInfo(reader_, track_id, &info, sizeof info) != MEDIA_OK) return MEDIA_OK;
    if (!writer_describes(info.codec) || info.sample_rate == 0) return MEDIA_OK;
    _tagMEDIA2SPECFICINFO config{};
    config.track_id = track_id;
    uint32_t config_size = sizeof config;
    bool has_config = Demuxer_GetParam(reader_, MEDIA_PROP_DECODER_CONFIG, &config, &config_size) == MEDIA_OK &&
                      config.data && config.length > 0;
    if (info.codec == kCodecAac && !has_config) return MEDIA_OK;

    uint32_t size = info.buffer_size;
    if (size == 0 || size > kSoundBufferLimit) size = kSoundBufferDefault;
    sound_buffer_ = static_cast<uint8_t*>(SysMem_Alloc(nullptr, size));
    if (!sound_buffer_) return kRecorderNoMemory;
    sound_buffer_size_ = size;

    int32_t r = Muxer_AddTrack(writer_, kHandlerSound, &info, sizeof info, &output_sound_track_);
    if (r != MEDIA_OK) return r;
    if (has_config) {
        config.track_id = output_sound_track_;
        if ((r = Muxer_SetParam(writer_, MUXER_PROP_DECODER_CONFIG, &config, sizeof config)) != MEDIA_OK) return r;
    }
    config_ = config;
    _tag_TrackString_ name{output_sound_track_, kSoundHandler, sizeof kSoundHandler - 1};
    if ((r = Muxer_SetParam(writer_, MUXER_PROP_HANDLER_NAME, &name, sizeof name)) != MEDIA_OK) return r;
    source_sound_ = info;
    source_sound_track_ = track_id;
    has_sound_ = 1;
    sound_ended_ = 0;
    return MEDIA_OK;
}

int32_t CMediaRecorder::AddVideoTrack()
{
    _tagMEDIA2VideoInfo info{};
    info.codec = kCodecH264;
    info.duration = 0xFFFFFFFFu;
    info.width = uint32_t(width_);
    info.height = uint32_t(height_);
    info.frame_rate = kRecordedFrameRate;
    info.bit_rate = kVideoBitRate;
    info.buffer_size = kVideoBufferBytes;
    info.spare = source_video_.spare;
    int32_t r = Muxer_AddTrack(writer_, kHandlerVideo, &info, sizeof info, &output_video_track_);
    if (r != MEDIA_OK) return r;
    _tag_TrackString_ name{output_video_track_, kVideoHandler, sizeof kVideoHandler - 1};
    if ((r = Muxer_SetParam(writer_, MUXER_PROP_HANDLER_NAME, &name, sizeof name)) != MEDIA_OK) return r;
    // The access units reach the writer already length-prefixed, one length
    // per NAL unit, so the writer's start-code conversion stays off.
    _tag_Track_Value_ chunk{output_video_track_, kSamplesPerChunk};
    return Muxer_SetParam(writer_, MUXER_PROP_SAMPLES_PER_CHUNK, &chunk, sizeof chunk);
}

int32_t CMediaRecorder::Start(const char* source_path, const char* output_path, int32_t width, int32_t height)
{
    first_frame_time_ = 0xFFFFFFFFu;
    if (!source_path || !output_path) return kRecorderMissingPath;
    if (width == 0) width = 1024;
    if (height == 0) height = 512;
    if (width < 0 || height < 0 || width % 2 != 0 || height % 2 != 0 || width > kRecorderMaxSide ||
        height > kRecorderMaxSide) {
        return kRecorderBadSize;
    }
    width_ = width;
    height_ = height;

    int32_t r = OpenSource(source_path);
    if (r != MEDIA_OK) return r;
    if ((r = OpenOutput(output_path)) != MEDIA_OK) return r;
    source_ = CacheSource_MakeSource(source_handle_);
    sink_ = {CacheSink_Write, CacheSink_Read, CacheSink_Seek, CacheSink_Tell, CacheSink_GetSize};
    if ((r = Muxer_Create(&sink_, &writer_params_, &writer_)) != MEDIA_OK) return r;
    if ((r = Muxer_SetParam(writer_, MUXER_PROP_FRAGMENTS, &kRecordingFragments, sizeof kRecordingFragments)) !=
        MEDIA_OK) {
        return r;
    }
    if ((r = Demuxer_Open(&source_, DEMUXER_ALL_TRACKS, &reader_)) != MEDIA_OK) return r;
    if ((r = Demuxer_GetTrackList(reader_, &tracks_)) != MEDIA_OK) return r;

    for (uint32_t i = 0; i < tracks_.count; ++i) {
        const _tag_TrackEntry_& entry = tracks_.entries[i];
        if (entry.handler == kHandlerVideo && !has_video_) {
            _tagMEDIA2VideoInfo info{};
            if ((r = Demuxer_GetTrackInfo(reader_, entry.track_id, &info, sizeof info)) != MEDIA_OK) return r;
            info.buffer_size = kVideoBufferBytes;
            source_video_ = info;
            source_video_track_ = entry.track_id;
            has_video_ = 1;
        } else if (entry.handler == kHandlerSound && source_sound_track_ == 0xFFFFFFFFu) {
            // Only the first sound track is looked at.
            source_sound_track_ = entry.track_id;
            if ((r = AddSoundTrack(entry.track_id)) != MEDIA_OK) return r;
        }
    }
    if (!has_video_) return kRecorderNoVideo;
    if ((r = AddVideoTrack()) != MEDIA_OK) return r;
    const int64_t movie_last = 0;
    if ((r = Muxer_SetParam(writer_, MUXER_PROP_MOVIE_FIRST, &movie_last, sizeof movie_last)) != MEDIA_OK) return r;

    sync_created_ = true;
    if ((r = OpenEncoder()) != MEDIA_OK) return r;
    try {
        thread_ = std::thread(RecorderThreadEntry, this);
    } catch (...) {
        return kRecorderNoMemory;
    }
    return MEDIA_OK;
}

int32_t CMediaRecorder::SeekAudio(int32_t ms)
{
    if (!has_sound_ || sound_ended_) return MEDIA_OK;
    uint32_t time = ms > 0 ? uint32_t(ms) : 0;
    // A position at or past the sound's end: the recording has no sound.
    if (source_sound_.duration != 0 && time >= source_sound_.duration) {
        sound_ended_ = 1;
        return MEDIA_OK;
    }
    int32_t r = Demuxer_SeekTrack(reader_, source_sound_track_, &time, DEMUXER_SEEK_BEFORE);
    if (r == MEDIA_ERR_END_OF_TRACK) {
        sound_ended_ = 1;
        return MEDIA_OK;
    }
    if (r == MEDIA_OK) {
        sound_start_ = time;
        has_pending_ = false;
    }
    return r;
}

int32_t CMediaRecorder::Stop()
{
    // The thread encodes what is queued and drains the encoder, then ends.
    stop_.store(true);
    if (thread_.joinable()) {
        wake_.release();
        thread_.join();
    }
    SysMem_Free(nullptr, sound_buffer_);
    sound_buffer_ = nullptr;
    sound_buffer_size_ = 0;
    if (reader_) Demuxer_Close(reader_);
    reader_ = nullptr;
    int32_t result = MEDIA_OK;
    if (writer_) result = Muxer_Close(writer_);
    writer_ = nullptr;
    if (source_handle_) CacheSource_Destroy(source_handle_);
    source_handle_ = nullptr;
    if (writer_params_.temporary) SysFile_Close(writer_params_.temporary);
    writer_params_.temporary = nullptr;
    const bool had_output = writer_params_.output != nullptr;
    if (had_output) MuxFile_Close(writer_params_.output);
    writer_params_.output = nullptr;
    if (temporary_path_[0] != '\0') std::remove(temporary_path_);
    temporary_path_[0] = '\0';
    // A recording without a single video frame leaves no file.
    if (had_output && video_samples_ == 0) std::remove(output_path_.c_str());
    CloseEncoder();
    {
        std::lock_guard<std::mutex> lock(queue_lock_);
        while (queue_.GetCount() > 0) {
            FreeFrame(static_cast<RecorderFrame*>(queue_.GetAt(0)));
            queue_.RemoveAt(0);
        }
    }
    sync_created_ = false;
    return result;
}
