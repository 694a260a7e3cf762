// Opening the output files of a run: the muxer, the choice of streams
// (automatic or "-map"), attachments, metadata and chapters, and the file.
#include "engine/io/output_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/h264/codec_registry.h"
#include "engine/io/ffmpeg_filter.h"
#include "engine/io/input_file.h"
#include "engine/io/output_stream.h"
#include "engine/options/ffmpeg_opt.h"
#include "engine/options/option_checks.h"
#include "engine/options/per_stream_opts.h"
#include "engine/run/run_state.h"
#include "engine/transcode.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace {

// An attachment is read whole into the stream's extradata; larger files
// are refused rather than allocated.
constexpr int64_t kMaxAttachmentSize = 64 * 1024 * 1024;

// The dictionary a metadata specifier names ("g", "s[:spec]", "c:N",
// "p:N"); null with *ok false for an invalid one.
AVDictionary** metadata_target(AVFormatContext* ctx, char type, int index, bool* ok) {
    *ok = true;
    // Chapter and program indices are checked against the context's counts. The negative check
    // comes first, so the cast to unsigned only compares valid values: with nb_chapters 3, index 3
    // is refused and index 2 is accepted.
    switch (type) {
    case 'g': return &ctx->metadata;
    case 'c':
        if (index < 0 || unsigned(index) >= ctx->nb_chapters) {
            av_log(nullptr, AV_LOG_FATAL, "Invalid %s index %d while processing metadata maps.\n",
                   "chapter", index);
            *ok = false;
            return nullptr;
        }
        return &ctx->chapters[index]->metadata;
    case 'p':
        if (index < 0 || unsigned(index) >= ctx->nb_programs) {
            av_log(nullptr, AV_LOG_FATAL, "Invalid %s index %d while processing metadata maps.\n",
                   "program", index);
            *ok = false;
            return nullptr;
        }
        return &ctx->programs[index]->metadata;
    // Any other type, 's' included, returns null with *ok false and prints no message of its own.
    default:
        *ok = false;
        return nullptr;
    }
}

// Splits a metadata specifier into its type, stream specifier and index.
bool parse_meta_type(const char* arg, char* type, int* index, const char** stream_spec) {
    *index = 0;
    *stream_spec = "";
    // An empty specifier means global metadata. The index defaults to 0 and the stream specifier
    // to "", so "c" with no ":N" names the first chapter.
    if (*arg) {
        *type = *arg;
        switch (*arg) {
        case 'g': break;
        case 's':
            // 's' must stand alone or be followed by ':'. "sx" is refused, while "s:a" leaves "a"
            // as the stream specifier.
            if (arg[1] && arg[1] != ':') {
                av_log(nullptr, AV_LOG_FATAL, "Invalid metadata specifier %s.\n", arg);
                return false;
            }
            *stream_spec = arg[1] == ':' ? arg + 2 : "";
            break;
        case 'c':
        case 'p':
            // strtol with base 0 accepts decimal, 0x hex or leading-zero octal. Text that is not a
            // number gives 0, so "c:foo" names chapter 0.
            if (arg[1] == ':') *index = int(strtol(arg + 2, nullptr, 0));
            break;
        default:
            av_log(nullptr, AV_LOG_FATAL, "Invalid metadata type %c.\n", *arg);
            return false;
        }
    } else {
        *type = 'g';
    }
    return true;
}

