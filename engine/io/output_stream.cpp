// Creating the streams of an output file (see output_stream.h).
#include "engine/io/output_stream.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/h264/codec_registry.h"
#include "engine/io/input_file.h"
#include "engine/options/ffmpeg_opt.h"
#include "engine/options/per_stream_opts.h"
#include "engine/run/run_state.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mem.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Opens the encoder preset "<encoder>-<name>.avpreset" or "<name>.avpreset"
// from $AVCONV_DATADIR, $HOME/.avconv or /usr/local/share/ffmpeg.
FILE* open_encoder_preset(const char* preset_name, const char* codec_name) {
    // Directories are tried in this order, and in each one the encoder-specific file comes before
    // the generic one. With encoder libx264 and preset fast, the first try is
    // $AVCONV_DATADIR/libx264-fast.avpreset. Unset variables are skipped.
    const char* base[3] = {getenv("AVCONV_DATADIR"), getenv("HOME"), "/usr/local/share/ffmpeg"};
    const char* suffix[3] = {"", "/.avconv", ""};
    for (int i = 0; i < 3; i++) {
        if (!base[i]) continue;
        const std::string dir = std::string(base[i]) + suffix[i] + "/";
        if (codec_name) {
            if (FILE* f = fopen((dir + codec_name + "-" + preset_name + ".avpreset").c_str(), "r"))
                return f;
        }
        if (FILE* f = fopen((dir + preset_name + ".avpreset").c_str(), "r")) return f;
    }
    return nullptr;
}

// Reads an encoder preset into the stream's encoder options; 0 or -1.
int apply_encoder_preset(OutputStream* ost, const char* preset) {
    FILE* f = open_encoder_preset(preset, ost->enc->name);
    if (!f) {
        av_log(nullptr, AV_LOG_FATAL, "Preset %s specified for stream %d:%d, but could not be opened.\n",
               preset, ost->file_index, ost->index);
        return -1;
    }
    int ret = 0;
    char* line = nullptr;
    size_t cap = 0;
    // Each line is key=value. Empty lines and lines starting with # are skipped. The value keeps
    // any later '=' because the split is at the first one.
    while (getline(&line, &cap, f) != -1) {
        const std::string text(line, strcspn(line, "\n"));  // a NUL also ends the line
        if (text.empty() || text[0] == '#') continue;
        const size_t eq = text.find('=');
        if (eq == std::string::npos) {
            av_log(nullptr, AV_LOG_FATAL, "Invalid line found in the preset file.\n");
            ret = -1;
            // A line without '=' stops reading; keys set before it stay in encoder_opts.
            break;
        }
        // AV_DICT_DONT_OVERWRITE keeps options already in encoder_opts from the command line.
        // Within the file, the first line for a key wins.
        av_dict_set(&ost->encoder_opts, text.substr(0, eq).c_str(), text.substr(eq + 1).c_str(),
                    AV_DICT_DONT_OVERWRITE);
    }
    // getline allocated the buffer, so it is released with free even after an early break.
    free(line);
    fclose(f);
    return ret;
}

// Creates the bitstream filter chain "name[=args],..."; 0 or -1.
int add_bitstream_filters(OutputStream* ost, const char* list) {
    // Items are split on commas and each item on its first '='. So "a=x,b" adds filter a with args
    // x, then filter b with none. A trailing comma just ends the loop.
    std::string rest = list;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string item = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        std::string args;
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            args = item.substr(eq + 1);
            item.resize(eq);
        }
        const AVBitStreamFilter* filter = av_bsf_get_by_name(item.c_str());
        if (!filter) {
            av_log(nullptr, AV_LOG_FATAL, "Unknown bitstream filter %s\n", item.c_str());
            return -1;
        }
        AVBSFContext* ctx = nullptr;
        if (av_bsf_alloc(filter, &ctx) < 0) return -1;
        // The count already includes the new slot when the context is stored in the last entry. On
        // failure, the context just allocated is freed here.
        if (!grow_by_one(ost->bsf_ctx, ost->nb_bitstream_filters)) {
            av_bsf_free(&ctx);
            return -1;
        }
        ost->bsf_ctx[ost->nb_bitstream_filters - 1] = ctx;
        // Arguments are keyed by filter name, so a filter listed twice with arguments keeps only
        // the last ones.
        if (eq != std::string::npos) av_dict_set(&ost->bsf_args, item.c_str(), args.c_str(), 0);
    }
    return 0;
}

