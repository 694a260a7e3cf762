// Set-up of a run: each output stream's parameters (copied from its input
// for stream copy, taken from its filter graph for encoding), the encoders
// and decoders, the output headers and the stream mapping. Every failure ends
// the set-up with a code; nothing ends the process.
#include "engine/run/transcode_init.h"

#include "engine/h264/codec_registry.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/io/ffmpeg_filter.h"
#include "engine/io/input_file.h"
#include "engine/io/output_file.h"
#include "engine/mp4/mp4_track_size.h"
#include "engine/options/cmdutils.h"
#include "engine/options/ffmpeg_opt.h"
#include "engine/options/option_checks.h"
#include "engine/run/decoder_frames.h"
#include "engine/run/run_state.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/avstring.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

namespace {

// Names of the forced key frame expression's constants.
const char* const kForcedKeyframeNames[] = {"n", "n_forced", "prev_forced_n", "prev_forced_t", "t",
                                            nullptr};

// The format attribute lets the compiler check each call's arguments against its format string, as
// it does for printf.
std::string text_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: vsnprintf with a null buffer, run on a copy of the argument list,
// measures the text, then the second pass writes it. The copy is needed because an argument list
// can be walked only once. The write is given n + 1 bytes for the terminating NUL that vsnprintf
// adds past the string's size. A negative count from a formatting error gives an empty string.
std::string text_printf(const char* fmt, ...) {
    va_list va;
    va_start(va, fmt);
    va_list copy;
    va_copy(copy, va);
    const int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) vsnprintf(out.data(), size_t(n) + 1, fmt, va);
    va_end(va);
    return out;
}

// False only when the muxer's tag table maps this tag to a different codec and also holds a tag of
// its own for this codec. A muxer with no table, a tag that maps back to the same codec, or a
// codec the table doesn't list all take the tag.
bool muxer_takes_tag(const AVOutputFormat* fmt, AVCodecID id, unsigned tag) {
    if (!fmt->codec_tag) return true;
    if (av_codec_get_id(fmt->codec_tag, tag) == id) return true;
    unsigned other = 0;
    return !av_codec_get_tag2(fmt->codec_tag, id, &other);
}

