// Drives the engine's H.264 adapter the way the transcode loop does
// (registry context, options dictionary, send/receive, drain) and hands
// back the raw H.264 stream (extradata, then the packets).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/run/run_state.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace adapter_test {

// The run settings the adapter reads at open.
struct RunSettings {
    int stitch_mode = 0;
    int rotation = 0;
    int delight = 0;
};

// Puts the settings into the engine's run state (logo off).
inline void apply_run_settings(const RunSettings& s) {
    stitch_mode = s.stitch_mode;
    rotation_degrees = s.rotation;
    enable_delight = s.delight;
    nadir_logo_enabled = 0;
    nadir_logo_image = nullptr;
    nadir_logo_image_size = 0;
    nadir_logo_height = 0;
    nadir_logo_rotation = 0;
}

struct EncodeSetup {
    int width = 0, height = 0;
    AVRational time_base{1, 30};
    enum AVPixelFormat pix_fmt = AV_PIX_FMT_YUV420P;
    std::vector<std::pair<std::string, std::string>> options;   // encoder options dictionary
};

struct EncodeResult {
    int open_result = 0;
    int first_send_error = 0;      // first negative result of a send, 0 for none
    int encode_width = 0, encode_height = 0;   // stream parameters after open
    int packets = 0;
    int packets_with_stats = 0;
    std::vector<uint8_t> stream;   // extradata + packets (Annex B)
};

// Encodes the frames (contiguous I420 of the frame's own size) in order.
// A frame of another size than the setup's is sent at that size.
struct InputFrame {
    const uint8_t* data;
    int width, height;
};
EncodeResult encode_frames(const EncodeSetup& setup, const std::vector<InputFrame>& frames);

}  // namespace adapter_test