// One -map_metadata rule; false after a message when the rule is invalid
// (a rule that cannot be applied fails the file instead of being skipped).
bool copy_metadata(const char* outspec, const char* inspec, AVFormatContext* oc,
                   AVFormatContext* ic, OptionsContext* o) {
    char type_in, type_out;
    int idx_in = 0, idx_out = 0;
    const char* istream_spec = nullptr;
    const char* ostream_spec = nullptr;
    if (!parse_meta_type(inspec, &type_in, &idx_in, &istream_spec) ||
        !parse_meta_type(outspec, &type_out, &idx_out, &ostream_spec))
        return false;

    // With no input context (a negative input file index), nothing is copied. The rule only marks
    // the named output kinds as set by hand, which turns off the automatic copies in
    // open_output_file. An empty outspec marks all three kinds.
    if (!ic) {
        if (type_out == 'g' || !*outspec) o->metadata_global_manual = 1;
        if (type_out == 's' || !*outspec) o->metadata_streams_manual = 1;
        if (type_out == 'c' || !*outspec) o->metadata_chapters_manual = 1;
        return true;
    }
    // With an input, a kind named on either side counts as set by hand. Mapping input chapter
    // metadata into global output metadata therefore stops both the automatic global copy and the
    // chapter-metadata copy.
    if (type_in == 'g' || type_out == 'g') o->metadata_global_manual = 1;
    if (type_in == 's' || type_out == 's') o->metadata_streams_manual = 1;
    if (type_in == 'c' || type_out == 'c') o->metadata_chapters_manual = 1;

    AVDictionary** meta_in = nullptr;
    bool ok = true;
    // On the input side, the first stream the specifier matches is the source. A negative result
    // from check_stream_specifier means the specifier is invalid, and the rule fails.
    if (type_in == 's') {
        for (unsigned i = 0; i < ic->nb_streams; i++) {
            const int r = check_stream_specifier(ic, ic->streams[i], istream_spec);
            if (r > 0) {
                meta_in = &ic->streams[i]->metadata;
                break;
            }
            if (r < 0) return false;
        }
        if (!meta_in) {
            av_log(nullptr, AV_LOG_FATAL, "Stream specifier %s does not match  any streams.\n",
                   istream_spec);
            return false;
        }
    } else {
        meta_in = metadata_target(ic, type_in, idx_in, &ok);
        if (!ok) return false;
    }

    // On the output side, every matching stream receives the copy, not only the first. Keys the
    // stream already has are kept because of AV_DICT_DONT_OVERWRITE.
    if (type_out == 's') {
        for (unsigned i = 0; i < oc->nb_streams; i++) {
            const int r = check_stream_specifier(oc, oc->streams[i], ostream_spec);
            if (r < 0) return false;
            if (r > 0) av_dict_copy(&oc->streams[i]->metadata, *meta_in, AV_DICT_DONT_OVERWRITE);
        }
    } else {
        AVDictionary** meta_out = metadata_target(oc, type_out, idx_out, &ok);
        if (!ok) return false;
        av_dict_copy(meta_out, *meta_in, AV_DICT_DONT_OVERWRITE);
    }
    return true;
}

// Copies the chapters that overlap the output window into the output context. Each one is shifted
// by the output start minus the input's ts_offset and clipped to the recording time. Metadata goes
// with them only when copy_metadata_too is set. Returns 0 or AVERROR(ENOMEM).
int copy_chapters(InputFile* ifile, OutputFile* ofile, bool copy_metadata_too) {
    AVFormatContext* is = ifile->ctx;
    AVFormatContext* os = ofile->ctx;
    for (unsigned i = 0; i < is->nb_chapters; i++) {
        AVChapter* in_ch = is->chapters[i];
        // start and rt are in AV_TIME_BASE units and are rescaled to each chapter's own time base,
        // so they are computed per chapter. Example: start 10 s, ts_offset 0 and time base 1/1000
        // give ts_off 10000.
        const int64_t start = ofile->start_time == AV_NOPTS_VALUE ? 0 : ofile->start_time;
        const int64_t ts_off = av_rescale_q(start - ifile->ts_offset, AV_TIME_BASE_Q, in_ch->time_base);
        const int64_t rt = ofile->recording_time == INT64_MAX
                               ? INT64_MAX
                               : av_rescale_q(ofile->recording_time, AV_TIME_BASE_Q, in_ch->time_base);
        // Chapters that end before the window start are skipped. The first chapter that starts
        // after the window end stops the loop, so later chapters are never looked at.
        if (in_ch->end < ts_off) continue;
        if (rt != INT64_MAX && in_ch->start > rt + ts_off) break;

        AVChapter* out_ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!out_ch) return AVERROR(ENOMEM);
        out_ch->id = in_ch->id;
        out_ch->time_base = in_ch->time_base;
        // Example: ts_off 10000, an input chapter from 5000 to 30000 and rt 15000 give an output
        // start of max(0, -5000) = 0 and an end of min(15000, 20000) = 15000.
        out_ch->start = FFMAX(0, in_ch->start - ts_off);
        out_ch->end = FFMIN(rt, in_ch->end - ts_off);
        if (copy_metadata_too) av_dict_copy(&out_ch->metadata, in_ch->metadata, 0);

        // The array grows by one per chapter. On failure the new chapter and its metadata are
        // freed, and the chapters already appended stay with the output context.
        void* grown = av_realloc_array(os->chapters, size_t(os->nb_chapters) + 1, sizeof(*os->chapters));
        if (!grown) {
            av_dict_free(&out_ch->metadata);
            av_free(out_ch);
            return AVERROR(ENOMEM);
        }
        os->chapters = static_cast<AVChapter**>(grown);
        os->chapters[os->nb_chapters++] = out_ch;
    }
    return 0;
}