// The row s of an encoded stream sets the encoder's frame size; false after
// a message.
bool read_frame_size(OptionsContext* o, AVFormatContext* oc, OutputStream* ost) {
    const char* frame_size = nullptr;
    if (per_stream_text(o->frame_sizes, o->nb_frame_sizes, oc, ost->st, frame_size) < 0) return false;
    // With no matching option, the encoder's width and height stay as they are. A text like
    // "640x480" or a size name sets both.
    if (frame_size && av_parse_video_size(&ost->enc_ctx->width, &ost->enc_ctx->height, frame_size) < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Invalid frame size: %s.\n", frame_size);
        return false;
    }
    return true;
}

// Reads 64 comma-separated quantiser coefficients. A matrix with fewer
// values would leave zeros that later divide: it fails.
bool parse_matrix_coeffs(uint16_t* dest, const char* str) {
    // Values must be 1 to 65535, separated by single commas, and text after the 64th value is
    // ignored. With only 10 values, the check after value 10 finds no comma and fails at
    // coefficient 10.
    const char* p = str;
    for (int i = 0; i < 64; i++) {
        char* end = nullptr;
        const long v = strtol(p, &end, 10);
        if (end == p || v <= 0 || v > 65535) {
            av_log(nullptr, AV_LOG_FATAL, "Syntax error in matrix \"%s\" at coeff %d\n", str, i);
            return false;
        }
        dest[i] = uint16_t(v);
        p = end;
        if (i < 63) {
            if (*p != ',') {
                av_log(nullptr, AV_LOG_FATAL, "Syntax error in matrix \"%s\" at coeff %d\n", str, i + 1);
                return false;
            }
            p++;
        }
    }
    return true;
}

// The zeroed table is attached to *target before parsing, so it remains there when parsing fails.
bool set_matrix(uint16_t** target, const char* text, const char* alloc_message) {
    *target = static_cast<uint16_t*>(av_mallocz(sizeof(uint16_t) * 64));
    if (!*target) {
        av_log(nullptr, AV_LOG_FATAL, "%s", alloc_message);
        return false;
    }
    return parse_matrix_coeffs(*target, text);
}

// The simple graph description of an encoded stream; null after a message.
char* get_ost_filters(OutputStream* ost) {
    // -filter and -filter_script exclude each other. A non-null result is a new allocation: the
    // script's contents, a copy of -filter, or a pass-through graph ("null" for video, "anull"
    // otherwise).
    if (ost->filters_script && ost->filters) {
        av_log(nullptr, AV_LOG_ERROR, "Both -filter and -filter_script set for output stream #%d:%d.\n",
               nb_output_files, ost->st->index);
        return nullptr;
    }
    if (ost->filters_script) return reinterpret_cast<char*>(read_file(ost->filters_script));
    if (ost->filters) return av_strdup(ost->filters);
    return av_strdup(ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "null" : "anull");
}

// Only logs a message; nothing is returned, so the caller carries on with the copy.
void check_streamcopy_filters(OutputStream* ost, AVMediaType type) {
    if (ost->filters_script || ost->filters)
        av_log(nullptr, AV_LOG_ERROR,
               "%s '%s' was defined for %s output stream %d:%d but codec copy was selected.\n"
               "Filtering and streamcopy cannot be used together.\n",
               ost->filters ? "Filtergraph" : "Filtergraph script",
               ost->filters ? ost->filters : ost->filters_script, av_get_media_type_string(type),
               ost->file_index, ost->index);
}

