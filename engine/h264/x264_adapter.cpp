// The H.264 encoder adapter's codec operations: open (x264 parameters from
// the encoder context and the private options, the lens stage, x264 and its
// stream headers), encode one frame or drain, and close.
#include "engine/h264/x264_adapter.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <algorithm>

#include "engine/h264/x264_adapter_context.h"
#include "engine/run/run_state.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/pixdesc.h>
#include <libavutil/stereo3d.h>
}

namespace {

// Upper bound in characters for each key and each value taken from an x264opts item; longer text
// is cut to this length before x264 parses it.
constexpr int kMaxOptionText = 255;

// x264's log levels 0..3 go to the engine's error, warning, info and debug.
void X264_log(void* ctx, int level, const char* fmt, va_list args) {
    static const int kLevels[] = {AV_LOG_ERROR, AV_LOG_WARNING, AV_LOG_INFO, AV_LOG_DEBUG};
    // The level is used as an index into the four-entry table above, so anything below 0 or above
    // X264_LOG_DEBUG is dropped before the lookup.
    if (level < 0 || level > X264_LOG_DEBUG) return;
    av_vlog(ctx, kLevels[level], fmt, args);
}

// 9- and 10-bit formats share the 8-bit colour spaces here, and any unlisted format yields 0.
// X264_init stores the result in i_csp, and X264_frame copies it into every picture.
int csp_of(enum AVPixelFormat fmt) {
    switch (fmt) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV420P9:
    case AV_PIX_FMT_YUV420P10:
        return X264_CSP_I420;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV422P10:
        return X264_CSP_I422;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV444P9:
    case AV_PIX_FMT_YUV444P10:
        return X264_CSP_I444;
    case AV_PIX_FMT_NV12: return X264_CSP_NV12;
    case AV_PIX_FMT_NV21: return X264_CSP_NV21;
    case AV_PIX_FMT_NV16:
    case AV_PIX_FMT_NV20:
        return X264_CSP_NV16;
    case AV_PIX_FMT_RGB24: return X264_CSP_RGB;
    case AV_PIX_FMT_BGR24: return X264_CSP_BGR;
    case AV_PIX_FMT_BGR0: return X264_CSP_BGRA;
    default: return 0;
    }
}

// Packed RGB keeps all samples in one plane, so X264_frame sets i_plane to 1 instead of 3. That
// count also bounds how many data pointers are taken from a plain frame.
bool is_packed_rgb(enum AVPixelFormat fmt) {
    return fmt == AV_PIX_FMT_RGB24 || fmt == AV_PIX_FMT_BGR24 || fmt == AV_PIX_FMT_BGR0;
}

// Full range is signalled either by one of these J formats or by color_range JPEG; X264_init sets
// vui.b_fullrange when either holds.
bool is_full_range_format(enum AVPixelFormat fmt) {
    return fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_YUVJ422P || fmt == AV_PIX_FMT_YUVJ444P;
}

// The list must end with a null pointer, which the loop stops at. Everything is logged at info
// level as one line.
void log_name_list(void* log, const char* title, const char* const* names) {
    av_log(log, AV_LOG_INFO, "%s", title);
    for (int i = 0; names[i]; ++i) av_log(log, AV_LOG_INFO, " %s", names[i]);
    av_log(log, AV_LOG_INFO, "\n");
}

// x264_param_parse with the messages of a rejected option; false on failure.
bool parse_or_log(X264Context* x4, const char* name, const char* value) {
    const int ret = x264_param_parse(&x4->params, name, value);
    if (ret == 0) return true;
    // x264_param_parse returns 0 on success. X264_PARAM_BAD_NAME marks an unknown key, and every
    // other non-zero result is reported as a bad value.
    if (ret == X264_PARAM_BAD_NAME)
        av_log(&x4->opt, AV_LOG_ERROR, "bad option '%s': '%s'\n", name, value);
    else
        av_log(&x4->opt, AV_LOG_ERROR, "bad value for '%s': '%s'\n", name, value);
    return false;
}

// The level as x264's level_idc: "1b" is 9, "4.1" is 41; 0 when invalid.
int parse_level_idc(const char* level) {
    // "1b" is matched before numeric parsing because strtod would stop at the 'b'.
    if (!strcmp(level, "1b")) return 9;
    // Anything longer than three characters is rejected before parsing, so "4.10" returns 0.
    if (strlen(level) > 3) return 0;
    char* end = nullptr;
    const double value = strtod(level, &end);
    // Text with no number, or with characters after it, gives 0: "4a" stops strtod at 'a'.
    if (end == level || *end) return 0;
    // The 0.5 rounds away binary error: "4.1" parses to about 4.0999, which becomes 40.999 + 0.5 =
    // 41.499 and truncates to 41. "3" gives 30.
    return int(value * 10 + 0.5);
}