// The values of the row "metadata"; 0 or -1.
int apply_metadata_values(OptionsContext* o, OutputFile* of, AVFormatContext* oc) {
    // Each entry is "key=value", split at the first '='. "title=a=b" therefore sets title to
    // "a=b".
    for (int i = 0; i < o->nb_metadata; i++) {
        const char* text = reinterpret_cast<const char*>(o->metadata[i].u.str);
        const char* eq = strchr(text, '=');
        if (!eq) {
            av_log(nullptr, AV_LOG_FATAL, "No '=' character in metadata string %s.\n", text);
            return -1;
        }
        const std::string key(text, size_t(eq - text));
        std::string value = eq + 1;
        // creation_time=now is replaced by the local time formatted as YYYY-MM-DD HH:MM:SS. If the
        // conversion or formatting fails, the literal "now" is kept.
        if (key == "creation_time" && value == "now") {
            time_t now = time(nullptr);
            tm local{};
            char buf[64];
            if (localtime_r(&now, &local) && strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &local))
                value = buf;
        }
        // An empty value becomes null, and av_dict_set with a null value deletes the key. "title="
        // therefore removes a copied title.
        const char* v = value.empty() ? nullptr : value.c_str();

        const char* spec = o->metadata[i].specifier;
        char type;
        int index;
        const char* stream_spec;
        if (!parse_meta_type(spec, &type, &index, &stream_spec)) return -1;
        if (type == 's') {
            for (unsigned j = 0; j < oc->nb_streams; j++) {
                const int r = check_stream_specifier(oc, oc->streams[j], stream_spec);
                if (r < 0) return -1;
                if (r == 0) continue;
                av_dict_set(&oc->streams[j]->metadata, key.c_str(), v, 0);
                // Stream j of this file is output_streams[of->ost_index + j]. This relies on the
                // file's streams having been appended in a row from ost_index. Setting "rotate"
                // marks that stream's rotation as overridden.
                if (key == "rotate") output_streams[of->ost_index + int(j)]->rotate_overridden = 1;
            }
        } else if (type == 'g') {
            av_dict_set(&oc->metadata, key.c_str(), v, 0);
        } else if (type == 'c') {
            if (index < 0 || unsigned(index) >= oc->nb_chapters) {
                av_log(nullptr, AV_LOG_FATAL, "Invalid chapter index %d in metadata specifier.\n", index);
                return -1;
            }
            av_dict_set(&oc->chapters[index]->metadata, key.c_str(), v, 0);
        } else {
            // Program specifiers ("p:N") get past parse_meta_type but are not handled here, so
            // they end with this error.
            av_log(nullptr, AV_LOG_FATAL, "Invalid metadata specifier %s.\n", spec);
            return -1;
        }
    }
    return 0;
}