// A null value leaves *target untouched and counts as success. False means only that the copy
// could not be allocated.
bool copy_text(char** target, const char* value) {
    if (!value) return true;
    *target = av_strdup(value);
    return *target != nullptr;
}

// Settings shared by encoded video and audio streams: the filter texts.
bool read_filter_options(OptionsContext* o, AVFormatContext* oc, OutputStream* ost) {
    const char* script = nullptr;
    const char* filters = nullptr;
    // The texts are borrowed from the options, so they are duplicated into the stream, which frees
    // them in free_output_stream.
    return per_stream_text(o->filter_scripts, o->nb_filter_scripts, oc, ost->st, script) >= 0 &&
           per_stream_text(o->filters, o->nb_filters, oc, ost->st, filters) >= 0 &&
           copy_text(&ost->filters_script, script) && copy_text(&ost->filters, filters);
}

// Entries are "start,end,q" joined by '/'. A positive q sets a fixed qscale, while zero or
// negative q sets a quality factor of -q/100. So "0,99,4/100,199,-80" gives two entries, the
// second with factor 0.8. Returns the entry count, or -1.
int parse_rc_override(AVCodecContext* enc, const char* text) {
    int i = 0;
    for (const char* p = text; p; i++) {
        int start = 0, end = 0, q = 0;
        if (sscanf(p, "%d,%d,%d", &start, &end, &q) != 3) {
            av_log(nullptr, AV_LOG_FATAL, "error parsing rc_override\n");
            return -1;
        }
        // The array grows by one entry per item, and rc_override_count is raised only after the
        // new entry is filled.
        RcOverride* grown = static_cast<RcOverride*>(
            av_realloc_array(enc->rc_override, size_t(i) + 1, sizeof(RcOverride)));
        if (!grown) {
            av_log(nullptr, AV_LOG_FATAL, "Could not (re)allocate memory for rc_override.\n");
            return -1;
        }
        enc->rc_override = grown;
        enc->rc_override[i].start_frame = start;
        enc->rc_override[i].end_frame = end;
        if (q > 0) {
            enc->rc_override[i].qscale = q;
            enc->rc_override[i].quality_factor = 1.0f;
        } else {
            enc->rc_override[i].qscale = 0;
            enc->rc_override[i].quality_factor = -q / 100.0f;
        }
        enc->rc_override_count = i + 1;
        // Text after the third number up to the next '/' is ignored; with no further '/', the loop
        // ends.
        p = strchr(p, '/');
        if (p) p++;
    }
    return i;
}

}  // namespace