// Stream copy: parameters, time base and side data from the input stream.
int init_stream_copy(OutputStream* ost, std::string* error) {
    InputStream* ist = input_streams[ost->source_index];
    OutputFile* of = output_files[ost->file_index];
    AVCodecParameters* par = ost->st->codecpar;
    AVCodecContext* dec = ist->dec_ctx;

    // Refuses extradata whose size plus the input padding would not fit in an int, before the
    // parameters are copied from the decoder.
    if (int64_t(dec->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE > INT_MAX) return AVERROR(EINVAL);
    int ret = avcodec_parameters_from_context(par, dec);
    if (ret < 0) return ret;
    const unsigned src_tag = ist->st->codecpar->codec_tag;
    // The input's tag is kept only when the muxer takes it; 0 otherwise.
    par->codec_tag = muxer_takes_tag(of->ctx->oformat, par->codec_id, src_tag) ? src_tag : 0;

    // Time base: the input stream's (the MP4 family stores it as it is).
    ost->st->time_base = ist->st->time_base;
    const char* fmt = of->ctx->oformat->name;
    const bool mp4_family = !strcmp(fmt, "mov") || !strcmp(fmt, "mp4") || !strcmp(fmt, "3gp") ||
                            !strcmp(fmt, "3g2") || !strcmp(fmt, "psp") || !strcmp(fmt, "ipod") ||
                            !strcmp(fmt, "f4v");
    // Only for AVI, or a muxer outside the MP4 family without variable frame rate, does the stream
    // time base change. That happens when copy_tb is 0, or copy_tb is negative and the stream's
    // time base is finer than 1/20 s while the decoder's is nonzero and 1/20 s or coarser.
    // Example: stream 1/90000 and decoder 1/10 with ticks_per_frame 2 give 2/10, reduced to 1/5.
    if (!strcmp(fmt, "avi") || (!mp4_family && !(of->ctx->oformat->flags & AVFMT_VARIABLE_FPS))) {
        if (copy_tb == 0 || (copy_tb < 0 && av_q2d(ist->st->time_base) < 0.05 &&
                             av_q2d(dec->time_base) >= 0.05 && dec->time_base.num))
            ost->st->time_base = av_mul_q(dec->time_base, {dec->ticks_per_frame, 1});
    }
    // A tmcd track takes the decoder's time base when it lies strictly between 1/121 and 1. For
    // 1/30, 121 > 30, so it is used; for 1/1000 it is not.
    if (par->codec_tag == MKTAG('t', 'm', 'c', 'd') && dec->time_base.num < dec->time_base.den &&
        dec->time_base.num > 0 && 121LL * dec->time_base.num > dec->time_base.den)
        ost->st->time_base = dec->time_base;
    // An explicit output frame rate overrides all of the above, e.g. 30000/1001 gives a time base
    // of 1001/30000.
    if (ost->frame_rate.num) ost->st->time_base = av_inv_q(ost->frame_rate);
    // Reduces the fraction while keeping the numerator and denominator within INT_MAX.
    av_reduce(&ost->st->time_base.num, &ost->st->time_base.den, ost->st->time_base.num,
              ost->st->time_base.den, INT_MAX);

    for (int i = 0; i < ist->st->nb_side_data; i++) {
        const AVPacketSideData* sd = &ist->st->side_data[i];
        // The input's display matrix is not carried over when the rotation is overridden, so the
        // stream never holds two orientations. Every other side data entry is copied byte for
        // byte.
        if (sd->type == AV_PKT_DATA_DISPLAYMATRIX && ost->rotate_overridden) continue;
        uint8_t* dst = av_stream_new_side_data(ost->st, sd->type, sd->size);
        if (!dst) return AVERROR(ENOMEM);
        memcpy(dst, sd->data, sd->size);
    }

    // The result is not checked here.
    ost->parser = av_parser_init(par->codec_id);

    switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        // A volume other than 256, the value this check treats as unchanged, needs decoded
        // samples, which a copied stream never has.
        if (audio_volume != 256) {
            av_log(nullptr, AV_LOG_FATAL, "-acodec copy and -vol are incompatible (frames are not decoded)\n");
            *error = "";
            // The error text stays empty, so transcode_init returns -1 after only the fatal
            // message above.
            return -1;
        }
        // These block_align values of MP3 are cleared to 0, and AC3's is always cleared.
        if ((par->block_align == 1 || par->block_align == 1152 || par->block_align == 576) &&
            par->codec_id == AV_CODEC_ID_MP3)
            par->block_align = 0;
        if (par->codec_id == AV_CODEC_ID_AC3) par->block_align = 0;
        break;
    case AVMEDIA_TYPE_VIDEO: {
        AVRational sar;
        // Sample aspect ratio precedence: the requested display aspect ratio, then the input
        // stream's, then the decoder's. A requested display ratio is turned into a sample ratio by
        // multiplying it by height/width. For example, 16:9 at 1440x1080 gives 16/9 × 1080/1440 =
        // 4/3.
        if (ost->frame_aspect_ratio.num) {
            sar = av_mul_q(ost->frame_aspect_ratio, {par->height, par->width});
            av_log(nullptr, AV_LOG_WARNING,
                   "Overriding aspect ratio with stream copy may produce invalid files\n");
        } else if (ist->st->sample_aspect_ratio.num) {
            sar = ist->st->sample_aspect_ratio;
        } else {
            sar = dec->sample_aspect_ratio;
        }
        ost->st->sample_aspect_ratio = par->sample_aspect_ratio = sar;
        // Both frame rates are taken unchanged from the input stream.
        ost->st->avg_frame_rate = ist->st->avg_frame_rate;
        ost->st->r_frame_rate = ist->st->r_frame_rate;
        break;
    }
    default:
        break;
    }
    return 0;
}

// "-force_key_frames" as a list of times ("chapters" expands to the
// chapter starts, with an optional offset).
void parse_forced_key_frames(const char* kf, OutputStream* ost, AVCodecContext* avctx) {
    // Splits the text at commas. An item starting with "chapters" adds every chapter start of this
    // output file, shifted by the time that follows the word, if any. Any other item is a single
    // time. Times are parsed as durations in AV_TIME_BASE units and rescaled to the encoder's time
    // base, which init_encoding has set before it calls this.
    OutputFile* of = output_files[ost->file_index];
    std::vector<int64_t> pts;
    const char* p = kf;
    while (true) {
        const char* comma = strchr(p, ',');
        const std::string item = comma ? std::string(p, size_t(comma - p)) : std::string(p);
        if (!strncmp(item.c_str(), "chapters", 8)) {
            AVFormatContext* avf = of->ctx;
            int64_t t = 0;
            // An unparsable offset counts as 0, so "chapters-x" still forces a key frame at each
            // chapter start.
            if (item.size() > 8 && parse_time_or_die("force_key_frames", item.c_str() + 8, 1, &t) < 0)
                t = 0;
            t = av_rescale_q(t, AV_TIME_BASE_Q, avctx->time_base);
            for (unsigned j = 0; j < avf->nb_chapters; j++) {
                const AVChapter* c = avf->chapters[j];
                pts.push_back(av_rescale_q(c->start, c->time_base, avctx->time_base) + t);
            }
        } else {
            int64_t t = 0;
            // An item that fails to parse is dropped.
            if (parse_time_or_die("force_key_frames", item.c_str(), 1, &t) >= 0)
                pts.push_back(av_rescale_q(t, AV_TIME_BASE_Q, avctx->time_base));
        }
        if (!comma) break;
        p = comma + 1;
    }
    // The times are kept in ascending order. An empty list leaves forced_kf_pts and
    // forced_kf_count as they were.
    std::sort(pts.begin(), pts.end());
    if (pts.empty()) return;
    // Keeps the array's size in bytes within an int.
    if (pts.size() > size_t(INT_MAX / sizeof(int64_t))) return;
    ost->forced_kf_pts = static_cast<int64_t*>(av_malloc_array(pts.size(), sizeof(int64_t)));
    // On allocation failure only a message is logged, and the count stays unchanged.
    if (!ost->forced_kf_pts) {
        av_log(nullptr, AV_LOG_FATAL, "Could not allocate forced key frames array.\n");
        return;
    }
    std::copy(pts.begin(), pts.end(), ost->forced_kf_pts);
    ost->forced_kf_count = int(pts.size());
}

