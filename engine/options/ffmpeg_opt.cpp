// The engine's option table, its handlers, the process-wide option
// variables, and the parse of a whole argument vector into opened files.
#include "engine/options/ffmpeg_opt.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/h264/codec_registry.h"
#include "engine/io/ffmpeg_filter.h"
#include "engine/io/input_file.h"
#include "engine/options/ffmpeg_info.h"
#include "engine/options/per_stream_opts.h"
#include "engine/run/run_state.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Process-wide settings. The table's VAR rows write them while global options are parsed; the
// initial values here are the defaults when no option is given.
int file_overwrite = 0;
int no_file_overwrite = 0;
int ignore_unknown_streams = 0;
int copy_unknown_streams = 0;
int do_benchmark = 0;
int do_benchmark_all = 0;
// Interaction on standard input starts enabled; the -stdin bool row can turn it off.
int stdin_interaction = 1;
int do_pkt_dump = 0;
int do_hex_dump = 0;
float frame_drop_threshold = 0;
int audio_sync_method = 0;
float audio_drift_threshold = 0.1f;
int copy_ts = 0;
int start_at_zero = 0;
// -1 is the -copytb mode used when the option is absent.
int copy_tb = -1;
// Timestamp thresholds in seconds; the error threshold 3600 * 30 is 108000 seconds.
float dts_delta_threshold = 10;
float dts_error_threshold = 3600 * 30;
int exit_on_error = 0;
// -1 is the starting value; the -stats bool row overwrites it when given.
int print_stats = -1;
int debug_ts = 0;
// 2/3, about 0.667, is the error ratio allowed before the run reports failure, per the
// -max_error_rate help text.
float max_error_rate = 2.0f / 3;
int frame_bits_per_raw_sample = 0;
int intra_only = 0;
int do_deinterlace = 0;
int do_psnr = 0;
int qp_hist = 0;
// 256 is normal volume, as the -vol help text states.
int audio_volume = 256;
int isync = 0;
int override_ffserver = 0;
// Stays VSYNC_AUTO until opt_vsync picks a method or parses a number.
int video_sync_method = VSYNC_AUTO;
// Both names are owned by this file's handlers, which free the previous string when a later option
// replaces it.
char* vstats_filename = nullptr;
char* sdp_filename = nullptr;
// Opened by opt_progress; a later -progress closes and replaces it.
AVIOContext* progress_avio = nullptr;
// Raised by append_filtergraph whenever a complex filtergraph is added.
int input_stream_potentially_available = 0;

// Output files have no separator option and input files are introduced by -i. ffmpeg_parse_options
// passes this array with count 2 to split_commandline and reads the groups back through
// GROUP_INFILE and GROUP_OUTFILE.
const OptionGroupDef groups[2] = {
    {"output file", nullptr, OPT_OUTPUT},
    {"input file", "i", OPT_INPUT},
};

namespace {

// Upper bound, exclusive, for the stream index of -streamid: indices 0 to 1023 are accepted.
constexpr int kMaxStreams = 1024;

// Handlers receive their options context as void*; only per-file rows are handed an
// OptionsContext.
OptionsContext* ctx_of(void* optctx) {
    return static_cast<OptionsContext*>(optctx);
}

// Applies one row of the table to the context as if it stood in the vector.
int apply(OptionsContext* o, const char* opt, const char* arg) {
    // Parses the pair through the whole table exactly as if it stood in the argument vector. Any
    // non-negative result is folded to 0, so handlers can return it directly.
    int ret = parse_option(o, opt, arg, options);
    return ret < 0 ? ret : 0;
}

// Routes a library option into the group's own codec and format dictionaries.
int opt_default_new(OptionsContext* o, const char* opt, const char* arg) {
    // opt_default writes into the global codec_opts and format_opts. Those are swapped out so the
    // option lands in fresh dictionaries, which are then copied into this file's group. The
    // originals are restored afterwards, so global options are not disturbed. The return value is
    // opt_default's, even though the copy runs on failure too.
    AVDictionary* cbak = codec_opts;
    AVDictionary* fbak = format_opts;
    codec_opts = nullptr;
    format_opts = nullptr;

    int ret = opt_default(nullptr, opt, arg);

    av_dict_copy(&o->g->codec_opts, codec_opts, 0);
    av_dict_copy(&o->g->format_opts, format_opts, 0);
    av_dict_free(&codec_opts);
    av_dict_free(&format_opts);
    codec_opts = cbak;
    format_opts = fbak;
    return ret;
}

// Parses "-map". A leading '-' disables earlier maps. "[label]" names a complex filtergraph
// output. Otherwise "file[:spec]" maps every matching stream, optionally with ",syncfile[:spec]"
// and a trailing '?' that tolerates no match. The maps are appended to the context's stream map
// array.
int opt_map(void* optctx, const char*, const char* arg) {
    OptionsContext* o = ctx_of(optctx);
    StreamMap* m = nullptr;
    bool negative = false;
    int sync_file_idx = -1, sync_stream_idx = 0;

    if (*arg == '-') {
        negative = true;
        arg++;
    }
    // Works on a copy after the '-' is removed, so the sync part and '?' can be cut off while arg
    // still holds the text for messages.
    std::string map = arg;

    const size_t comma = map.find(',');
    if (comma != std::string::npos) {
        // The sync stream: the first stream of the sync file matching the specifier.
        std::string sync = map.substr(comma + 1);
        map.resize(comma);
        char* tail = nullptr;
        // strtol with base 0 reads the sync file index; tail points just past the digits. The
        // index must name an already opened input file.
        long idx = strtol(sync.c_str(), &tail, 0);
        if (idx >= nb_input_files || idx < 0) {
            av_log(nullptr, AV_LOG_FATAL, "Invalid sync file index: %d.\n", int(idx));
            return -1;
        }
        sync_file_idx = int(idx);
        const char* spec = tail;
        // Skips the one character after the index, normally ':'. ",1:a" thus gives sync file 1 and
        // specifier "a", and ",1" gives an empty specifier.
        if (*spec) spec++;
        InputFile* f = input_files[sync_file_idx];
        int i;
        for (i = 0; i < f->nb_streams; i++)
            if (check_stream_specifier(f->ctx, f->ctx->streams[i], spec) == 1) {
                sync_stream_idx = i;
                break;
            }
        if (i == f->nb_streams) {
            av_log(nullptr, AV_LOG_FATAL,
                   "Sync stream specification in map %s does not match any streams.\n", arg);
            return -1;
        }
    }

    bool allow_unused = false;
    if (map[0] == '[') {
        // A complex filter graph output named by its label.
        const char* c = map.c_str() + 1;
        // The label is read up to the closing ']', so "[out]" stores "out"; the token is owned by
        // the map and freed in uninit_options.
        char* label = av_get_token(&c, "]");
        // A missing token and a failed array growth are both reported as an invalid label, and
        // both return -1.
        if (!label || !grow_by_one(o->stream_maps, o->nb_stream_maps)) {
            av_log(nullptr, AV_LOG_ERROR, "Invalid output link label: %s.\n", map.c_str());
            av_free(label);
            return -1;
        }
        m = &o->stream_maps[o->nb_stream_maps - 1];
        m->linklabel = label;
    } else {
        // A trailing '?' is removed before the index is parsed, and it turns "matches no streams"
        // from fatal into a verbose note.
        if (!map.empty() && map.back() == '?') {
            allow_unused = true;
            map.pop_back();
        }
        char* p = nullptr;
        long file_idx = strtol(map.c_str(), &p, 0);
        if (file_idx >= nb_input_files || file_idx < 0) {
            av_log(nullptr, AV_LOG_FATAL, "Invalid input file index: %d.\n", int(file_idx));
            return -1;
        }
        // "0:v:0" gives file 0 and specifier "v:0". "0" alone gives an empty specifier, which
        // check_stream_specifier treats as matching every stream.
        const char* spec = *p == ':' ? p + 1 : p;
        if (negative) {
            // A negative map only marks earlier maps of the same file whose stream matches as
            // disabled. Label maps are skipped. m ends up pointing at the last map examined, so
            // the no-match check below passes whenever any maps already exist.
            for (int i = 0; i < o->nb_stream_maps; i++) {
                m = &o->stream_maps[i];
                if (m->linklabel || file_idx != m->file_index) continue;
                InputFile* f = input_files[m->file_index];
                int r = check_stream_specifier(f->ctx, f->ctx->streams[m->stream_index], spec);
                if (r < 0) return -1;
                if (r > 0) m->disabled = 1;
            }
        } else {
            InputFile* f = input_files[file_idx];
            // Each matching stream appends its own map. The sync stream defaults to the mapped
            // stream itself when no sync part was given.
            for (int i = 0; i < f->nb_streams; i++) {
                int r = check_stream_specifier(f->ctx, f->ctx->streams[i], spec);
                if (r < 0) return -1;
                if (r == 0) continue;
                if (!grow_by_one(o->stream_maps, o->nb_stream_maps)) return AVERROR(ENOMEM);
                m = &o->stream_maps[o->nb_stream_maps - 1];
                m->file_index = int(file_idx);
                m->stream_index = i;
                if (sync_file_idx >= 0) {
                    m->sync_file_index = sync_file_idx;
                    m->sync_stream_index = sync_stream_idx;
                } else {
                    m->sync_file_index = int(file_idx);
                    m->sync_stream_index = i;
                }
            }
        }
    }

    // m stays null only when no map was created or examined, as with a specifier matching nothing.
    if (!m) {
        if (allow_unused) {
            av_log(nullptr, AV_LOG_VERBOSE, "Stream map '%s' matches no streams; ignoring.\n", arg);
        } else {
            av_log(nullptr, AV_LOG_FATAL,
                   "Stream map '%s' matches no streams.\n"
                   "To ignore this, add a trailing '?' to the map.\n",
                   arg);
            return -1;
        }
    }
    return 0;
}

int opt_map_channel(void* optctx, const char*, const char* arg) {
    OptionsContext* o = ctx_of(optctx);
    // Zero-initialised so that fields the chosen syntax does not set start at 0 before being given
    // -1 below.
    AudioChannelMap m{};

    // A silent channel: -1, optionally followed by the output file and stream.
    int n = sscanf(arg, "%d:%d.%d", &m.channel_idx, &m.ofile_idx, &m.ostream_idx);
    // "-1" gives n 1 and "-1:0.1" gives n 3 with output file 0, stream 1. Either way the input
    // side is -1, marking a silent channel. Any other first number falls through to the full
    // syntax.
    if ((n == 1 || n == 3) && m.channel_idx == -1) {
        m.file_idx = m.stream_idx = -1;
        if (n == 1) m.ofile_idx = m.ostream_idx = -1;
    } else {
        // "0.1.2" gives n 3 and "0.1.2:0.0" gives n 5. Any other count is a syntax error.
        n = sscanf(arg, "%d.%d.%d:%d.%d", &m.file_idx, &m.stream_idx, &m.channel_idx,
                   &m.ofile_idx, &m.ostream_idx);
        if (n != 3 && n != 5) {
            av_log(nullptr, AV_LOG_FATAL,
                   "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]\n");
            return -1;
        }
        // Without the output part, the map is not tied to a particular output stream, shown as -1.
        if (n != 5) m.ofile_idx = m.ostream_idx = -1;

        if (m.file_idx < 0 || m.file_idx >= nb_input_files) {
            av_log(nullptr, AV_LOG_FATAL, "mapchan: invalid input file index: %d\n", m.file_idx);
            return -1;
        }
        InputFile* f = input_files[m.file_idx];
        if (m.stream_idx < 0 || m.stream_idx >= f->nb_streams) {
            av_log(nullptr, AV_LOG_FATAL, "mapchan: invalid input file stream index #%d.%d\n",
                   m.file_idx, m.stream_idx);
            return -1;
        }
        AVStream* st = f->ctx->streams[m.stream_idx];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
            av_log(nullptr, AV_LOG_FATAL, "mapchan: stream #%d.%d is not an audio stream.\n",
                   m.file_idx, m.stream_idx);
            return -1;
        }
        // The channel index must lie below the input stream's channel count; for a stereo stream
        // only 0 and 1 pass.
        if (m.channel_idx < 0 || m.channel_idx >= st->codecpar->ch_layout.nb_channels) {
            av_log(nullptr, AV_LOG_FATAL, "mapchan: invalid audio channel #%d.%d.%d\n",
                   m.file_idx, m.stream_idx, m.channel_idx);
            return -1;
        }
    }
    // The validated map is copied into the context's array, which uninit_options frees.
    if (!grow_by_one(o->audio_channel_maps, o->nb_audio_channel_maps)) return AVERROR(ENOMEM);
    o->audio_channel_maps[o->nb_audio_channel_maps - 1] = m;
    return 0;
}

