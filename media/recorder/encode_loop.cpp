// The recorder thread: each queued picture is converted to I420 at the
// recording size and encoded; the key-frame rhythm follows the pictures
// given to the encoder, while the sync flag and time of what comes out are
// those of the picture the encoder hands back. At stop the queue and then
// the encoder's delayed pictures are drained.
#include <new>

#include "engine/frame_format.h"
#include "media/screen_recorder.h"

namespace {

constexpr int32_t kBitRate = 10485760;
constexpr int32_t kKeyInterval = 30;
constexpr uint32_t kOutputBufferBytes = 800000;

// The encoder's frame rate from the source's: high rates are halved.
float encoder_frame_rate(float source)
{
    if (source >= 20.0f) return source * 0.5f;
    if (source > 0.0f) return source;
    return 15.0f;
}

}  // namespace

int32_t CMediaRecorder::OpenEncoder()
{
    avc_params_ = new (std::nothrow) _ZEB_VIDEO_AVC_ENC_PARAM_{};
    if (!avc_params_) return -1;
    avc_frame_ = new (std::nothrow) _ZEB_VIDEO_AVC_ENC_FRAME_{};
    if (!avc_frame_) return -2;
    avc_params_->bitrate = kBitRate;
    avc_params_->frame_rate = encoder_frame_rate(source_video_.frame_rate);
    avc_params_->key_interval = kKeyInterval;
    frame_rate_ = avc_params_->frame_rate;

    encoder_params_ = {};
    encoder_params_.width = uint32_t(width_);
    encoder_params_.height = uint32_t(height_);
    encoder_params_.codec.avc = avc_params_;
    AvcEnc_GetFrameSize(&encoder_params_);
    // The I420 picture the converter fills and the encoder reads.
    picture_size_ = uint64_t(width_) * uint64_t(height_) * 3 / 2;
    picture_ = new (std::nothrow) uint8_t[picture_size_];
    if (!picture_) return -3;
    encoder_params_.frame_buffer = picture_;
    if (AvcEnc_Open(&encoder_params_, &encoder_) != AVC_ENC_OK || !encoder_) return kRecorderEncoderFailed;

    encoder_frame_ = {};
    encoder_frame_.codec.avc = avc_frame_;
    encoder_frame_.output = static_cast<uint8_t*>(SysMem_Alloc(nullptr, kOutputBufferBytes));
    if (!encoder_frame_.output) return -5;
    encoder_frame_.output_capacity = kOutputBufferBytes;
    const uint64_t luma = uint64_t(width_) * uint64_t(height_);
    planes_[0] = picture_;
    planes_[1] = picture_ + luma;
    planes_[2] = planes_[1] + luma / 4;
    encoder_frame_.planes = planes_;
    encoder_ready_ = 1;
    return 0;
}

void CMediaRecorder::CloseEncoder()
{
    encoder_ready_ = 0;
    AvcEnc_Close(encoder_);
    encoder_ = nullptr;
    delete avc_params_;
    avc_params_ = nullptr;
    delete avc_frame_;
    avc_frame_ = nullptr;
    SysMem_Free(nullptr, encoder_frame_.output);
    encoder_frame_.output = nullptr;
    encoder_frame_.output_capacity = 0;
    delete[] picture_;
    picture_ = nullptr;
    encoder_params_.frame_buffer = nullptr;
    planes_[0] = planes_[1] = planes_[2] = nullptr;
}

int CMediaRecorder::RecorderThreadEntry(CMediaRecorder* recorder)
{
    recorder->EncodeLoop();
    return 0;
}

void CMediaRecorder::EncodeLoop()
{
    for (;;) {
        RecorderFrame* frame = PopFrame();
        if (!frame) {
            if (stop_.load()) break;
            wake_.acquire();
            continue;
        }
        EncodeFrame(frame);
        FreeFrame(frame);
    }
    DrainEncoder();
}

void CMediaRecorder::EncodeFrame(RecorderFrame* frame)
{
    // Once the file cannot take more, encoding is work for nothing.
    if (!encoder_ready_ || write_failed_.load()) return;
    int r = convert_frame_format(frame->pixels, picture_, int(frame->width), int(frame->height), frame->kind, width_,
                                 height_, FRAME_KIND_I420);
    if (r != 0) return;  // a picture the converter refuses is dropped
    avc_frame_->frame_type = input_frames_ % kKeyInterval == 0 ? AVC_ENC_FRAME_I : AVC_ENC_FRAME_P;
    avc_frame_->input_time = frame->grab_time;
    input_frames_ += 1;
    encoder_frame_.planes = planes_;
    if (AvcEnc_EncodeFrame(encoder_, &encoder_frame_) != AVC_ENC_OK || encoder_frame_.output_length == 0) return;
    MuxVideoFrame(encoder_frame_.output, encoder_frame_.output_length, uint32_t(avc_frame_->output_time),
                  avc_frame_->output_key != 0);
    encoded_frames_ += 1;
}

void CMediaRecorder::DrainEncoder()
{
    if (!encoder_ready_ || write_failed_.load()) return;
    encoder_frame_.planes = nullptr;
    while (AvcEnc_EncodeFrame(encoder_, &encoder_frame_) == AVC_ENC_OK && encoder_frame_.output_length > 0) {
        MuxVideoFrame(encoder_frame_.output, encoder_frame_.output_length, uint32_t(avc_frame_->output_time),
                      avc_frame_->output_key != 0);
        encoded_frames_ += 1;
    }
    encoder_frame_.planes = planes_;
}