// Every stream kind starts here. This adds the stream to oc and to output_streams, then picks the
// codec and reads the settings common to all types. Once the record is in output_streams, later
// failures return null without freeing it.
OutputStream* new_output_stream(OptionsContext* o, AVFormatContext* oc, enum AVMediaType type,
                                int source_index) {
    AVStream* st = avformat_new_stream(oc, nullptr);
    if (!st) {
        av_log(nullptr, AV_LOG_FATAL, "Could not alloc stream.\n");
        return nullptr;
    }
    const int idx = int(oc->nb_streams) - 1;
    // -streamid values are indexed by the stream's position in this file, so a map of length 2
    // sets ids only for the first two streams.
    if (idx < o->nb_streamid_map) st->id = o->streamid_map[idx];

    OutputStream* ost = static_cast<OutputStream*>(av_mallocz(sizeof(OutputStream)));
    if (!ost || !grow_by_one(output_streams, nb_output_streams)) {
        av_free(ost);
        return nullptr;
    }
    output_streams[nb_output_streams - 1] = ost;
    // The stream belongs to the file being built, so the file count must already include that
    // file.
    ost->file_index = nb_output_files - 1;
    ost->index = idx;
    ost->st = st;
    ost->source_index = -1;
    ost->last_mux_dts = AV_NOPTS_VALUE;
    st->codecpar->codec_type = type;

    const char* codec_name = nullptr;
    if (per_stream_text(o->codec_names, o->nb_codec_names, oc, st, codec_name) < 0) return nullptr;
    // With no -c, the muxer's default codec for this type is used. "copy" sets stream copy and
    // leaves enc null. Any other name is looked up as an encoder of this type.
    if (!codec_name) {
        st->codecpar->codec_id = av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type);
        ost->enc = registry_find_encoder(st->codecpar->codec_id);
    } else if (!strcmp(codec_name, "copy")) {
        ost->stream_copy = 1;
    } else {
        ost->enc = find_codec_or_die(codec_name, type, 1);
        if (!ost->enc) return nullptr;
        st->codecpar->codec_id = ost->enc->id;
    }

    // A context is allocated even for stream copy, where enc is null, because the settings below
    // write into enc_ctx for every stream.
    ost->enc_ctx = registry_alloc_context(ost->enc);
    if (!ost->enc_ctx) {
        av_log(nullptr, AV_LOG_ERROR, "Error allocating the encoding context.\n");
        return nullptr;
    }
    ost->enc_ctx->codec_type = type;

    ost->encoder_opts = filter_codec_opts(o->g->codec_opts, st->codecpar->codec_id, oc, st, ost->enc);

    const char* preset = nullptr;
    if (per_stream_text(o->presets, o->nb_presets, oc, st, preset) < 0) return nullptr;
    // Presets apply only with an encoder. They are read after the codec options from the command
    // line, which therefore take priority.
    if (ost->enc && preset && apply_encoder_preset(ost, preset) < 0) return nullptr;

    // INT64_MAX means no frame limit unless a -frames option matches this stream.
    ost->max_frames = INT64_MAX;
    if (per_stream_value(o->max_frames, o->nb_max_frames, oc, st, &SpecValue::i64, ost->max_frames) < 0)
        return nullptr;
    // An unqualified -frames entry also reaches non-video streams, so this warns once for them.
    for (int i = 0; i < o->nb_max_frames; i++) {
        if (!o->max_frames[i].specifier[0] && type != AVMEDIA_TYPE_VIDEO) {
            av_log(nullptr, AV_LOG_WARNING,
                   "Applying unspecific -frames to non video streams, maybe you meant -vframes ?\n");
            break;
        }
    }

    // -1 marks copy_prior_start as unset. qscale stays -1 when not given, so any value of 0 or
    // more turns on fixed-quality mode.
    ost->copy_prior_start = -1;
    const char* bsfs = nullptr;
    const char* codec_tag = nullptr;
    const char* disposition = nullptr;
    double qscale = -1;
    if (per_stream_value(o->copy_prior_start, o->nb_copy_prior_start, oc, st, &SpecValue::i,
                         ost->copy_prior_start) < 0 ||
        per_stream_text(o->bitstream_filters, o->nb_bitstream_filters, oc, st, bsfs) < 0 ||
        per_stream_text(o->codec_tags, o->nb_codec_tags, oc, st, codec_tag) < 0 ||
        per_stream_value(o->qscale, o->nb_qscale, oc, st, &SpecValue::dbl, qscale) < 0 ||
        per_stream_text(o->disposition, o->nb_disposition, oc, st, disposition) < 0)
        return nullptr;
    if (bsfs && add_bitstream_filters(ost, bsfs) < 0) return nullptr;
    if (codec_tag) st->codecpar->codec_tag = ost->enc_ctx->codec_tag = codec_tag_of(codec_tag);
    if (qscale >= 0) {
        ost->enc_ctx->flags |= AV_CODEC_FLAG_QSCALE;
        // The quality is stored in lambda units: qscale 2 becomes 2 * FF_QP2LAMBDA.
        ost->enc_ctx->global_quality = int(FF_QP2LAMBDA * qscale);
    }
    if (!copy_text(&ost->disposition, disposition)) return nullptr;

    // Muxers that need global headers get encoders told to put them in extradata.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) ost->enc_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    av_dict_copy(&ost->sws_dict, o->g->sws_dict, 0);
    av_dict_copy(&ost->swr_opts, o->g->swr_opts, 0);
    // An encoder with exactly 24 bits per sample makes the resampler produce 24-bit output.
    if (ost->enc && av_get_exact_bits_per_sample(ost->enc->id) == 24)
        av_dict_set(&ost->swr_opts, "output_sample_bits", "24", 0);
    av_dict_copy(&ost->resample_opts, o->g->resample_opts, 0);

    ost->source_index = source_index;
    // Linking a source clears the input's discard flag and restores the demuxer discard level the
    // user chose, so the input is read for this output.
    if (source_index >= 0) {
        InputStream* ist = input_streams[source_index];
        ost->sync_ist = ist;
        ist->discard = 0;
        ist->st->discard = AVDiscard(ist->user_set_discard);
    }
    return ost;
}