int opt_recording_timestamp(void* optctx, const char* opt, const char* arg) {
    OptionsContext* o = ctx_of(optctx);
    int64_t us = 0;
    // parse_time_or_die yields microseconds, and the value is read as a date since the flag passed
    // is 0.
    int ret = parse_time_or_die(opt, arg, 0, &us);
    if (ret < 0) return ret;
    // Whole seconds only; gmtime_r gives UTC, so %z prints +0000.
    time_t t = time_t(us / 1000000);
    tm utc{};
    char buf[128];
    if (!gmtime_r(&t, &utc) ||
        !strftime(buf, sizeof(buf), "creation_time=%Y-%m-%dT%H:%M:%S%z", &utc))
        return -1;
    // The "creation_time=..." text is applied through the metadata row, as if "-metadata" had been
    // given; the deprecation warning follows only on success.
    if ((ret = apply(o, "metadata", buf)) < 0) return ret;
    av_log(nullptr, AV_LOG_WARNING,
           "%s is deprecated, set the 'creation_time' metadata tag instead.\n", opt);
    return 0;
}

int opt_data_frames(void* optctx, const char*, const char* arg) {
    // -dframes N behaves exactly as -frames:d N; the video and audio frame handlers follow the
    // same pattern.
    return apply(ctx_of(optctx), "frames:d", arg);
}

int opt_video_frames(void* optctx, const char*, const char* arg) {
    return apply(ctx_of(optctx), "frames:v", arg);
}

int opt_audio_frames(void* optctx, const char*, const char* arg) {
    return apply(ctx_of(optctx), "frames:a", arg);
}

int opt_progress(void*, const char*, const char* arg) {
    AVIOContext* avio = nullptr;
    // "-" means standard output, through the pipe: protocol.
    if (!strcmp(arg, "-")) arg = "pipe:";
    // int_cb lets the open be interrupted. On failure the earlier progress channel stays open and
    // in place.
    int ret = avio_open2(&avio, arg, AVIO_FLAG_WRITE, &int_cb, nullptr);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Failed to open progress URL \"%s\": %s\n", arg,
               error_text(ret).c_str());
        return ret;
    }
    avio_closep(&progress_avio);  // a later "-progress" replaces the earlier channel
    progress_avio = avio;
    return 0;
}

// One setting of a "-target": a row of the table applied to the context, or
// a library option. value_pal serves every norm unless value_ntsc is given
// (NTSC and film); a null value_pal stands for the norm's frame rate.
struct TargetSetting {
    // True when name is a row of this table applied to the context; false when it is a library
    // option set through opt_default.
    bool is_row;
    const char* name;
    // Null means the value is the norm's frame rate from opt_target's frame_rates.
    const char* value_pal;
    // When non-null, used for both NTSC and film, for example 352x240 instead of 352x288.
    const char* value_ntsc;
};

// VCD settings; like every settings array here, it ends at the row with a null name.
constexpr TargetSetting kVcdSettings[] = {
    {true, "c:v", "mpeg1video", nullptr},   {true, "c:a", "mp2", nullptr},
    {true, "f", "vcd", nullptr},            {true, "s", "352x288", "352x240"},
    {true, "r", nullptr, nullptr},          {false, "g", "15", "18"},
    {false, "b:v", "1150000", nullptr},     {false, "maxrate:v", "1150000", nullptr},
    {false, "minrate:v", "1150000", nullptr}, {false, "bufsize:v", "327680", nullptr},
    {false, "b:a", "224000", nullptr},      {true, "ar", "44100", nullptr},
    {true, "ac", "2", nullptr},             {false, "packetsize", "2324", nullptr},
    {false, "muxrate", "1411200", nullptr}, {false, nullptr, nullptr, nullptr},
};

// SVCD settings; the "r" row again takes the norm's frame rate.
constexpr TargetSetting kSvcdSettings[] = {
    {true, "c:v", "mpeg2video", nullptr},   {true, "c:a", "mp2", nullptr},
    {true, "f", "svcd", nullptr},           {true, "s", "480x576", "480x480"},
    {true, "r", nullptr, nullptr},          {true, "pix_fmt", "yuv420p", nullptr},
    {false, "g", "15", "18"},               {false, "b:v", "2040000", nullptr},
    {false, "maxrate:v", "2516000", nullptr}, {false, "minrate:v", "0", nullptr},
    {false, "bufsize:v", "1835008", nullptr}, {false, "scan_offset", "1", nullptr},
    {false, "b:a", "224000", nullptr},      {true, "ar", "44100", nullptr},
    {false, "packetsize", "2324", nullptr}, {false, nullptr, nullptr, nullptr},
};

// DVD settings; GOP size is 15 for PAL and 18 for NTSC and film.
constexpr TargetSetting kDvdSettings[] = {
    {true, "c:v", "mpeg2video", nullptr},   {true, "c:a", "ac3", nullptr},
    {true, "f", "dvd", nullptr},            {true, "s", "720x576", "720x480"},
    {true, "r", nullptr, nullptr},          {true, "pix_fmt", "yuv420p", nullptr},
    {false, "g", "15", "18"},               {false, "b:v", "6000000", nullptr},
    {false, "maxrate:v", "9000000", nullptr}, {false, "minrate:v", "0", nullptr},
    {false, "bufsize:v", "1835008", nullptr}, {false, "packetsize", "2048", nullptr},
    {false, "muxrate", "10080000", nullptr}, {false, "b:a", "448000", nullptr},
    {true, "ar", "48000", nullptr},         {false, nullptr, nullptr, nullptr},
};

// The pixel format of "dv" targets depends on the target text and the norm.
constexpr TargetSetting kDvSettings[] = {
    {true, "f", "dv", nullptr},     {true, "s", "720x576", "720x480"},
    {true, "pix_fmt", "", nullptr}, {true, "r", nullptr, nullptr},
    {true, "ar", "48000", nullptr}, {true, "ac", "2", nullptr},
    {false, nullptr, nullptr, nullptr},
};