// Encoding: parameters from the stream's filter graph output.
int init_encoding(OutputStream* ost, std::string* error) {
    OutputFile* of = output_files[ost->file_index];
    AVCodecContext* enc = ost->enc_ctx;
    InputStream* ist = ost->source_index >= 0 ? input_streams[ost->source_index] : nullptr;

    // An encoded stream without an encoder ends the set-up with EINVAL and this message.
    if (!ost->enc) {
        *error = text_printf("Encoder (codec %s) not found for output stream #%d:%d",
                             avcodec_get_name(enc->codec_id), ost->file_index, ost->index);
        return AVERROR(EINVAL);
    }
    // The encoder tag is written only when the stream metadata has none. It leaves out the version
    // text when either the output's fflags or the encoder's flags ask for bit-exact output.
    if (!av_dict_get(ost->st->metadata, "encoder", nullptr, 0)) {
        const AVDictionaryEntry* fflags = av_dict_get(of->opts, "fflags", nullptr, 0);
        const AVDictionaryEntry* flags = av_dict_get(ost->encoder_opts, "flags", nullptr, 0);
        bool bitexact = false;
        if (fflags) {
            const AVOption* o = av_opt_find(of->ctx, "fflags", nullptr, 0, 0);
            int v = 0;
            if (o && av_opt_eval_flags(of->ctx, o, fflags->value, &v) >= 0 && (v & AVFMT_FLAG_BITEXACT))
                bitexact = true;
        }
        if (flags) {
            const AVOption* o = av_opt_find(enc, "flags", nullptr, 0, 0);
            int v = 0;
            if (o && av_opt_eval_flags(enc, o, flags->value, &v) >= 0 && (v & AV_CODEC_FLAG_BITEXACT))
                bitexact = true;
        }
        const std::string name = std::string(bitexact ? "Lavc " : "Lavc56.60.100 ") + ost->enc->name;
        av_dict_set(&ost->st->metadata, "encoder", name.c_str(), AV_DICT_DONT_OVERWRITE);
    }

    // A simple graph joins the stream's input to its encoder.
    if ((enc->codec_type == AVMEDIA_TYPE_VIDEO || enc->codec_type == AVMEDIA_TYPE_AUDIO) && !ost->filter) {
        // An audio or video stream with no filter gets a simple graph from its input stream, so it
        // needs one; a stream without an input is refused.
        if (!ist) return AVERROR(EINVAL);
        if (!init_simple_filtergraph(ist, ost)) return AVERROR(ENOMEM);
    }
    if ((enc->codec_type == AVMEDIA_TYPE_VIDEO || enc->codec_type == AVMEDIA_TYPE_AUDIO) && ost->filter &&
        (!ost->filter->graph->graph || !ost->filter->filter)) {
        // A graph that has no built graph yet, or no sink for this output, is configured now; the
        // sink is needed below.
        if (configure_filtergraph(ost->filter->graph) < 0) {
            av_log(nullptr, AV_LOG_FATAL, "Error opening filters!\n");
            return -1;
        }
    }
    AVFilterContext* sink = ost->filter ? ost->filter->filter : nullptr;

    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Frame rate precedence: the input stream's framerate, then the sink's, then the input's
        // r_frame_rate, then its avg_frame_rate. If none of these is usable, 25/1 is used with a
        // warning.
        if (ist && !ost->frame_rate.num) ost->frame_rate = ist->framerate;
        if (sink && !ost->frame_rate.num) ost->frame_rate = av_buffersink_get_frame_rate(sink);
        if (ist && !ost->frame_rate.num) ost->frame_rate = ist->st->r_frame_rate;
        if (ist && !ost->frame_rate.num) ost->frame_rate = ist->st->avg_frame_rate;
        if (!ost->frame_rate.num || !ost->frame_rate.den) {
            ost->frame_rate = {25, 1};
            av_log(nullptr, AV_LOG_WARNING,
                   "No information about the input framerate is available. Falling back to a default "
                   "value of 25fps for output stream #%d:%d. Use the -r option if you want a different "
                   "framerate.\n",
                   ost->file_index, ost->index);
        }
        // Unless force_fps is set, an encoder with a fixed list of rates gets the nearest one from
        // that list.
        if (ost->enc->supported_framerates && !ost->force_fps) {
            const int idx = av_find_nearest_q_idx(ost->frame_rate, ost->enc->supported_framerates);
            ost->frame_rate = ost->enc->supported_framerates[idx];
        }
        // For MPEG-4 the rate is approximated so that both terms are at most 65535. For example,
        // 30000/1001 is already within that limit and stays as it is.
        if (enc->codec_id == AV_CODEC_ID_MPEG4)
            av_reduce(&ost->frame_rate.num, &ost->frame_rate.den, ost->frame_rate.num,
                      ost->frame_rate.den, 65535);
    }

    switch (enc->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
        if (!sink) return AVERROR(EINVAL);
        enc->sample_fmt = AVSampleFormat(av_buffersink_get_format(sink));
        enc->sample_rate = av_buffersink_get_sample_rate(sink);
        // The old layout is released before the sink's is copied in. A failed copy ends the set-up
        // with that code.
        av_channel_layout_uninit(&enc->ch_layout);
        const int ret = av_buffersink_get_ch_layout(sink, &enc->ch_layout);
        if (ret < 0) return ret;
        // Audio counts in samples, e.g. a 48000 Hz sink gives a time base of 1/48000.
        enc->time_base = {1, enc->sample_rate};
        break;
    }
    case AVMEDIA_TYPE_VIDEO: {
        if (!sink) return AVERROR(EINVAL);
        // Video counts in frames: a rate of 25/1 gives 1/25. A zero term falls back to the sink's
        // time base.
        enc->time_base = av_inv_q(ost->frame_rate);
        if (!(enc->time_base.num && enc->time_base.den)) enc->time_base = av_buffersink_get_time_base(sink);
        // The warning is given for time bases under 1 ms, i.e. above 1000 frames per second, with
        // constant frame rate output: either vsync CFR, or vsync auto with a muxer that lacks
        // variable frame rate.
        if (ist && av_q2d(enc->time_base) < 0.001 && video_sync_method != VSYNC_PASSTHROUGH &&
            (video_sync_method == VSYNC_CFR ||
             (video_sync_method == VSYNC_AUTO && !(of->ctx->oformat->flags & AVFMT_VARIABLE_FPS))))
            av_log(of->ctx, AV_LOG_WARNING,
                   "Frame rate very high for a muxer not efficiently supporting it.\n"
                   "Please consider specifying a lower framerate, a different muxer or -vsync 2\n");
        enc->framerate = ost->frame_rate;
        ost->st->avg_frame_rate = ost->frame_rate;
        // Rescales whatever forced key frame times the stream already holds from AV_TIME_BASE
        // units to the time base just set.
        for (int j = 0; j < ost->forced_kf_count; j++)
            ost->forced_kf_pts[j] = av_rescale_q(ost->forced_kf_pts[j], AV_TIME_BASE_Q, enc->time_base);

        enc->width = av_buffersink_get_w(sink);
        enc->height = av_buffersink_get_h(sink);
        // The same rule as for stream copy: a requested display aspect ratio, else the sink's
        // sample aspect ratio, given to both the encoder and the stream.
        enc->sample_aspect_ratio = ost->st->sample_aspect_ratio =
            ost->frame_aspect_ratio.num
                ? av_mul_q(ost->frame_aspect_ratio, {enc->height, enc->width})
                : av_buffersink_get_sample_aspect_ratio(sink);
        const AVPixelFormat pix = AVPixelFormat(av_buffersink_get_format(sink));
        // Only warnings: the encoder takes the sink's pixel format whatever the encoder name is.
        if (!strncmp(ost->enc->name, "libx264", 7) && enc->pix_fmt == AV_PIX_FMT_NONE &&
            pix != AV_PIX_FMT_YUV420P)
            av_log(nullptr, AV_LOG_WARNING,
                   "No pixel format specified, %s for H.264 encoding chosen.\n"
                   "Use -pix_fmt yuv420p for compatibility with outdated media players.\n",
                   av_get_pix_fmt_name(pix));
        if (!strncmp(ost->enc->name, "mpeg2video", 10) && enc->pix_fmt == AV_PIX_FMT_NONE &&
            pix != AV_PIX_FMT_YUV420P)
            av_log(nullptr, AV_LOG_WARNING,
                   "No pixel format specified, %s for MPEG-2 encoding chosen.\n"
                   "Use -pix_fmt yuv420p for compatibility with outdated media players.\n",
                   av_get_pix_fmt_name(pix));
        enc->pix_fmt = pix;

        // The decoder's bit depth is kept only when the size and pixel format are unchanged
        // through the filters. Otherwise the frame_bits_per_raw_sample setting is used.
        if (ist && enc->width == ist->dec_ctx->width && enc->height == ist->dec_ctx->height &&
            pix == ist->dec_ctx->pix_fmt)
            enc->bits_per_raw_sample = ist->dec_ctx->bits_per_raw_sample;
        else
            enc->bits_per_raw_sample = frame_bits_per_raw_sample;

        if (ost->forced_keyframes) {
            // "expr:" compiles the rest as an expression over the constants of
            // kForcedKeyframeNames. The first four of those get their starting values here, and
            // "t" is not set here. "source" adds nothing here. Any other text is a list of times.
            if (!strncmp(ost->forced_keyframes, "expr:", 5)) {
                const int ret = av_expr_parse(&ost->forced_keyframes_pexpr, ost->forced_keyframes + 5,
                                              kForcedKeyframeNames, nullptr, nullptr, nullptr, nullptr, 0,
                                              nullptr);
                if (ret < 0) {
                    av_log(nullptr, AV_LOG_ERROR, "Invalid force_key_frames expression '%s'\n",
                           ost->forced_keyframes + 5);
                    return ret;
                }
                double* v = ost->forced_keyframes_expr_const_values;
                v[0] = 0;        // n
                v[1] = 0;        // n_forced
                v[2] = NAN;      // prev_forced_n
                v[3] = NAN;      // prev_forced_t
            } else if (strncmp(ost->forced_keyframes, "source", 6)) {
                parse_forced_key_frames(ost->forced_keyframes, ost, enc);
            }
        }
        break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
        // Subtitles count in milliseconds. A stream without a width takes the decoder's size when
        // it has an input.
        enc->time_base = {1, 1000};
        if (ist && !enc->width) {
            enc->width = ist->dec_ctx->width;
            enc->height = ist->dec_ctx->height;
        }
        break;
    default:
        break;
    }
    return 0;
}

