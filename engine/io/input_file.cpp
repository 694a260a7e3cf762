// Opening the input files of a run: demuxer, per-file options, stream
// parameters, the seek to the start, one input stream record per stream,
// the duration used for progress, and the attachment dump.
#include "engine/io/input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "engine/options/ffmpeg_opt.h"
#include "engine/options/option_checks.h"
#include "engine/options/per_stream_opts.h"
#include "engine/run/run_state.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
}

namespace {

// Streams that use B-frames are sought this much earlier, so that the frames
// before the start can be decoded and dropped by the start trim.
constexpr int64_t kSeekPullBack = 3 * AV_TIME_BASE / 23;

// The decoder forced for a stream with the row c, or the library's decoder
// for its codec id; null with failed set when a forced name is unknown.
const AVCodec* choose_decoder(OptionsContext* o, AVFormatContext* s, AVStream* st, bool* failed) {
    const char* codec_name = nullptr;
    // The per-stream lookup leaves codec_name null when no codec option matches this stream, which
    // sends control to the default decoder at the end.
    if (per_stream_text(o->codec_names, o->nb_codec_names, s, st, codec_name) < 0) {
        *failed = true;
        return nullptr;
    }
    if (codec_name) {
        const AVCodec* codec = find_codec_or_die(codec_name, st->codecpar->codec_type, 0);
        if (!codec) {
            *failed = true;
            return nullptr;
        }
        // Overwriting the stream's codec id makes later lookups by id, including the stream
        // probing in open_input_file, agree with the forced decoder.
        st->codecpar->codec_id = codec->id;
        return codec;
    }
    // May return null when the library has no decoder for the id; failed stays false in that case,
    // so a stream without a decoder is not an error.
    return avcodec_find_decoder(st->codecpar->codec_id);
}


// Creates the input stream records of a newly opened file; 0 or -1.
int add_input_streams(OptionsContext* o, AVFormatContext* ic) {
    // The discard option is parsed with the named constants of the codec context's "skip_frame"
    // option, so the class pointer serves as the object for av_opt_eval_int64 below.
    const AVClass* cc = avcodec_get_class();
    const AVOption* discard_opt = av_opt_find(&cc, "skip_frame", nullptr, 0, 0);

    for (unsigned i = 0; i < ic->nb_streams; i++) {
        AVStream* st = ic->streams[i];
        AVCodecParameters* par = st->codecpar;
        InputStream* ist = static_cast<InputStream*>(av_mallocz(sizeof(InputStream)));
        // grow_by_one adds one slot and bumps nb_input_streams, so the new record goes at
        // nb_input_streams - 1; if the record itself could not be allocated, av_free of null does
        // nothing.
        if (!ist || !grow_by_one(input_streams, nb_input_streams)) {
            av_free(ist);
            return -1;
        }
        input_streams[nb_input_streams - 1] = ist;

        ist->st = st;
        // The InputFile record is appended only after all streams are added, so the current file
        // count is the index this file will get.
        ist->file_index = nb_input_files;
        // Every stream starts discarded both in the engine's record and in the demuxer.
        ist->discard = 1;
        st->discard = AVDISCARD_ALL;

        // These defaults are set before the lookups so that they stand when no per-stream option
        // matches.
        ist->ts_scale = 1.0;
        ist->autorotate = 1;
        const char* codec_tag = nullptr;
        const char* discard_str = nullptr;
        if (per_stream_value(o->ts_scale, o->nb_ts_scale, ic, st, &SpecValue::dbl, ist->ts_scale) < 0 ||
            per_stream_value(o->autorotate, o->nb_autorotate, ic, st, &SpecValue::i, ist->autorotate) < 0 ||
            per_stream_text(o->codec_tags, o->nb_codec_tags, ic, st, codec_tag) < 0)
            return -1;
        if (codec_tag) par->codec_tag = codec_tag_of(codec_tag);

        bool failed = false;
        ist->dec = choose_decoder(o, ic, st, &failed);
        if (failed) return -1;
        // Only the codec options that apply to this stream and its chosen decoder go into
        // decoder_opts; open_input_file later merges them to find options no stream used.
        ist->decoder_opts = filter_codec_opts(o->g->codec_opts, par->codec_id, ic, st, ist->dec);

        ist->reinit_filters = -1;
        if (per_stream_value(o->reinit_filters, o->nb_reinit_filters, ic, st, &SpecValue::i,
                             ist->reinit_filters) < 0 ||
            per_stream_text(o->discard, o->nb_discard, ic, st, discard_str) < 0)
            return -1;
        // The user's discard level is kept apart from st->discard, which stays AVDISCARD_ALL here.
        ist->user_set_discard = AVDISCARD_NONE;
        if (discard_str) {
            int64_t level = 0;
            // A missing skip_frame option or a text that is not one of its values ends the whole
            // file open.
            if (!discard_opt || av_opt_eval_int64(&cc, discard_opt, discard_str, &level) < 0) {
                av_log(nullptr, AV_LOG_ERROR, "Error parsing discard %s.\n", discard_str);
                return -1;
            }
            ist->user_set_discard = int(level);
        }

        // AV_NOPTS_VALUE marks that no filter-input rescale has happened yet.
        ist->filter_in_rescale_delta_last = AV_NOPTS_VALUE;

        ist->dec_ctx = avcodec_alloc_context3(ist->dec);
        if (!ist->dec_ctx) {
            av_log(nullptr, AV_LOG_ERROR, "Error allocating the decoder context.\n");
            return -1;
        }
        if (avcodec_parameters_to_context(ist->dec_ctx, par) < 0) {
            av_log(nullptr, AV_LOG_ERROR, "Error initializing the decoder context.\n");
            return -1;
        }
        // Packets reach the decoder in the stream's time base, so the context is told which one
        // that is.
        ist->dec_ctx->pkt_timebase = st->time_base;

        switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO: {
            if (!ist->dec) ist->dec = avcodec_find_decoder(par->codec_id);
            // Snapshot of the decoder's starting size and pixel format, taken from the parameters
            // copied above.
            ist->resample_height = ist->dec_ctx->height;
            ist->resample_width = ist->dec_ctx->width;
            ist->resample_pix_fmt = ist->dec_ctx->pix_fmt;

            const char* framerate = nullptr;
            const char* hwaccel = nullptr;
            const char* hwaccel_device = nullptr;
            // -1 is the default when no top_field_first option matches.
            ist->top_field_first = -1;
            if (per_stream_text(o->frame_rates, o->nb_frame_rates, ic, st, framerate) < 0 ||
                per_stream_value(o->top_field_first, o->nb_top_field_first, ic, st, &SpecValue::i,
                                 ist->top_field_first) < 0 ||
                per_stream_text(o->hwaccels, o->nb_hwaccels, ic, st, hwaccel) < 0 ||
                per_stream_text(o->hwaccel_devices, o->nb_hwaccel_devices, ic, st,
                                hwaccel_device) < 0)
                return -1;
            if (framerate && av_parse_video_rate(&ist->framerate, framerate) < 0) {
                av_log(nullptr, AV_LOG_ERROR, "Error parsing framerate %s.\n", framerate);
                return -1;
            }
            // Only "none" (id 0) and "auto" (id 1) are accepted; any other name fails the open.
            if (hwaccel) {
                if (!strcmp(hwaccel, "none")) {
                    ist->hwaccel_id = 0;
                } else if (!strcmp(hwaccel, "auto")) {
                    ist->hwaccel_id = 1;
                } else {
                    av_log(nullptr, AV_LOG_FATAL, "Unrecognized hwaccel: %s.\n", hwaccel);
                    av_log(nullptr, AV_LOG_FATAL, "Supported hwaccels: ");
                    av_log(nullptr, AV_LOG_FATAL, "\n");
                    return -1;
                }
            }
            if (hwaccel_device) {
                // The device name is duplicated into the record; an allocation failure fails the
                // open.
                ist->hwaccel_device = av_strdup(hwaccel_device);
                if (!ist->hwaccel_device) return -1;
            }
            ist->hwaccel_pix_fmt = AV_PIX_FMT_NONE;
            break;
        }
        case AVMEDIA_TYPE_AUDIO:
            // INT_MAX lets a layout be guessed for any channel count; a user value of 2, say,
            // stops guessing for a 6-channel stream.
            ist->guess_layout_max = INT_MAX;
            if (per_stream_value(o->guess_layout_max, o->nb_guess_layout_max, ic, st,
                                 &SpecValue::i, ist->guess_layout_max) < 0)
                return -1;
            // Runs before the snapshot below, so a guessed layout is what gets recorded.
            guess_input_channel_layout(ist);
            ist->resample_sample_fmt = ist->dec_ctx->sample_fmt;
            ist->resample_sample_rate = ist->dec_ctx->sample_rate;
            ist->resample_channels = ist->dec_ctx->ch_layout.nb_channels;
            // A channel mask exists only for native-order layouts; any other order records 0.
            ist->resample_channel_layout = ist->dec_ctx->ch_layout.order == AV_CHANNEL_ORDER_NATIVE
                                               ? ist->dec_ctx->ch_layout.u.mask
                                               : 0;
            break;
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_SUBTITLE: {
            if (!ist->dec) ist->dec = avcodec_find_decoder(par->codec_id);
            const char* canvas_size = nullptr;
            if (per_stream_value(o->fix_sub_duration, o->nb_fix_sub_duration, ic, st,
                                 &SpecValue::i, ist->fix_sub_duration) < 0 ||
                per_stream_text(o->canvas_sizes, o->nb_canvas_sizes, ic, st, canvas_size) < 0)
                return -1;
            // A canvas size goes straight into the decoder context's width and height, e.g.
            // "1280x720" gives 1280 and 720.
            if (canvas_size && av_parse_video_size(&ist->dec_ctx->width, &ist->dec_ctx->height,
                                                   canvas_size) < 0) {
                av_log(nullptr, AV_LOG_FATAL, "Invalid canvas size: %s.\n", canvas_size);
                return -1;
            }
            break;
        }
        default:
            break;
        }
    }
    return 0;
}