// Applies a "-target" such as "pal-dvd" or "vcd". The norm comes from a prefix or is guessed from
// the inputs. Then every setting of the matching array is applied to this file.
int opt_target(void* optctx, const char*, const char* arg) {
    OptionsContext* o = ctx_of(optctx);
    enum { PAL, NTSC, FILM, UNKNOWN } norm = UNKNOWN;
    // Indexed by norm, so the order must stay PAL, NTSC, FILM, matching the enum.
    static const char* const frame_rates[] = {"25", "30000/1001", "24000/1001"};
    int ret = 0;

    if (!strncmp(arg, "pal-", 4)) {
        norm = PAL;
        arg += 4;
    } else if (!strncmp(arg, "ntsc-", 5)) {
        norm = NTSC;
        arg += 5;
    } else if (!strncmp(arg, "film-", 5)) {
        norm = FILM;
        arg += 5;
    } else {
        // Guess the norm from the input video streams' codec time bases.
        for (int j = 0; j < nb_input_files && norm == UNKNOWN; j++) {
            AVFormatContext* ic = input_files[j]->ctx;
            for (unsigned i = 0; i < ic->nb_streams; i++) {
                AVStream* st = ic->streams[i];
                if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
                const AVRational tb = av_stream_get_codec_timebase(st);
                if (tb.num <= 0) continue;
                // The rate in thousandths is derived from the codec time base. 1/25 gives 25 *
                // 1000 / 1 = 25000, which is PAL. 1001/30000 gives 29970 and 1001/24000 gives
                // 23976, both truncated, which is NTSC; film is never guessed.
                const int64_t fr = int64_t(tb.den) * 1000 / tb.num;
                if (fr == 25000) {
                    norm = PAL;
                    break;
                } else if (fr == 29970 || fr == 23976) {
                    norm = NTSC;
                    break;
                }
            }
        }
        if (norm != UNKNOWN)
            av_log(nullptr, AV_LOG_INFO, "Assuming %s for target.\n", norm == PAL ? "PAL" : "NTSC");
    }

    // No prefix and no recognisable input rate is fatal.
    if (norm == UNKNOWN) {
        av_log(nullptr, AV_LOG_FATAL,
               "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\n");
        av_log(nullptr, AV_LOG_FATAL, "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\n");
        av_log(nullptr, AV_LOG_FATAL, "or set a framerate with \"-r xxx\".\n");
        return -1;
    }

    const TargetSetting* settings = nullptr;
    if (!strcmp(arg, "vcd")) {
        settings = kVcdSettings;
        // A small preload keeps the first packets inside the player's buffer.
        o->mux_preload = (36000 + 3 * 1200) / 90000.0f;
    } else if (!strcmp(arg, "svcd")) {
        settings = kSvcdSettings;
    } else if (!strcmp(arg, "dvd")) {
        settings = kDvdSettings;
    } else if (!strncmp(arg, "dv", 2)) {
        // Any text starting with "dv", including "dv50", uses the DV settings.
        settings = kDvSettings;
    } else {
        av_log(nullptr, AV_LOG_ERROR, "Unknown target: %s\n", arg);
        return AVERROR(EINVAL);
    }

    for (const TargetSetting* t = settings; t->name; t++) {
        // Value choice: a null PAL value becomes the norm's frame rate. Otherwise the NTSC value
        // is used for NTSC and film when given, else the PAL value. An NTSC "s" row thus gives
        // "352x240".
        const char* value = t->value_pal;
        if (!value)
            value = frame_rates[norm];
        else if (norm != PAL && t->value_ntsc)
            value = t->value_ntsc;
        if (!strcmp(t->name, "pix_fmt") && settings == kDvSettings)
            value = !strncmp(arg, "dv50", 4) ? "yuv422p" : norm == PAL ? "yuv420p" : "yuv411p";
        if (t->is_row) {
            if ((ret = apply(o, t->name, value)) < 0) return ret;
        } else {
            // Library settings go through opt_default into the global dictionaries; its result is
            // not checked.
            opt_default(nullptr, t->name, value);
        }
    }
    // The global dictionaries are copied into this file's group without overwriting, so options
    // the group already holds win over the target's defaults.
    av_dict_copy(&o->g->codec_opts, codec_opts, AV_DICT_DONT_OVERWRITE);
    av_dict_copy(&o->g->format_opts, format_opts, AV_DICT_DONT_OVERWRITE);
    return 0;
}

int opt_vsync(void*, const char* opt, const char* arg) {
    // Names are matched case-insensitively. An unrecognised name leaves the method as it was.
    if (!av_strcasecmp(arg, "cfr"))
        video_sync_method = VSYNC_CFR;
    else if (!av_strcasecmp(arg, "vfr"))
        video_sync_method = VSYNC_VFR;
    else if (!av_strcasecmp(arg, "passthrough"))
        video_sync_method = VSYNC_PASSTHROUGH;
    else if (!av_strcasecmp(arg, "drop"))
        video_sync_method = VSYNC_DROP;

    // While the method is still VSYNC_AUTO, the text must be a number from VSYNC_AUTO to
    // VSYNC_VFR.
    if (video_sync_method == VSYNC_AUTO) {
        double d = 0;
        int ret = parse_number_or_die(opt, arg, OPT_INT, VSYNC_AUTO, VSYNC_VFR, &d);
        if (ret < 0) return ret;
        video_sync_method = int(d);
    }
    return 0;
}

int opt_qscale(void* optctx, const char* opt, const char* arg) {
    OptionsContext* o = ctx_of(optctx);
    // Bare "qscale" is treated as video quality after a warning.
    if (!strcmp(opt, "qscale")) {
        av_log(nullptr, AV_LOG_WARNING, "Please use -q:a or -q:v, -qscale is ambiguous\n");
        return apply(o, "q:v", arg);
    }
    // "qscale:a" becomes "q:a", taking the suffix after the six letters of "qscale".
    const std::string s = std::string("q") + (opt + strlen("qscale"));
    return apply(o, s.c_str(), arg);
}

int opt_profile(void* optctx, const char* opt, const char* arg) {
    OptionsContext* o = ctx_of(optctx);
    if (!strcmp(opt, "profile")) {
        av_log(nullptr, AV_LOG_WARNING, "Please use -profile:a or -profile:v, -profile is ambiguous\n");
        opt = "profile:v";
    }
    // Profiles go straight into the group's codec dictionary under the given name, such as
    // "profile:v".
    return av_dict_set(&o->g->codec_opts, opt, arg, 0);
}

// Takes ownership of desc: on failure both the graph and desc are freed. On success the graph
// keeps desc and its index is its position in filtergraphs.
int append_filtergraph(char* desc) {
    FilterGraph* fg = static_cast<FilterGraph*>(av_mallocz(sizeof(FilterGraph)));
    if (!fg || !grow_by_one(filtergraphs, nb_filtergraphs)) {
        av_free(fg);
        av_free(desc);
        return AVERROR(ENOMEM);
    }
    filtergraphs[nb_filtergraphs - 1] = fg;
    fg->index = nb_filtergraphs - 1;
    fg->graph_desc = desc;
    // Any complex graph counts as a possible input stream, in addition to input files.
    input_stream_potentially_available = 1;
    return 0;
}

int opt_filter_complex(void*, const char*, const char* arg) {
    // The argument is duplicated because the graph owns its description.
    char* desc = av_strdup(arg);
    if (!desc) return AVERROR(ENOMEM);
    return append_filtergraph(desc);
}

int opt_filter_complex_script(void*, const char*, const char* arg) {
    // The whole file, NUL-terminated by read_file, becomes the graph description; an unreadable
    // file gives EINVAL.
    uint8_t* graph_desc = read_file(arg);
    if (!graph_desc) return AVERROR(EINVAL);
    return append_filtergraph(reinterpret_cast<char*>(graph_desc));
}

int opt_attach(void* optctx, const char*, const char* arg) {
    OptionsContext* o = ctx_of(optctx);
    if (!grow_by_one(o->attachments, o->nb_attachments)) return AVERROR(ENOMEM);
    // Stores the argument pointer itself, not a copy, so it must outlive the context.
    o->attachments[o->nb_attachments - 1] = arg;
    return 0;
}

int opt_video_codec(void* optctx, const char*, const char* arg) {
    // The codec shorthands below map to "codec:" with the matching stream type letter.
    return apply(ctx_of(optctx), "codec:v", arg);
}

int opt_audio_codec(void* optctx, const char*, const char* arg) {
    return apply(ctx_of(optctx), "codec:a", arg);
}

int opt_subtitle_codec(void* optctx, const char*, const char* arg) {
    return apply(ctx_of(optctx), "codec:s", arg);
}

int opt_data_codec(void* optctx, const char*, const char* arg) {
    return apply(ctx_of(optctx), "codec:d", arg);
}

int opt_sameq(void*, const char* opt, const char*) {
    // Removed options are rejected with EINVAL after explaining the alternative.
    av_log(nullptr, AV_LOG_ERROR,
           "Option '%s' was removed. If you are looking for an option to preserve the quality "
           "(which is not what -%s was for), use -qscale 0 or an equivalent quality factor "
           "option.\n",
           opt, opt);
    return AVERROR(EINVAL);
}