// -r, -aspect and the filter texts are read for every video stream. Stream copy then returns
// early, and everything after that applies only to encoding.
OutputStream* new_video_stream(OptionsContext* o, AVFormatContext* oc, int source_index) {
    OutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_VIDEO, source_index);
    if (!ost) return nullptr;
    AVStream* st = ost->st;
    AVCodecContext* enc = ost->enc_ctx;

    const char* frame_rate = nullptr;
    const char* aspect = nullptr;
    if (per_stream_text(o->frame_rates, o->nb_frame_rates, oc, st, frame_rate) < 0 ||
        per_stream_text(o->frame_aspect_ratios, o->nb_frame_aspect_ratios, oc, st, aspect) < 0)
        return nullptr;
    if (frame_rate && av_parse_video_rate(&ost->frame_rate, frame_rate) < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Invalid framerate value: %s\n", frame_rate);
        return nullptr;
    }
    if (frame_rate && video_sync_method == VSYNC_PASSTHROUGH)
        av_log(nullptr, AV_LOG_ERROR, "Using -vsync 0 and -r can produce invalid output files\n");
    if (aspect) {
        AVRational q;
        // Accepts forms like "16:9" or "1.777", approximated with terms up to 255. Zero or
        // negative terms fail.
        if (av_parse_ratio(&q, aspect, 255, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0) {
            av_log(nullptr, AV_LOG_FATAL, "Invalid aspect ratio: %s\n", aspect);
            return nullptr;
        }
        ost->frame_aspect_ratio = q;
    }
    if (!read_filter_options(o, oc, ost)) return nullptr;

    // Stream copy reads only copy_initial_nonkeyframes beyond the settings above. A filter given
    // for it only causes a message.
    if (ost->stream_copy) {
        if (per_stream_value(o->copy_initial_nonkeyframes, o->nb_copy_initial_nonkeyframes, oc, st,
                             &SpecValue::i, ost->copy_initial_nonkeyframes) < 0)
            return nullptr;
        check_streamcopy_filters(ost, AVMEDIA_TYPE_VIDEO);
        return ost;
    }

    const char* pix_fmt = nullptr;
    const char* intra = nullptr;
    const char* inter = nullptr;
    const char* chroma_intra = nullptr;
    const char* rc_override = nullptr;
    const char* passlogfile = nullptr;
    const char* forced_key_frames = nullptr;
    int do_pass = 0;
    if (!read_frame_size(o, oc, ost) ||
        per_stream_text(o->frame_pix_fmts, o->nb_frame_pix_fmts, oc, st, pix_fmt) < 0 ||
        per_stream_text(o->intra_matrices, o->nb_intra_matrices, oc, st, intra) < 0 ||
        per_stream_text(o->chroma_intra_matrices, o->nb_chroma_intra_matrices, oc, st, chroma_intra) < 0 ||
        per_stream_text(o->inter_matrices, o->nb_inter_matrices, oc, st, inter) < 0 ||
        per_stream_text(o->rc_overrides, o->nb_rc_overrides, oc, st, rc_override) < 0 ||
        per_stream_value(o->pass, o->nb_pass, oc, st, &SpecValue::i, do_pass) < 0 ||
        per_stream_text(o->passlogfiles, o->nb_passlogfiles, oc, st, passlogfile) < 0 ||
        per_stream_text(o->forced_key_frames, o->nb_forced_key_frames, oc, st, forced_key_frames) < 0 ||
        per_stream_value(o->force_fps, o->nb_force_fps, oc, st, &SpecValue::i, ost->force_fps) < 0)
        return nullptr;

    enc->bits_per_raw_sample = frame_bits_per_raw_sample;
    // A leading '+' sets keep_pix_fmt. "+" alone keeps the format without naming one, while
    // "+yuv420p" also selects yuv420p.
    if (pix_fmt && *pix_fmt == '+') {
        ost->keep_pix_fmt = 1;
        if (!*++pix_fmt) pix_fmt = nullptr;
    }
    if (pix_fmt && (enc->pix_fmt = av_get_pix_fmt(pix_fmt)) == AV_PIX_FMT_NONE) {
        av_log(nullptr, AV_LOG_FATAL, "Unknown pixel format requested: %s.\n", pix_fmt);
        return nullptr;
    }
    st->sample_aspect_ratio = enc->sample_aspect_ratio;
    if (intra_only) enc->gop_size = 0;

    if (intra && !set_matrix(&enc->intra_matrix, intra, "Could not allocate memory for intra matrix.\n"))
        return nullptr;
    if (chroma_intra && !set_matrix(&enc->chroma_intra_matrix, chroma_intra,
                                    "Could not allocate memory for intra matrix.\n"))
        return nullptr;
    if (inter && !set_matrix(&enc->inter_matrix, inter, "Could not allocate memory for inter matrix.\n"))
        return nullptr;

    // The entry count stays 0 without -rc_override and is reused in the pass log name below.
    int rc_entries = 0;
    if (rc_override && (rc_entries = parse_rc_override(enc, rc_override)) < 0) return nullptr;

    if (do_psnr) enc->flags |= AV_CODEC_FLAG_PSNR;

    // do_pass is a bit set: 1 is the first pass, 2 the second, 3 both. Each bit sets the codec
    // flag and appends to the "flags" option.
    if (do_pass & 1) {
        enc->flags |= AV_CODEC_FLAG_PASS1;
        av_dict_set(&ost->encoder_opts, "flags", "+pass1", AV_DICT_APPEND);
    }
    if (do_pass & 2) {
        enc->flags |= AV_CODEC_FLAG_PASS2;
        av_dict_set(&ost->encoder_opts, "flags", "+pass2", AV_DICT_APPEND);
    }
    if (!copy_text(&ost->logfile_prefix, passlogfile)) return nullptr;
    if (do_pass) {
        // The log name is the prefix (default ffmpeg2pass), a dash, the rc_override entry count
        // and ".log". With no prefix and no overrides, that gives ffmpeg2pass-0.log.
        const std::string logname = std::string(ost->logfile_prefix ? ost->logfile_prefix : "ffmpeg2pass") +
                                    "-" + std::to_string(rc_entries) + ".log";
        // libx264 gets the file name as its stats option. Other encoders get the old stats through
        // stats_in and a write handle through ost->logfile.
        if (ost->enc && !strcmp(ost->enc->name, "libx264")) {
            av_dict_set(&ost->encoder_opts, "stats", logname.c_str(), AV_DICT_DONT_OVERWRITE);
        } else {
            // The old stats are read before the pass-1 file is opened with "wb", so with both
            // passes the previous log is read before it is truncated.
            if (enc->flags & AV_CODEC_FLAG_PASS2) {
                uint8_t* stats = read_file(logname.c_str());
                if (!stats) {
                    av_log(nullptr, AV_LOG_FATAL, "Error reading log file '%s' for pass-2 encoding\n",
                           logname.c_str());
                    return nullptr;
                }
                enc->stats_in = reinterpret_cast<char*>(stats);
            }
            if (enc->flags & AV_CODEC_FLAG_PASS1) {
                FILE* f = fopen(logname.c_str(), "wb");
                if (!f) {
                    av_log(nullptr, AV_LOG_FATAL, "Cannot write log file '%s' for pass-1 encoding: %s\n",
                           logname.c_str(), strerror(errno));
                    return nullptr;
                }
                ost->logfile = f;
            }
        }
    }

    if (!copy_text(&ost->forced_keyframes, forced_key_frames)) return nullptr;
    // -1 leaves field order unset unless a -top option matches this stream.
    ost->top_field_first = -1;
    if (per_stream_value(o->top_field_first, o->nb_top_field_first, oc, st, &SpecValue::i,
                         ost->top_field_first) < 0)
        return nullptr;
    // Null here means conflicting filter options or a failed read or copy.
    ost->avfilter = get_ost_filters(ost);
    if (!ost->avfilter) return nullptr;
    return ost;
}