// The track-size warning of every stream of one output file, at the time
// its header is written.
void log_track_sizes(int file_index) {
    // The frame size comes from the encoder context for streams that are encoded, and from the
    // stream parameters otherwise. The declared size always comes from the stream parameters.
    // lens_encoded is set only for encoded video whose encoder registry_is_engine_encoder accepts.
    AVFormatContext* oc = output_files[file_index]->ctx;
    for (int i = 0; i < nb_output_streams; i++) {
        const OutputStream* ost = output_streams[i];
        if (ost->file_index != file_index) continue;
        const AVCodecParameters* par = ost->st->codecpar;
        Mp4TrackSizeFacts track;
        track.video = par->codec_type == AVMEDIA_TYPE_VIDEO;
        track.lens_encoded = track.video && ost->encoding_needed && registry_is_engine_encoder(ost->enc);
        const bool encoded = ost->encoding_needed && ost->enc_ctx;
        track.frame_width = encoded ? ost->enc_ctx->width : par->width;
        track.frame_height = encoded ? ost->enc_ctx->height : par->height;
        track.declared_width = par->width;
        track.declared_height = par->height;
        mp4_log_track_size(oc, stitch_mode, track);
    }
}

// Opens the encoder of one output stream, or applies the codec options of a
// copied stream.
int open_encoder(OutputStream* ost, std::string* error) {
    if (!ost->encoding_needed) {
        // A copied stream with codec options applies them through a temporary codec context:
        // parameters into the context, the options onto it, and the result back into the stream
        // parameters. The temporary context is freed whether or not a step fails.
        if (!ost->stream_copy || !ost->encoder_opts) return 0;
        AVCodecContext* tmp = avcodec_alloc_context3(nullptr);
        int ret = tmp ? avcodec_parameters_to_context(tmp, ost->st->codecpar) : AVERROR(ENOMEM);
        if (ret >= 0) ret = av_opt_set_dict(tmp, &ost->encoder_opts);
        if (ret >= 0) ret = avcodec_parameters_from_context(ost->st->codecpar, tmp);
        avcodec_free_context(&tmp);
        if (ret < 0) av_log(nullptr, AV_LOG_FATAL, "Error setting up codec context options.\n");
        return ret;
    }
    AVCodecContext* enc = ost->enc_ctx;
    InputStream* ist = ost->source_index >= 0 ? input_streams[ost->source_index] : nullptr;
    if (ist && ist->dec_ctx && ist->dec_ctx->subtitle_header && enc->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        // The copied subtitle header gets one extra zeroed byte, so it always ends with a NUL.
        enc->subtitle_header = static_cast<uint8_t*>(av_mallocz(size_t(ist->dec_ctx->subtitle_header_size) + 1));
        if (!enc->subtitle_header) return AVERROR(ENOMEM);
        memcpy(enc->subtitle_header, ist->dec_ctx->subtitle_header, size_t(ist->dec_ctx->subtitle_header_size));
        enc->subtitle_header_size = ist->dec_ctx->subtitle_header_size;
    }
    // Defaults that apply only when the options don't name them: threads "auto", and for audio
    // without a bit rate, "b" set to 128000.
    if (!av_dict_get(ost->encoder_opts, "threads", nullptr, 0))
        av_dict_set(&ost->encoder_opts, "threads", "auto", 0);
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO && !enc->bit_rate &&
        !av_dict_get(ost->encoder_opts, "b", nullptr, 0) && !av_dict_get(ost->encoder_opts, "ab", nullptr, 0))
        av_dict_set(&ost->encoder_opts, "b", "128000", 0);

    // The error text names the stream, and the failing code is returned as it is.
    int ret = registry_open_encoder(enc, ost->enc, &ost->encoder_opts);
    if (ret < 0) {
        *error = text_printf("Error while opening encoder for output stream #%d:%d - maybe incorrect "
                             "parameters such as bit_rate, rate, width or height",
                             ost->file_index, ost->index);
        return ret;
    }
    // For audio encoders that need a fixed frame size, the sink is set to hand out frames of
    // exactly that many samples.
    if (ost->filter && enc->codec_type == AVMEDIA_TYPE_AUDIO &&
        !(ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && enc->frame_size > 0)
        av_buffersink_set_frame_size(ost->filter->filter, unsigned(enc->frame_size));
    assert_avoptions(ost->encoder_opts);
    // Values under 1000 trigger a warning, since the option is read as bits per second.
    if (enc->bit_rate && enc->bit_rate < 1000)
        av_log(nullptr, AV_LOG_WARNING,
               "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s\n");

    ret = registry_parameters_from_context(ost->st->codecpar, enc);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Error initializing the output stream codec context.\n");
        return ret;
    }
    // Encoder-level side data (bit rate properties) goes with the stream.
    for (int i = 0; i < enc->nb_coded_side_data; i++) {
        const AVPacketSideData* sd = &enc->coded_side_data[i];
        uint8_t* dst = av_stream_new_side_data(ost->st, sd->type, sd->size);
        if (!dst) return AVERROR(ENOMEM);
        memcpy(dst, sd->data, sd->size);
    }
    // The stream starts from the encoder's time base.
    ost->st->time_base = enc->time_base;
    return 0;
}