int opt_timecode(void* optctx, const char*, const char* arg) {
    OptionsContext* o = ctx_of(optctx);
    // The timecode is both stored as global metadata "timecode=..." and passed to the codec as
    // gop_timecode; the second step runs only if the first succeeds.
    const std::string tcr = std::string("timecode=") + arg;
    int ret = apply(o, "metadata:g", tcr.c_str());
    if (ret >= 0) ret = av_dict_set(&o->g->codec_opts, "gop_timecode", arg, 0);
    return ret;
}

int opt_vstats_file(void*, const char*, const char* arg) {
    // The name is duplicated before the old one is freed, so a failed allocation leaves the
    // previous name in place.
    char* name = av_strdup(arg);
    if (!name) return AVERROR(ENOMEM);
    av_free(vstats_filename);
    vstats_filename = name;
    return 0;
}

int opt_vstats(void* optctx, const char* opt, const char*) {
    // The log name comes from local wall-clock time: 14:05:09 gives "vstats_140509.log".
    time_t today = time(nullptr);
    tm local{};
    if (!localtime_r(&today, &local)) {
        av_log(nullptr, AV_LOG_FATAL, "Unable to get current time: %s\n", strerror(errno));
        return -1;
    }
    char filename[40];
    snprintf(filename, sizeof(filename), "vstats_%02d%02d%02d.log", local.tm_hour, local.tm_min,
             local.tm_sec);
    return opt_vstats_file(optctx, opt, filename);
}

int opt_sdp_file(void*, const char*, const char* arg) {
    char* name = av_strdup(arg);
    if (!name) return AVERROR(ENOMEM);
    av_free(sdp_filename);
    sdp_filename = name;
    return 0;
}

int opt_video_filters(void* optctx, const char*, const char* arg) {
    return apply(ctx_of(optctx), "filter:v", arg);
}

int opt_audio_filters(void* optctx, const char*, const char* arg) {
    return apply(ctx_of(optctx), "filter:a", arg);
}

// "vtag" acts as "tag:v", "absf" as "bsf:a", and so on.
int opt_old2new(void* optctx, const char* opt, const char* arg) {
    // "vtag" becomes "tag:v" and "absf" becomes "bsf:a": the option minus its first letter, then
    // ':', then that letter.
    const std::string s = std::string(opt + 1) + ":" + opt[0];
    return apply(ctx_of(optctx), s.c_str(), arg);
}

int opt_streamid(void* optctx, const char* opt, const char* arg) {
    OptionsContext* o = ctx_of(optctx);
    // "-streamid 2:301" sets output stream index 2 to the value 301. The index must be 0 to 1023
    // and the value 0 to INT_MAX.
    std::string idx_str = arg;
    const size_t colon = idx_str.find(':');
    if (colon == std::string::npos) {
        av_log(nullptr, AV_LOG_FATAL,
               "Invalid value '%s' for option '%s', required syntax is 'index:value'\n", arg, opt);
        return -1;
    }
    const std::string value = idx_str.substr(colon + 1);
    idx_str.resize(colon);
    double idx = 0, id = 0;
    int ret = parse_number_or_die(opt, idx_str.c_str(), OPT_INT, 0, kMaxStreams - 1, &idx);
    if (ret < 0) return ret;
    if ((ret = parse_number_or_die(opt, value.c_str(), OPT_INT, 0, INT_MAX, &id)) < 0) return ret;
    // Grows the map so index idx fits, updating nb_streamid_map.
    void* p = grow_array(o->streamid_map, sizeof(*o->streamid_map), &o->nb_streamid_map,
                         int(idx) + 1);
    if (!p) return AVERROR(ENOMEM);
    o->streamid_map = static_cast<int*>(p);
    o->streamid_map[int(idx)] = int(id);
    return 0;
}

int opt_bitrate(void* optctx, const char* opt, const char* arg) {
    OptionsContext* o = ctx_of(optctx);
    // "ab" becomes "b:a" and bare "b" becomes "b:v" with a warning; anything else, such as "b:v",
    // is stored under its own name.
    if (!strcmp(opt, "ab")) {
        return av_dict_set(&o->g->codec_opts, "b:a", arg, 0);
    } else if (!strcmp(opt, "b")) {
        av_log(nullptr, AV_LOG_WARNING, "Please use -b:a or -b:v, -b is ambiguous\n");
        return av_dict_set(&o->g->codec_opts, "b:v", arg, 0);
    }
    return av_dict_set(&o->g->codec_opts, opt, arg, 0);
}

int show_hwaccels(void*, const char*, const char*) {
    // Prints only the heading and a blank line.
    printf("Hardware acceleration methods:\n");
    printf("\n");
    return 0;
}

int opt_audio_qscale(void* optctx, const char*, const char* arg) {
    return apply(ctx_of(optctx), "q:a", arg);
}

int opt_channel_layout(void* optctx, const char* opt, const char* arg) {
    OptionsContext* o = ctx_of(optctx);
    AVChannelLayout layout{};
    // "stereo" parses into a native-order layout, mask 3 with 2 channels.
    if (av_channel_layout_from_string(&layout, arg) < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Unknown channel layout: %s\n", arg);
        return AVERROR(EINVAL);
    }
    // Only native-order layouts have a mask; any other order passes 0 as the mask.
    const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    const int channels = layout.nb_channels;
    av_channel_layout_uninit(&layout);

    // The mask goes in as a decimal library option under the option's own name, such as
    // "channel_layout:a=3", into this file's group.
    int ret = opt_default_new(o, opt, std::to_string(mask).c_str());
    if (ret < 0) return ret;

    // The channel count follows the layout, with the same stream specifier.
    const char* spec = strchr(opt, ':');
    // "channel_layout:a" yields "ac:a" and bare "channel_layout" yields "ac", so the channel count
    // reaches the same streams as the layout.
    const std::string ac = std::string("ac") + (spec ? spec : "");
    return apply(o, ac.c_str(), std::to_string(channels).c_str());
}

int opt_video_channel(void* optctx, const char*, const char* arg) {
    // The deprecated grab options forward their argument unchanged to the library option named in
    // the warning.
    av_log(nullptr, AV_LOG_WARNING, "This option is deprecated, use -channel.\n");
    return opt_default_new(ctx_of(optctx), "channel", arg);
}

int opt_video_standard(void* optctx, const char*, const char* arg) {
    av_log(nullptr, AV_LOG_WARNING, "This option is deprecated, use -standard.\n");
    return opt_default_new(ctx_of(optctx), "standard", arg);
}

int opt_preset(void* optctx, const char* opt, const char* arg) {
    OptionsContext* o = ctx_of(optctx);
    // The kind letter is the option's first character: 'a', 'v' or 's', or 'f' for -fpre. It
    // selects which codec name per_kind_text picks for the preset search.
    const char kind[2] = {opt[0], 0};
    const char* codec_name = per_kind_text(o->codec_names, o->nb_codec_names, kind);

    std::string filename;
    // The third argument is true only for -fpre. filename receives the path that was opened, for
    // messages.
    FILE* f = get_preset_file(filename, arg, *opt == 'f', codec_name);
    if (!f) {
        if (!strncmp(arg, "libx264-lossless", strlen("libx264-lossless")))
            av_log(nullptr, AV_LOG_FATAL, "Please use -preset <speed> -qp 0\n");
        else
            av_log(nullptr, AV_LOG_FATAL, "File for preset '%s' not found\n", arg);
        return -1;
    }

    int ret = 0;
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, f) != -1) {
        // Comment lines starting with '#' and blank lines are skipped.
        if (line[0] == '#' || line[0] == '\n' || line[0] == '\r' || line[0] == 0) continue;
        const char* eq = strchr(line, '=');
        // "vcodec=mpeg4\r\n" gives key "vcodec" and value "mpeg4", with CR and LF cut from the
        // value. A line without '=', or with an empty key or value, stops the preset with an
        // error.
        const std::string key = eq ? std::string(line, size_t(eq - line)) : std::string();
        const std::string value = eq ? std::string(eq + 1, strcspn(eq + 1, "\r\n")) : std::string();
        if (key.empty() || value.empty()) {
            av_log(nullptr, AV_LOG_FATAL, "%s: Invalid syntax: '%s'\n", filename.c_str(), line);
            ret = -1;
            break;
        }
        av_log(nullptr, AV_LOG_DEBUG, "ffpreset[%s]: set '%s' = '%s'\n", filename.c_str(),
               key.c_str(), value.c_str());

        // The four codec keys map to stream-typed codec rows; every other key is a library option
        // routed into this file's group.
        if (key == "acodec") {
            ret = apply(o, "codec:a", value.c_str());
        } else if (key == "vcodec") {
            ret = apply(o, "codec:v", value.c_str());
        } else if (key == "scodec") {
            ret = apply(o, "codec:s", value.c_str());
        } else if (key == "dcodec") {
            ret = apply(o, "codec:d", value.c_str());
        } else if (opt_default_new(o, key.c_str(), value.c_str()) < 0) {
            av_log(nullptr, AV_LOG_FATAL,
                   "%s: Invalid option or argument: '%s', parsed as '%s' = '%s'\n",
                   filename.c_str(), line, key.c_str(), value.c_str());
            ret = -1;
        }
        // The first failing line stops the file, and its error is returned.
        if (ret < 0) break;
    }
    // The line buffer comes from getline, so it is released with free rather than av_free.
    free(line);
    fclose(f);
    return ret;
}

}  // namespace

// ---------------------------------------------------------------------------
// The table

