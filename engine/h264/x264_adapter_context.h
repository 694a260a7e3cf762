// Internal to the H.264 encoder adapter: its private context, shared by the
// option table (x264_adapter_options.cpp) and the encoder
// (x264_adapter.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include <x264.h>

#include "engine/h264/frame_lens_stage.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

// The private options, in the layout the option table addresses. The class
// pointer comes first so that av_opt_* and av_log work on the record.
struct X264Options {
    const AVClass* av_class;
    char* preset;
    char* tune;
    char* profile;
    char* level;
    int fastfirstpass;
    char* wpredp;
    char* x264opts;
    float crf;
    float crf_max;
    int cqp;
    int aq_mode;
    float aq_strength;
    char* psy_rd;
    int psy;
    int rc_lookahead;
    int weightp;
    int weightb;
    int ssim;
    int intra_refresh;
    int bluray_compat;
    int b_bias;
    int b_pyramid;
    int mixed_refs;
    int dct8x8;
    int fast_pskip;
    int aud;
    int mbtree;
    char* deblock;
    float cplxblur;
    char* partitions;
    int direct_pred;
    int slice_max_size;
    char* stats;
    int nal_hrd;
    int avcintra_class;
    int motion_est;
    int forced_idr;
    char* x264_params;
    // Encoder-context fields that FFmpeg 5.1's generic options no longer
    // carry; they keep their former option names here.
    int scenechange_threshold;
    int noise_reduction;
    int b_frame_strategy;
    int coder_type;
    int me_method;
    int chroma_offset;
};

// The adapter's context: options, x264's parameters, encoder and picture,
// the header SEI kept for the first packet, and the lens stage.
struct X264Context {
    X264Options opt{};
    x264_param_t params{};
    bool params_set = false;       // params hold strings x264_param_parse allocated
    x264_t* enc = nullptr;
    x264_picture_t pic{};
    std::vector<uint8_t> sei;      // x264's version SEI, until the first packet
    FrameLensStage lens;
    int stitch_mode = 0;           // the run's stitch_mode, read at open
    // Frames in the lens stage, oldest first: the frame fields x264 needs
    // when their picture is encoded.
    struct LensFrame {
        int64_t pts = 0;
        int pict_type = 0;
        int top_field_first = 0;
        int packing = -2;          // stereo frame packing; -2 without side data
    };
    std::vector<LensFrame> lens_frames;   // one per lens-stage slot
    int64_t lens_submitted = 0;
    int64_t lens_encoded = 0;
    int rc_buffer_size_seen = 0;   // encoder-context values last given to x264
    int64_t rc_max_rate_seen = 0;
};

// Private option class "libx264" and the codec defaults (option name,
// value) applied to a new encoder context, ending with a null name.
const AVClass* x264_adapter_class();
struct X264CodecDefault {
    const char* name;
    const char* value;
};
extern const X264CodecDefault x264_codec_defaults[];
