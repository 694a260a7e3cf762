// The adapter's codec record: option class "libx264", codec defaults,
// pixel formats and the descriptor the engine lists and looks up.
#include <cfloat>
#include <climits>
#include <cstddef>

#include "engine/h264/x264_adapter.h"
#include "engine/h264/x264_adapter_context.h"

namespace {

// Every entry carries these flags, so the options are found by av_opt lookups that ask for video
// encoding parameters.
constexpr int VE = AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM;

// av_opt_* adds these byte offsets to an X264Options pointer to reach each field, so the table and
// the record's layout must name the same fields.
#define OFF(field) offsetof(X264Options, field)

// Most numeric options default to -1 at the bottom of their range; b-bias, whose negative values
// are valid, uses INT_MIN instead. Constant entries belong to the option with the same unit, so
// "aq-mode=autovariance" stores 2. "passlogfile" and "stats" both write the stats field. Under
// me_method, "esa" gives the same value as "full" and "dia" the same as "epzs". chromaoffset alone
// defaults to 0. The all-null entry ends the table for av_opt's walk.
const AVOption kOptions[] = {
    {"preset", "x264 preset name (speed against compression)", OFF(preset), AV_OPT_TYPE_STRING,
     {.str = "medium"}, 0, 0, VE, nullptr},
    {"tune", "x264 tuning for a kind of content", OFF(tune), AV_OPT_TYPE_STRING,
     {.str = nullptr}, 0, 0, VE, nullptr},
    {"profile", "H.264 profile the stream is limited to", OFF(profile), AV_OPT_TYPE_STRING,
     {.str = nullptr}, 0, 0, VE, nullptr},
    {"fastfirstpass", "faster settings for the first of two passes", OFF(fastfirstpass),
     AV_OPT_TYPE_BOOL, {.i64 = 1}, 0, 1, VE, nullptr},
    {"level", "H.264 level, for example 4.1", OFF(level), AV_OPT_TYPE_STRING,
     {.str = nullptr}, 0, 0, VE, nullptr},
    {"passlogfile", "statistics file of two-pass encoding", OFF(stats), AV_OPT_TYPE_STRING, {.str = nullptr},
     0, 0, VE, nullptr},
    {"wpredp", "weighted prediction of P-frames", OFF(wpredp), AV_OPT_TYPE_STRING,
     {.str = nullptr}, 0, 0, VE, nullptr},
    {"x264opts", "x264 settings as key=value items separated by colons", OFF(x264opts), AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, VE,
     nullptr},
    {"crf", "constant-quality factor", OFF(crf), AV_OPT_TYPE_FLOAT,
     {.dbl = -1}, -1, FLT_MAX, VE, nullptr},
    {"crf_max", "highest factor the rate control may reach in constant-quality mode",
     OFF(crf_max), AV_OPT_TYPE_FLOAT, {.dbl = -1}, -1, FLT_MAX, VE, nullptr},
    {"qp", "constant quantiser", OFF(cqp), AV_OPT_TYPE_INT,
     {.i64 = -1}, -1, INT_MAX, VE, nullptr},
    {"aq-mode", "adaptive quantisation mode", OFF(aq_mode), AV_OPT_TYPE_INT, {.i64 = -1}, -1, INT_MAX, VE, "aq_mode"},
    {"none", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0}, INT_MIN, INT_MAX, VE, "aq_mode"},
    {"variance", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 1}, INT_MIN,
     INT_MAX, VE, "aq_mode"},
    {"autovariance", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 2}, INT_MIN, INT_MAX, VE,
     "aq_mode"},
    {"autovariance-biased", nullptr, 0, AV_OPT_TYPE_CONST,
     {.i64 = 3}, INT_MIN, INT_MAX, VE, "aq_mode"},
    {"aq-strength", "adaptive quantisation strength",
     OFF(aq_strength), AV_OPT_TYPE_FLOAT, {.dbl = -1}, -1, FLT_MAX, VE, nullptr},
    {"psy", "psychovisual optimisation", OFF(psy), AV_OPT_TYPE_INT, {.i64 = -1}, -1, 1, VE,
     nullptr},
    {"psy-rd", "psychovisual strengths as <rd>:<trellis>",
     OFF(psy_rd), AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, VE, nullptr},
    {"rc-lookahead", "frames the rate control and frame-type decision look ahead",
     OFF(rc_lookahead), AV_OPT_TYPE_INT, {.i64 = -1}, -1, INT_MAX, VE, nullptr},
    {"weightb", "weighted prediction of B-frames", OFF(weightb), AV_OPT_TYPE_INT, {.i64 = -1},
     -1, 1, VE, nullptr},
    {"weightp", "weighted prediction method of P-frames", OFF(weightp), AV_OPT_TYPE_INT,
     {.i64 = -1}, -1, INT_MAX, VE, "weightp"},
    {"none", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0}, INT_MIN, INT_MAX, VE, "weightp"},
    {"simple", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 1}, INT_MIN, INT_MAX, VE, "weightp"},
    {"smart", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 2}, INT_MIN, INT_MAX, VE, "weightp"},
    {"ssim", "compute SSIM statistics", OFF(ssim), AV_OPT_TYPE_INT, {.i64 = -1}, -1, 1, VE,
     nullptr},
    {"intra-refresh", "periodic intra refresh in place of IDR frames", OFF(intra_refresh),
     AV_OPT_TYPE_INT, {.i64 = -1}, -1, 1, VE, nullptr},
    {"bluray-compat", "Blu-ray compatible stream", OFF(bluray_compat), AV_OPT_TYPE_INT,
     {.i64 = -1}, -1, 1, VE, nullptr},
    {"b-bias", "bias of the B-frame decision", OFF(b_bias), AV_OPT_TYPE_INT,
     {.i64 = INT_MIN}, INT_MIN, INT_MAX, VE, nullptr},
    {"b-pyramid", "B-frames used as references", OFF(b_pyramid), AV_OPT_TYPE_INT,
     {.i64 = -1}, -1, INT_MAX, VE, "b_pyramid"},
    {"none", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0}, INT_MIN, INT_MAX, VE, "b_pyramid"},
    {"strict", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 1}, INT_MIN, INT_MAX,
     VE, "b_pyramid"},
    {"normal", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 2}, INT_MIN,
     INT_MAX, VE, "b_pyramid"},
    {"mixed-refs", "reference per partition rather than per macroblock",
     OFF(mixed_refs), AV_OPT_TYPE_INT, {.i64 = -1}, -1, 1, VE, nullptr},
    {"8x8dct", "8x8 transform (high profile)", OFF(dct8x8), AV_OPT_TYPE_INT, {.i64 = -1}, -1, 1, VE,
     nullptr},
    {"fast-pskip", "early P-skip detection", OFF(fast_pskip), AV_OPT_TYPE_INT, {.i64 = -1}, -1, 1, VE, nullptr},
    {"aud", "access unit delimiters", OFF(aud), AV_OPT_TYPE_INT, {.i64 = -1}, -1, 1, VE,
     nullptr},
    {"mbtree", "macroblock-tree rate control", OFF(mbtree), AV_OPT_TYPE_INT, {.i64 = -1}, -1, 1,
     VE, nullptr},
    {"deblock", "loop filter strengths as <alpha>:<beta>", OFF(deblock), AV_OPT_TYPE_STRING,
     {.str = nullptr}, 0, 0, VE, nullptr},
    {"cplxblur", "smoothing of QP fluctuations before curve compression", OFF(cplxblur),
     AV_OPT_TYPE_FLOAT, {.dbl = -1}, -1, FLT_MAX, VE, nullptr},
    {"partitions", "partitions searched, comma-separated (p8x8, p4x4, b8x8, i8x8, i4x4, none, all)",
     OFF(partitions), AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, VE, nullptr},
    {"direct-pred", "direct motion vector prediction", OFF(direct_pred), AV_OPT_TYPE_INT, {.i64 = -1},
     -1, INT_MAX, VE, "direct-pred"},
    {"none", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0}, INT_MIN, INT_MAX, VE, "direct-pred"},
    {"spatial", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 1}, INT_MIN, INT_MAX, VE, "direct-pred"},
    {"temporal", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 2}, INT_MIN, INT_MAX, VE, "direct-pred"},
    {"auto", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 3}, INT_MIN, INT_MAX, VE, "direct-pred"},
    {"slice-max-size", "largest slice in bytes", OFF(slice_max_size),
     AV_OPT_TYPE_INT, {.i64 = -1}, -1, INT_MAX, VE, nullptr},
    {"stats", "statistics file of two-pass encoding", OFF(stats), AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0,
     VE, nullptr},
    {"nal-hrd", "HRD signalling in the stream",
     OFF(nal_hrd), AV_OPT_TYPE_INT, {.i64 = -1}, -1, INT_MAX, VE, "nal-hrd"},
    {"none", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0}, INT_MIN, INT_MAX, VE, "nal-hrd"},
    {"vbr", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 1}, INT_MIN, INT_MAX, VE, "nal-hrd"},
    {"cbr", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 2}, INT_MIN, INT_MAX, VE, "nal-hrd"},
    {"avcintra-class", "AVC-Intra class (50, 100 or 200)", OFF(avcintra_class), AV_OPT_TYPE_INT,
     {.i64 = -1}, -1, 200, VE, nullptr},
    {"motion-est", "motion search method", OFF(motion_est), AV_OPT_TYPE_INT, {.i64 = -1},
     -1, X264_ME_TESA, VE, "motion-est"},
    {"dia", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = X264_ME_DIA}, INT_MIN, INT_MAX, VE,
     "motion-est"},
    {"hex", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = X264_ME_HEX}, INT_MIN, INT_MAX, VE,
     "motion-est"},
    {"umh", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = X264_ME_UMH}, INT_MIN, INT_MAX, VE,
     "motion-est"},
    {"esa", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = X264_ME_ESA}, INT_MIN, INT_MAX, VE,
     "motion-est"},
    {"tesa", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = X264_ME_TESA}, INT_MIN, INT_MAX, VE,
     "motion-est"},
    {"forced-idr", "forced key frames become IDR frames", OFF(forced_idr),
     AV_OPT_TYPE_INT, {.i64 = -1}, -1, 1, VE, nullptr},
    {"x264-params", "x264 settings as key=value pairs separated by colons",
     OFF(x264_params), AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, VE, nullptr},

    // Encoder-context settings of the former generic option set.
    {"sc_threshold", "scene-cut threshold", OFF(scenechange_threshold), AV_OPT_TYPE_INT,
     {.i64 = -1}, INT_MIN, INT_MAX, VE, nullptr},
    {"nr", "noise reduction strength", OFF(noise_reduction), AV_OPT_TYPE_INT, {.i64 = -1}, INT_MIN, INT_MAX,
     VE, nullptr},
    {"b_strategy", "B-frame placement strategy", OFF(b_frame_strategy),
     AV_OPT_TYPE_INT, {.i64 = -1}, INT_MIN, INT_MAX, VE, nullptr},
    {"coder", "entropy coder", OFF(coder_type), AV_OPT_TYPE_INT, {.i64 = -1}, -1, 1, VE, "coder"},
    {"vlc", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0}, INT_MIN, INT_MAX, VE,
     "coder"},
    {"ac", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 1}, INT_MIN, INT_MAX, VE,
     "coder"},
    {"me_method", "motion search method (encoder-context form)", OFF(me_method), AV_OPT_TYPE_INT, {.i64 = -1},
     -1, INT_MAX, VE, "me_method"},
    {"zero", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = X264_ADAPTER_ME_ZERO},
     INT_MIN, INT_MAX, VE, "me_method"},
    {"full", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = X264_ADAPTER_ME_FULL},
     INT_MIN, INT_MAX, VE, "me_method"},
    {"epzs", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = X264_ADAPTER_ME_EPZS}, INT_MIN,
     INT_MAX, VE, "me_method"},
    {"esa", nullptr, 0, AV_OPT_TYPE_CONST,
     {.i64 = X264_ADAPTER_ME_FULL}, INT_MIN, INT_MAX, VE, "me_method"},
    {"tesa", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = X264_ADAPTER_ME_TESA}, INT_MIN,
     INT_MAX, VE, "me_method"},
    {"dia", nullptr, 0, AV_OPT_TYPE_CONST,
     {.i64 = X264_ADAPTER_ME_EPZS}, INT_MIN, INT_MAX, VE, "me_method"},
    {"hex", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = X264_ADAPTER_ME_HEX}, INT_MIN,
     INT_MAX, VE, "me_method"},
    {"umh", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = X264_ADAPTER_ME_UMH}, INT_MIN,
     INT_MAX, VE, "me_method"},
    {"chromaoffset", "chroma QP offset from luma", OFF(chroma_offset), AV_OPT_TYPE_INT,
     {.i64 = 0}, INT_MIN, INT_MAX, VE, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

#undef OFF

// Built field by field into a zeroed AVClass, so every member not set here stays null or zero.
AVClass make_class() {
    AVClass c{};
    // av_log prints class_name through av_default_item_name, so messages logged on the option
    // record appear under "libx264".
    c.class_name = "libx264";
    c.item_name = av_default_item_name;
    // av_opt_set_defaults, av_opt_set_dict and av_opt_free all reach the private fields through
    // this pointer.
    c.option = kOptions;
    // av_opt and av_log read the version field to know which AVClass members they may use.
    c.version = LIBAVUTIL_VERSION_INT;
    c.category = AV_CLASS_CATEGORY_ENCODER;
    return c;
}

// One static class: X264Options::av_class and the descriptor's priv_class both point here, so the
// record and the codec share one option table.
const AVClass kClass = make_class();

// The 8-bit x264 the adapter opens (i_bitdepth 8) takes these.
const enum AVPixelFormat kPixFmts8bit[] = {
    AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P,
    AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_NV12,    AV_PIX_FMT_NV16,
    AV_PIX_FMT_NV21,    AV_PIX_FMT_NONE};

// Stitched and remapped frames are read as three 4:2:0 planes.
const enum AVPixelFormat kPixFmtsLensStage[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P,
                                                AV_PIX_FMT_NONE};

// The descriptor has no callbacks filled in. It only answers lookups by name, id, type,
// capabilities, pixel formats and private class.
AVCodec make_descriptor() {
    AVCodec c{};
    c.name = "libx264";
    c.long_name = "libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10";
    c.type = AVMEDIA_TYPE_VIDEO;
    c.id = AV_CODEC_ID_H264;
    // CAP_DELAY tells users that null frames drain buffered packets, as X264Encoder does.
    // OTHER_THREADS marks threading as x264's own rather than libavcodec's frame or slice threads.
    c.capabilities = AV_CODEC_CAP_DELAY | AV_CODEC_CAP_OTHER_THREADS;
    // The advertised formats are the full 8-bit list; the narrower lens-stage list is given
    // separately by x264_adapter_lens_pix_fmts.
    c.pix_fmts = X264_init_static();
    c.priv_class = &kClass;
    return c;
}

}  // namespace