// "x264opts": items "key=value" or "key" (meaning "1"), separated by ":";
// keys and values are read up to 255 characters.
int apply_x264opts(X264Context* x4, const char* text) {
    const std::string_view all(text);
    size_t start = 0;
    // Trace of "ref=3:no-cabac:b-adapt=": it yields ("ref","3"), then ("no-cabac","1"), then
    // ("b-adapt","1"), because an empty value after '=' keeps the default "1". An empty item (as
    // in "::") or one starting with '=' is skipped.
    while (start < all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view item = all.substr(start, end - start);
        start = end + 1;
        const size_t eq = item.find('=');
        if (item.empty() || eq == 0) continue;
        // Without '=' eq is npos, so min makes the whole item the key.
        const std::string_view key_part = item.substr(0, std::min(eq, item.size()));
        const std::string key(key_part.substr(0, kMaxOptionText));
        std::string value = "1";
        if (eq != std::string_view::npos && eq + 1 < item.size())
            value = std::string(item.substr(eq + 1, kMaxOptionText));
        // The first rejected item aborts with -1. Items before it have already changed params.
        if (!parse_or_log(x4, key.c_str(), value.c_str())) return -1;
    }
    return 0;
}

// Unlike x264opts, nothing here fails the open. A string that does not parse only warns, and
// entries parsed up to that point are still applied. Each rejected entry also only warns.
void apply_x264_params(X264Context* x4, const char* text) {
    AVDictionary* dict = nullptr;
    if (av_dict_parse_string(&dict, text, "=", ":", 0) < 0)
        av_log(&x4->opt, AV_LOG_WARNING, "Error parsing option '%s'.\n", text);
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the whole
    // dictionary in order.
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)))
        if (x264_param_parse(&x4->params, e->key, e->value) < 0)
            av_log(&x4->opt, AV_LOG_WARNING, "Error parsing option '%s = %s'.\n", e->key, e->value);
    av_dict_free(&dict);
}

// names must end with a null pointer.
bool in_list(std::string_view name, const char* const* names) {
    for (int i = 0; names[i]; ++i)
        if (name == names[i]) return true;
    return false;
}

// A preset name, or its number 0 (fastest) to 9.
bool known_preset(const char* preset) {
    // A null preset counts as known, because X264_init also reaches x264_param_default_preset when
    // only a tune is given.
    if (!preset) return true;
    const std::string_view p(preset);
    return in_list(p, x264_preset_names) || (p.size() == 1 && p[0] >= '0' && p[0] <= '9');
}

// Tunes, several joined by ",", "/", "." or "+".
bool known_tunes(const char* tune) {
    if (!tune) return true;
    const std::string_view all(tune);
    size_t start = 0;
    // start runs up to size inclusive, so the piece after a trailing separator is still checked.
    // "film+" looks up "film" and then an empty name, which is rejected. "film+grain" checks
    // "film" and "grain"; start then becomes size + 1 and the loop ends.
    while (start <= all.size()) {
        size_t end = all.find_first_of(",./+", start);
        if (end == std::string_view::npos) end = all.size();
        if (!in_list(all.substr(start, end - start), x264_tune_names)) return false;
        start = end + 1;
    }
    return true;
}

// Used only when no profile option is given. Unknown context profiles give nullptr, and X264_init
// then applies no profile.
const char* profile_name(int profile) {
    switch (profile) {
    case FF_PROFILE_H264_BASELINE: return "baseline";
    case FF_PROFILE_H264_MAIN: return "main";
    case FF_PROFILE_H264_HIGH: return "high";
    case FF_PROFILE_H264_HIGH_10: return "high10";
    case FF_PROFILE_H264_HIGH_422: return "high422";
    case FF_PROFILE_H264_HIGH_444: return "high444";
    default: return nullptr;
    }
}

// -1 for an unknown method makes X264_init leave i_me_method as the defaults and preset set it.
int x264_me_of(int me_method) {
    switch (me_method) {
    case X264_ADAPTER_ME_FULL: return X264_ME_ESA;
    case X264_ADAPTER_ME_EPZS: return X264_ME_DIA;
    case X264_ADAPTER_ME_HEX: return X264_ME_HEX;
    case X264_ADAPTER_ME_UMH: return X264_ME_UMH;
    case X264_ADAPTER_ME_TESA: return X264_ME_TESA;
    default: return -1;
    }
}

// -2 tells reconfigure to keep the current packing. A stereo type with no case here gives -1.
int frame_packing_of(const AVFrame* frame) {
    const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_STEREO3D);
    if (!sd) return -2;   // no side data: nothing to apply
    switch (reinterpret_cast<const AVStereo3D*>(sd->data)->type) {
    case AV_STEREO3D_CHECKERBOARD: return 0;
    case AV_STEREO3D_LINES: return 2;
    case AV_STEREO3D_COLUMNS: return 1;
    case AV_STEREO3D_SIDEBYSIDE: return 3;
    case AV_STEREO3D_TOPBOTTOM: return 4;
    case AV_STEREO3D_FRAMESEQUENCE: return 5;
    default: return -1;
    }
}

// av_reduce brings the ratio to lowest terms with both parts at most 4096. For example, 1000/1500
// is stored as 2/3.
void set_sar(x264_param_t& p, AVRational sar) {
    int w = 0, h = 0;
    av_reduce(&w, &h, sar.num, sar.den, 4096);
    p.vui.i_sar_width = w;
    p.vui.i_sar_height = h;
}