// The part of a path after its last "/".
std::string base_name(const char* path) {
    // "fonts/a.ttf" gives "a.ttf"; a path with no slash is returned whole.
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Writes the extradata of an attachment stream to a file. The name is the
// option's value, or the base name of the stream's own "filename" tag (never
// a path the file chooses); an existing file is kept unless "-y" was given.
void dump_attachment(AVStream* st, const char* filename) {
    // A stream with no extradata has nothing to write and is skipped with a warning.
    if (!st->codecpar->extradata_size) {
        av_log(nullptr, AV_LOG_WARNING, "No extradata to dump in stream #%d:%d.\n",
               nb_input_files - 1, st->index);
        return;
    }
    std::string name = filename ? filename : "";
    if (name.empty()) {
        const AVDictionaryEntry* e = av_dict_get(st->metadata, "filename", nullptr, 0);
        // Taking only the base name keeps the tag from steering the write into another directory,
        // and the check below rejects "." and "..".
        if (e) name = base_name(e->value);
        if (name == "." || name == "..") name.clear();
    }
    if (name.empty()) {
        av_log(nullptr, AV_LOG_FATAL, "No filename specified and no 'filename' tagin stream #%d:%d.\n",
               nb_input_files - 1, st->index);
        return;
    }
    if (file_overwrite && no_file_overwrite) fprintf(stderr, "Error, both -y and -n supplied. Exiting.\n");
    struct stat info;
    // Without -y, an existing file of that name stops the dump of this stream only.
    if (!file_overwrite && stat(name.c_str(), &info) == 0) {
        av_log(nullptr, AV_LOG_FATAL, "File '%s' already exists. Exiting.\n", name.c_str());
        return;
    }
    AVIOContext* out = nullptr;
    // The write goes through the run's interrupt callback, so an interrupt can abort it.
    if (avio_open2(&out, name.c_str(), AVIO_FLAG_WRITE, &int_cb, nullptr) < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Could not open file %s for writing.\n", name.c_str());
        return;
    }
    avio_write(out, st->codecpar->extradata, st->codecpar->extradata_size);
    avio_flush(out);
    avio_close(out);
}

}  // namespace

