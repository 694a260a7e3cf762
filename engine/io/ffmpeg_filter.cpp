// Building the engine's filter graphs: buffer sources with the rotation,
// frame-rate and trim filters the options ask for, the description's
// filters, and per output the formats the encoder takes, a trim and a sink.
#include "engine/io/ffmpeg_filter.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/h264/codec_registry.h"
#include "engine/io/input_file.h"
#include "engine/io/output_file.h"
#include "engine/io/sub2video.h"
#include "engine/options/ffmpeg_opt.h"
#include "engine/run/run_state.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

// The filters the engine may build. Conversions that the filter library
// inserts by itself while it negotiates formats are not checked.
constexpr const char* kAllowedFilters[] = {
    "aformat", "anull",  "aresample", "channelmap", "channelsplit", "concat",
    "ffbuffersink", "ffabuffersink", "buffersink", "abuffersink", "buffer", "abuffer",
    "fifo",    "afifo",  "setpts",    "trim",       "atrim",        "crop",
    "format",  "hflip",  "null",      "rotate",     "transpose",    "vflip"};

// Exact, case-sensitive comparison against each allowed name in turn.
bool filter_allowed(const char* name) {
    for (const char* f : kAllowedFilters)
        if (!strcmp(f, name)) return true;
    return false;
}

// Gives null both for names outside the allow list and for filters the library lacks, so callers
// get one error for both.
const AVFilter* get_filter(const char* name) {
    return filter_allowed(name) ? avfilter_get_by_name(name) : nullptr;
}

// Every filter the engine builds by name passes the allow list here. avfilter_graph_create_filter
// allocates the filter in graph and initialises it with args, and any error it returns is passed
// on.
int create_filter(AVFilterContext** ctx, const char* filter_name, const char* inst_name,
                  const char* args, AVFilterGraph* graph) {
    const AVFilter* f = get_filter(filter_name);
    if (!f) {
        av_log(nullptr, AV_LOG_ERROR, "Filter '%s' is not available.\n", filter_name);
        return AVERROR_FILTER_NOT_FOUND;
    }
    return avfilter_graph_create_filter(ctx, f, inst_name, args, nullptr, graph);
}

// Every filter a parsed description created must be one the engine may build.
int check_graph_filters(AVFilterGraph* graph) {
    // After parsing, graph->filters holds every filter the description named. Checking them here
    // stops a disallowed one before anything is linked to it or configured.
    for (unsigned i = 0; i < graph->nb_filters; i++) {
        if (!filter_allowed(graph->filters[i]->filter->name)) {
            av_log(nullptr, AV_LOG_ERROR, "Filter '%s' is not available.\n",
                   graph->filters[i]->filter->name);
            return AVERROR_FILTER_NOT_FOUND;
        }
    }
    return 0;
}

// Appends a filter after last/pad and makes it the new last filter.
int insert_filter(AVFilterGraph* graph, AVFilterContext** last, int* pad, const char* filter_name,
                  const char* args) {
    // The instance is named after its filter type; the new filter's only input, pad 0, takes the
    // old last output.
    AVFilterContext* ctx = nullptr;
    int ret = create_filter(&ctx, filter_name, filter_name, args, graph);
    if (ret < 0) return ret;
    // If linking fails, the new filter stays unlinked in the graph and goes away when the graph is
    // freed.
    if ((ret = avfilter_link(*last, unsigned(*pad), ctx, 0)) < 0) return ret;
    *last = ctx;
    *pad = 0;
    return 0;
}

// The "" key with AV_DICT_IGNORE_SUFFIX visits every entry in order. Example: {flags=bicubic,
// sws_dither=none} gives "flags=bicubic:sws_dither=none"; an empty dictionary gives "".
std::string join_dict(AVDictionary* d) {
    std::string args;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) {
        if (!args.empty()) args += ':';
        args += std::string(e->key) + "=" + e->value;
    }
    return args;
}

// Example: mask 0x3 gives "0x3". The 32-byte buffer holds the largest mask: "0x", 16 hex digits
// and the terminator.
std::string hex_layout(uint64_t mask) {
    char buf[32];
    snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(mask));
    return buf;
}

// Pixel formats an encoder takes at unofficial or experimental strictness.
const enum AVPixelFormat* compliance_unofficial_pix_fmts(enum AVCodecID codec_id,
                                                         const enum AVPixelFormat* p) {
    // Reached only at strictness below normal. MJPEG and LJPEG get their own lists in place of p;
    // every other codec keeps p.
    static const enum AVPixelFormat mjpeg_formats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                                       AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P,
                                                       AV_PIX_FMT_NONE};
    static const enum AVPixelFormat ljpeg_formats[] = {
        AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV420P,
        AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,  AV_PIX_FMT_BGRA,     AV_PIX_FMT_NONE};
    if (codec_id == AV_CODEC_ID_MJPEG) return mjpeg_formats;
    if (codec_id == AV_CODEC_ID_LJPEG) return ljpeg_formats;
    return p;
}