#define OFFSET(x) offsetof(OptionsContext, x)
// Each macro fills one member of the row's union: an address for global variables, a handler, or
// an offset into OptionsContext.
#define VAR(x) {.dst_ptr = &(x)}
#define FUNC(x) {.func_arg = (x)}
#define FIELD(x) {.off = OFFSET(x)}

// Rows are name, flags, target, help text and argument name; the list ends at a row with a null
// name. The help sections print rows in this order, filtered by their flags.
const OptionDef options[] = {
    // information, log level and library-wide settings
    {"L", OPT_EXIT, FUNC(show_license), "show license", nullptr},
    {"h", OPT_EXIT, FUNC(show_help), "show help", "topic"},
    {"?", OPT_EXIT, FUNC(show_help), "show help", "topic"},
    {"help", OPT_EXIT, FUNC(show_help), "show help", "topic"},
    {"-help", OPT_EXIT, FUNC(show_help), "show help", "topic"},
    {"version", OPT_EXIT, FUNC(show_version), "show version", nullptr},
    {"buildconf", OPT_EXIT, FUNC(show_buildconf), "show build configuration", nullptr},
    {"formats", OPT_EXIT, FUNC(show_formats), "show available formats", nullptr},
    {"devices", OPT_EXIT, FUNC(show_devices), "show available devices", nullptr},
    {"codecs", OPT_EXIT, FUNC(show_codecs), "show available codecs", nullptr},
    {"decoders", OPT_EXIT, FUNC(show_decoders), "show available decoders", nullptr},
    {"encoders", OPT_EXIT, FUNC(show_encoders), "show available encoders", nullptr},
    {"bsfs", OPT_EXIT, FUNC(show_bsfs), "show available bit stream filters", nullptr},
    {"protocols", OPT_EXIT, FUNC(show_protocols), "show available protocols", nullptr},
    {"filters", OPT_EXIT, FUNC(show_filters), "show available filters", nullptr},
    {"pix_fmts", OPT_EXIT, FUNC(show_pix_fmts), "show available pixel formats", nullptr},
    {"layouts", OPT_EXIT, FUNC(show_layouts), "show standard channel layouts", nullptr},
    {"sample_fmts", OPT_EXIT, FUNC(show_sample_fmts), "show available audio sample formats",
     nullptr},
    {"colors", OPT_EXIT, FUNC(show_colors), "show available color names", nullptr},
    {"loglevel", HAS_ARG, FUNC(opt_loglevel), "set logging level", "loglevel"},
    {"v", HAS_ARG, FUNC(opt_loglevel), "set logging level", "loglevel"},
    {"report", 0, FUNC(opt_report), "generate a report", nullptr},
    {"max_alloc", HAS_ARG, FUNC(opt_max_alloc), "set maximum size of a single allocated block",
     "bytes"},
    {"cpuflags", HAS_ARG | OPT_EXPERT, FUNC(opt_cpuflags), "force specific cpu flags", "flags"},
    {"hide_banner", OPT_BOOL | OPT_EXPERT, VAR(hide_banner), "do not show program banner",
     "hide_banner"},

    // per-file main options
    {"f", HAS_ARG | OPT_STRING | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, FIELD(format),
     "force format", "fmt"},
    {"y", OPT_BOOL, VAR(file_overwrite), "overwrite output files", nullptr},
    {"n", OPT_BOOL, VAR(no_file_overwrite), "never overwrite output files", nullptr},
    {"ignore_unknown", OPT_BOOL, VAR(ignore_unknown_streams), "Ignore unknown stream types",
     nullptr},
    {"copy_unknown", OPT_BOOL | OPT_EXPERT, VAR(copy_unknown_streams), "Copy unknown stream types",
     nullptr},
    {"c", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_INPUT | OPT_OUTPUT, FIELD(codec_names),
     "codec name", "codec"},
    {"codec", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_INPUT | OPT_OUTPUT, FIELD(codec_names),
     "codec name", "codec"},
    {"pre", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, FIELD(presets), "preset name",
     "preset"},
    {"map", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_map),
     "set input stream mapping",
     "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]"},
    {"map_channel", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_map_channel),
     "map an audio channel from one stream to another", "file.stream.channel[:syncfile.syncstream]"},
    {"map_metadata", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, FIELD(metadata_map),
     "set metadata information of outfile from infile", "outfile[,metadata]:infile[,metadata]"},
    {"map_chapters", HAS_ARG | OPT_INT | OPT_EXPERT | OPT_OFFSET | OPT_OUTPUT,
     FIELD(chapters_input_file), "set chapters mapping", "input_file_index"},
    {"t", HAS_ARG | OPT_TIME | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, FIELD(recording_time),
     "record or transcode \"duration\" seconds of audio/video", "duration"},
    {"to", HAS_ARG | OPT_TIME | OPT_OFFSET | OPT_OUTPUT, FIELD(stop_time),
     "record or transcode stop time", "time_stop"},
    {"fs", HAS_ARG | OPT_INT64 | OPT_OFFSET | OPT_OUTPUT, FIELD(limit_filesize),
     "set the limit file size in bytes", "limit_size"},
    {"ss", HAS_ARG | OPT_TIME | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, FIELD(start_time),
     "set the start time offset", "time_off"},
    {"sseof", HAS_ARG | OPT_TIME | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, FIELD(start_time_eof),
     "set the start time offset relative to EOF", "time_off"},
    {"seek_timestamp", HAS_ARG | OPT_INT | OPT_OFFSET | OPT_INPUT, FIELD(seek_timestamp),
     "enable/disable seeking by timestamp with -ss", nullptr},
    {"accurate_seek", OPT_BOOL | OPT_OFFSET | OPT_EXPERT | OPT_INPUT, FIELD(accurate_seek),
     "enable/disable accurate seeking with -ss", nullptr},
    {"itsoffset", HAS_ARG | OPT_TIME | OPT_OFFSET | OPT_EXPERT | OPT_INPUT, FIELD(input_ts_offset),
     "set the input ts offset", "time_off"},
    {"itsscale", HAS_ARG | OPT_DOUBLE | OPT_SPEC | OPT_EXPERT | OPT_INPUT, FIELD(ts_scale),
     "set the input ts scale", "scale"},
    {"timestamp", HAS_ARG | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_recording_timestamp),
     "set the recording timestamp ('now' to set the current time)", "time"},
    {"metadata", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, FIELD(metadata), "add metadata",
     "string=string"},
    {"dframes", HAS_ARG | OPT_PERFILE | OPT_EXPERT | OPT_OUTPUT, FUNC(opt_data_frames),
     "set the number of data frames to output", "number"},
    {"benchmark", OPT_BOOL | OPT_EXPERT, VAR(do_benchmark), "add timings for benchmarking",
     nullptr},
    {"benchmark_all", OPT_BOOL | OPT_EXPERT, VAR(do_benchmark_all), "add timings for each task",
     nullptr},
    {"progress", HAS_ARG | OPT_EXPERT, FUNC(opt_progress),
     "write program-readable progress information", "url"},
    {"stdin", OPT_BOOL | OPT_EXPERT, VAR(stdin_interaction),
     "enable or disable interaction on standard input", nullptr},
    {"timelimit", HAS_ARG | OPT_EXPERT, FUNC(opt_timelimit), "set max runtime in seconds",
     "limit"},
    {"dump", OPT_BOOL | OPT_EXPERT, VAR(do_pkt_dump), "dump each input packet", nullptr},
    {"hex", OPT_BOOL | OPT_EXPERT, VAR(do_hex_dump), "when dumping packets, also dump the payload",
     nullptr},
    {"re", OPT_BOOL | OPT_EXPERT | OPT_OFFSET | OPT_INPUT, FIELD(rate_emu),
     "read input at native frame rate", ""},
    {"target", HAS_ARG | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_target),
     "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\" or \"dv50\" with optional "
     "prefixes \"pal-\", \"ntsc-\" or \"film-\")",
     "type"},
    {"vsync", HAS_ARG | OPT_EXPERT, FUNC(opt_vsync), "video sync method", ""},
    {"frame_drop_threshold", HAS_ARG | OPT_FLOAT | OPT_EXPERT, VAR(frame_drop_threshold),
     "frame drop threshold", ""},
    {"async", HAS_ARG | OPT_INT | OPT_EXPERT, VAR(audio_sync_method), "audio sync method", ""},
    {"adrift_threshold", HAS_ARG | OPT_FLOAT | OPT_EXPERT, VAR(audio_drift_threshold),
     "audio drift threshold", "threshold"},
    {"copyts", OPT_BOOL | OPT_EXPERT, VAR(copy_ts), "copy timestamps", nullptr},
    {"start_at_zero", OPT_BOOL | OPT_EXPERT, VAR(start_at_zero),
     "shift input timestamps to start at 0 when using copyts", nullptr},
    {"copytb", HAS_ARG | OPT_INT | OPT_EXPERT, VAR(copy_tb),
     "copy input stream time base when stream copying", "mode"},
    {"shortest", OPT_BOOL | OPT_EXPERT | OPT_OFFSET | OPT_OUTPUT, FIELD(shortest),
     "finish encoding within shortest input", nullptr},
    {"apad", OPT_STRING | HAS_ARG | OPT_SPEC | OPT_OUTPUT, FIELD(apad), "audio pad", ""},
    {"dts_delta_threshold", HAS_ARG | OPT_FLOAT | OPT_EXPERT, VAR(dts_delta_threshold),
     "timestamp discontinuity delta threshold", "threshold"},
    {"dts_error_threshold", HAS_ARG | OPT_FLOAT | OPT_EXPERT, VAR(dts_error_threshold),
     "timestamp error delta threshold", "threshold"},
    {"xerror", OPT_BOOL | OPT_EXPERT, VAR(exit_on_error), "exit on error", "error"},
    {"copyinkf", OPT_BOOL | OPT_EXPERT | OPT_SPEC | OPT_OUTPUT, FIELD(copy_initial_nonkeyframes),
     "copy initial non-keyframes", nullptr},
    {"copypriorss", OPT_INT | HAS_ARG | OPT_EXPERT | OPT_SPEC | OPT_OUTPUT,
     FIELD(copy_prior_start), "copy or discard frames before start time", nullptr},
    {"frames", OPT_INT64 | HAS_ARG | OPT_SPEC | OPT_OUTPUT, FIELD(max_frames),
     "set the number of frames to output", "number"},
    {"tag", OPT_STRING | HAS_ARG | OPT_SPEC | OPT_EXPERT | OPT_OUTPUT | OPT_INPUT,
     FIELD(codec_tags), "force codec tag/fourcc", "fourcc/tag"},
    {"q", HAS_ARG | OPT_EXPERT | OPT_DOUBLE | OPT_SPEC | OPT_OUTPUT, FIELD(qscale),
     "use fixed quality scale (VBR)", "q"},
    {"qscale", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_qscale),
     "use fixed quality scale (VBR)", "q"},
    {"profile", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_profile), "set profile",
     "profile"},
    {"filter", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, FIELD(filters),
     "set stream filtergraph", "filter_graph"},
    {"filter_script", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, FIELD(filter_scripts),
     "read stream filtergraph description from a file", "filename"},
    {"reinit_filter", HAS_ARG | OPT_INT | OPT_SPEC | OPT_INPUT, FIELD(reinit_filters),
     "reinit filtergraph on input parameter changes", ""},
    {"filter_complex", HAS_ARG | OPT_EXPERT, FUNC(opt_filter_complex),
     "create a complex filtergraph", "graph_description"},
    {"lavfi", HAS_ARG | OPT_EXPERT, FUNC(opt_filter_complex), "create a complex filtergraph",
     "graph_description"},
    {"filter_complex_script", HAS_ARG | OPT_EXPERT, FUNC(opt_filter_complex_script),
     "read complex filtergraph description from a file", "filename"},
    {"stats", OPT_BOOL, VAR(print_stats), "print progress report during encoding", nullptr},
    {"attach", HAS_ARG | OPT_PERFILE | OPT_EXPERT | OPT_OUTPUT, FUNC(opt_attach),
     "add an attachment to the output file", "filename"},
    {"dump_attachment", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_EXPERT | OPT_INPUT,
     FIELD(dump_attachment), "extract an attachment into a file", "filename"},
    {"debug_ts", OPT_BOOL | OPT_EXPERT, VAR(debug_ts), "print timestamp debugging info", nullptr},
    {"max_error_rate", HAS_ARG | OPT_FLOAT, VAR(max_error_rate), "maximum error rate",
     "ratio of errors (0.0: no errors, 1.0: 100% errors) above which ffmpeg returns an error "
     "instead of success."},
    {"discard", OPT_STRING | HAS_ARG | OPT_SPEC | OPT_INPUT, FIELD(discard), "discard", ""},
    {"disposition", OPT_STRING | HAS_ARG | OPT_SPEC | OPT_OUTPUT, FIELD(disposition),
     "disposition", ""},
    {"thread_queue_size", HAS_ARG | OPT_INT | OPT_OFFSET | OPT_EXPERT | OPT_INPUT,
     FIELD(thread_queue_size), "set the maximum number of queued packets from the demuxer",
     nullptr},

    // video options
    {"vframes", OPT_VIDEO | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_video_frames),
     "set the number of video frames to output", "number"},
    {"r", OPT_VIDEO | HAS_ARG | OPT_STRING | OPT_SPEC | OPT_INPUT | OPT_OUTPUT, FIELD(frame_rates),
     "set frame rate (Hz value, fraction or abbreviation)", "rate"},
    {"s", OPT_VIDEO | HAS_ARG | OPT_SUBTITLE | OPT_STRING | OPT_SPEC | OPT_INPUT | OPT_OUTPUT,
     FIELD(frame_sizes), "set frame size (WxH or abbreviation)", "size"},
    {"aspect", OPT_VIDEO | HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, FIELD(frame_aspect_ratios),
     "set aspect ratio (4:3, 16:9 or 1.3333, 1.7777)", "aspect"},
    {"pix_fmt", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC | OPT_INPUT | OPT_OUTPUT,
     FIELD(frame_pix_fmts), "set pixel format", "format"},
    {"bits_per_raw_sample", OPT_VIDEO | OPT_INT | HAS_ARG, VAR(frame_bits_per_raw_sample),
     "set the number of bits per raw sample", "number"},
    {"intra", OPT_VIDEO | OPT_BOOL | OPT_EXPERT, VAR(intra_only), "deprecated use -g 1", nullptr},
    {"vn", OPT_VIDEO | OPT_BOOL | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, FIELD(video_disable),
     "disable video", nullptr},
    {"rc_override", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC | OPT_OUTPUT,
     FIELD(rc_overrides), "rate control override for specific intervals", "override"},
    {"vcodec", OPT_VIDEO | HAS_ARG | OPT_PERFILE | OPT_INPUT | OPT_OUTPUT, FUNC(opt_video_codec),
     "force video codec ('copy' to copy stream)", "codec"},
    {"sameq", OPT_VIDEO | OPT_EXPERT, FUNC(opt_sameq), "Removed", nullptr},
    {"same_quant", OPT_VIDEO | OPT_EXPERT, FUNC(opt_sameq), "Removed", nullptr},
    {"timecode", OPT_VIDEO | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_timecode),
     "set initial TimeCode value.", "hh:mm:ss[:;.]ff"},
    {"pass", OPT_VIDEO | HAS_ARG | OPT_SPEC | OPT_INT | OPT_OUTPUT, FIELD(pass),
     "select the pass number (1 to 3)", "n"},
    {"passlogfile", OPT_VIDEO | HAS_ARG | OPT_STRING | OPT_EXPERT | OPT_SPEC | OPT_OUTPUT,
     FIELD(passlogfiles), "select two pass log file name prefix", "prefix"},
    {"deinterlace", OPT_VIDEO | OPT_BOOL | OPT_EXPERT, VAR(do_deinterlace),
     "this option is deprecated, use the yadif filter instead", nullptr},
    {"psnr", OPT_VIDEO | OPT_BOOL | OPT_EXPERT, VAR(do_psnr), "calculate PSNR of compressed frames",
     nullptr},
    {"vstats", OPT_VIDEO | OPT_EXPERT, FUNC(opt_vstats), "dump video coding statistics to file",
     nullptr},
    {"vstats_file", OPT_VIDEO | HAS_ARG | OPT_EXPERT, FUNC(opt_vstats_file),
     "dump video coding statistics to file", "file"},
    {"vf", OPT_VIDEO | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_video_filters),
     "set video filters", "filter_graph"},
    {"intra_matrix", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC | OPT_OUTPUT,
     FIELD(intra_matrices), "specify intra matrix coeffs", "matrix"},
    {"inter_matrix", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC | OPT_OUTPUT,
     FIELD(inter_matrices), "specify inter matrix coeffs", "matrix"},
    {"chroma_intra_matrix", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC | OPT_OUTPUT,
     FIELD(chroma_intra_matrices), "specify intra matrix coeffs", "matrix"},
    {"top", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_INT | OPT_SPEC | OPT_INPUT | OPT_OUTPUT,
     FIELD(top_field_first), "top=1/bottom=0/auto=-1 field first", ""},
    {"vtag", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_INPUT | OPT_OUTPUT,
     FUNC(opt_old2new), "force video tag/fourcc", "fourcc/tag"},
    {"qphist", OPT_VIDEO | OPT_BOOL | OPT_EXPERT, VAR(qp_hist), "show QP histogram", nullptr},
    {"force_fps", OPT_VIDEO | OPT_BOOL | OPT_EXPERT | OPT_SPEC | OPT_OUTPUT, FIELD(force_fps),
     "force the selected framerate, disable the best supported framerate selection", nullptr},
    {"streamid", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_streamid),
     "set the value of an outfile streamid", "streamIndex:value"},
    {"force_key_frames", OPT_VIDEO | OPT_STRING | HAS_ARG | OPT_EXPERT | OPT_SPEC | OPT_OUTPUT,
     FIELD(forced_key_frames), "force key frames at specified timestamps", "timestamps"},
    {"ab", OPT_VIDEO | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_bitrate),
     "audio bitrate (please use -b:a)", "bitrate"},
    {"b", OPT_VIDEO | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_bitrate),
     "video bitrate (please use -b:v)", "bitrate"},
    {"hwaccel", OPT_VIDEO | OPT_STRING | HAS_ARG | OPT_EXPERT | OPT_SPEC | OPT_INPUT,
     FIELD(hwaccels), "use HW accelerated decoding", "hwaccel name"},
    {"hwaccel_device", OPT_VIDEO | OPT_STRING | HAS_ARG | OPT_EXPERT | OPT_SPEC | OPT_INPUT,
     FIELD(hwaccel_devices), "select a device for HW acceleration", "devicename"},
    {"hwaccels", OPT_EXIT, FUNC(show_hwaccels), "show available HW acceleration methods", nullptr},
    {"autorotate", HAS_ARG | OPT_BOOL | OPT_SPEC | OPT_EXPERT | OPT_INPUT, FIELD(autorotate),
     "automatically insert correct rotate filters", nullptr},

    // audio options
    {"aframes", OPT_AUDIO | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_audio_frames),
     "set the number of audio frames to output", "number"},
    {"aq", OPT_AUDIO | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_audio_qscale),
     "set audio quality (codec-specific)", "quality"},
    {"ar", OPT_AUDIO | HAS_ARG | OPT_INT | OPT_SPEC | OPT_INPUT | OPT_OUTPUT,
     FIELD(audio_sample_rate), "set audio sampling rate (in Hz)", "rate"},
    {"ac", OPT_AUDIO | HAS_ARG | OPT_INT | OPT_SPEC | OPT_INPUT | OPT_OUTPUT,
     FIELD(audio_channels), "set number of audio channels", "channels"},
    {"an", OPT_AUDIO | OPT_BOOL | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, FIELD(audio_disable),
     "disable audio", nullptr},
    {"acodec", OPT_AUDIO | HAS_ARG | OPT_PERFILE | OPT_INPUT | OPT_OUTPUT, FUNC(opt_audio_codec),
     "force audio codec ('copy' to copy stream)", "codec"},
    {"atag", OPT_AUDIO | HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_old2new),
     "force audio tag/fourcc", "fourcc/tag"},
    {"vol", OPT_AUDIO | HAS_ARG | OPT_INT, VAR(audio_volume), "change audio volume (256=normal)",
     "volume"},
    {"sample_fmt", OPT_AUDIO | HAS_ARG | OPT_EXPERT | OPT_SPEC | OPT_STRING | OPT_INPUT | OPT_OUTPUT,
     FIELD(sample_fmts), "set sample format", "format"},
    {"channel_layout", OPT_AUDIO | HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_INPUT | OPT_OUTPUT,
     FUNC(opt_channel_layout), "set channel layout", "layout"},
    {"af", OPT_AUDIO | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_audio_filters),
     "set audio filters", "filter_graph"},
    {"guess_layout_max", HAS_ARG | OPT_INT | OPT_SPEC | OPT_EXPERT | OPT_INPUT,
     FIELD(guess_layout_max),
     "set the maximum number of channels to try to guess the channel layout", nullptr},

    // subtitle options
    {"sn", OPT_SUBTITLE | OPT_BOOL | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, FIELD(subtitle_disable),
     "disable subtitle", nullptr},
    {"scodec", OPT_SUBTITLE | HAS_ARG | OPT_PERFILE | OPT_INPUT | OPT_OUTPUT,
     FUNC(opt_subtitle_codec), "force subtitle codec ('copy' to copy stream)", "codec"},
    {"stag", OPT_SUBTITLE | HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_old2new),
     "force subtitle tag/fourcc", "fourcc/tag"},
    {"fix_sub_duration", OPT_BOOL | OPT_EXPERT | OPT_SUBTITLE | OPT_SPEC | OPT_INPUT,
     FIELD(fix_sub_duration), "fix subtitles duration", nullptr},
    {"canvas_size", OPT_SUBTITLE | HAS_ARG | OPT_STRING | OPT_SPEC | OPT_INPUT,
     FIELD(canvas_sizes), "set canvas size (WxH or abbreviation)", "size"},

    // grab options
    {"vc", HAS_ARG | OPT_EXPERT | OPT_VIDEO, FUNC(opt_video_channel), "deprecated, use -channel",
     "channel"},
    {"tvstd", HAS_ARG | OPT_EXPERT | OPT_VIDEO, FUNC(opt_video_standard),
     "deprecated, use -standard", "standard"},
    {"isync", OPT_BOOL | OPT_EXPERT, VAR(isync), "this option is deprecated and does nothing",
     nullptr},

    // muxer options
    {"muxdelay", OPT_FLOAT | HAS_ARG | OPT_EXPERT | OPT_OFFSET | OPT_OUTPUT, FIELD(mux_max_delay),
     "set the maximum demux-decode delay", "seconds"},
    {"muxpreload", OPT_FLOAT | HAS_ARG | OPT_EXPERT | OPT_OFFSET | OPT_OUTPUT, FIELD(mux_preload),
     "set the initial demux-decode delay", "seconds"},
    {"override_ffserver", OPT_BOOL | OPT_EXPERT | OPT_OUTPUT, VAR(override_ffserver),
     "override the options from ffserver", nullptr},
    {"sdp_file", HAS_ARG | OPT_EXPERT | OPT_OUTPUT, FUNC(opt_sdp_file),
     "specify a file in which to print sdp information", "file"},

    {"bsf", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_EXPERT | OPT_OUTPUT, FIELD(bitstream_filters),
     "A comma-separated list of bitstream filters", "bitstream_filters"},
    {"absf", HAS_ARG | OPT_AUDIO | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_old2new),
     "deprecated", "audio bitstream_filters"},
    {"vbsf", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_old2new),
     "deprecated", "video bitstream_filters"},

    {"apre", HAS_ARG | OPT_AUDIO | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_preset),
     "set the audio options to the indicated preset", "preset"},
    {"vpre", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_preset),
     "set the video options to the indicated preset", "preset"},
    {"spre", HAS_ARG | OPT_SUBTITLE | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_preset),
     "set the subtitle options to the indicated preset", "preset"},
    {"fpre", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, FUNC(opt_preset),
     "set options from indicated preset file", "filename"},

    // data codec support
    {"dcodec", HAS_ARG | OPT_DATA | OPT_PERFILE | OPT_EXPERT | OPT_INPUT | OPT_OUTPUT,
     FUNC(opt_data_codec), "force data codec ('copy' to copy stream)", "codec"},
    {"dn", OPT_BOOL | OPT_VIDEO | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, FIELD(data_disable),
     "disable data", nullptr},

    {nullptr, 0, {.dst_ptr = nullptr}, nullptr, nullptr},
};