int guess_input_channel_layout(InputStream* ist) {
    AVCodecContext* dec = ist->dec_ctx;
    // Any layout that is already known counts as success without change.
    if (dec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) return 1;
    const int channels = dec->ch_layout.nb_channels;
    // No count or a count above the per-stream limit leaves the layout unspecified and returns 0.
    if (channels <= 0 || channels > ist->guess_layout_max) return 0;
    av_channel_layout_uninit(&dec->ch_layout);
    // Replaces the unspecified layout with the library's default for that count, e.g. 2 channels
    // gives a stereo layout.
    av_channel_layout_default(&dec->ch_layout, channels);
    // Some counts have no default layout; these also return 0.
    if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) return 0;
    char name[128];
    av_channel_layout_describe(&dec->ch_layout, name, sizeof(name));
    av_log(nullptr, AV_LOG_WARNING, "Guessed Channel Layout for  Input Stream #%d.%d : %s\n",
           ist->file_index, ist->st->index, name);
    return 1;
}

int open_input_file(OptionsContext* o, const char* filename) {
    const AVInputFormat* file_iformat = nullptr;

    if (o->format) {
        if (!(file_iformat = av_find_input_format(o->format))) {
            av_log(nullptr, AV_LOG_FATAL, "Unknown input format: '%s'\n", o->format);
            return -1;
        }
    }

    // "-" is shorthand for reading from the pipe.
    if (!strcmp(filename, "-")) filename = "pipe:";
    // When input comes from standard input, keyboard interaction is turned off so it does not
    // consume the input data.
    if (!strncmp(filename, "pipe:", 5) || !strcmp(filename, "/dev/stdin")) stdin_interaction = 0;

    AVFormatContext* ic = avformat_alloc_context();
    if (!ic) {
        print_error(filename, AVERROR(ENOMEM));
        return -1;
    }

    // Options that set up raw inputs go to the demuxer.
    if (o->nb_audio_sample_rate)
        av_dict_set_int(&o->g->format_opts, "sample_rate",
                        o->audio_sample_rate[o->nb_audio_sample_rate - 1].u.i, 0);
    // Checks the private options of the format forced with -f; with no forced format this is
    // false, so channels and framerate are then not passed on.
    auto has_private = [&](const char* name) {
        const AVClass* priv = file_iformat ? file_iformat->priv_class : nullptr;
        return priv && av_opt_find(&priv, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    };
    // Each of these takes the last value given, at index nb - 1.
    if (o->nb_audio_channels && has_private("channels"))
        av_dict_set_int(&o->g->format_opts, "channels",
                        o->audio_channels[o->nb_audio_channels - 1].u.i, 0);
    if (o->nb_frame_rates && has_private("framerate"))
        av_dict_set(&o->g->format_opts, "framerate",
                    reinterpret_cast<char*>(o->frame_rates[o->nb_frame_rates - 1].u.str), 0);
    // video_size and pixel_format are set whether or not the format has such options.
    if (o->nb_frame_sizes)
        av_dict_set(&o->g->format_opts, "video_size",
                    reinterpret_cast<char*>(o->frame_sizes[o->nb_frame_sizes - 1].u.str), 0);
    if (o->nb_frame_pix_fmts)
        av_dict_set(&o->g->format_opts, "pixel_format",
                    reinterpret_cast<char*>(o->frame_pix_fmts[o->nb_frame_pix_fmts - 1].u.str), 0);

    // Decoders forced by kind for the demuxer.
    static const struct {
        const char* kind;
        AVMediaType type;
    } forced[] = {{"v", AVMEDIA_TYPE_VIDEO}, {"a", AVMEDIA_TYPE_AUDIO}, {"s", AVMEDIA_TYPE_SUBTITLE}};
    for (const auto& f : forced) {
        // Looks up a codec name given for the whole kind ("v", "a" or "s"), which the demuxer uses
        // for streams of that kind.
        const char* name = per_kind_text(o->codec_names, o->nb_codec_names, f.kind);
        if (!name) continue;
        const AVCodec* codec = find_codec_or_die(name, f.type, 0);
        if (!codec) {
            // The context is not opened yet, so it is freed rather than closed.
            avformat_free_context(ic);
            return -1;
        }
        switch (f.type) {
        case AVMEDIA_TYPE_VIDEO:
            ic->video_codec = codec;
            ic->video_codec_id = codec->id;
            break;
        case AVMEDIA_TYPE_AUDIO:
            ic->audio_codec = codec;
            ic->audio_codec_id = codec->id;
            break;
        default:
            ic->subtitle_codec = codec;
            ic->subtitle_codec_id = codec->id;
            break;
        }
    }

    // Non-blocking reads together with the interrupt callback let a long read be interrupted.
    ic->flags |= AVFMT_FLAG_NONBLOCK;
    ic->interrupt_callback = int_cb;

    // A concat list names absolute paths: unless told otherwise, accept them
    // but let the list reach plain files only.
    if (file_iformat && !strcmp(file_iformat->name, "concat") &&
        !av_dict_get(o->g->format_opts, "safe", nullptr, 0)) {
        // Only done when the user set no "safe" option of their own.
        av_dict_set(&o->g->format_opts, "safe", "0", 0);
        av_dict_set(&o->g->format_opts, "protocol_whitelist", "file", 0);
    }

    bool scan_all_pmts_set = false;
    // scan_all_pmts is turned on only if the user did not set it, and the flag remembers that it
    // was added here.
    if (!av_dict_get(o->g->format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
        av_dict_set(&o->g->format_opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
        scan_all_pmts_set = true;
    }
    // On failure the library frees ic, so only the error is printed.
    int err = avformat_open_input(&ic, filename, file_iformat, &o->g->format_opts);
    if (err < 0) {
        print_error(filename, err);
        return -1;
    }
    if (scan_all_pmts_set)
        av_dict_set(&o->g->format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
    // Codec options are dropped from the leftover format options; whatever remains was consumed by
    // neither and goes to assert_avoptions.
    remove_avoptions(&o->g->format_opts, o->g->codec_opts);
    assert_avoptions(o->g->format_opts);

    for (unsigned i = 0; i < ic->nb_streams; i++) {
        bool failed = false;
        // Called only for its side effect of setting forced codec ids before probing; the decoder
        // it returns is not kept.
        choose_decoder(o, ic, ic->streams[i], &failed);
        if (failed) {
            avformat_close_input(&ic);
            return -1;
        }
    }

    AVDictionary** opts = setup_find_stream_info_opts(ic, o->g->codec_opts);
    // Stream probing may add streams, but the per-stream options array was sized for the count
    // before it, so that count is what frees it.
    const unsigned orig_nb_streams = ic->nb_streams;
    int ret = avformat_find_stream_info(ic, opts);
    auto free_opts = [&]() {
        if (!opts) return;
        for (unsigned i = 0; i < orig_nb_streams; i++) av_dict_free(&opts[i]);
        av_freep(&opts);
    };
    if (ret < 0) {
        av_log(nullptr, AV_LOG_FATAL, "%s: could not find codec parameters\n", filename);
        // A probing error is fatal only when no stream was found; otherwise the open continues
        // with the streams it has.
        if (ic->nb_streams == 0) {
            avformat_close_input(&ic);
            free_opts();
            return -1;
        }
    }

    if (o->start_time_eof != AV_NOPTS_VALUE) {
        // -sseof counts back from the end: with a 60 s duration and -sseof -10 s, start_time
        // becomes 50 s, in microseconds.
        if (ic->duration > 0)
            o->start_time = o->start_time_eof + ic->duration;
        else
            av_log(nullptr, AV_LOG_WARNING, "Cannot use -sseof, duration of %s not known\n",
                   filename);
    }

    int64_t timestamp = (o->start_time == AV_NOPTS_VALUE) ? 0 : o->start_time;
    // Unless seek_timestamp is set, the start is relative to the file's own start: -ss 5 s on a
    // file starting at 1.4 s seeks to 6.4 s.
    if (!o->seek_timestamp && ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;

    if (o->start_time != AV_NOPTS_VALUE) {
        int64_t seek_timestamp = timestamp;
        // Formats that seek by presentation time need no pull-back; for others, any stream with
        // video_delay counts as reordered.
        if (!(ic->iformat->flags & AVFMT_SEEK_TO_PTS)) {
            bool reordered = false;
            for (unsigned i = 0; i < ic->nb_streams; i++)
                if (ic->streams[i]->codecpar->video_delay) reordered = true;
            if (reordered) seek_timestamp -= kSeekPullBack;
        }
        // Stream -1 means the target is in AV_TIME_BASE units; the maximum equals the target, so
        // the seek lands at or before it, and failure is only a warning.
        ret = avformat_seek_file(ic, -1, INT64_MIN, seek_timestamp, seek_timestamp, 0);
        if (ret < 0)
            av_log(nullptr, AV_LOG_WARNING, "%s: could not seek to position %0.3f\n", filename,
                   double(timestamp) / AV_TIME_BASE);
    }

    // The streams are added after the seek, and closing the input on failure leaves the stream
    // records already appended.
    if (add_input_streams(o, ic) < 0) {
        avformat_close_input(&ic);
        free_opts();
        return -1;
    }

    // The percentage of the progress report is reckoned against the
    // output's duration, which cannot be longer than the input. An input of
    // unknown duration leaves it as it is.
    float input_duration = -1.0f;
    // Examples: output duration unset (-1) and input 120 s gives 120; output 200 gives 120; output
    // 90 stays 90.
    if (ic->duration != AV_NOPTS_VALUE) {
        input_duration = float(ic->duration) / 1000000.0f;
        if (output_duration < 0 || output_duration > input_duration) output_duration = input_duration;
    }
    av_log(nullptr, AV_LOG_INFO, "input file duration = %.2f, output file duration = %.2f\n",
           double(input_duration), double(output_duration));

    // The file's index in the dump is the count before this file is appended.
    av_dump_format(ic, nb_input_files, filename, 0);

    InputFile* f = static_cast<InputFile*>(av_mallocz(sizeof(InputFile)));
    if (!f || !grow_by_one(input_files, nb_input_files)) {
        av_free(f);
        avformat_close_input(&ic);
        free_opts();
        return -1;
    }
    input_files[nb_input_files - 1] = f;

    f->ctx = ic;
    // add_input_streams appended exactly nb_streams records, so with 3 earlier streams and a
    // 2-stream file the first is at 5 - 2 = 3.
    f->ist_index = nb_input_streams - int(ic->nb_streams);
    f->start_time = o->start_time;
    f->recording_time = o->recording_time;
    f->input_ts_offset = o->input_ts_offset;
    // Without copy_ts the seek target is subtracted, so with no input offset and a 6.4 s target,
    // timestamps are shifted by -6.4 s; with copy_ts only the file's start time is subtracted, and
    // only when start_at_zero is set.
    f->ts_offset = o->input_ts_offset -
                   (copy_ts ? (start_at_zero && ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0)
                            : timestamp);
    f->nb_streams = int(ic->nb_streams);
    f->rate_emu = o->rate_emu;
    f->accurate_seek = o->accurate_seek;
    // A queue size of zero or less falls back to 8.
    f->thread_queue_size = o->thread_queue_size > 0 ? o->thread_queue_size : 8;

    AVDictionary* used = nullptr;
    // Merges every stream's decoder options so that any codec option that no stream of this file
    // used can be reported.
    for (int i = 0; i < f->nb_streams; i++)
        av_dict_copy(&used, input_streams[f->ist_index + i]->decoder_opts, 0);
    // nb_input_files - 1 is now this file's index.
    ret = check_unused_codec_options(o->g->codec_opts, used, false, nb_input_files - 1, filename);
    av_dict_free(&used);
    if (ret < 0) {
        free_opts();
        return -1;
    }

    // Each dump specifier is tried on every stream, so a stream matching several specifiers is
    // written once per match.
    for (int i = 0; i < o->nb_dump_attachment; i++) {
        for (unsigned j = 0; j < ic->nb_streams; j++) {
            AVStream* st = ic->streams[j];
            if (check_stream_specifier(ic, st, o->dump_attachment[i].specifier) == 1)
                dump_attachment(st, reinterpret_cast<const char*>(o->dump_attachment[i].u.str));
        }
    }

    free_opts();
    // Marks that an input now exists for the rest of the run.
    input_stream_potentially_available = 1;
    return 0;
}