// The filter texts are read before the copy check so that a filter given with copy can be
// reported. Encoding then takes channel count, sample format, sample rate, apad and channel maps.
OutputStream* new_audio_stream(OptionsContext* o, AVFormatContext* oc, int source_index) {
    OutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_AUDIO, source_index);
    if (!ost) return nullptr;
    AVStream* st = ost->st;
    AVCodecContext* enc = ost->enc_ctx;
    enc->codec_type = AVMEDIA_TYPE_AUDIO;
    if (!read_filter_options(o, oc, ost)) return nullptr;

    if (ost->stream_copy) {
        check_streamcopy_filters(ost, AVMEDIA_TYPE_AUDIO);
        return ost;
    }

    int channels = 0;
    const char* sample_fmt = nullptr;
    const char* apad = nullptr;
    // The sample rate goes straight into the encoder, so it stays as allocated when no -ar option
    // matches.
    if (per_stream_value(o->audio_channels, o->nb_audio_channels, oc, st, &SpecValue::i, channels) < 0 ||
        per_stream_text(o->sample_fmts, o->nb_sample_fmts, oc, st, sample_fmt) < 0 ||
        per_stream_value(o->audio_sample_rate, o->nb_audio_sample_rate, oc, st, &SpecValue::i,
                         enc->sample_rate) < 0 ||
        per_stream_text(o->apad, o->nb_apad, oc, st, apad) < 0)
        return nullptr;
    // A channel count replaces the layout with an unordered one of that size; for example, 2 gives
    // two unspecified channels.
    if (channels > 0) {
        av_channel_layout_uninit(&enc->ch_layout);
        enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        enc->ch_layout.nb_channels = channels;
    }
    if (sample_fmt && (enc->sample_fmt = av_get_sample_fmt(sample_fmt)) == AV_SAMPLE_FMT_NONE) {
        av_log(nullptr, AV_LOG_FATAL, "Invalid sample format '%s'\n", sample_fmt);
        return nullptr;
    }
    if (!copy_text(&ost->apad, apad)) return nullptr;
    ost->avfilter = get_ost_filters(ost);
    if (!ost->avfilter) return nullptr;

    // Each -map_channel entry applies when its output file and stream match, with -1 matching any.
    // A channel_idx of -1 adds a silent channel with no input check. Otherwise, the input named
    // must be this stream's source, and its channel is appended in option order.
    for (int n = 0; n < o->nb_audio_channel_maps; n++) {
        const AudioChannelMap* map = &o->audio_channel_maps[n];
        if ((map->ofile_idx != -1 && ost->file_index != map->ofile_idx) ||
            (map->ostream_idx != -1 && st->index != map->ostream_idx))
            continue;
        InputStream* ist = nullptr;
        if (map->channel_idx != -1) {
            // Without a source stream, the entry is skipped after a message and the loop moves on
            // to the next one.
            if (ost->source_index < 0) {
                av_log(nullptr, AV_LOG_FATAL, "Cannot determine input stream for channel mapping %d.%d\n",
                       ost->file_index, st->index);
                continue;
            }
            ist = input_streams[ost->source_index];
        }
        if (!ist || (ist->file_index == map->file_idx && ist->st->index == map->stream_idx)) {
            if (!grow_by_one(ost->audio_channels_map, ost->audio_channels_mapped)) return nullptr;
            ost->audio_channels_map[ost->audio_channels_mapped - 1] = map->channel_idx;
        }
    }
    return ost;
}