// The pixel formats of a video output as a "|" list, or empty for none.
std::string choose_pix_fmts(FilterGraph* fg, OutputFilter* ofilter) {
    OutputStream* ost = ofilter->ost;
    // strict is copied onto the context before any format decision, because the fallback branches
    // below read strict_std_compliance.
    const AVDictionaryEntry* strict = av_dict_get(ost->encoder_opts, "strict", nullptr, 0);
    if (strict) av_opt_set(ost->enc_ctx, "strict", strict->value, 0);

    // Stitched and remapped frames are read as three 4:2:0 planes: other
    // formats are converted before the encoder.
    if (const enum AVPixelFormat* lens = registry_lens_pix_fmts(ost->enc)) {
        std::string list;
        for (const enum AVPixelFormat* p = lens; *p != AV_PIX_FMT_NONE; p++) {
            if (*p == ost->enc_ctx->pix_fmt) return av_get_pix_fmt_name(*p);
            if (!list.empty()) list += '|';
            list += av_get_pix_fmt_name(*p);
        }
        if (ost->enc_ctx->pix_fmt != AV_PIX_FMT_NONE)
            av_log(nullptr, AV_LOG_WARNING, "Pixel format '%s' cannot be stitched; using '%s'.\n",
                   av_get_pix_fmt_name(ost->enc_ctx->pix_fmt), av_get_pix_fmt_name(lens[0]));
        return list;
    }
    // With automatic conversion off, the graph fails to configure instead of converting when
    // formats disagree. An empty string adds no format filter.
    if (ost->keep_pix_fmt) {
        avfilter_graph_set_auto_convert(fg->graph, AVFILTER_AUTO_CONVERT_NONE);
        if (ost->enc_ctx->pix_fmt == AV_PIX_FMT_NONE) return "";
        return av_get_pix_fmt_name(ost->enc_ctx->pix_fmt);
    }
    // The requested format is kept if the encoder takes it; otherwise choose_pixel_fmt gives the
    // encoder format it ranks closest.
    if (ost->enc_ctx->pix_fmt != AV_PIX_FMT_NONE) {
        const char* name = av_get_pix_fmt_name(
            choose_pixel_fmt(ost->st, ost->enc_ctx, ost->enc, ost->enc_ctx->pix_fmt));
        return name ? name : "";
    }
    // With no request, every format the encoder lists is offered, for example
    // "yuv420p|yuvj420p|yuv422p|..." for the adapter's 8-bit list.
    if (ost->enc && ost->enc->pix_fmts) {
        const enum AVPixelFormat* p = ost->enc->pix_fmts;
        if (ost->enc_ctx->strict_std_compliance < FF_COMPLIANCE_NORMAL)
            p = compliance_unofficial_pix_fmts(ost->enc_ctx->codec_id, p);
        std::string list;
        for (; *p != AV_PIX_FMT_NONE; p++) {
            if (!list.empty()) list += '|';
            list += av_get_pix_fmt_name(*p);
        }
        return list;
    }
    return "";
}

// Builds the chain from the parsed output pad: optional scale, optional format, trim, then the
// buffersink created first as ofilter->filter.
int configure_output_video_filter(FilterGraph* fg, OutputFilter* ofilter, AVFilterInOut* out) {
    OutputStream* ost = ofilter->ost;
    OutputFile* of = output_files[ost->file_index];
    AVFilterContext* last_filter = out->filter_ctx;
    int pad_idx = out->pad_idx;
    char name[255];

    snprintf(name, sizeof(name), "output stream %d:%d", ost->file_index, ost->index);
    int ret = create_filter(&ofilter->filter, "buffersink", name, nullptr, fg->graph);
    if (ret < 0) return ret;

    // 0 for one side lets scale keep that dimension of its input. Scaler options follow the size.
    // Example: width 1280, height 0, flags=bicubic gives "1280:0:flags=bicubic".
    if (ost->enc_ctx->width || ost->enc_ctx->height) {
        std::string args = std::to_string(ost->enc_ctx->width) + ":" + std::to_string(ost->enc_ctx->height);
        const AVDictionaryEntry* e = nullptr;
        while ((e = av_dict_get(ost->sws_dict, "", e, AV_DICT_IGNORE_SUFFIX)))
            args += std::string(":") + e->key + "=" + e->value;
        snprintf(name, sizeof(name), "scaler for output stream %d:%d", ost->file_index, ost->index);
        AVFilterContext* filter = nullptr;
        if ((ret = create_filter(&filter, "scale", name, args.c_str(), fg->graph)) < 0) return ret;
        if ((ret = avfilter_link(last_filter, unsigned(pad_idx), filter, 0)) < 0) return ret;
        last_filter = filter;
        pad_idx = 0;
    }

    // The format filter comes after scale, so the scaler's output is what gets converted to the
    // encoder's formats.
    const std::string pix_fmts = choose_pix_fmts(fg, ofilter);
    if (!pix_fmts.empty()) {
        AVFilterContext* filter = nullptr;
        if ((ret = create_filter(&filter, "format", "format", pix_fmts.c_str(), fg->graph)) < 0) return ret;
        if ((ret = avfilter_link(last_filter, unsigned(pad_idx), filter, 0)) < 0) return ret;
        last_filter = filter;
        pad_idx = 0;
    }

    snprintf(name, sizeof(name), "trim for output stream %d:%d", ost->file_index, ost->index);
    // insert_trim adds nothing when the output file has neither a start time nor a recording time.
    ret = insert_trim(of->start_time, of->recording_time, &last_filter, &pad_idx, name);
    if (ret < 0) return ret;
    return avfilter_link(last_filter, unsigned(pad_idx), ofilter->filter, 0);
}