// Adding or removing a row requires updating kOptionRowCount to match, or the build fails here.
static_assert(sizeof(options) / sizeof(options[0]) == kOptionRowCount + 1,
              "the option table has 159 rows and an end row");

#undef OFFSET
#undef VAR
#undef FUNC
#undef FIELD

// ---------------------------------------------------------------------------
// Options contexts

void init_options(OptionsContext* o) {
    // Zeroing first gives every field not set below a 0 or null default. INT64_MAX stop and
    // recording times, and UINT64_MAX size, mean no limit. AV_NOPTS_VALUE means no start time.
    // INT_MAX means no chapters input file was chosen.
    memset(o, 0, sizeof(*o));
    o->stop_time = INT64_MAX;
    o->mux_max_delay = 0.7f;
    o->start_time = AV_NOPTS_VALUE;
    o->start_time_eof = AV_NOPTS_VALUE;
    o->recording_time = INT64_MAX;
    o->limit_filesize = UINT64_MAX;
    o->chapters_input_file = INT_MAX;
    o->accurate_seek = 1;
}

void uninit_options(OptionsContext* o) {
    // Frees what the table's rows stored into this context, walking the same table that filled it.
    for (const OptionDef* po = options; po->name; po++) {
        // Only OPT_SPEC and offset-string rows are acted on, and those always hold a FIELD offset.
        void* dst = reinterpret_cast<uint8_t*>(o) + po->u.off;
        if (po->flags & OPT_SPEC) {
            SpecifierOpt** so = static_cast<SpecifierOpt**>(dst);
            // The element count is read as the int stored right after the SpecifierOpt pointer.
            // Each OPT_SPEC field relies on that layout.
            int* count = reinterpret_cast<int*>(so + 1);
            for (int i = 0; i < *count; i++) {
                av_freep(&(*so)[i].specifier);
                if (po->flags & OPT_STRING) av_freep(&(*so)[i].u.str);
            }
            av_freep(so);
            *count = 0;
        } else if ((po->flags & OPT_OFFSET) && (po->flags & OPT_STRING)) {
            av_freep(static_cast<char**>(dst));
        }
    }
    // Link labels are owned by their maps, so they are freed before the array.
    for (int i = 0; i < o->nb_stream_maps; i++) av_freep(&o->stream_maps[i].linklabel);
    av_freep(&o->stream_maps);
    o->nb_stream_maps = 0;
    av_freep(&o->audio_channel_maps);
    o->nb_audio_channel_maps = 0;
    av_freep(&o->streamid_map);
    o->nb_streamid_map = 0;
    av_freep(&o->attachments);
    o->nb_attachments = 0;
}