// Rate-control and picture settings of the encoder context that frames may
// change between calls; reconfigured when they do.
void reconfigure(X264Context* x4, AVCodecContext* avctx, const X264Context::LensFrame& frame) {
    x264_param_t& p = x4->params;
    const X264Options& o = x4->opt;
    bool changed = false;
    // Field order matters only for interlaced encoding; progressive params ignore the frame's
    // flag.
    if (p.b_interlaced && p.b_tff != frame.top_field_first) {
        p.b_tff = frame.top_field_first;
        changed = true;
    }
    // Cross-multiplication in 64 bits compares the ratios, not their terms. Stored 2/3 against a
    // context ratio of 4/6 gives 3*4 == 6*2, so nothing changes.
    if (int64_t(p.vui.i_sar_height) * avctx->sample_aspect_ratio.num !=
        int64_t(avctx->sample_aspect_ratio.den) * p.vui.i_sar_width) {
        set_sar(p, avctx->sample_aspect_ratio);
        changed = true;
    }
    // The full bits-per-second values from the last call are compared, not params. Params hold
    // kilobits truncated by /1000, so a change of less than 1000 would otherwise be missed or
    // repeated.
    if (x4->rc_buffer_size_seen != avctx->rc_buffer_size ||
        x4->rc_max_rate_seen != avctx->rc_max_rate) {
        x4->rc_buffer_size_seen = avctx->rc_buffer_size;
        x4->rc_max_rate_seen = avctx->rc_max_rate;
        p.rc.i_vbv_buffer_size = int(avctx->rc_buffer_size / 1000);
        p.rc.i_vbv_max_bitrate = int(avctx->rc_max_rate / 1000);
        changed = true;
    }
    // The context bitrate is followed only under ABR; CRF and CQP read the options below.
    if (p.rc.i_rc_method == X264_RC_ABR && p.rc.i_bitrate != int(avctx->bit_rate / 1000)) {
        p.rc.i_bitrate = int(avctx->bit_rate / 1000);
        changed = true;
    }
    if (p.rc.i_rc_method == X264_RC_CRF && o.crf >= 0 && p.rc.f_rf_constant != o.crf) {
        p.rc.f_rf_constant = o.crf;
        changed = true;
    }
    if (p.rc.i_rc_method == X264_RC_CQP && o.cqp >= 0 && p.rc.i_qp_constant != o.cqp) {
        p.rc.i_qp_constant = o.cqp;
        changed = true;
    }
    // crf_max applies under any rate-control method once set.
    if (o.crf_max >= 0 && p.rc.f_rf_constant_max != o.crf_max) {
        p.rc.f_rf_constant_max = o.crf_max;
        changed = true;
    }
    if (frame.packing != -2 && frame.packing != p.i_frame_packing) {
        p.i_frame_packing = frame.packing;
        changed = true;
    }
    // x264 is reconfigured only when a field changed, so steady frames make no call.
    if (changed) x264_encoder_reconfig(x4->enc, &p);
}

// Builds the packet from x264's NAL units (the kept SEI first, once).
int make_packet(X264Context* x4, AVPacket* pkt, const x264_nal_t* nals, int nnal) {
    // The kept SEI is non-empty only until the first packet. The total is summed in 64 bits so
    // that many large payloads cannot overflow before the limit check.
    int64_t size = int64_t(x4->sei.size());
    for (int i = 0; i < nnal; ++i) size += nals[i].i_payload;
    // The packet size must fit an int together with its padding.
    if (size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return AVERROR(EINVAL);
    const int ret = av_new_packet(pkt, int(size));
    if (ret < 0) return ret;
    uint8_t* p = pkt->data;
    if (!x4->sei.empty()) {
        std::memcpy(p, x4->sei.data(), x4->sei.size());
        p += x4->sei.size();
        // Swapping with an empty vector frees the SEI. It therefore goes into the first packet
        // only, and later packets skip this branch.
        std::vector<uint8_t>().swap(x4->sei);
    }
    for (int i = 0; i < nnal; ++i) {
        std::memcpy(p, nals[i].p_payload, size_t(nals[i].i_payload));
        p += nals[i].i_payload;
    }
    return 0;
}

}  // namespace