int configure_output_audio_filter(FilterGraph* fg, OutputFilter* ofilter, AVFilterInOut* out) {
    OutputStream* ost = ofilter->ost;
    OutputFile* of = output_files[ost->file_index];
    AVCodecContext* codec = ost->enc_ctx;
    AVFilterContext* last_filter = out->filter_ctx;
    int pad_idx = out->pad_idx;
    char name[255];

    snprintf(name, sizeof(name), "output stream %d:%d", ost->file_index, ost->index);
    int ret = create_filter(&ofilter->filter, "abuffersink", name, nullptr, fg->graph);
    if (ret < 0) return ret;
    // With all_channel_counts set, the sink accepts any channel count, including layouts that have
    // no native mask.
    if ((ret = av_opt_set_int(ofilter->filter, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN)) < 0)
        return ret;

    // The pan argument starts with the default layout's mask for the mapped count, then one
    // "cI=cJ" per channel whose map entry is not -1. Example: 2 channels mapped {1,0} gives
    // "0x3|c0=c1|c1=c0".
    if (ost->audio_channels_mapped) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, ost->audio_channels_mapped);
        std::string pan = hex_layout(layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0);
        for (int i = 0; i < ost->audio_channels_mapped; i++)
            if (ost->audio_channels_map[i] != -1)
                pan += "|c" + std::to_string(i) + "=c" + std::to_string(ost->audio_channels_map[i]);
        av_log(nullptr, AV_LOG_INFO, "-map_channel is forwarded to lavfi similarly to -af pan=%s.\n",
               pan.c_str());
        if ((ret = insert_filter(fg->graph, &last_filter, &pad_idx, "pan", pan.c_str())) < 0) return ret;
    }

    // A layout with a channel count but no order becomes that count's default layout, so it can be
    // passed below as a native mask. Example: 2 unspecified channels become 0x3.
    if (codec->ch_layout.nb_channels && codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = codec->ch_layout.nb_channels;
        av_channel_layout_uninit(&codec->ch_layout);
        av_channel_layout_default(&codec->ch_layout, channels);
    }

    std::string sample_fmts, sample_rates, channel_layouts;
    // Each constraint is the context's own value when set, otherwise the encoder's whole list, and
    // empty when neither is known.
    if (codec->sample_fmt != AV_SAMPLE_FMT_NONE) {
        sample_fmts = av_get_sample_fmt_name(codec->sample_fmt);
    } else if (ost->enc && ost->enc->sample_fmts) {
        for (const enum AVSampleFormat* p = ost->enc->sample_fmts; *p != AV_SAMPLE_FMT_NONE; p++)
            sample_fmts += std::string(sample_fmts.empty() ? "" : "|") + av_get_sample_fmt_name(*p);
    }
    if (codec->sample_rate) {
        sample_rates = std::to_string(codec->sample_rate);
    } else if (ost->enc && ost->enc->supported_samplerates) {
        for (const int* p = ost->enc->supported_samplerates; *p; p++)
            sample_rates += std::string(sample_rates.empty() ? "" : "|") + std::to_string(*p);
    }
    if (codec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
        channel_layouts = hex_layout(codec->ch_layout.u.mask);
    } else if (ost->enc && ost->enc->ch_layouts) {
        // The encoder's list ends at an entry with zero channels; only native layouts are written,
        // since they alone have a mask.
        for (const AVChannelLayout* l = ost->enc->ch_layouts; l->nb_channels; l++)
            if (l->order == AV_CHANNEL_ORDER_NATIVE)
                channel_layouts += std::string(channel_layouts.empty() ? "" : "|") + hex_layout(l->u.mask);
    }
    // The filter is added only when some constraint is known. The arguments keep a trailing ':',
    // for example "sample_fmts=fltp:sample_rates=48000:channel_layouts=0x3:".
    if (!sample_fmts.empty() || !sample_rates.empty() || !channel_layouts.empty()) {
        std::string args;
        if (!sample_fmts.empty()) args += "sample_fmts=" + sample_fmts + ":";
        if (!sample_rates.empty()) args += "sample_rates=" + sample_rates + ":";
        if (!channel_layouts.empty()) args += "channel_layouts=" + channel_layouts + ":";
        snprintf(name, sizeof(name), "audio format for output stream %d:%d", ost->file_index, ost->index);
        AVFilterContext* format = nullptr;
        if ((ret = create_filter(&format, "aformat", name, args.c_str(), fg->graph)) < 0) return ret;
        if ((ret = avfilter_link(last_filter, unsigned(pad_idx), format, 0)) < 0) return ret;
        last_filter = format;
        pad_idx = 0;
    }

    // apad is inserted only with -shortest and when the output file also has a video stream.
    if (ost->apad && of->shortest) {
        bool has_video = false;
        for (unsigned i = 0; i < of->ctx->nb_streams; i++)
            if (of->ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) has_video = true;
        if (has_video) {
            av_log(nullptr, AV_LOG_INFO, "-apad is forwarded to lavfi similarly to -af apad=%s.\n", ost->apad);
            if ((ret = insert_filter(fg->graph, &last_filter, &pad_idx, "apad", ost->apad)) < 0) return ret;
        }
    }

    snprintf(name, sizeof(name), "trim for output stream %d:%d", ost->file_index, ost->index);
    ret = insert_trim(of->start_time, of->recording_time, &last_filter, &pad_idx, name);
    if (ret < 0) return ret;
    return avfilter_link(last_filter, unsigned(pad_idx), ofilter->filter, 0);
}