int open_decoder(InputStream* ist, int index, std::string* error) {
    if (!ist->decoding_needed) return 0;
    const AVCodec* codec = ist->dec;
    if (!codec) {
        *error = text_printf("Decoder (codec %s) not found for input stream #%d:%d",
                             avcodec_get_name(ist->dec_ctx->codec_id), ist->file_index, ist->st->index);
        return AVERROR(EINVAL);
    }
    (void)index;
    // Each input stream is made reachable from its decoder context through opaque. get_format is
    // set so the decoder gets the first pixel format in its list that is not a hardware one.
    ist->dec_ctx->opaque = ist;
    ist->dec_ctx->get_format = get_format;
    if (!decoder_frames_attach(ist)) {
        *error = "Out of memory for the decoder's pictures";
        return AVERROR(ENOMEM);
    }
    // Only when bit 2 of decoding_needed is set does a DVB subtitle decoder get compute_edt,
    // without overwriting a value the user gave. A warning is logged for each encoded subtitle
    // output fed by the same stream.
    if (ist->dec_ctx->codec_id == AV_CODEC_ID_DVB_SUBTITLE && (ist->decoding_needed & 2)) {
        av_dict_set(&ist->decoder_opts, "compute_edt", "1", AV_DICT_DONT_OVERWRITE);
        for (int i = 0; i < nb_output_streams; i++)
            if (output_streams[i]->source_index == index && output_streams[i]->encoding_needed &&
                output_streams[i]->enc_ctx->codec_type == AVMEDIA_TYPE_SUBTITLE)
                av_log(nullptr, AV_LOG_WARNING,
                       "Warning using DVB subtitles for filtering and output at the same time is not "
                       "fully supported, also see -compute_edt [0|1]\n");
    }
    if (!av_dict_get(ist->decoder_opts, "threads", nullptr, 0))
        av_dict_set(&ist->decoder_opts, "threads", "auto", 0);
    const int ret = avcodec_open2(ist->dec_ctx, codec, &ist->decoder_opts);
    if (ret < 0) {
        *error = text_printf("Error while opening decoder for input stream #%d:%d : %s", ist->file_index,
                             ist->st->index, error_text(ret).c_str());
        return ret;
    }
    assert_avoptions(ist->decoder_opts);
    // No timestamp is known before the first packet is decoded.
    ist->next_pts = AV_NOPTS_VALUE;
    ist->next_dts = AV_NOPTS_VALUE;
    return 0;
}