// ---------------------------------------------------------------------------
// Reading a whole vector

uint8_t* read_file(const char* filename) {
    AVIOContext* pb = nullptr;
    // Reads the whole file into a growing memory buffer. The caller owns the result and frees it
    // with av_free. Any failure returns nullptr, and only a failed open is logged.
    int ret = avio_open(&pb, filename, AVIO_FLAG_READ);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Error opening file %s.\n", filename);
        return nullptr;
    }
    AVIOContext* dyn = nullptr;
    if (avio_open_dyn_buf(&dyn) < 0) {
        avio_closep(&pb);
        return nullptr;
    }
    uint8_t buf[1024];
    while ((ret = avio_read(pb, buf, sizeof(buf))) > 0) avio_write(dyn, buf, ret);
    // A terminating NUL lets the result be used as a C string, as the filtergraph script reader
    // does.
    avio_w8(dyn, 0);
    avio_closep(&pb);
    uint8_t* str = nullptr;
    ret = avio_close_dyn_buf(dyn, &str);
    if (ret < 0) {
        av_free(str);
        return nullptr;
    }
    return str;
}

AVDictionary* strip_specifiers(AVDictionary* dict) {
    const AVDictionaryEntry* e = nullptr;
    AVDictionary* ret = nullptr;
    // Copies every entry under its key cut at the first ':', so "b:v" becomes "b". Keys that
    // collide after stripping keep the last value. The caller owns the returned dictionary, which
    // is null when the input is empty.
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
        const std::string key(e->key, strcspn(e->key, ":"));
        av_dict_set(&ret, key.c_str(), e->value, 0);
    }
    return ret;
}