// Streams chosen without "-map": the best video, the best audio, a
// subtitle stream and the data streams the format takes. 0 or -1.
int select_streams_automatically(OptionsContext* o, AVFormatContext* oc, const char* filename) {
    // A video stream is picked only when the muxer guesses a video codec for this file name. qcr
    // is the muxer's answer for its default video codec, and the choice depends on it.
    if (!o->video_disable &&
        av_guess_codec(oc->oformat, nullptr, filename, nullptr, AVMEDIA_TYPE_VIDEO) != AV_CODEC_ID_NONE) {
        int area = 0, idx = -1;
        const int qcr = avformat_query_codec(oc->oformat, oc->oformat->video_codec, 0);
        for (int i = 0; i < nb_input_streams; i++) {
            InputStream* ist = input_streams[i];
            if (ist->st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            // Score is width times height, plus 100000000 for a stream flagged with new packets.
            // Example: 1920x1080 scores 2073600 and beats 640x480 at 307200, but a flagged 640x480
            // stream beats both.
            int new_area = ist->st->codecpar->width * ist->st->codecpar->height +
                           100000000 * !!(ist->st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS);
            const bool attached = ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC;
            // Unless the muxer answers with the APIC tag, attached pictures score only 1, so any
            // real video with a larger area wins over them.
            if (qcr != MKTAG('A', 'P', 'I', 'C') && attached) new_area = 1;
            if (new_area > area) {
                // With the APIC answer, only attached pictures can be chosen.
                if (qcr == MKTAG('A', 'P', 'I', 'C') && !attached) continue;
                area = new_area;
                idx = i;
            }
        }
        if (idx >= 0 && !new_video_stream(o, oc, idx)) return -1;
    }

    if (!o->audio_disable &&
        av_guess_codec(oc->oformat, nullptr, filename, nullptr, AVMEDIA_TYPE_AUDIO) != AV_CODEC_ID_NONE) {
        // Score is the channel count plus the same new-packets bonus. Only a strictly higher score
        // replaces the pick, so ties keep the earlier stream. A stream with 0 channels and no flag
        // is never chosen.
        int best = 0, idx = -1;
        for (int i = 0; i < nb_input_streams; i++) {
            InputStream* ist = input_streams[i];
            if (ist->st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            const int score = ist->st->codecpar->ch_layout.nb_channels +
                              100000000 * !!(ist->st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS);
            if (score > best) {
                best = score;
                idx = i;
            }
        }
        if (idx >= 0 && !new_audio_stream(o, oc, idx)) return -1;
    }

    // A subtitle stream is added when a codec was named for "s", or when the registry has an
    // encoder for the muxer's default subtitle codec. Only the first compatible input subtitle
    // stream is taken.
    const char* subtitle_codec_name = per_kind_text(o->codec_names, o->nb_codec_names, "s");
    if (!o->subtitle_disable &&
        (subtitle_codec_name || registry_find_encoder(oc->oformat->subtitle_codec))) {
        for (int i = 0; i < nb_input_streams; i++) {
            InputStream* ist = input_streams[i];
            if (ist->st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
            const AVCodecDescriptor* input_descriptor = avcodec_descriptor_get(ist->st->codecpar->codec_id);
            const AVCodecDescriptor* output_descriptor = nullptr;
            const AVCodec* output_codec = registry_find_encoder(oc->oformat->subtitle_codec);
            if (output_codec) output_descriptor = avcodec_descriptor_get(output_codec->id);
            const int input_props =
                input_descriptor ? input_descriptor->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB) : 0;
            const int output_props =
                output_descriptor ? output_descriptor->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB) : 0;
            // A stream is compatible when a codec was named, when input and output share the text
            // or the bitmap kind, or when either descriptor is unknown. A bitmap input with a
            // text-only output encoder is skipped.
            if (subtitle_codec_name || (input_props & output_props) || !input_descriptor || !output_descriptor) {
                if (!new_subtitle_stream(o, oc, i)) return -1;
                break;
            }
        }
    }

    if (!o->data_disable) {
        const AVCodecID codec_id = av_guess_codec(oc->oformat, nullptr, filename, nullptr, AVMEDIA_TYPE_DATA);
        // Every data stream whose codec id equals the muxer's guessed data codec is added, unlike
        // the single picks for video, audio and subtitles.
        for (int i = 0; codec_id != AV_CODEC_ID_NONE && i < nb_input_streams; i++) {
            if (input_streams[i]->st->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
                input_streams[i]->st->codecpar->codec_id == codec_id && !new_data_stream(o, oc, i))
                return -1;
        }
    }
    return 0;
}

// Streams chosen with "-map"; 0 or -1.
int select_mapped_streams(OptionsContext* o, AVFormatContext* oc) {
    for (int i = 0; i < o->nb_stream_maps; i++) {
        StreamMap* map = &o->stream_maps[i];
        if (map->disabled) continue;

        // A map with a link label binds a filter graph output instead of an input stream.
        // init_output_filter creates the output stream from it.
        if (map->linklabel) {
            OutputFilter* ofilter = nullptr;
            for (int j = 0; j < nb_filtergraphs && !ofilter; j++) {
                FilterGraph* fg = filtergraphs[j];
                for (int k = 0; k < fg->nb_outputs; k++) {
                    AVFilterInOut* out = fg->outputs[k]->out_tmp;
                    // Names are matched exactly, and only against outputs that still hold out_tmp.
                    if (out && out->name && !strcmp(out->name, map->linklabel)) {
                        ofilter = fg->outputs[k];
                        break;
                    }
                }
            }
            if (!ofilter) {
                av_log(nullptr, AV_LOG_FATAL,
                       "Output with label '%s' does not exist in any defined filter graph, or was "
                       "already used elsewhere.\n",
                       map->linklabel);
                return -1;
            }
            if (init_output_filter(ofilter, o, oc) < 0) return -1;
            continue;
        }

        // The input streams of all files share one array, and a file's streams start at its
        // ist_index. File ist_index 3 and stream 2 give index 5.
        const int src_idx = input_files[map->file_index]->ist_index + map->stream_index;
        InputStream* ist = input_streams[src_idx];
        const AVMediaType type = ist->st->codecpar->codec_type;
        // A mapped stream of a disabled kind is dropped silently rather than failing the file.
        if ((o->subtitle_disable && type == AVMEDIA_TYPE_SUBTITLE) ||
            (o->audio_disable && type == AVMEDIA_TYPE_AUDIO) ||
            (o->video_disable && type == AVMEDIA_TYPE_VIDEO) ||
            (o->data_disable && type == AVMEDIA_TYPE_DATA))
            continue;

        OutputStream* ost = nullptr;
        switch (type) {
        case AVMEDIA_TYPE_VIDEO: ost = new_video_stream(o, oc, src_idx); break;
        case AVMEDIA_TYPE_AUDIO: ost = new_audio_stream(o, oc, src_idx); break;
        case AVMEDIA_TYPE_SUBTITLE: ost = new_subtitle_stream(o, oc, src_idx); break;
        case AVMEDIA_TYPE_DATA: ost = new_data_stream(o, oc, src_idx); break;
        case AVMEDIA_TYPE_ATTACHMENT: ost = new_attachment_stream(o, oc, src_idx); break;
        // Unknown-type streams are copied when copy_unknown_streams is set. Otherwise they fall
        // into the default branch, which fails the file unless ignore_unknown_streams is set; in
        // that case the map is skipped with a warning.
        case AVMEDIA_TYPE_UNKNOWN:
            if (copy_unknown_streams) {
                ost = new_unknown_stream(o, oc, src_idx);
                break;
            }
            [[fallthrough]];
        default:
            av_log(nullptr, ignore_unknown_streams ? AV_LOG_WARNING : AV_LOG_FATAL,
                   "Cannot map stream #%d:%d - unsupported type.\n", map->file_index,
                   map->stream_index);
            if (!ignore_unknown_streams) {
                av_log(nullptr, AV_LOG_FATAL,
                       "If you want unsupported types ignored instead of failing, please use the "
                       "-ignore_unknown option\nIf you want them copied, please use -copy_unknown\n");
                return -1;
            }
            continue;
        }
        if (!ost) return -1;
        // Every created stream gets its sync stream from the map's sync file and sync stream,
        // found with the same ist_index arithmetic.
        ost->sync_ist = input_streams[input_files[map->sync_file_index]->ist_index + map->sync_stream_index];
    }
    return 0;
}

// Reads each attachment file whole into the extradata of a new attachment stream, with
// AV_INPUT_BUFFER_PADDING_SIZE zero bytes after the data. The stream's filename metadata is the
// part of the name after the last '/'. Returns 0 or -1.
int add_attachments(OptionsContext* o, AVFormatContext* oc) {
    for (int i = 0; i < o->nb_attachments; i++) {
        const char* name = o->attachments[i];
        AVIOContext* pb = nullptr;
        if (avio_open2(&pb, name, AVIO_FLAG_READ, &int_cb, nullptr) < 0) {
            av_log(nullptr, AV_LOG_FATAL, "Could not open attachment file %s.\n", name);
            return -1;
        }
        const int64_t len = avio_size(pb);
        // A size of 0, or a negative (unknown) size, is refused, because the data is read with one
        // call of known length.
        if (len <= 0) {
            av_log(nullptr, AV_LOG_FATAL, "Could not get size of the attachment %s.\n", name);
            avio_closep(&pb);
            return -1;
        }
        // Files larger than kMaxAttachmentSize are never allocated. That case and a failed
        // allocation both end in the same "too large" message.
        uint8_t* attachment = len <= kMaxAttachmentSize
                                  ? static_cast<uint8_t*>(av_mallocz(size_t(len) + AV_INPUT_BUFFER_PADDING_SIZE))
                                  : nullptr;
        if (!attachment) {
            av_log(nullptr, AV_LOG_FATAL, "Attachment %s too large to fit into memory.\n", name);
            avio_closep(&pb);
            return -1;
        }
        // The read must return exactly len bytes. The cast to int holds because len is at most 64
        // MiB here.
        const int got = avio_read(pb, attachment, int(len));
        avio_closep(&pb);
        if (got != len) {
            av_free(attachment);
            av_log(nullptr, AV_LOG_FATAL, "Could not get size of the attachment %s.\n", name);
            return -1;
        }

        // A source index of -1 gives an attachment stream with no input stream behind it.
        OutputStream* ost = new_attachment_stream(o, oc, -1);
        if (!ost) {
            av_free(attachment);
            return -1;
        }
        ost->attachment_filename = name;
        // From here the buffer is held by the stream's codec parameters and is no longer freed in
        // this function.
        ost->st->codecpar->extradata = attachment;
        ost->st->codecpar->extradata_size = int(len);
        // "dir/font.ttf" gives "font.ttf". A name that ends in '/' keeps the full name. A filename
        // entry the stream already has is kept.
        const char* slash = strrchr(name, '/');
        av_dict_set(&ost->st->metadata, "filename", slash && slash[1] ? slash + 1 : name,
                    AV_DICT_DONT_OVERWRITE);
    }
    return 0;
}

}  // namespace