int configure_output_filter(FilterGraph* fg, OutputFilter* ofilter, AVFilterInOut* out) {
    // The name is rebuilt on every configuration. The pad name is added only for filters with
    // several outputs, as "<filter>:<pad>".
    av_freep(&ofilter->name);
    if (out->filter_ctx->nb_outputs > 1)
        ofilter->name = av_asprintf("%s:%s", out->filter_ctx->name, avfilter_pad_get_name(out->filter_ctx->output_pads, out->pad_idx));
    else
        ofilter->name = av_strdup(out->filter_ctx->name);
    if (!ofilter->name) return AVERROR(ENOMEM);

    // A parsed output that no output stream claimed is a fatal configuration error.
    if (!ofilter->ost) {
        av_log(nullptr, AV_LOG_FATAL, "Filter %s has a unconnected output\n", ofilter->name);
        return -1;
    }
    switch (avfilter_pad_get_type(out->filter_ctx->output_pads, out->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO: return configure_output_video_filter(fg, ofilter, out);
    case AVMEDIA_TYPE_AUDIO: return configure_output_audio_filter(fg, ofilter, out);
    // Only video and audio pads can be fed to an encoder; anything else gives -1.
    default: return -1;
    }
}

// The input's trim (start 0 after a seek, unless accurate seeking is off;
// the file's duration) and the link into the parsed graph.
int finish_input_chain(InputStream* ist, AVFilterContext* last_filter, int pad_idx, AVFilterInOut* in) {
    // With copy_ts, tsoffset is the file's start option plus the container start unless
    // start_at_zero is set. Example: start 10000000 µs and container start 1500000 give 11500000.
    // Without copy_ts it stays 0.
    InputFile* f = input_files[ist->file_index];
    int64_t tsoffset = 0;
    if (copy_ts) {
        tsoffset = f->start_time == AV_NOPTS_VALUE ? 0 : f->start_time;
        if (!start_at_zero && f->ctx->start_time != AV_NOPTS_VALUE) tsoffset += f->ctx->start_time;
    }
    char name[255];
    snprintf(name, sizeof(name), "trim for input stream %d:%d", ist->file_index, ist->st->index);
    int ret = insert_trim((f->start_time == AV_NOPTS_VALUE || !f->accurate_seek) ? AV_NOPTS_VALUE : tsoffset,
                          f->recording_time, &last_filter, &pad_idx, name);
    if (ret < 0) return ret;
    // The chain ends on the parsed graph's own input pad.
    return avfilter_link(last_filter, unsigned(pad_idx), in->filter_ctx, unsigned(in->pad_idx));
}

int configure_input_video_filter(FilterGraph* fg, InputFilter* ifilter, AVFilterInOut* in) {
    InputStream* ist = ifilter->ist;
    InputFile* f = input_files[ist->file_index];
    char name[255];

    // Subtitle inputs pass this check because sub2video_prepare below readies them for a video
    // pad.
    if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
        av_log(nullptr, AV_LOG_ERROR, "Cannot connect video filter to audio input\n");
        return AVERROR(EINVAL);
    }
    // The buffer's frame rate is the forced rate or a guess. Its time base is 1/forced rate when
    // one is set, else the stream's. Example: a forced 25 fps gives 1/25.
    AVRational fr = ist->framerate;
    if (!fr.num) fr = av_guess_frame_rate(f->ctx, ist->st, nullptr);
    const AVRational tb = ist->framerate.num ? av_inv_q(ist->framerate) : ist->st->time_base;

    if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        int ret = sub2video_prepare(ist);
        if (ret < 0) return ret;
    }

    // The stream's aspect ratio wins over the decoder's. A zero denominator becomes 0/1, which
    // marks it as unknown.
    AVRational sar = ist->st->sample_aspect_ratio.num ? ist->st->sample_aspect_ratio
                                                      : ist->dec_ctx->sample_aspect_ratio;
    if (!sar.den) sar = AVRational{0, 1};

    // When hardware frames are downloaded, the downloaded format is what reaches the buffer.
    const int pix_fmt = (ist->hwaccel_retrieve_data && ist->hwaccel_retrieved_pix_fmt != AV_PIX_FMT_NONE)
                            ? ist->hwaccel_retrieved_pix_fmt
                            : ist->resample_pix_fmt;
    // pix_fmt is written as its enum number, which the buffer's pixel-format option accepts as
    // well as a name.
    std::string args = "video_size=" + std::to_string(ist->resample_width) + "x" +
                       std::to_string(ist->resample_height) + ":pix_fmt=" + std::to_string(pix_fmt) +
                       ":time_base=" + std::to_string(tb.num) + "/" + std::to_string(tb.den) +
                       ":pixel_aspect=" + std::to_string(sar.num) + "/" + std::to_string(sar.den);
    if (fr.num && fr.den) args += ":frame_rate=" + std::to_string(fr.num) + "/" + std::to_string(fr.den);
    snprintf(name, sizeof(name), "graph %d input from stream %d:%d", fg->index, ist->file_index,
             ist->st->index);
    int ret = create_filter(&ifilter->filter, "buffer", name, args.c_str(), fg->graph);
    if (ret < 0) return ret;

    AVFilterContext* last_filter = ifilter->filter;
    int pad_idx = 0;

    // Rotation is in degrees with a 1-degree tolerance. Example: 89.5 gives transpose=clock, 180
    // gives hflip then vflip, 45 gives rotate "45.000000*PI/180", and |theta| ≤ 1 adds nothing.
    if (ist->autorotate) {
        const double theta = get_rotation(ist->st);
        if (fabs(theta - 90) < 1.0) {
            ret = insert_filter(fg->graph, &last_filter, &pad_idx, "transpose", "clock");
        } else if (fabs(theta - 180) < 1.0) {
            ret = insert_filter(fg->graph, &last_filter, &pad_idx, "hflip", nullptr);
            if (ret >= 0) ret = insert_filter(fg->graph, &last_filter, &pad_idx, "vflip", nullptr);
        } else if (fabs(theta - 270) < 1.0) {
            ret = insert_filter(fg->graph, &last_filter, &pad_idx, "transpose", "cclock");
        } else if (fabs(theta) > 1.0) {
            char rotate_buf[64];
            snprintf(rotate_buf, sizeof(rotate_buf), "%f*PI/180", theta);
            ret = insert_filter(fg->graph, &last_filter, &pad_idx, "rotate", rotate_buf);
        }
        if (ret < 0) return ret;
    }

    // setpts=N makes each timestamp the frame's index; with the 1/rate time base set above, that
    // is a constant frame rate.
    if (ist->framerate.num) {
        AVFilterContext* setpts = nullptr;
        snprintf(name, sizeof(name), "force CFR for input from stream %d:%d", ist->file_index, ist->st->index);
        if ((ret = create_filter(&setpts, "setpts", name, "N", fg->graph)) < 0) return ret;
        if ((ret = avfilter_link(last_filter, 0, setpts, 0)) < 0) return ret;
        last_filter = setpts;
    }
    // The deinterlacer is linked from pad 0, which is the last filter's output pad here because
    // every filter inserted above resets it to 0.
    if (do_deinterlace) {
        AVFilterContext* yadif = nullptr;
        snprintf(name, sizeof(name), "deinterlace input from stream %d:%d", ist->file_index, ist->st->index);
        if ((ret = create_filter(&yadif, "yadif", name, "", fg->graph)) < 0) return ret;
        if ((ret = avfilter_link(last_filter, 0, yadif, 0)) < 0) return ret;
        last_filter = yadif;
    }

    return finish_input_chain(ist, last_filter, pad_idx, in);
}