// A disposition text: names joined by '+' (set) or '-' (clear), "0" for none.
int eval_disposition(const char* text, int* flags) {
    // Example: "default+forced-default" starts from 0, sets default, sets forced, then clears
    // default, leaving forced. A name without a sign counts as '+'. Empty names, as in "a++b", are
    // skipped, and "0" changes nothing. The first unknown name ends the parse with EINVAL, leaving
    // *flags untouched.
    int value = 0;
    const char* p = text;
    while (*p) {
        char sign = '+';
        if (*p == '+' || *p == '-') sign = *p++;
        const char* end = p;
        while (*end && *end != '+' && *end != '-') end++;
        const std::string name(p, size_t(end - p));
        p = end;
        if (name.empty()) continue;
        int bit = 0;
        if (name == "0") {
            bit = 0;
        } else if ((bit = av_disposition_from_string(name.c_str())) < 0) {
            av_log(nullptr, AV_LOG_ERROR, "Unable to parse option value \"%s\"\n", name.c_str());
            return AVERROR(EINVAL);
        }
        value = sign == '+' ? (value | bit) : (value & ~bit);
    }
    *flags = value;
    return 0;
}

// Shows "native" when the implementation carries the codec's own name, the implementation's name
// otherwise, and "?" when there is none.
const char* impl_name(const AVCodec* codec, const char* codec_name) {
    if (!codec) return "?";
    return strcmp(codec->name, codec_name) ? codec->name : "native";
}

