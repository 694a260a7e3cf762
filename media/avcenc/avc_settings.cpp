// The recorder encoder's x264 settings.
#include "media/avcenc/avc_settings.h"

void avc_param_default(x264_param_t* param)
{
    x264_param_default(param);
    param->analyse.i_me_range = 8;
    param->analyse.b_dct_decimate = 0;
    // x264 must always keep a log callback; silence comes from the level.
    param->i_log_level = X264_LOG_NONE;
}

void avc_param_default_preset(x264_param_t* param, const char* name)
{
    avc_param_default(param);
    if (!name) return;
    // Inter macroblocks keep 16x16 partitions; only intra 4x4 and 8x8 are
    // analysed below that.
    param->analyse.inter = X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8;
    param->analyse.i_me_method = X264_ME_DIA;
    param->analyse.i_subpel_refine = 0;
    param->rc.i_aq_mode = X264_AQ_NONE;
    param->i_frame_reference = 1;
    param->analyse.b_mixed_references = 0;
    param->analyse.i_trellis = 0;
    param->rc.b_mb_tree = 0;
    param->analyse.i_weighted_pred = X264_WEIGHTP_SIMPLE;
    param->rc.i_lookahead = 0;
}

void avc_fill_params(x264_param_t* param, const AvcEncOpenConfig& config)
{
    avc_param_default_preset(param, "fast");
    // Whole frames per second become a rate over 1000, so 30 gives 30000/1000; the product is
    // formed in 64 bits before narrowing.
    param->i_fps_num = uint32_t(int64_t(config.frames_per_second) * 1000);
    param->i_fps_den = 1000;
    param->rc.i_rc_method = X264_RC_ABR;
    // x264 takes kbit/s: 2500000 bits per second becomes 2500, and the open's floor of 1000 keeps
    // this at least 1.
    param->rc.i_bitrate = config.bitrate / 1000;
    param->i_keyint_max = config.key_interval;
    param->b_vfr_input = 0;
    param->i_frame_reference = 1;
    param->i_bframe = 0;
    param->i_bframe_adaptive = X264_B_ADAPT_NONE;
    param->rc.i_lookahead = 0;
    param->analyse.b_transform_8x8 = 0;
    param->i_cqm_preset = X264_CQM_FLAT;
    param->b_cabac = 0;
    // This overrides the preset's simple weighted prediction; the preset's reference count and
    // lookahead are also set again above.
    param->analyse.i_weighted_pred = X264_WEIGHTP_NONE;
    param->i_width = int(config.width);
    param->i_height = int(config.height);
    // 8-bit I420 matches the input picture's plane strides set at open (width, width/2, width/2).
    param->i_csp = X264_CSP_I420;
    param->i_bitdepth = 8;
}