int configure_input_audio_filter(FilterGraph* fg, InputFilter* ifilter, AVFilterInOut* in) {
    InputStream* ist = ifilter->ist;
    char name[255];

    if (ist->dec_ctx->codec_type != AVMEDIA_TYPE_AUDIO) {
        av_log(nullptr, AV_LOG_ERROR, "Cannot connect audio filter to non audio input\n");
        return AVERROR(EINVAL);
    }
    const AVCodecContext* dec = ist->dec_ctx;
    const char* fmt_name = av_get_sample_fmt_name(dec->sample_fmt);
    // The time base is 1/sample_rate, so timestamps count samples. Example:
    // "time_base=1/48000:sample_rate=48000:sample_fmt=fltp:channel_layout=0x3".
    std::string args = "time_base=1/" + std::to_string(dec->sample_rate) +
                       ":sample_rate=" + std::to_string(dec->sample_rate) +
                       ":sample_fmt=" + (fmt_name ? fmt_name : "none");
    if (dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        args += ":channel_layout=" + hex_layout(dec->ch_layout.u.mask);
    else
        args += ":channels=" + std::to_string(dec->ch_layout.nb_channels);
    snprintf(name, sizeof(name), "graph %d input from stream %d:%d", fg->index, ist->file_index,
             ist->st->index);
    int ret = create_filter(&ifilter->filter, "abuffer", name, args.c_str(), fg->graph);
    if (ret < 0) return ret;
    AVFilterContext* last_filter = ifilter->filter;
    int pad_idx = 0;

    // Example: method 1 at the default drift threshold 0.1 on the first build gives
    // "async=1:first_pts=0". Other thresholds add min_hard_comp, and rebuilds leave first_pts out.
    if (audio_sync_method > 0) {
        std::string async = "async=" + std::to_string(audio_sync_method);
        if (double(audio_drift_threshold) != 0.1) {
            char buf[64];
            snprintf(buf, sizeof(buf), ":min_hard_comp=%f", double(audio_drift_threshold));
            async += buf;
        }
        if (!fg->reconfiguration) async += ":first_pts=0";
        av_log(nullptr, AV_LOG_INFO, "-async is forwarded to lavfi similarly to -af aresample=%s.\n",
               async.c_str());
        AVFilterContext* resample = nullptr;
        snprintf(name, sizeof(name), "graph %d %s for input stream %d:%d", fg->index, "aresample",
                 ist->file_index, ist->st->index);
        if ((ret = create_filter(&resample, "aresample", name, async.c_str(), fg->graph)) < 0) return ret;
        if ((ret = avfilter_link(last_filter, 0, resample, 0)) < 0) return ret;
        last_filter = resample;
    }
    // 256 is unit gain. Example: 512 gives the volume argument "2.000000".
    if (audio_volume != 256) {
        av_log(nullptr, AV_LOG_WARNING, "-vol has been deprecated. Use the volume audio filter instead.\n");
        char volume[64];
        snprintf(volume, sizeof(volume), "%f", audio_volume / 256.0);
        av_log(nullptr, AV_LOG_INFO, "-vol is forwarded to lavfi similarly to -af volume=%s.\n", volume);
        AVFilterContext* vol = nullptr;
        snprintf(name, sizeof(name), "graph %d %s for input stream %d:%d", fg->index, "volume",
                 ist->file_index, ist->st->index);
        if ((ret = create_filter(&vol, "volume", name, volume, fg->graph)) < 0) return ret;
        if ((ret = avfilter_link(last_filter, 0, vol, 0)) < 0) return ret;
        last_filter = vol;
    }

    return finish_input_chain(ist, last_filter, pad_idx, in);
}

int configure_input_filter(FilterGraph* fg, InputFilter* ifilter, AVFilterInOut* in) {
    // Named like the output side: "<filter>:<pad>" when the filter has several inputs.
    av_freep(&ifilter->name);
    if (in->filter_ctx->nb_inputs > 1)
        ifilter->name = av_asprintf("%s:%s", in->filter_ctx->name, avfilter_pad_get_name(in->filter_ctx->input_pads, in->pad_idx));
    else
        ifilter->name = av_strdup(in->filter_ctx->name);
    if (!ifilter->name) return AVERROR(ENOMEM);

    // Without a decoder the stream yields no frames for the graph, so configuration stops here.
    if (!ifilter->ist->dec) {
        av_log(nullptr, AV_LOG_ERROR, "No decoder for stream #%d:%d, filtering impossible\n",
               ifilter->ist->file_index, ifilter->ist->st->index);
        return AVERROR_DECODER_NOT_FOUND;
    }
    switch (avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO: return configure_input_video_filter(fg, ifilter, in);
    case AVMEDIA_TYPE_AUDIO: return configure_input_audio_filter(fg, ifilter, in);
    default: return -1;
    }
}

// Adds one zeroed T to the list. It gives null on failure, with the item freed and no slot filled.
template <typename T>
T* append_zeroed(T**& list, int& count) {
    T* item = static_cast<T*>(av_mallocz(sizeof(T)));
    if (!item || !grow_by_one(list, count)) {
        av_free(item);
        return nullptr;
    }
    list[count - 1] = item;
    return item;
}

// Binds a parsed input pad to an input stream and records it as one of the graph's inputs.
int init_input_filter(FilterGraph* fg, AVFilterInOut* in) {
    const AVMediaType type = avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx);
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
        av_log(nullptr, AV_LOG_FATAL, "Only video and audio filters supported currently.\n");
        return -1;
    }
    InputStream* ist = nullptr;
    if (in->name) {
        char* p = nullptr;
        // A label starts with a file index read by strtol (base 0, so "0x1" also works); the rest,
        // after an optional ':', is a stream specifier. Example: "1:a" is file 1, specifier "a".
        const long file_idx = strtol(in->name, &p, 0);
        if (file_idx < 0 || file_idx >= nb_input_files) {
            av_log(nullptr, AV_LOG_FATAL, "Invalid file index %d in filtergraph description %s.\n",
                   int(file_idx), fg->graph_desc);
            return -1;
        }
        AVFormatContext* s = input_files[file_idx]->ctx;
        AVStream* st = nullptr;
        for (unsigned i = 0; i < s->nb_streams; i++) {
            const AVMediaType stream_type = s->streams[i]->codecpar->codec_type;
            // Subtitle streams may also feed a video pad.
            if (stream_type != type && !(stream_type == AVMEDIA_TYPE_SUBTITLE && type == AVMEDIA_TYPE_VIDEO))
                continue;
            const int r = check_stream_specifier(s, s->streams[i], *p == ':' ? p + 1 : p);
            if (r < 0) return -1;
            if (r == 1) {
                st = s->streams[i];
                break;
            }
        }
        if (!st) {
            av_log(nullptr, AV_LOG_FATAL, "Stream specifier '%s' in filtergraph description %s matches no streams.\n",
                   p, fg->graph_desc);
            return -1;
        }
        // The flat stream index is the file's first stream index plus the stream's index within
        // the file.
        ist = input_streams[input_files[file_idx]->ist_index + st->index];
    } else {
        // An unlabeled pad takes the first stream of its type that is still marked discard, that
        // is, not yet claimed.
        for (int i = 0; i < nb_input_streams; i++) {
            if (input_streams[i]->st->codecpar->codec_type == type && input_streams[i]->discard) {
                ist = input_streams[i];
                break;
            }
        }
        if (!ist) {
            av_log(nullptr, AV_LOG_FATAL, "Cannot find a matching stream for unlabeled input pad %d on filter %s\n",
                   in->pad_idx, in->filter_ctx->name);
            return -1;
        }
    }
    // Claiming the stream: it is no longer discarded by the engine or the demuxer. The OR adds bit
    // 2 to decoding_needed and keeps any bits already set.
    ist->discard = 0;
    ist->decoding_needed |= 2;
    ist->st->discard = AVDISCARD_DEFAULT;

    InputFilter* ifilter = append_zeroed(fg->inputs, fg->nb_inputs);
    // If the stream's list cannot grow, ifilter stays in fg->inputs with no stream set.
    if (!ifilter || !grow_by_one(ist->filters, ist->nb_filters)) return AVERROR(ENOMEM);
    ifilter->ist = ist;
    ifilter->graph = fg;
    ist->filters[ist->nb_filters - 1] = ifilter;
    return 0;
}

