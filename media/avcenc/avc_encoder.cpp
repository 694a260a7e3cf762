// AvcEnc_*: x264 opened once per picture size, one input picture record
// refilled per call, and each call's NAL units copied out as one access unit.
#include "media/avc_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/avcenc/avc_settings.h"
#include "media/media_io.h"

struct AvcEncoder {
    x264_t* x264 = nullptr;
    x264_picture_t input{};
    int32_t type = 0;
};

namespace {

int x264_type_of(int32_t code)
{
    if (code == AVC_ENC_FRAME_I) return X264_TYPE_I;
    if (code == AVC_ENC_FRAME_P) return X264_TYPE_P;
    return X264_TYPE_B;
}

// Makes room for `need` bytes in the caller's output buffer.
bool reserve_output(_ZEB_VIDEO_ENC_FRAME_& frame, uint64_t need)
{
    if (need <= frame.output_capacity) return true;
    if (need > 0xFFFFFFFFu) return false;
    uint64_t grown = std::max<uint64_t>(need, uint64_t(frame.output_capacity) * 2);
    grown = std::min<uint64_t>(grown, 0xFFFFFFFFu);
    void* buffer = SysMem_Realloc(nullptr, frame.output, size_t(grown));
    if (!buffer) return false;
    frame.output = static_cast<uint8_t*>(buffer);
    frame.output_capacity = uint32_t(grown);
    return true;
}

}  // namespace

int32_t AvcEnc_GetFrameSize(_ZEB_VIDEO_ENC_PARAM_* param)
{
    if (!param) return AVC_ENC_FAILED;
    param->frame_buffer_size = param->width * param->height * 3 / 2;
    return AVC_ENC_OK;
}

int32_t AvcEnc_Open(_ZEB_VIDEO_ENC_PARAM_* param, AvcEncoder** handle)
{
    if (!handle) return AVC_ENC_FAILED;
    *handle = nullptr;
    if (!param || !param->codec.avc) return AVC_ENC_FAILED;
    const _ZEB_VIDEO_AVC_ENC_PARAM_& avc = *param->codec.avc;
    AvcEncOpenConfig config{};
    config.width = param->width;
    config.height = param->height;
    config.key_interval = avc.key_interval;
    config.frames_per_second = int32_t(avc.frame_rate);
    config.bitrate = avc.bitrate;
    // What x264 would refuse is refused here: its failed open does not
    // free everything it copied from the settings.
    if (config.width == 0 || config.height == 0 || config.width > 16384 || config.height > 16384 ||
        config.width % 2 != 0 || config.height % 2 != 0 || config.frames_per_second <= 0 || config.bitrate < 1000 ||
        config.key_interval <= 0) {
        return AVC_ENC_FAILED;
    }

    auto* encoder = new (std::nothrow) AvcEncoder;
    if (!encoder) return AVC_ENC_FAILED;
    x264_param_t settings;
    avc_fill_params(&settings, config);
    encoder->x264 = x264_encoder_open(&settings);
    if (!encoder->x264) {
        delete encoder;
        return AVC_ENC_FAILED;
    }
    x264_picture_init(&encoder->input);
    encoder->input.img.i_csp = X264_CSP_I420;
    encoder->input.img.i_plane = 3;
    encoder->input.img.i_stride[0] = int(config.width);
    encoder->input.img.i_stride[1] = int(config.width / 2);
    encoder->input.img.i_stride[2] = int(config.width / 2);
    *handle = encoder;
    return AVC_ENC_OK;
}

int32_t AvcEnc_EncodeFrame(AvcEncoder* handle, _ZEB_VIDEO_ENC_FRAME_* frame)
{
    if (!handle || !frame) return AVC_ENC_FAILED;
    _ZEB_VIDEO_AVC_ENC_FRAME_* avc = frame->codec.avc;
    handle->type = avc ? avc->frame_type : AVC_ENC_FRAME_P;

    x264_nal_t* nals = nullptr;
    int nal_count = 0;
    x264_picture_t out;
    x264_picture_init(&out);
    int bytes;
    if (frame->planes) {
        x264_picture_t& in = handle->input;
        for (int p = 0; p < 3; ++p) in.img.plane[p] = frame->planes[p];
        in.i_type = x264_type_of(handle->type);
        in.i_pts = avc ? avc->input_time : 0;
        bytes = x264_encoder_encode(handle->x264, &nals, &nal_count, &in, &out);
    } else {
        // Frame threads may answer a drain call with nothing while pictures
        // are still under way: ask until one comes out or none is left.
        do {
            bytes = x264_encoder_encode(handle->x264, &nals, &nal_count, nullptr, &out);
        } while (bytes == 0 && x264_encoder_delayed_frames(handle->x264) > 0);
    }
    if (bytes < 0) return AVC_ENC_FAILED;
    if (bytes == 0 || nal_count == 0) {
        frame->output_length = 0;
        return AVC_ENC_OK;
    }
    // The payloads of one call lie one after another from the first's.
    uint64_t total = 0;
    for (int i = 0; i < nal_count; ++i) total += uint64_t(nals[i].i_payload);
    if (!reserve_output(*frame, total)) return AVC_ENC_FAILED;
    std::memcpy(frame->output, nals[0].p_payload, size_t(total));
    frame->output_length = uint32_t(total);
    if (avc) {
        avc->output_time = out.i_pts;
        avc->output_key = out.b_keyframe ? 1 : 0;
    }
    return AVC_ENC_OK;
}

int32_t AvcEnc_Close(AvcEncoder* handle)
{
    if (!handle) return AVC_ENC_OK;
    if (handle->x264) x264_encoder_close(handle->x264);
    delete handle;
    return AVC_ENC_OK;
}