// copy_initial_nonkeyframes is read for copied and encoded subtitles alike, but a frame size is
// read only for encoded ones.
OutputStream* new_subtitle_stream(OptionsContext* o, AVFormatContext* oc, int source_index) {
    OutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_SUBTITLE, source_index);
    if (!ost) return nullptr;
    ost->enc_ctx->codec_type = AVMEDIA_TYPE_SUBTITLE;
    if (per_stream_value(o->copy_initial_nonkeyframes, o->nb_copy_initial_nonkeyframes, oc, ost->st,
                         &SpecValue::i, ost->copy_initial_nonkeyframes) < 0)
        return nullptr;
    if (!ost->stream_copy && !read_frame_size(o, oc, ost)) return nullptr;
    return ost;
}

OutputStream* new_data_stream(OptionsContext* o, AVFormatContext* oc, int source_index) {
    OutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_DATA, source_index);
    // Encoding is only reported here; the stream is still returned to the caller.
    if (ost && !ost->stream_copy)
        av_log(nullptr, AV_LOG_FATAL, "Data stream encoding not supported yet (only streamcopy)\n");
    return ost;
}

OutputStream* new_unknown_stream(OptionsContext* o, AVFormatContext* oc, int source_index) {
    OutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_UNKNOWN, source_index);
    if (ost && !ost->stream_copy)
        av_log(nullptr, AV_LOG_FATAL, "Unknown stream encoding not supported yet (only streamcopy)\n");
    return ost;
}