// Used only in the error message: "0", "1" or ">1".
const char* count_text(AVFilterInOut* list) {
    if (!list) return "0";
    return list->next ? ">1" : "1";
}

}  // namespace

int insert_trim(int64_t start_time, int64_t duration, AVFilterContext** last_filter, int* pad_idx,
                const char* filter_name) {
    // INT64_MAX means no duration and AV_NOPTS_VALUE no start; with both unset, no trim is added.
    if (duration == INT64_MAX && start_time == AV_NOPTS_VALUE) return 0;
    AVFilterGraph* graph = (*last_filter)->graph;
    const AVMediaType type = avfilter_pad_get_type((*last_filter)->output_pads, *pad_idx);
    // trim or atrim is chosen by the media type of the pad being extended.
    const char* name = type == AVMEDIA_TYPE_VIDEO ? "trim" : "atrim";
    const AVFilter* trim = get_filter(name);
    if (!trim) {
        av_log(nullptr, AV_LOG_ERROR, "%s filter not present, cannot limit recording time.\n", name);
        return AVERROR_FILTER_NOT_FOUND;
    }
    // The filter is allocated, set with av_opt_set_int and then initialised, so the 64-bit starti
    // and durationi values are set as integers rather than parsed from an argument string.
    AVFilterContext* ctx = avfilter_graph_alloc_filter(graph, trim, filter_name);
    if (!ctx) return AVERROR(ENOMEM);
    int ret = 0;
    if (duration != INT64_MAX) ret = av_opt_set_int(ctx, "durationi", duration, AV_OPT_SEARCH_CHILDREN);
    if (ret >= 0 && start_time != AV_NOPTS_VALUE)
        ret = av_opt_set_int(ctx, "starti", start_time, AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) {
        av_log(ctx, AV_LOG_ERROR, "Error configuring the %s filter", name);
        return ret;
    }
    if ((ret = avfilter_init_str(ctx, nullptr)) < 0) return ret;
    if ((ret = avfilter_link(*last_filter, unsigned(*pad_idx), ctx, 0)) < 0) return ret;
    *last_filter = ctx;
    *pad_idx = 0;
    return 0;
}