void log_stream_mapping() {
    av_log(nullptr, AV_LOG_INFO, "Stream mapping:\n");
    // First lists the inputs that feed graphs with a description. Then, per output: attachments,
    // outputs of described graphs, and direct mappings from an input stream, marked as copy or
    // with both codec names. Outputs without a source are skipped.
    for (int i = 0; i < nb_input_streams; i++) {
        InputStream* ist = input_streams[i];
        for (int j = 0; j < ist->nb_filters; j++) {
            if (!ist->filters[j]->graph->graph_desc) continue;
            av_log(nullptr, AV_LOG_INFO, "  Stream #%d:%d (%s) -> %s", ist->file_index, ist->st->index,
                   ist->dec ? ist->dec->name : "?", ist->filters[j]->name ? ist->filters[j]->name : "");
            if (nb_filtergraphs > 1) av_log(nullptr, AV_LOG_INFO, " (graph %d)", ist->filters[j]->graph->index);
            av_log(nullptr, AV_LOG_INFO, "\n");
        }
    }
    for (int i = 0; i < nb_output_streams; i++) {
        OutputStream* ost = output_streams[i];
        if (ost->attachment_filename) {
            av_log(nullptr, AV_LOG_INFO, "  File %s -> Stream #%d:%d\n", ost->attachment_filename,
                   ost->file_index, ost->index);
            continue;
        }
        if (ost->filter && ost->filter->graph->graph_desc) {
            av_log(nullptr, AV_LOG_INFO, "  %s", ost->filter->name ? ost->filter->name : "");
            if (nb_filtergraphs > 1) av_log(nullptr, AV_LOG_INFO, " (graph %d)", ost->filter->graph->index);
            av_log(nullptr, AV_LOG_INFO, " -> Stream #%d:%d (%s)\n", ost->file_index, ost->index,
                   ost->enc ? ost->enc->name : "?");
            continue;
        }
        if (ost->source_index < 0) continue;
        InputStream* ist = input_streams[ost->source_index];
        av_log(nullptr, AV_LOG_INFO, "  Stream #%d:%d -> #%d:%d", ist->file_index, ist->st->index,
               ost->file_index, ost->index);
        if (ost->sync_ist && ost->sync_ist != ist)
            av_log(nullptr, AV_LOG_INFO, " [sync #%d:%d]", ost->sync_ist->file_index, ost->sync_ist->st->index);
        if (ost->stream_copy) {
            av_log(nullptr, AV_LOG_INFO, " (copy)");
        } else {
            const char* in_codec = avcodec_get_name(ist->dec_ctx->codec_id);
            const char* out_codec = avcodec_get_name(ost->enc_ctx->codec_id);
            av_log(nullptr, AV_LOG_INFO, " (%s (%s) -> %s (%s))", in_codec, impl_name(ist->dec, in_codec),
                   out_codec, impl_name(ost->enc, out_codec));
        }
        av_log(nullptr, AV_LOG_INFO, "\n");
    }
}

void print_sdp() {
    std::vector<AVFormatContext*> avc;
    for (int i = 0; i < nb_output_files; i++)
        if (!strcmp(output_files[i]->ctx->oformat->name, "rtp")) avc.push_back(output_files[i]->ctx);
    if (avc.empty()) return;
    // The SDP of all RTP outputs together goes into a 16384-byte buffer. It is printed to standard
    // output unless sdp_filename names a file.
    std::vector<char> sdp(16384);
    av_sdp_create(avc.data(), int(avc.size()), sdp.data(), int(sdp.size()));
    if (!sdp_filename) {
        printf("SDP:\n%s\n", sdp.data());
        fflush(stdout);
        return;
    }
    AVIOContext* pb = nullptr;
    // The open uses the run's interrupt callback, so a signal can end it.
    if (avio_open2(&pb, sdp_filename, AVIO_FLAG_WRITE, &int_cb, nullptr) < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Failed to open sdp file '%s'\n", sdp_filename);
        return;
    }
    avio_printf(pb, "%s", sdp.data());
    avio_closep(&pb);
}

}  // namespace

// Returns the first format that has no descriptor or is not a hardware one. For [vaapi, yuv420p,
// none] that is yuv420p; a list of hardware formats only returns the AV_PIX_FMT_NONE terminator.
enum AVPixelFormat get_format(AVCodecContext*, const enum AVPixelFormat* pix_fmts) {
    const enum AVPixelFormat* p = pix_fmts;
    for (; *p != AV_PIX_FMT_NONE; p++) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*p);
        if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) break;
    }
    return *p;
}