OutputStream* new_attachment_stream(OptionsContext* o, AVFormatContext* oc, int source_index) {
    OutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_ATTACHMENT, source_index);
    // Attachments are always copied and marked finished from the start.
    if (ost) {
        ost->stream_copy = 1;
        ost->finished = 1;
    }
    return ost;
}

// Creates the stream fed by a complex filtergraph output. Only video and audio are accepted, the
// stream gets no input source, and the filter and stream point at each other. Stream copy or
// per-stream filters on such a stream return -1.
int init_output_filter(OutputFilter* ofilter, OptionsContext* o, AVFormatContext* oc) {
    OutputStream* ost = nullptr;
    switch (ofilter->type) {
    case AVMEDIA_TYPE_VIDEO: ost = new_video_stream(o, oc, -1); break;
    case AVMEDIA_TYPE_AUDIO: ost = new_audio_stream(o, oc, -1); break;
    default:
        av_log(nullptr, AV_LOG_FATAL, "Only video and audio filters are supported currently.\n");
        return -1;
    }
    if (!ost) return -1;
    ost->source_index = -1;
    ost->filter = ofilter;
    ofilter->ost = ost;

    if (ost->stream_copy) {
        av_log(nullptr, AV_LOG_ERROR,
               "Streamcopy requested for output stream %d:%d, which is fed from a complex "
               "filtergraph. Filtering and streamcopy cannot be used together.\n",
               ost->file_index, ost->index);
        return -1;
    }
    if (ost->filters || ost->filters_script) {
        const char* opt = ost->filters ? "-vf/-af/-filter" : "-filter_script";
        av_log(nullptr, AV_LOG_ERROR,
               "%s '%s' was specified through the %s option for output stream %d:%d, which is fed "
               "from a complex filtergraph.\n%s and -filter_complex cannot be used together for "
               "the same stream.\n",
               ost->filters ? "Filtergraph" : "Filtergraph script",
               ost->filters ? ost->filters : ost->filters_script, opt, ost->file_index, ost->index,
               opt);
        return -1;
    }
    // The pending link description is released only after every check has passed; on failure it
    // stays with the filter.
    avfilter_inout_free(&ofilter->out_tmp);
    return 0;
}