// Returns target when the encoder lists it. Otherwise, the closest format by
// av_find_best_pix_fmt_of_2 over the whole list.
enum AVPixelFormat choose_pixel_fmt(AVStream*, AVCodecContext* enc_ctx, const AVCodec* codec,
                                    enum AVPixelFormat target) {
    if (!codec || !codec->pix_fmts) return target;
    const enum AVPixelFormat* p = codec->pix_fmts;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(target);
    // An even component count means the format has alpha: RGBA (4) and YA8 (2) have it, YUV (3)
    // and GRAY (1) do not.
    const int has_alpha = desc ? desc->nb_components % 2 == 0 : 0;
    enum AVPixelFormat best = AV_PIX_FMT_NONE;
    if (enc_ctx->strict_std_compliance < FF_COMPLIANCE_NORMAL)
        p = compliance_unofficial_pix_fmts(enc_ctx->codec_id, p);
    for (; *p != AV_PIX_FMT_NONE; p++) {
        best = av_find_best_pix_fmt_of_2(best, *p, target, has_alpha, nullptr);
        if (*p == target) return target;
    }
    // No warning when no format was asked for; best is then the list's ranked choice, or NONE for
    // an empty list.
    if (target != AV_PIX_FMT_NONE)
        av_log(nullptr, AV_LOG_WARNING, "Incompatible pixel format '%s' for codec '%s', auto-selecting format '%s'\n",
               av_get_pix_fmt_name(target), codec->name, av_get_pix_fmt_name(best));
    return best;
}

// Keeps the context's sample format if the encoder lists it; otherwise the first format the
// encoder lists replaces it.
void choose_sample_fmt(AVCodecContext* stream_ctx, const AVCodec* codec) {
    if (!codec || !codec->sample_fmts) return;
    const enum AVSampleFormat* p = codec->sample_fmts;
    for (; *p != AV_SAMPLE_FMT_NONE; p++)
        if (*p == stream_ctx->sample_fmt) return;
    const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id);
    // The lossless warning compares enum values: it fires for lossless codecs whose first format
    // has a lower value than the requested one.
    if (desc && (desc->props & AV_CODEC_PROP_LOSSLESS) &&
        av_get_sample_fmt_name(stream_ctx->sample_fmt) && codec->sample_fmts[0] < stream_ctx->sample_fmt)
        av_log(nullptr, AV_LOG_ERROR, "Conversion will not be lossless.\n");
    if (av_get_sample_fmt_name(stream_ctx->sample_fmt))
        av_log(nullptr, AV_LOG_WARNING, "Incompatible sample format '%s' for codec '%s', auto-selecting format '%s'\n",
               av_get_sample_fmt_name(stream_ctx->sample_fmt), codec->name,
               av_get_sample_fmt_name(codec->sample_fmts[0]));
    stream_ctx->sample_fmt = codec->sample_fmts[0];
}

// A graph with one input and one output linking ist to ost. Its index is the graph count before it
// is added; it returns null on any allocation failure.
FilterGraph* init_simple_filtergraph(InputStream* ist, OutputStream* ost) {
    FilterGraph* fg = static_cast<FilterGraph*>(av_mallocz(sizeof(FilterGraph)));
    if (!fg) return nullptr;
    fg->index = nb_filtergraphs;

    OutputFilter* ofilter = append_zeroed(fg->outputs, fg->nb_outputs);
    InputFilter* ifilter = ofilter ? append_zeroed(fg->inputs, fg->nb_inputs) : nullptr;
    // Allocations run in this order: output, input, the stream's filter list, then the global
    // graph list.
    if (!ifilter || !grow_by_one(ist->filters, ist->nb_filters) || !grow_by_one(filtergraphs, nb_filtergraphs)) {
        // Nothing points at the graph yet: free it here.
        if (ofilter) av_free(ofilter);
        av_free(fg->outputs);
        if (ifilter) av_free(ifilter);
        av_free(fg->inputs);
        av_free(fg);
        return nullptr;
    }
    ofilter->ost = ost;
    ofilter->graph = fg;
    ofilter->type = ost->st->codecpar->codec_type;
    ost->filter = ofilter;
    ifilter->ist = ist;
    ifilter->graph = fg;
    ist->filters[ist->nb_filters - 1] = ifilter;
    filtergraphs[nb_filtergraphs - 1] = fg;
    return fg;
}