// The names are looked up on the AVCodecContext itself, so each must be one of its options.
// "+cgop" adds the closed-GOP flag to the flags already set instead of replacing them. "threads" 0
// is libavcodec's automatic count. The null pair ends the walk.
const X264CodecDefault x264_codec_defaults[] = {
    {"b", "0"},          {"flags2", "0"},     {"threads", "0"},     {"thread_type", "0"},
    {"flags", "+cgop"},  {"bf", "-1"},        {"g", "-1"},          {"i_qfactor", "-1"},
    {"b_qfactor", "-1"}, {"qmin", "-1"},      {"qmax", "-1"},       {"qdiff", "-1"},
    {"qblur", "-1"},     {"qcomp", "-1"},     {"refs", "-1"},       {"trellis", "-1"},
    {"me_range", "-1"},  {"subq", "-1"},      {"keyint_min", "-1"}, {"cmp", "-1"},
    {"rc_init_occupancy", "-1"},
    {nullptr, nullptr},
};

// Every call returns the same static class.
const AVClass* x264_adapter_class() { return &kClass; }

// The list ends with AV_PIX_FMT_NONE, which every reader of it uses as the stop mark.
const enum AVPixelFormat* X264_init_static() {
    // x264 core 164 carries both depths; the adapter always opens it at 8 bits.
    return kPixFmts8bit;
}

// Both entries also appear in the 8-bit list, so a frame in a lens-stage format is always one the
// encoder takes.
const enum AVPixelFormat* x264_adapter_lens_pix_fmts() { return kPixFmtsLensStage; }

// A function-local static: it is built once on the first call and the same address is returned
// after that.
const AVCodec* x264_adapter_codec() {
    static const AVCodec descriptor = make_descriptor();
    return &descriptor;
}

// The defaults are applied in table order and the loop stops at the first failure, leaving earlier
// ones set. Example: an unknown name returns av_opt_set's AVERROR_OPTION_NOT_FOUND.
int x264_adapter_apply_defaults(AVCodecContext* avctx) {
    for (const X264CodecDefault* d = x264_codec_defaults; d->name; ++d) {
        const int ret = av_opt_set(avctx, d->name, d->value, 0);
        if (ret < 0) return ret;
    }
    return 0;
}