const AVCodec* find_codec_or_die(const char* name, enum AVMediaType type, int encoder) {
    const char* codec_string = encoder ? "encoder" : "decoder";
    // Looks up an implementation by name first: encoders in the registry, decoders in libavcodec.
    const AVCodec* codec =
        encoder ? registry_find_encoder_by_name(name) : avcodec_find_decoder_by_name(name);
    if (!codec) {
        if (const AVCodecDescriptor* desc = avcodec_descriptor_get_by_name(name)) {
            // Falls back to a codec descriptor name, so a codec name picks that codec's default
            // implementation.
            codec = encoder ? registry_find_encoder(desc->id) : avcodec_find_decoder(desc->id);
            if (codec)
                av_log(nullptr, AV_LOG_VERBOSE, "Matched %s '%s' for codec '%s'.\n", codec_string,
                       codec->name, desc->name);
        }
    }
    if (!codec) {
        av_log(nullptr, AV_LOG_FATAL, "Unknown %s '%s'\n", codec_string, name);
        return nullptr;
    }
    // A codec of the wrong media type is refused, with a fatal log and nullptr as for an unknown
    // name.
    if (codec->type != type) {
        av_log(nullptr, AV_LOG_FATAL, "Invalid %s type '%s'\n", codec_string, name);
        return nullptr;
    }
    return codec;
}

int open_files(OptionGroupList* l, const char* inout, OpenFileFunc open_file) {
    for (int i = 0; i < l->nb_groups; i++) {
        OptionGroup* g = &l->groups[i];
        // Each file gets a freshly initialised context bound to its own group.
        OptionsContext o;
        init_options(&o);
        o.g = g;

        int ret = parse_optgroup(&o, g);
        if (ret < 0) {
            av_log(nullptr, AV_LOG_ERROR, "Error parsing options for %s file %s.\n", inout, g->arg);
            uninit_options(&o);
            return ret;
        }

        av_log(nullptr, AV_LOG_DEBUG, "Opening an %s file: %s.\n", inout, g->arg);
        ret = open_file(&o, g->arg);
        // The context is torn down right after open_file, whatever the result, so anything
        // open_file needs from its arrays must be copied out before it returns.
        uninit_options(&o);
        if (ret < 0) {
            av_log(nullptr, AV_LOG_ERROR, "Error opening %s file %s.\n", inout, g->arg);
            return ret;
        }
        av_log(nullptr, AV_LOG_DEBUG, "Successfully opened the file.\n");
    }
    return 0;
}

int ffmpeg_parse_options(int argc, char** argv) {
    OptionParseContext octx;
    // Zeroed so uninit_parse_context can run on any path, including a failed split.
    memset(&octx, 0, sizeof(octx));
    int ret;

    // Order matters. Global options are applied first. Inputs are opened next, because -map and
    // -target read input_files. Complex graphs are initialised before outputs are opened, and
    // graphs still unconfigured after that are configured last.
    ret = split_commandline(&octx, argc, argv, options, groups, 2);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Error splitting the argument list: ");
        goto fail;
    }
    ret = parse_optgroup(nullptr, &octx.global_opts);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Error parsing global options: ");
        goto fail;
    }
    ret = open_files(&octx.groups[GROUP_INFILE], "input", open_input_file);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Error opening input files: ");
        goto fail;
    }
    for (int i = 0; i < nb_filtergraphs; i++) {
        ret = init_complex_filtergraph(filtergraphs[i]);
        if (ret < 0) {
            av_log(nullptr, AV_LOG_FATAL, "Error initializing complex filters.\n");
            goto fail;
        }
    }
    ret = open_files(&octx.groups[GROUP_OUTFILE], "output", open_output_file);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Error opening output files: ret = %d\n", ret);
        goto fail;
    }
    for (int i = 0; i < nb_filtergraphs; i++) {
        // Graphs already configured while outputs were opened are skipped.
        if (filtergraphs[i]->graph) continue;
        ret = configure_filtergraph(filtergraphs[i]);
        if (ret < 0) {
            av_log(nullptr, AV_LOG_FATAL, "Error configuring complex filters.\n");
            goto fail;
        }
    }

// Reached on success too, so the parse context is always released; only a negative result is
// logged.
fail:
    uninit_parse_context(&octx);
    if (ret < 0) {
        char error[128];
        av_strerror(ret, error, sizeof(error));
        av_log(nullptr, AV_LOG_FATAL, "%s\n", error);
    }
    return ret;
}

// ---------------------------------------------------------------------------
// Help

void show_usage() {
    av_log(nullptr, AV_LOG_INFO, "Hyper fast Audio and Video encoder\n");
    av_log(nullptr, AV_LOG_INFO,
           "usage: %s [options] [[infile options] -i infile]... {[outfile options] outfile}...\n",
           program_name);
    av_log(nullptr, AV_LOG_INFO, "\n");
}

void show_help_default(const char* opt, const char*) {
    // Rows counting as per-file: any one of these flags is enough, since it is used as alt_flags
    // or as rejected flags.
    constexpr int per_file = OPT_SPEC | OPT_OFFSET | OPT_PERFILE;
    bool show_advanced = false, show_avoptions = false;

    // "long" adds the advanced sections and "full" also adds the library options. Any other
    // non-empty text logs an error but still prints the basic help.
    if (opt && *opt) {
        if (!strcmp(opt, "long")) {
            show_advanced = true;
        } else if (!strcmp(opt, "full")) {
            show_advanced = show_avoptions = true;
        } else {
            av_log(nullptr, AV_LOG_ERROR, "Unknown help option '%s'.\n", opt);
        }
    }

    show_usage();

    printf("Getting help:\n"
           "    -h      -- print basic options\n"
           "    -h long -- print more options\n"
           "    -h full -- print all options (including all format and codec specific options, "
           "very long)\n"
           "    See man %s for detailed description of the options.\n"
           "\n",
           program_name);

    show_help_options(options, "Print help / information / capabilities:", OPT_EXIT, 0, 0);
    // Global rows: none of the per-file flags, not information rows, not expert.
    show_help_options(options, "Global options (affect whole program instead of just one file:",
                      0, per_file | OPT_EXIT | OPT_EXPERT, 0);
    if (show_advanced)
        show_help_options(options, "Advanced global options:", OPT_EXPERT, per_file | OPT_EXIT, 0);

    // Per-file main rows carry at least one per-file flag and none of expert, audio, video,
    // subtitle or exit.
    show_help_options(options, "Per-file main options:", 0,
                      OPT_EXPERT | OPT_AUDIO | OPT_VIDEO | OPT_SUBTITLE | OPT_EXIT, per_file);
    if (show_advanced)
        show_help_options(options, "Advanced per-file options:", OPT_EXPERT,
                          OPT_AUDIO | OPT_VIDEO | OPT_SUBTITLE, per_file);

    // Video rows that also carry the audio flag are excluded, and audio rows carrying video are
    // excluded below.
    show_help_options(options, "Video options:", OPT_VIDEO, OPT_EXPERT | OPT_AUDIO, 0);
    if (show_advanced)
        show_help_options(options, "Advanced Video options:", OPT_EXPERT | OPT_VIDEO, OPT_AUDIO, 0);

    show_help_options(options, "Audio options:", OPT_AUDIO, OPT_EXPERT | OPT_VIDEO, 0);
    if (show_advanced)
        show_help_options(options, "Advanced Audio options:", OPT_EXPERT | OPT_AUDIO, OPT_VIDEO, 0);
    show_help_options(options, "Subtitle options:", OPT_SUBTITLE, 0, 0);
    printf("\n");

    // Library-wide options of libavcodec, libavformat, libswscale, libswresample and libavfilter,
    // with their child classes, under the same flag masks as the per-item help.
    if (show_avoptions) {
        const int flags = AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_ENCODING_PARAM;
        show_help_children(avcodec_get_class(), flags);
        show_help_children(avformat_get_class(), flags);
        show_help_children(sws_get_class(), flags);
        show_help_children(swr_get_class(), AV_OPT_FLAG_AUDIO_PARAM);
        show_help_children(avfilter_get_class(), AV_OPT_FLAG_VIDEO_PARAM |
                                                     AV_OPT_FLAG_AUDIO_PARAM |
                                                     AV_OPT_FLAG_FILTERING_PARAM);
    }
}