// The description is parsed only to learn its pads. Inputs are bound to streams now; outputs are
// kept for later binding. The parse graph is then freed, and the real one is built in
// configure_filtergraph.
int init_complex_filtergraph(FilterGraph* fg) {
    AVFilterGraph* graph = avfilter_graph_alloc();
    if (!graph) return AVERROR(ENOMEM);
    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    int ret = avfilter_graph_parse2(graph, fg->graph_desc, &inputs, &outputs);
    if (ret >= 0) ret = check_graph_filters(graph);
    for (AVFilterInOut* cur = inputs; ret >= 0 && cur; cur = cur->next) ret = init_input_filter(fg, cur);
    while (ret >= 0 && outputs) {
        AVFilterInOut* cur = outputs;
        OutputFilter* ofilter = append_zeroed(fg->outputs, fg->nb_outputs);
        if (!ofilter) {
            ret = AVERROR(ENOMEM);
            break;
        }
        ofilter->graph = fg;
        ofilter->type = avfilter_pad_get_type(cur->filter_ctx->output_pads, cur->pad_idx);
        // cur is cut from the list before the frees below, so out_tmp keeps its only reference.
        outputs = cur->next;
        cur->next = nullptr;
        // Only the label and the pad kind are used once the parse graph is gone.
        cur->filter_ctx = nullptr;
        ofilter->out_tmp = cur;
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    avfilter_graph_free(&graph);
    return ret;
}

namespace {

// The graph is rebuilt from its description every time: any previous graph is freed first, and
// every filter pointer is reassigned.
int build_filtergraph(FilterGraph* fg) {
    const bool simple = !fg->graph_desc;
    const char* graph_desc = simple ? fg->outputs[0]->ost->avfilter : fg->graph_desc;

    avfilter_graph_free(&fg->graph);
    if (!(fg->graph = avfilter_graph_alloc())) return AVERROR(ENOMEM);

    // Simple graphs take the output's scaler and resampler options, and the encoder's thread
    // count, onto the new graph.
    if (simple) {
        OutputStream* ost = fg->outputs[0]->ost;
        const std::string sws = join_dict(ost->sws_dict);
        if (!sws.empty()) fg->graph->scale_sws_opts = av_strdup(sws.c_str());
        const std::string swr = join_dict(ost->swr_opts);
        if (!swr.empty()) av_opt_set(fg->graph, "aresample_swr_opts", swr.c_str(), 0);
        const AVDictionaryEntry* e = av_dict_get(ost->encoder_opts, "threads", nullptr, 0);
        if (e) av_opt_set(fg->graph, "threads", e->value, 0);
    }

    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    int ret = avfilter_graph_parse2(fg->graph, graph_desc, &inputs, &outputs);
    if (ret >= 0) ret = check_graph_filters(fg->graph);
    // A simple graph must have exactly one open input and one open output.
    if (ret >= 0 && simple && (!inputs || inputs->next || !outputs || outputs->next)) {
        av_log(nullptr, AV_LOG_ERROR,
               "Simple filtergraph '%s' was expected to have exactly 1 input and 1 output. However, "
               "it had %s input(s) and %s output(s). Please adjust, or use a complex filtergraph "
               "(-filter_complex) instead.\n",
               graph_desc, count_text(inputs), count_text(outputs));
        ret = AVERROR(EINVAL);
    }
    int i = 0;
    // Parsed inputs are paired with fg->inputs by position; a parsed input beyond the known count
    // gives EINVAL.
    for (AVFilterInOut* cur = inputs; ret >= 0 && cur; cur = cur->next, i++) {
        if (i >= fg->nb_inputs) {
            ret = AVERROR(EINVAL);
            break;
        }
        ret = configure_input_filter(fg, fg->inputs[i], cur);
    }
    if (ret < 0) {
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        return ret;
    }
    avfilter_inout_free(&inputs);

    i = 0;
    // Outputs are paired by position and the loop stops at the shorter of the two lists.
    for (AVFilterInOut* cur = outputs; cur && i < fg->nb_outputs; cur = cur->next, i++)
        configure_output_filter(fg, fg->outputs[i], cur);
    avfilter_inout_free(&outputs);

    // avfilter_graph_config negotiates formats between all linked filters.
    if ((ret = avfilter_graph_config(fg->graph, nullptr)) < 0) return ret;

    // Set after the first successful build; configure_input_audio_filter reads it to leave
    // first_pts=0 out of later builds.
    fg->reconfiguration = 1;
    for (int j = 0; j < fg->nb_outputs; j++) {
        OutputStream* ost = fg->outputs[j]->ost;
        // For audio encoders without variable frame size, the sink is told to deliver frames of
        // the encoder's frame_size samples.
        if (ost && ost->enc && ost->enc->type == AVMEDIA_TYPE_AUDIO &&
            !(ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
            av_buffersink_set_frame_size(ost->filter->filter, unsigned(ost->enc_ctx->frame_size));
    }
    return 0;
}

}  // namespace

// On failure, every input and output filter pointer is cleared and the graph is freed, so nothing
// keeps pointing into it.
int configure_filtergraph(FilterGraph* fg) {
    const int ret = build_filtergraph(fg);
    if (ret < 0) {
        // The graph that failed is dropped whole: the old one went first,
        // and no input or output may go on using filters of either.
        for (int i = 0; i < fg->nb_inputs; i++) fg->inputs[i]->filter = nullptr;
        for (int i = 0; i < fg->nb_outputs; i++) fg->outputs[i]->filter = nullptr;
        avfilter_graph_free(&fg->graph);
    }
    return ret;
}

// Linear search of the graph's inputs: 1 if any is fed by ist, else 0.
int ist_in_filtergraph(FilterGraph* fg, InputStream* ist) {
    for (int i = 0; i < fg->nb_inputs; i++)
        if (fg->inputs[i]->ist == ist) return 1;
    return 0;
}