// Parameters are built in layers: x264 defaults, preset and tune, context fields and options, the
// lens stage's encode size, the profile, then x264opts and x264-params. The last two can override
// everything before them. x264 is then opened and, with global headers, extradata is written. Each
// error returns at once, leaving cleanup to X264_close.
int X264_init(X264Context* x4, AVCodecContext* avctx) {
    X264Options& o = x4->opt;
    x264_param_t& p = x4->params;
    // x264's messages and the adapter's own are logged against the options struct.
    void* log = &o;

    if (avctx->global_quality > 0)
        av_log(log, AV_LOG_WARNING, "-qscale is ignored, -crf is recommended.\n");

    x264_param_default(&p);
    // Set right after defaults so that X264_close runs x264_param_cleanup even when a later step
    // fails.
    x4->params_set = true;
    p.b_deblocking_filter = (avctx->flags & AV_CODEC_FLAG_LOOP_FILTER) != 0;
    if (o.preset || o.tune) {
        // Names x264 does not know are refused here: x264 would report them on
        // the standard error itself, before its log callback is in place.
        if (!known_preset(o.preset) || !known_tunes(o.tune) ||
            x264_param_default_preset(&p, o.preset, o.tune) < 0) {
            av_log(log, AV_LOG_ERROR, "Error setting preset/tune %s/%s.\n",
                   o.preset ? o.preset : "", o.tune ? o.tune : "");
            log_name_list(log, "Possible presets:", x264_preset_names);
            log_name_list(log, "Possible tunes:", x264_tune_names);
            return AVERROR(EINVAL);
        }
    }
    p.i_bitdepth = 8;

    // The level option is parsed further down and replaces this value when both are given.
    if (avctx->level > 0) p.i_level_idc = avctx->level;
    p.pf_log = X264_log;
    p.p_log_private = log;
    // x264 is told to pass every level, so filtering happens in the engine's log through X264_log.
    p.i_log_level = X264_LOG_DEBUG;
    p.i_csp = csp_of(avctx->pix_fmt);

    // An explicit weightp option, applied further down, overrides what wpredp set.
    if (o.wpredp && !parse_or_log(x4, "weightp", o.wpredp)) return -1;

    // A bitrate selects ABR. Without pass 2, a CRF or CQP option below replaces the method.
    if (avctx->bit_rate) {
        p.rc.i_bitrate = int(avctx->bit_rate / 1000);
        p.rc.i_rc_method = X264_RC_ABR;
    }
    p.rc.i_vbv_buffer_size = int(avctx->rc_buffer_size / 1000);
    p.rc.i_vbv_max_bitrate = int(avctx->rc_max_rate / 1000);
    // Remembered in full so reconfigure can notice later changes.
    x4->rc_buffer_size_seen = avctx->rc_buffer_size;
    x4->rc_max_rate_seen = avctx->rc_max_rate;
    p.rc.b_stat_write = (avctx->flags & AV_CODEC_FLAG_PASS1) != 0;
    // Pass 2 reads the stats file and keeps whatever method the bitrate chose; crf, cqp and
    // crf_max are not applied.
    if (avctx->flags & AV_CODEC_FLAG_PASS2) {
        p.rc.b_stat_read = 1;
    } else {
        if (o.crf >= 0) {
            p.rc.i_rc_method = X264_RC_CRF;
            p.rc.f_rf_constant = o.crf;
        } else if (o.cqp >= 0) {
            p.rc.i_rc_method = X264_RC_CQP;
            p.rc.i_qp_constant = o.cqp;
        }
        if (o.crf_max >= 0) p.rc.f_rf_constant_max = o.crf_max;
    }
    // The initial VBV fill is a fraction: an occupancy of 1500000 in a buffer of 2000000 gives
    // 0.75. An occupancy of zero or above the buffer size keeps x264's value.
    if (avctx->rc_buffer_size && avctx->rc_initial_buffer_occupancy > 0 &&
        avctx->rc_initial_buffer_occupancy <= avctx->rc_buffer_size)
        p.rc.f_vbv_buffer_init =
            float(avctx->rc_initial_buffer_occupancy) / float(avctx->rc_buffer_size);

    if (o.level && !parse_or_log(x4, "level", o.level)) return -1;

    // The quant factor is inverted: 0.71 gives f_ip_factor about 1.41.
    if (avctx->i_quant_factor > 0) p.rc.f_ip_factor = 1 / std::fabs(avctx->i_quant_factor);
    if (avctx->b_quant_factor > 0) p.rc.f_pb_factor = avctx->b_quant_factor;
    if (o.chroma_offset) p.analyse.i_chroma_qp_offset = o.chroma_offset;
    // Negative context values mean unset and keep the preset's value; the same holds for the
    // assignments that follow.
    if (avctx->gop_size >= 0) p.i_keyint_max = avctx->gop_size;
    if (avctx->max_b_frames >= 0) p.i_bframe = avctx->max_b_frames;
    if (o.scenechange_threshold >= 0) p.i_scenecut_threshold = o.scenechange_threshold;
    if (avctx->qmin >= 0) p.rc.i_qp_min = avctx->qmin;
    if (avctx->qmax >= 0) p.rc.i_qp_max = avctx->qmax;
    if (avctx->max_qdiff >= 0) p.rc.i_qp_step = avctx->max_qdiff;
    if (avctx->qblur >= 0) p.rc.f_qblur = avctx->qblur;
    if (avctx->qcompress >= 0) p.rc.f_qcompress = avctx->qcompress;

    // The lens stage decides the picture x264 encodes.
    x4->stitch_mode = stitch_mode;
    // The lens settings come from run-wide values, not from the encoder context.
    LensSettings lens;
    lens.stitch_mode = stitch_mode;
    lens.rotation = rotation_degrees;
    lens.delight = enable_delight;
    lens.logo_enabled = nadir_logo_enabled;
    lens.logo_image = nadir_logo_image;
    lens.logo_image_size = nadir_logo_image_size;
    lens.logo_height = nadir_logo_height;
    lens.logo_rotation = nadir_logo_rotation;
    lens.single = &single_lens_calibration;
    lens.dual = &dual_lens_calibration;
    // stitch_mode 2 stitches two lenses, 1 remaps one, and any other value encodes frames as they
    // are.
    const LensMode mode =
        stitch_mode == 2 ? LensMode::Dual : stitch_mode == 1 ? LensMode::Single : LensMode::Plain;
    int encode_w = 0, encode_h = 0;
    // The encode size is needed before the stage opens, for the level-based reference count below.
    // Two 2880x1440 lenses give 2880x1440; one 1920x1080 lens gives 1920x960.
    lens_stage_encode_size(mode, avctx->width, avctx->height, &encode_w, &encode_h);

    // An explicit reference count wins. Otherwise the level, if it parses and appears in
    // x264_levels, limits it.
    if (avctx->refs >= 0) {
        p.i_frame_reference = avctx->refs;
    } else if (o.level) {
        const int level_id = parse_level_idc(o.level);
        if (level_id <= 0) av_log(log, AV_LOG_WARNING, "Failed to parse level\n");
        for (const x264_level_t* l = x264_levels; level_id > 0 && l->level_idc; ++l) {
            if (l->level_idc != level_id) continue;
            // The level's picture buffer, counted in macroblocks of the encoded picture.
            const int64_t mbs = int64_t((encode_w + 15) / 16) * ((encode_h + 15) / 16);
            // Guards the division when the encode size is zero.
            if (mbs > 0)
                p.i_frame_reference =
                    int(av_clip64(l->dpb / mbs, 1, p.i_frame_reference));
            break;
        }
    }
    if (avctx->trellis >= 0) p.analyse.i_trellis = avctx->trellis;
    if (avctx->me_range >= 0) p.analyse.i_me_range = avctx->me_range;
    if (o.noise_reduction >= 0) p.analyse.i_noise_reduction = o.noise_reduction;
    if (avctx->me_subpel_quality >= 0) p.analyse.i_subpel_refine = avctx->me_subpel_quality;
    if (o.b_frame_strategy >= 0) p.i_bframe_adaptive = o.b_frame_strategy;
    if (avctx->keyint_min >= 0) p.i_keyint_min = avctx->keyint_min;
    if (o.coder_type >= 0) p.b_cabac = o.coder_type == 1;
    if (avctx->me_cmp >= 0) p.analyse.b_chroma_me = (avctx->me_cmp & FF_CMP_CHROMA) != 0;

    if (o.aq_mode >= 0) p.rc.i_aq_mode = o.aq_mode;
    if (o.aq_strength >= 0) p.rc.f_aq_strength = o.aq_strength;
    const struct {
        const char* name;
        const char* value;
    } parsed[] = {{"psy-rd", o.psy_rd}, {"deblock", o.deblock}, {"partitions", o.partitions},
                  {"stats", o.stats}};
    // These four are given as x264 text; a rejected value ends the open with EINVAL.
    for (const auto& item : parsed) {
        if (item.value && x264_param_parse(&p, item.name, item.value) < 0) {
            av_log(log, AV_LOG_ERROR, "Error parsing option '%s' with value '%s'.\n", item.name,
                   item.value);
            return AVERROR(EINVAL);
        }
    }
    if (o.psy >= 0) p.analyse.b_psy = o.psy;
    if (o.rc_lookahead >= 0) p.rc.i_lookahead = o.rc_lookahead;
    if (o.weightp >= 0) p.analyse.i_weighted_pred = o.weightp;
    if (o.weightb >= 0) p.analyse.b_weighted_bipred = o.weightb;
    if (o.ssim >= 0) p.analyse.b_ssim = o.ssim;
    if (o.intra_refresh >= 0) p.b_intra_refresh = o.intra_refresh;
    // Blu-ray compatibility also turns off VFR input.
    if (o.bluray_compat >= 0) {
        p.b_bluray_compat = o.bluray_compat;
        p.b_vfr_input = 0;
    }
    if (o.avcintra_class >= 0) p.i_avcintra_class = o.avcintra_class;
    // INT_MIN marks b_bias as unset, because negative biases are valid values.
    if (o.b_bias != INT_MIN) p.i_bframe_bias = o.b_bias;
    if (o.b_pyramid >= 0) p.i_bframe_pyramid = o.b_pyramid;
    if (o.mixed_refs >= 0) p.analyse.b_mixed_references = o.mixed_refs;
    if (o.dct8x8 >= 0) p.analyse.b_transform_8x8 = o.dct8x8;
    if (o.fast_pskip >= 0) p.analyse.b_fast_pskip = o.fast_pskip;
    if (o.aud >= 0) p.b_aud = o.aud;
    if (o.mbtree >= 0) p.rc.b_mb_tree = o.mbtree;
    if (o.cplxblur >= 0) p.rc.f_complexity_blur = o.cplxblur;
    if (o.direct_pred >= 0) p.analyse.i_direct_mv_pred = o.direct_pred;
    // FFmpeg 5.1's encoder context has no RTP payload size to fall back on.
    if (o.slice_max_size >= 0) p.i_slice_max_size = o.slice_max_size;
    // Applied after the options above, so it adjusts the settings chosen so far.
    if (o.fastfirstpass) x264_param_apply_fastfirstpass(&p);

    // The profile option overrides the context's profile.
    const char* profile = o.profile ? o.profile : profile_name(avctx->profile);
    if (o.nal_hrd >= 0) p.i_nal_hrd = o.nal_hrd;
    // motion_est, already an x264 method, takes precedence over the translated me_method.
    if (o.motion_est >= 0)
        p.analyse.i_me_method = o.motion_est;
    else if (x264_me_of(o.me_method) >= 0)
        p.analyse.i_me_method = x264_me_of(o.me_method);
    // The name is checked against x264's list before it is applied. Coming after the options, the
    // profile's limits cover them; x264opts and x264-params below still come later.
    if (profile && (!in_list(profile, x264_profile_names) ||
                    x264_param_apply_profile(&p, profile) < 0)) {
        av_log(log, AV_LOG_ERROR, "Error setting profile %s.\n", profile);
        log_name_list(log, "Possible profiles:", x264_profile_names);
        return AVERROR(EINVAL);
    }

    // Stitched and remapped frames are read as three 4:2:0 planes.
    if (mode != LensMode::Plain && avctx->pix_fmt != AV_PIX_FMT_YUV420P &&
        avctx->pix_fmt != AV_PIX_FMT_YUVJ420P) {
        av_log(log, AV_LOG_ERROR, "Camera frames in %s cannot be stitched; yuv420p is needed.\n",
               av_get_pix_fmt_name(avctx->pix_fmt));
        return AVERROR(EINVAL);
    }
    // Errors from the stage are returned unchanged, as LENS_STAGE_INVALID or LENS_STAGE_NO_MEMORY.
    const int lens_ret = x4->lens.open(lens, avctx->width, avctx->height, log, lens_stage_slots());
    if (lens_ret < 0) return lens_ret;
    try {
        // One frame-field record per slot, with at least one entry, indexed like the stage's
        // slots.
        x4->lens_frames.assign(size_t(std::max(1, x4->lens.slots())), X264Context::LensFrame{});
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    // submitted minus encoded is the number of frames held in the stage.
    x4->lens_submitted = x4->lens_encoded = 0;
    // x264 encodes the stage's output size, not the camera frame's.
    p.i_width = x4->lens.encode_width();
    p.i_height = x4->lens.encode_height();

    set_sar(p, avctx->sample_aspect_ratio);
    p.i_timebase_num = avctx->time_base.num;
    p.i_timebase_den = avctx->time_base.den;
    // Frame rate is the inverse time base divided by ticks per frame: a time base of 1/50 with 2
    // ticks gives 50/2 = 25 fps.
    p.i_fps_num = avctx->time_base.den;
    p.i_fps_den = avctx->time_base.num * avctx->ticks_per_frame;
    p.analyse.b_psnr = (avctx->flags & AV_CODEC_FLAG_PSNR) != 0;
    p.i_threads = avctx->thread_count;
    // thread_type 0 keeps x264's own threading choice.
    if (avctx->thread_type) p.b_sliced_threads = avctx->thread_type == FF_THREAD_SLICE;
    p.b_interlaced = (avctx->flags & AV_CODEC_FLAG_INTERLACED_DCT) != 0;
    p.b_open_gop = !(avctx->flags & AV_CODEC_FLAG_CLOSED_GOP);
    p.i_slice_count = avctx->slices;
    p.vui.b_fullrange =
        is_full_range_format(avctx->pix_fmt) || avctx->color_range == AVCOL_RANGE_JPEG;
    if (avctx->colorspace != AVCOL_SPC_UNSPECIFIED) p.vui.i_colmatrix = avctx->colorspace;
    if (avctx->color_primaries != AVCOL_PRI_UNSPECIFIED) p.vui.i_colorprim = avctx->color_primaries;
    if (avctx->color_trc != AVCOL_TRC_UNSPECIFIED) p.vui.i_transfer = avctx->color_trc;
    // With global headers, SPS and PPS go into extradata instead of being repeated in the stream.
    if (avctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER) p.b_repeat_headers = 0;

    // These override everything set above. A bad x264opts item aborts; x264-params only warns.
    if (o.x264opts && apply_x264opts(x4, o.x264opts) < 0) return -1;
    if (o.x264_params) apply_x264_params(x4, o.x264_params);

    // Reorder delay: 2 with B-pyramid, 1 with plain B-frames, 0 without.
    avctx->has_b_frames = p.i_bframe ? (p.i_bframe_pyramid ? 2 : 1) : 0;
    if (avctx->max_b_frames < 0) avctx->max_b_frames = 0;
    // Rewritten from x264's final kilobits, so 2500 becomes 2500000.
    avctx->bit_rate = int64_t(p.rc.i_bitrate) * 1000;

    x4->enc = x264_encoder_open(&p);
    if (!x4->enc) return AVERROR_EXTERNAL;

    if (avctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER) {
        x264_nal_t* nal = nullptr;
        int nnal = 0;
        if (x264_encoder_headers(x4->enc, &nal, &nnal) < 0) return AVERROR_EXTERNAL;
        int64_t size = 0;
        for (int i = 0; i < nnal; ++i) size += nal[i].i_payload;
        // The buffer is zeroed and sized for every unit plus padding. SEI units are left out
        // below, so extradata_size can be smaller than this.
        uint8_t* extradata =
            static_cast<uint8_t*>(av_mallocz(size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!extradata) return AVERROR(ENOMEM);
        // Any earlier extradata is freed before being replaced.
        av_freep(&avctx->extradata);
        avctx->extradata = extradata;
        uint8_t* out = extradata;
        for (int i = 0; i < nnal; ++i) {
            // SEI is not put into extradata. It is kept for make_packet, which prepends it to the
            // first packet.
            if (nal[i].i_type == NAL_SEI) {
                // x264's version text starts 25 bytes into its SEI unit.
                if (nal[i].i_payload > 25) {
                    const char* text = reinterpret_cast<const char*>(nal[i].p_payload + 25);
                    const int room = nal[i].i_payload - 25;
                    // strnlen keeps the printed text inside the unit even without a terminating
                    // zero.
                    av_log(log, AV_LOG_INFO, "%.*s\n", int(strnlen(text, size_t(room))), text);
                }
                try {
                    x4->sei.assign(nal[i].p_payload, nal[i].p_payload + nal[i].i_payload);
                } catch (const std::bad_alloc&) {
                    return AVERROR(ENOMEM);
                }
                continue;
            }
            std::memcpy(out, nal[i].p_payload, size_t(nal[i].i_payload));
            out += nal[i].i_payload;
        }
        avctx->extradata_size = int(out - extradata);
    }
    return 0;
}

namespace {

// Per-frame fields are copied out because a lens frame may be encoded on a later call, when only
// its slot index is left.
X264Context::LensFrame frame_fields(const AVFrame* frame) {
    X264Context::LensFrame f;
    f.pts = frame->pts;
    f.pict_type = frame->pict_type;
    f.top_field_first = frame->top_field_first;
    f.packing = frame_packing_of(frame);
    return f;
}

// Hands one picture to x264 with the fields of its frame.
int encode_picture(X264Context* x4, AVCodecContext* avctx, const X264Context::LensFrame& f,
                   x264_nal_t** nal, int* nnal, x264_picture_t* pic_out) {
    // The planes were already set by the caller; only type, pts and parameters are filled here.
    x264_picture_t& pic = x4->pic;
    pic.i_pts = f.pts;
    switch (f.pict_type) {
    case AV_PICTURE_TYPE_I:
        pic.i_type = x4->opt.forced_idr >= 0 ? X264_TYPE_IDR : X264_TYPE_KEYFRAME;
        break;
    case AV_PICTURE_TYPE_P: pic.i_type = X264_TYPE_P; break;
    case AV_PICTURE_TYPE_B: pic.i_type = X264_TYPE_B; break;
    default: pic.i_type = X264_TYPE_AUTO; break;
    }
    // Reconfiguration is skipped for AVC-Intra.
    if (x4->opt.avcintra_class < 0) reconfigure(x4, avctx, f);
    if (x264_encoder_encode(x4->enc, nal, nnal, &pic, pic_out) < 0) return AVERROR_EXTERNAL;
    ++avctx->frame_number;
    return 0;
}

// Encodes the oldest frame of the lens stage.
int encode_oldest_lens_frame(X264Context* x4, AVCodecContext* avctx, x264_nal_t** nal,
                             int* nnal, x264_picture_t* pic_out) {
    // Slots are filled round-robin in submission order, so the oldest is lens_encoded mod slots.
    // With 3 slots, 7 submitted and 5 encoded, slot 2 is collected.
    const int slot = int(x4->lens_encoded % x4->lens.slots());
    PlanarPicture picture;
    // Blocks until the slot's stitch or remap is done.
    x4->lens.collect(slot, &picture);
    // Counted before encoding, so the slot is consumed even if x264 fails.
    ++x4->lens_encoded;
    for (int i = 0; i < 3; ++i) {
        x4->pic.img.plane[i] = picture.planes[i];
        x4->pic.img.i_stride[i] = picture.strides[i];
    }
    return encode_picture(x4, avctx, x4->lens_frames[size_t(slot)], nal, nnal, pic_out);
}

}  // namespace

int X264_frame(X264Context* x4, AVCodecContext* avctx, AVPacket* pkt, const AVFrame* frame,
               int* got_packet) {
    *got_packet = 0;
    x264_picture_t& pic = x4->pic;
    // The shared picture is reset each call, so no planes or type carry over from the previous
    // frame.
    x264_picture_init(&pic);
    pic.img.i_csp = x4->params.i_csp;
    pic.img.i_plane = is_packed_rgb(avctx->pix_fmt) ? 1 : 3;

    x264_nal_t* nal = nullptr;
    int nnal = 0;
    x264_picture_t pic_out{};
    const bool lens = x4->lens.mode() != LensMode::Plain;
    // 0 for plain frames, where no slot arithmetic is used.
    const int slots = lens ? x4->lens.slots() : 0;
    int ret = 0;
    if (frame) {
        // Every frame has the size the encoder was opened with.
        if (frame->width != avctx->width || frame->height != avctx->height) {
            av_log(&x4->opt, AV_LOG_ERROR, "Frame size %dx%d differs from the encoder's %dx%d.\n",
                   frame->width, frame->height, avctx->width, avctx->height);
            return AVERROR(EINVAL);
        }
        if (lens) {
            if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) {
                av_log(&x4->opt, AV_LOG_ERROR, "Camera frames must be yuv420p.\n");
                return AVERROR(EINVAL);
            }
            // The lens stage prepares `slots` frames at once: when all are
            // taken, the oldest goes to x264 before this one comes in.
            // Otherwise the oldest goes once it is ready (below), so that
            // x264 is not kept waiting for the stage to fill, which it
            // would be at the start of a run, while frames come slowly.
            bool encoded = false;
            // The stage is full. With 2 slots, submitted 4 and encoded 2, slot 0 is encoded before
            // the new frame reuses it.
            if (x4->lens_submitted - x4->lens_encoded == slots) {
                if ((ret = encode_oldest_lens_frame(x4, avctx, &nal, &nnal, &pic_out)) < 0)
                    return ret;
                encoded = true;
            }
            // The slot was just freed or was already free, because at most slots frames are held.
            const int slot = int(x4->lens_submitted % slots);
            if ((ret = x4->lens.submit(slot, frame)) < 0) return ret;
            // Stored only after submit succeeds, so a refused frame leaves the slot's fields
            // unchanged.
            x4->lens_frames[size_t(slot)] = frame_fields(frame);
            ++x4->lens_submitted;
            // At most one picture goes to x264 per call, so at most one packet can come out.
            if (!encoded && x4->lens.ready(int(x4->lens_encoded % slots)) &&
                (ret = encode_oldest_lens_frame(x4, avctx, &nal, &nnal, &pic_out)) < 0)
                return ret;
        } else {
            if (frame->format != avctx->pix_fmt) {
                av_log(&x4->opt, AV_LOG_ERROR, "Frame format differs from the encoder's.\n");
                return AVERROR(EINVAL);
            }
            // Plain frames go to x264 straight from the frame's own planes and strides.
            for (int i = 0; i < pic.img.i_plane; ++i) {
                pic.img.plane[i] = frame->data[i];
                pic.img.i_stride[i] = frame->linesize[i];
            }
            if ((ret = encode_picture(x4, avctx, frame_fields(frame), &nal, &nnal, &pic_out)) < 0)
                return ret;
        }
    } else {
        // Drain: frames still in the lens stage first, then x264's delayed
        // frames, until a packet comes out or nothing is left.
        do {
            // Each pass encodes one stage frame or flushes x264 once. The loop stops at the first
            // packet, or when both the stage and x264 are empty.
            if (x4->lens_submitted > x4->lens_encoded)
                ret = encode_oldest_lens_frame(x4, avctx, &nal, &nnal, &pic_out);
            else if (x264_encoder_encode(x4->enc, &nal, &nnal, nullptr, &pic_out) < 0)
                ret = AVERROR_EXTERNAL;
            if (ret < 0) return ret;
        } while (nnal <= 0 && (x4->lens_submitted > x4->lens_encoded ||
                               x264_encoder_delayed_frames(x4->enc) > 0));
    }
    // x264 may buffer frames for lookahead or B-frames, so a call often yields no packet.
    if (nnal <= 0) return 0;

    if ((ret = make_packet(x4, pkt, nal, nnal)) < 0) return ret;
    // Timestamps come from x264's output picture, in coded order, not from the submitted frame.
    pkt->pts = pic_out.i_pts;
    pkt->dts = pic_out.i_dts;
    if (pic_out.b_keyframe) pkt->flags |= AV_PKT_FLAG_KEY;
    int pict_type = AV_PICTURE_TYPE_NONE;
    switch (pic_out.i_type) {
    case X264_TYPE_IDR:
    case X264_TYPE_I: pict_type = AV_PICTURE_TYPE_I; break;
    case X264_TYPE_P: pict_type = AV_PICTURE_TYPE_P; break;
    case X264_TYPE_B:
    case X264_TYPE_BREF: pict_type = AV_PICTURE_TYPE_B; break;
    default: break;
    }
    // Encoder statistics: quality (lambda), picture type, no error sums.
    uint8_t* stats = av_packet_new_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, 8);
    if (!stats) {
        av_packet_unref(pkt);
        return AVERROR(ENOMEM);
    }
    // Lambda is (qp + 1 - 1) * FF_QP2LAMBDA, so qp 23 gives 23 * 118 = 2714. Byte 4 holds the
    // picture type and byte 5 a zero error count.
    AV_WL32(stats, uint32_t((pic_out.i_qpplus1 - 1) * FF_QP2LAMBDA));
    stats[4] = uint8_t(pict_type);
    stats[5] = 0;
    *got_packet = 1;
    return 0;
}

// Works after a partial X264_init: each resource is released only if present and then reset, so
// calling it twice does no more.
int X264_close(X264Context* x4, AVCodecContext* avctx) {
    if (avctx) {
        av_freep(&avctx->extradata);
        avctx->extradata_size = 0;
    }
    // Frees an SEI that never reached a packet.
    std::vector<uint8_t>().swap(x4->sei);
    // The lens stage, with its workers, is closed before x264, and the counters are reset so a
    // reopened stage starts at slot 0.
    x4->lens.close();
    x4->lens_submitted = x4->lens_encoded = 0;
    if (x4->enc) {
        x264_encoder_close(x4->enc);
        x4->enc = nullptr;
    }
    // params_set makes sure cleanup runs only for parameters that x264_param_default has filled.
    if (x4->params_set) {
        x264_param_cleanup(&x4->params);
        x4->params_set = false;
    }
    return 0;
}