// Builds one output file from the current options. It sets the recording window, registers the
// OutputFile, creates the muxer context and adds streams from filter graphs, maps or automatic
// selection. It then checks the options, opens the file and applies chapters and metadata. Returns
// 0, -1, or TC_ERR_OUTPUT_OPEN when the file cannot be opened for writing.
int open_output_file(OptionsContext* o, const char* filename) {
    // -t wins over -to. -to alone becomes a duration from -ss: -ss 5 s with -to 20 s gives
    // recording_time 15 s. A -to that is not after -ss fails.
    if (o->stop_time != INT64_MAX && o->recording_time != INT64_MAX) {
        o->stop_time = INT64_MAX;
        av_log(nullptr, AV_LOG_WARNING, "-t and -to cannot be used together; using -t.\n");
    }
    if (o->stop_time != INT64_MAX && o->recording_time == INT64_MAX) {
        const int64_t start_time = o->start_time == AV_NOPTS_VALUE ? 0 : o->start_time;
        if (o->stop_time <= start_time) {
            av_log(nullptr, AV_LOG_ERROR, "-to value smaller than -ss; aborting.\n");
            return -1;
        }
        o->recording_time = o->stop_time - start_time;
    }

    OutputFile* of = static_cast<OutputFile*>(av_mallocz(sizeof(OutputFile)));
    // The file joins output_files before its context exists. ost_index records where its streams
    // will start in output_streams.
    if (!of || !grow_by_one(output_files, nb_output_files)) {
        av_free(of);
        return -1;
    }
    output_files[nb_output_files - 1] = of;
    of->ost_index = nb_output_streams;
    of->recording_time = o->recording_time;
    of->start_time = o->start_time;
    of->limit_filesize = o->limit_filesize;
    of->shortest = o->shortest;
    av_dict_copy(&of->opts, o->g->format_opts, 0);

    // "-" means standard output, through the pipe protocol.
    if (!strcmp(filename, "-")) filename = "pipe:";

    AVFormatContext* oc = nullptr;
    int err = avformat_alloc_output_context2(&oc, nullptr, o->format, filename);
    if (!oc) {
        print_error(filename, err);
        return -1;
    }
    of->ctx = oc;
    if (o->recording_time != INT64_MAX) oc->duration = o->recording_time;
    oc->interrupt_callback = int_cb;

    // Outputs of complex filter graphs without a label take the first slot
    // of their kind.
    for (int i = 0; i < nb_filtergraphs; i++) {
        FilterGraph* fg = filtergraphs[i];
        for (int j = 0; j < fg->nb_outputs; j++) {
            OutputFilter* ofilter = fg->outputs[j];
            // Labeled outputs are left for -map. An unlabeled output disables automatic selection
            // of its media type, so an unlabeled video filter output takes the place of the
            // best-video pick.
            if (!ofilter->out_tmp || ofilter->out_tmp->name) continue;
            switch (ofilter->type) {
            case AVMEDIA_TYPE_VIDEO: o->video_disable = 1; break;
            case AVMEDIA_TYPE_AUDIO: o->audio_disable = 1; break;
            case AVMEDIA_TYPE_SUBTITLE: o->subtitle_disable = 1; break;
            default: break;
            }
            if (init_output_filter(ofilter, o, oc) < 0) return -1;
        }
    }

    // Streaming-server ("ffm") outputs do not exist in this build of the
    // libraries, so the streams always come from the inputs.
    const int first_new = nb_output_streams;
    // With no -map, streams are chosen automatically. With any -map, only mapped streams are
    // created, together with filter outputs and attachments.
    if (!o->nb_stream_maps) {
        if (select_streams_automatically(o, oc, filename) < 0) return -1;
    } else if (select_mapped_streams(o, oc) < 0) {
        return -1;
    }
    if (add_attachments(o, oc) < 0) return -1;

    for (int i = first_new; i < nb_output_streams; i++) {
        OutputStream* ost = output_streams[i];
        if (!ost->stream_copy && !ost->attachment_filename) continue;
        const AVDictionaryEntry* e = nullptr;
        // "flags" has 5 characters, so rest is whatever follows them. The option applies when rest
        // is empty, or when it is ":spec" and spec matches this stream. Keys such as "flags2" are
        // skipped.
        while ((e = av_dict_get(o->g->codec_opts, "flags", e, AV_DICT_IGNORE_SUFFIX))) {
            const char* rest = e->key + 5;
            if (*rest && (*rest != ':' || check_stream_specifier(oc, ost->st, rest + 1) <= 0)) continue;
            // Stream copies take "flags" on the muxer stream's codec parameters
            // when the parameters are filled in; keep it with the stream's options.
            if (av_dict_set(&ost->encoder_opts, "flags", e->value, 0) < 0) return -1;
        }
    }

    // A muxer with AVFMT_NOSTREAMS may have zero streams. Any other muxer fails here after the
    // format is dumped.
    if (!oc->nb_streams && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
        av_dump_format(oc, nb_output_files - 1, oc->url, 1);
        av_log(nullptr, AV_LOG_ERROR, "Output file #%d does not contain any stream\n", nb_output_files - 1);
        return -1;
    }

    AVDictionary* used = nullptr;
    // Options used by the new streams are merged so that check_unused_codec_options can judge the
    // codec options no stream took.
    for (int i = first_new; i < nb_output_streams; i++)
        av_dict_copy(&used, output_streams[i]->encoder_opts, 0);
    err = check_unused_codec_options(o->g->codec_opts, used, true, nb_output_files - 1, filename);
    av_dict_free(&used);
    if (err < 0) return -1;

    for (int i = first_new; i < nb_output_streams; i++) {
        OutputStream* ost = output_streams[i];
        // Each stream that is not a copy needs encoding. Its input stream gets bit 1 of
        // decoding_needed. Streams without a source, such as attachments, are skipped.
        ost->encoding_needed = !ost->stream_copy;
        if (ost->encoding_needed && ost->source_index >= 0)
            input_streams[ost->source_index]->decoding_needed |= 1;
    }

    // Formats that need a frame number in the file name fail when the name has none.
    if ((oc->oformat->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(oc->url)) {
        print_error(oc->url, AVERROR(EINVAL));
        return -1;
    }
    if (!(oc->oformat->flags & AVFMT_NOSTREAMS) && !input_stream_potentially_available) {
        av_log(nullptr, AV_LOG_ERROR, "No input streams but output needs an input stream\n");
        return -1;
    }

    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
        if (file_overwrite && no_file_overwrite) fprintf(stderr, "Error, both -y and -n supplied. Exiting.\n");
        // "-n" keeps an existing file: the run fails before touching it.
        struct stat info;
        // With -n and no -y, a name that is not a pipe and that stat finds makes the run fail
        // before the file is opened.
        if (no_file_overwrite && !file_overwrite && strncmp(filename, "pipe:", 5) &&
            stat(filename, &info) == 0) {
            av_log(nullptr, AV_LOG_FATAL, "File '%s' already exists. Exiting.\n", filename);
            return -1;
        }
        // of->opts goes to the protocol, which takes the options it uses out of the dictionary.
        if ((err = avio_open2(&oc->pb, filename, AVIO_FLAG_WRITE, &oc->interrupt_callback, &of->opts)) < 0) {
            print_error(filename, err);
            return TC_ERR_OUTPUT_OPEN;
        }
    } else if (!strcmp(oc->oformat->name, "image2") && !av_filename_number_test(filename)) {
        if (file_overwrite && no_file_overwrite) fprintf(stderr, "Error, both -y and -n supplied. Exiting.\n");
    }

    // preload and max_delay are given in seconds and converted to AV_TIME_BASE units: 0.7 s
    // becomes 700000.
    if (o->mux_preload) av_dict_set_int(&of->opts, "preload", int64_t(o->mux_preload * AV_TIME_BASE), 0);
    oc->max_delay = int(o->mux_max_delay * AV_TIME_BASE);

    // Metadata maps.
    for (int i = 0; i < o->nb_metadata_map; i++) {
        const char* value = reinterpret_cast<const char*>(o->metadata_map[i].u.str);
        char* p = nullptr;
        // The value is "file[:spec]". p stops after the number, and p + 1 skips the separator, so
        // "0:s:a" gives the input spec "s:a". A negative index passes no input context.
        const long in_file_index = strtol(value, &p, 0);
        if (in_file_index >= nb_input_files) {
            av_log(nullptr, AV_LOG_FATAL, "Invalid input file index %d while processing metadata maps\n",
                   int(in_file_index));
            return -1;
        }
        if (!copy_metadata(o->metadata_map[i].specifier, *p ? p + 1 : p, oc,
                           in_file_index >= 0 ? input_files[in_file_index]->ctx : nullptr, o))
            return -1;
    }

    // Chapters.
    if (o->chapters_input_file >= nb_input_files) {
        // INT_MAX chooses automatically: the first input that has chapters, or -1 when no input
        // has any.
        if (o->chapters_input_file == INT_MAX) {
            o->chapters_input_file = -1;
            for (int i = 0; i < nb_input_files; i++)
                if (input_files[i]->ctx->nb_chapters) {
                    o->chapters_input_file = i;
                    break;
                }
        } else {
            av_log(nullptr, AV_LOG_FATAL, "Invalid input file index %d in chapter mapping.\n",
                   o->chapters_input_file);
            return -1;
        }
    }
    // Chapter metadata goes with the chapters unless a metadata map set chapter metadata by hand.
    if (o->chapters_input_file >= 0 &&
        copy_chapters(input_files[o->chapters_input_file], of, !o->metadata_chapters_manual) < 0)
        return -1;

    // Metadata copied from the inputs unless mapped by hand.
    if (!o->metadata_global_manual && nb_input_files) {
        // Global metadata comes from the first input only. duration is removed when the output is
        // cut, and creation_time is always removed.
        av_dict_copy(&oc->metadata, input_files[0]->ctx->metadata, AV_DICT_DONT_OVERWRITE);
        if (of->recording_time != INT64_MAX) av_dict_set(&oc->metadata, "duration", nullptr, 0);
        av_dict_set(&oc->metadata, "creation_time", nullptr, 0);
    }
    // Each new stream that has an input source takes that stream's metadata without overwriting.
    // Re-encoded streams lose "encoder", and also "rotate" when the input stream autorotates.
    if (!o->metadata_streams_manual) {
        for (int i = first_new; i < nb_output_streams; i++) {
            OutputStream* ost = output_streams[i];
            if (ost->source_index < 0) continue;
            InputStream* ist = input_streams[ost->source_index];
            av_dict_copy(&ost->st->metadata, ist->st->metadata, AV_DICT_DONT_OVERWRITE);
            if (!ost->stream_copy) {
                av_dict_set(&ost->st->metadata, "encoder", nullptr, 0);
                if (ist->autorotate) av_dict_set(&ost->st->metadata, "rotate", nullptr, 0);
            }
        }
    }

    // -metadata values are applied last, after the copies and maps, so they replace what those
    // set.
    return apply_metadata_values(o, of, oc) < 0 ? -1 : 0;
}