int compare_int64(const void* a, const void* b) {
    const int64_t x = *static_cast<const int64_t*>(a);
    const int64_t y = *static_cast<const int64_t*>(b);
    // Compares rather than subtracting, since x - y can overflow int64_t or be truncated to int.
    return x < y ? -1 : x > y ? 1 : 0;
}

int transcode_init() {
    int ret = 0;
    std::string error;

    // A complex graph with one input: its outputs take that input as source.
    for (int i = 0; i < nb_filtergraphs; i++) {
        FilterGraph* fg = filtergraphs[i];
        for (int j = 0; j < fg->nb_outputs; j++) {
            OutputFilter* ofilter = fg->outputs[j];
            if (!ofilter->ost || ofilter->ost->source_index >= 0) continue;
            if (fg->nb_inputs != 1) continue;
            for (int k = nb_input_streams - 1; k >= 0; k--)
                if (fg->inputs[0]->ist == input_streams[k]) {
                    ofilter->ost->source_index = k;
                    break;
                }
        }
    }

    for (int i = 0; i < nb_input_files; i++) {
        InputFile* ifile = input_files[i];
        // For input files that emulate the input rate, the start time of each of their streams is
        // taken now, just before the run.
        if (!ifile->rate_emu) continue;
        for (int j = 0; j < ifile->nb_streams; j++) input_streams[ifile->ist_index + j]->start = av_gettime_relative();
    }

    // The first failure stops this loop, and the ret >= 0 guards keep every later step from
    // running.
    for (int i = 0; i < nb_output_streams && ret >= 0; i++) {
        OutputStream* ost = output_streams[i];
        if (ost->attachment_filename) continue;
        if (ost->stream_copy) {
            // A copied stream needs an input stream and must not be fed by a filter.
            if (ost->source_index < 0 || ost->filter) {
                ret = AVERROR(EINVAL);
                break;
            }
            ret = init_stream_copy(ost, &error);
        } else {
            ret = init_encoding(ost, &error);
        }
        if (ret >= 0 && ost->disposition) {
            int flags = 0;
            ret = eval_disposition(ost->disposition, &flags);
            // The parsed value replaces the stream's disposition as a whole.
            if (ret >= 0) ost->st->disposition = flags;
        }
    }

    // Encoders open only after every stream's parameters are set up, and decoders open after the
    // encoders.
    for (int i = 0; i < nb_output_streams && ret >= 0; i++) ret = open_encoder(output_streams[i], &error);

    for (int i = 0; i < nb_input_streams && ret >= 0; i++) {
        // On failure the encoders opened so far are closed by the clean-up.
        ret = open_decoder(input_streams[i], i, &error);
    }

    if (ret >= 0) {
        for (int i = 0; i < nb_input_files; i++) {
            AVFormatContext* ic = input_files[i]->ctx;
            for (unsigned j = 0; j < ic->nb_programs; j++) {
                // A program of an input file is discarded unless at least one of its streams is
                // kept. ist_index plus the file's own stream index gives the position in the run's
                // input_streams list.
                AVProgram* p = ic->programs[j];
                AVDiscard discard = AVDISCARD_ALL;
                for (unsigned k = 0; k < p->nb_stream_indexes; k++)
                    if (!input_streams[input_files[i]->ist_index + int(p->stream_index[k])]->discard) {
                        discard = AVDISCARD_DEFAULT;
                        break;
                    }
                p->discard = discard;
            }
        }
    }

    for (int i = 0; i < nb_output_files && ret >= 0; i++) {
        OutputFile* of = output_files[i];
        AVFormatContext* oc = of->ctx;
        // Header writing and all later I/O on the output can be interrupted by a signal through
        // int_cb.
        oc->interrupt_callback = int_cb;
        // The track sizes are logged before the header, and while the file is still open.
        log_track_sizes(i);
        ret = avformat_write_header(oc, &of->opts);
        if (ret < 0) {
            error = text_printf("Could not write header for output file #%d (incorrect codec parameters ?): %s",
                                i, error_text(ret).c_str());
            // The message keeps the muxer's code, but the set-up returns EINVAL.
            ret = AVERROR(EINVAL);
        }
    }

    // Every output is dumped, even after a failure.
    for (int i = 0; i < nb_output_files; i++) av_dump_format(output_files[i]->ctx, i, output_files[i]->ctx->url, 1);

    log_stream_mapping();

    // A recorded message is logged once, and a negative code comes back with it.
    if (!error.empty()) {
        av_log(nullptr, AV_LOG_ERROR, "%s\n", error.c_str());
        return ret < 0 ? ret : AVERROR(EINVAL);
    }
    if (ret < 0) return ret;

    bool all_rtp = nb_output_files > 0;
    for (int i = 0; i < nb_output_files; i++)
        if (strcmp(output_files[i]->ctx->oformat->name, "rtp")) all_rtp = false;
    // An SDP is produced when every output is RTP, or when an SDP file was asked for.
    if (all_rtp || sdp_filename) print_sdp();

    // Set only on success. From here on, the I/O interrupt callback needs two signals, not one,
    // before it interrupts.
    transcode_init_done = 1;
    return 0;
}
