// Writing one encoded picture: its parameter sets become the video track's
// configuration, the sound samples of the source that end by its time go
// first, then the picture's NAL units as one length-prefixed sample.
#include "media/recorder/access_unit.h"
#include "media/screen_recorder.h"

namespace {

constexpr uint32_t kSoundSampleLimit = 8u << 20;

}  // namespace

// A refused sample is lost alone; a writer that can no longer complete the
// file (a full disk) ends the recording.
void CMediaRecorder::NoteWriteFailure()
{
    if (Muxer_GetStatus(writer_) != MEDIA_OK) write_failed_.store(true);
}

int32_t CMediaRecorder::ReadSoundSample()
{
    for (;;) {
        _tag_Frame_Info_ info{};
        int32_t r = Demuxer_ReadFrame(reader_, source_sound_track_, sound_buffer_, sound_buffer_size_, &info);
        if (r == MEDIA_ERR_TOO_SMALL || r == MEDIA_ERR_NEED_MORE) {
            // The sample needs a larger buffer: info.size says how large.
            if (info.size <= sound_buffer_size_ || info.size > kSoundSampleLimit) {
                sound_ended_ = 1;
                return MEDIA_OK;
            }
            SysMem_Free(nullptr, sound_buffer_);
            sound_buffer_ = static_cast<uint8_t*>(SysMem_Alloc(nullptr, info.size));
            if (!sound_buffer_) {
                sound_buffer_size_ = 0;
                sound_ended_ = 1;
                return kRecorderNoMemory;
            }
            sound_buffer_size_ = info.size;
            continue;
        }
        if (r != MEDIA_OK) {
            // The end of the track, or a sample that cannot be read: the
            // recording goes on without sound.
            sound_ended_ = 1;
            return MEDIA_OK;
        }
        // Times count from the position SeekAudio reached.
        info.time = info.time >= sound_start_ ? info.time - sound_start_ : 0;
        pending_ = info;
        has_pending_ = true;
        return MEDIA_OK;
    }
}

int32_t CMediaRecorder::MuxSoundUntil(uint32_t t)
{
    while (has_sound_ && !sound_ended_) {
        if (!has_pending_) {
            int32_t r = ReadSoundSample();
            if (r != MEDIA_OK) return r;
            if (!has_pending_) break;
        }
        // A sample that lasts past the picture waits for a later one.
        if (uint64_t(pending_.time) + pending_.duration > t) break;
        _tag_Frame_Info_ info = pending_;
        has_pending_ = false;
        int32_t r = Muxer_WriteFrame(writer_, output_sound_track_, sound_buffer_, &info);
        if (r != MEDIA_OK) {
            NoteWriteFailure();
            return r;
        }
    }
    return MEDIA_OK;
}

int32_t CMediaRecorder::MuxVideoFrame(const uint8_t* data, uint32_t length, uint32_t grab_time, bool key)
{
    if (first_frame_time_ == 0xFFFFFFFFu) first_frame_time_ = grab_time;
    uint32_t t = grab_time - first_frame_time_;
    // Two pictures never share a millisecond: the writer would take the
    // second for a part of the first.
    if (has_last_video_time_ && t <= last_video_time_) t = last_video_time_ + 1;
    has_last_video_time_ = true;
    last_video_time_ = t;

    split_access_unit(data, length, parameter_sets_, sample_);
    int32_t r;
    if (!parameter_sets_.empty()) {
        _tagMEDIA2SPECFICINFO config{output_video_track_, parameter_sets_.data(), uint32_t(parameter_sets_.size())};
        if ((r = Muxer_SetParam(writer_, MUXER_PROP_DECODER_CONFIG, &config, sizeof config)) != MEDIA_OK) return r;
    }
    // The configuration is known before the first sound sample, which
    // writes the movie's head.
    if ((r = MuxSoundUntil(t)) != MEDIA_OK) return r;
    if (sample_.empty()) return MEDIA_OK;

    _tag_Frame_Info_ info{};
    info.size = uint32_t(sample_.size());
    info.time = t;
    info.spare = t;
    info.sync = key ? 1 : 0;
    r = Muxer_WriteFrame(writer_, output_video_track_, sample_.data(), &info);
    if (r == MEDIA_OK)
        video_samples_ += 1;
    else
        NoteWriteFailure();
    return r;
}
