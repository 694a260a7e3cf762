// Information options and the banner (see ffmpeg_info.h).
#include "engine/options/ffmpeg_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/h264/codec_registry.h"
#include "engine/options/ffmpeg_opt.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}

namespace {

#if defined(__clang__)
// Compiler identity text assembled from predefined macros at compile time; print_program_info logs
// it after "built with".
constexpr const char* kCompilerIdent = "clang " __clang_version__;
#elif defined(__GNUC__)
constexpr const char* kCompilerIdent = "gcc " __VERSION__;
#else
constexpr const char* kCompilerIdent = "an unknown compiler";
#endif

// Logged right after the version text, so both end up on the banner's first line.
constexpr const char* kRightsNotice = " Copyright (c) 2000-2016 the FFmpeg developers";

// Logs the program information at the given level. The version and the notice share one line,
// closed by the separate "\n" call. Compiler and configuration lines follow, each prefixed by
// indent. show_banner passes "  " and show_version passes "", so that prefix is the only
// difference between the two outputs.
void print_program_info(int level, const char* indent) {
    av_log(nullptr, level, "%s version %s", program_name, av_version_info());
    av_log(nullptr, level, "%s", kRightsNotice);
    av_log(nullptr, level, "\n");
    av_log(nullptr, level, "%sbuilt with %s\n", indent, kCompilerIdent);
    av_log(nullptr, level, "%sconfiguration: %s\n", indent, avcodec_configuration());
}

// One-letter tag for a media type, shared by the decoder, encoder, codec and filter listings. Any
// type other than the five handled here, including unknown, gives '?'.
char media_type_char(enum AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO: return 'V';
    case AVMEDIA_TYPE_AUDIO: return 'A';
    case AVMEDIA_TYPE_DATA: return 'D';
    case AVMEDIA_TYPE_SUBTITLE: return 'S';
    case AVMEDIA_TYPE_ATTACHMENT: return 'T';
    default: return '?';
    }
}

// Codec descriptors sorted by media type, then name.
std::vector<const AVCodecDescriptor*> get_codecs_sorted() {
    // Walks every descriptor libavcodec knows, starting from nullptr, before sorting. The listings
    // depend on this order so that rows come out grouped by type.
    std::vector<const AVCodecDescriptor*> codecs;
    const AVCodecDescriptor* desc = nullptr;
    while ((desc = avcodec_descriptor_next(desc))) codecs.push_back(desc);
    // Orders first by the numeric AVMediaType value, then by name with strcmp, so a name with
    // uppercase letters sorts before the same name in lowercase.
    std::sort(codecs.begin(), codecs.end(), [](const AVCodecDescriptor* a, const AVCodecDescriptor* b) {
        if (a->type != b->type) return a->type < b->type;
        return strcmp(a->name, b->name) < 0;
    });
    return codecs;
}

// The decoders (or encoders) of a codec id, in registry order.
std::vector<const AVCodec*> codecs_of(enum AVCodecID id, bool encoder) {
    std::vector<const AVCodec*> out;
    void* opaque = nullptr;
    // Encoder lists come only from the engine's registry, so every encoder listing and encoder
    // lookup reflects the registry rather than libavcodec. Decoders come from libavcodec.
    if (encoder) {
        // The engine's own encoders stand in the rows of libavcodec's namesakes.
        while (const AVCodec* c = registry_encoder_iterate(&opaque))
            if (c->id == id) out.push_back(c);
        return out;
    }
    // av_codec_iterate yields encoders and decoders alike, so the decoder check is what keeps
    // encoders of the same id out of this list.
    while (const AVCodec* c = av_codec_iterate(&opaque))
        if (c->id == id && av_codec_is_decoder(c)) out.push_back(c);
    return out;
}

// Appends " (decoders: a b )" or " (encoders: ...)" to the row being printed, listing every
// implementation of the id. show_codecs calls it only when at least one implementation name
// differs from the codec name.
void print_codecs_for_id(enum AVCodecID id, bool encoder) {
    printf(" (%s: ", encoder ? "encoders" : "decoders");
    for (const AVCodec* c : codecs_of(id, encoder)) printf("%s ", c->name);
    printf(")");
}

// Prints one row per implementation rather than per codec, walking codecs in sorted descriptor
// order. Each row has six flag columns that match the legend printed first.
void print_codecs(bool encoder) {
    printf("%s:\n"
           " V..... = Video\n"
           " A..... = Audio\n"
           " S..... = Subtitle\n"
           " .F.... = Frame-level multithreading\n"
           " ..S... = Slice-level multithreading\n"
           " ...X.. = Codec is experimental\n"
           " ....B. = Supports draw_horiz_band\n"
           " .....D = Supports direct rendering method 1\n"
           " ------\n",
           encoder ? "Encoders" : "Decoders");
    // An id with no implementation of the requested kind contributes no row at all.
    for (const AVCodecDescriptor* desc : get_codecs_sorted()) {
        for (const AVCodec* codec : codecs_of(desc->id, encoder)) {
            // Column one is the implementation's media type; the next five each test one
            // capability bit and print a dot when it is absent.
            printf(" %c", media_type_char(codec->type));
            printf((codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) ? "F" : ".");
            printf((codec->capabilities & AV_CODEC_CAP_SLICE_THREADS) ? "S" : ".");
            printf((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) ? "X" : ".");
            printf((codec->capabilities & AV_CODEC_CAP_DRAW_HORIZ_BAND) ? "B" : ".");
            printf((codec->capabilities & AV_CODEC_CAP_DR1) ? "D" : ".");
            printf(" %-20s %s", codec->name, codec->long_name ? codec->long_name : "");
            // An implementation named differently from its codec gets a "(codec name)" suffix, so
            // the codec it serves can be found.
            if (strcmp(codec->name, desc->name)) printf(" (codec %s)", desc->name);
            printf("\n");
        }
    }
}

// True only for classes whose category marks an input or output device. A format without a private
// class has a null class here and is never counted as a device.
bool is_device(const AVClass* avclass) {
    return avclass && (AV_IS_INPUT_DEVICE(avclass->category) ||
                       AV_IS_OUTPUT_DEVICE(avclass->category));
}

// Prints formats in name order, or only devices when device_only is set. A muxer and a demuxer
// with the same name merge into one row showing both D and E.
void show_formats_devices(bool device_only) {
    printf("%s\n"
           " D. = Demuxing supported\n"
           " .E = Muxing supported\n"
           " --\n",
           device_only ? "Devices:" : "File formats:");
    // Each pass scans all muxers and all demuxers for the smallest name that sorts after
    // last_name, prints it, then advances last_name. The list therefore comes out sorted without
    // being copied, at the cost of one full scan per printed row. "000" is the starting point,
    // before any letter-initial name.
    const char* last_name = "000";
    for (;;) {
        bool decode = false, encode = false;
        const char* name = nullptr;
        const char* long_name = nullptr;

        void* opaque = nullptr;
        while (const AVOutputFormat* ofmt = av_muxer_iterate(&opaque)) {
            if (device_only && !is_device(ofmt->priv_class)) continue;
            // A muxer becomes the candidate when it is the smallest name seen so far that lies
            // past the row printed last; choosing it marks muxing support.
            if ((!name || strcmp(ofmt->name, name) < 0) && strcmp(ofmt->name, last_name) > 0) {
                name = ofmt->name;
                long_name = ofmt->long_name;
                encode = true;
            }
        }
        opaque = nullptr;
        while (const AVInputFormat* ifmt = av_demuxer_iterate(&opaque)) {
            if (device_only && !is_device(ifmt->priv_class)) continue;
            if ((!name || strcmp(ifmt->name, name) < 0) && strcmp(ifmt->name, last_name) > 0) {
                name = ifmt->name;
                long_name = ifmt->long_name;
                // A demuxer with a strictly smaller name replaces the muxer candidate, which
                // clears E. A demuxer with an equal name leaves E as the muxer set it.
                encode = false;
            }
            // Any demuxer carrying the current candidate name marks demuxing. This includes the
            // demuxer that has just become the candidate, since it matches itself.
            if (name && strcmp(ifmt->name, name) == 0) decode = true;
        }
        // No name left past last_name ends the listing. With nothing registered, only the legend
        // is printed.
        if (!name) break;
        last_name = name;
        printf(" %s%s %-15s %s\n", decode ? "D" : " ", encode ? "E" : " ", name,
               long_name ? long_name : " ");
    }
}

// Prints one implementation's help block: its kind and name, threading for audio and video, each
// supported-value list it declares, then its private options.
void print_codec(const AVCodec* c) {
    // Whether the block is headed Encoder or Decoder is decided by the registry, matching how
    // codecs_of gathers encoders.
    const bool encoder = registry_codec_is_encoder(c);
    printf("%s %s [%s]:\n", encoder ? "Encoder" : "Decoder", c->name,
           c->long_name ? c->long_name : "");

    if (c->type == AVMEDIA_TYPE_VIDEO || c->type == AVMEDIA_TYPE_AUDIO) {
        printf("    Threading capabilities: ");
        // Encoders that run their own worker threads (x264) say "other".
        switch (c->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS |
                                   AV_CODEC_CAP_OTHER_THREADS)) {
        case AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS:
            printf("frame and slice");
            break;
        case AV_CODEC_CAP_FRAME_THREADS: printf("frame"); break;
        case AV_CODEC_CAP_SLICE_THREADS: printf("slice"); break;
        case AV_CODEC_CAP_OTHER_THREADS: printf("other"); break;
        default: printf("no"); break;
        }
        printf("\n");
    }
    if (c->supported_framerates) {
        printf("    Supported framerates:");
        // Each supported list is a sentinel-terminated array: a zero numerator ends frame rates,
        // AV_PIX_FMT_NONE ends pixel formats, 0 ends sample rates, AV_SAMPLE_FMT_NONE ends sample
        // formats and a zero channel count ends layouts. A null list pointer prints no line.
        for (const AVRational* fps = c->supported_framerates; fps->num; fps++)
            printf(" %d/%d", fps->num, fps->den);
        printf("\n");
    }
    if (c->pix_fmts) {
        printf("    Supported pixel formats:");
        for (const enum AVPixelFormat* p = c->pix_fmts; *p != AV_PIX_FMT_NONE; p++)
            printf(" %s", av_get_pix_fmt_name(*p));
        printf("\n");
    }
    if (c->supported_samplerates) {
        printf("    Supported sample rates:");
        for (const int* r = c->supported_samplerates; *r; r++) printf(" %d", *r);
        printf("\n");
    }
    if (c->sample_fmts) {
        printf("    Supported sample formats:");
        for (const enum AVSampleFormat* s = c->sample_fmts; *s != AV_SAMPLE_FMT_NONE; s++)
            printf(" %s", av_get_sample_fmt_name(*s));
        printf("\n");
    }
    if (c->ch_layouts) {
        printf("    Supported channel layouts:");
        for (const AVChannelLayout* l = c->ch_layouts; l->nb_channels; l++) {
            char name[128];
            // The description goes into a 128-byte buffer, so a longer description is cut to fit.
            av_channel_layout_describe(l, name, sizeof(name));
            printf(" %s", name);
        }
        printf("\n");
    }
    // Both encoding and decoding flags are passed, so the same mask serves either kind of codec.
    if (c->priv_class)
        show_help_children(c->priv_class,
                           AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_DECODING_PARAM);
}

// Handles "-h decoder=NAME" and "-h encoder=NAME". An implementation name is tried first. Failing
// that, a codec descriptor name prints every implementation of that codec.
void show_help_codec(const char* name, bool encoder) {
    if (!name) {
        av_log(nullptr, AV_LOG_ERROR, "No codec name specified.\n");
        return;
    }
    // Encoder names resolve only through the registry; decoder names resolve through libavcodec.
    const AVCodec* codec =
        encoder ? registry_find_encoder_by_name(name) : avcodec_find_decoder_by_name(name);
    if (codec) {
        print_codec(codec);
        return;
    }
    if (const AVCodecDescriptor* desc = avcodec_descriptor_get_by_name(name)) {
        const std::vector<const AVCodec*> list = codecs_of(desc->id, encoder);
        for (const AVCodec* c : list) print_codec(c);
        // A codec the descriptors know but with no implementation of this kind logs an error
        // instead of printing nothing.
        if (list.empty())
            av_log(nullptr, AV_LOG_ERROR,
                   "Codec '%s' is known to FFmpeg, but no %s for it are available. FFmpeg might "
                   "need to be recompiled with additional external libraries.\n",
                   name, encoder ? "encoders" : "decoders");
        return;
    }
    av_log(nullptr, AV_LOG_ERROR, "Codec '%s' is not recognized by FFmpeg.\n", name);
}

void show_help_demuxer(const char* name) {
    // A null name and an unknown name both end in the same error; a null name shows as empty
    // quotes.
    const AVInputFormat* fmt = name ? av_find_input_format(name) : nullptr;
    if (!fmt) {
        av_log(nullptr, AV_LOG_ERROR, "Unknown format '%s'.\n", name ? name : "");
        return;
    }
    printf("Demuxer %s [%s]:\n", fmt->name, fmt->long_name ? fmt->long_name : "");
    if (fmt->extensions) printf("    Common extensions: %s.\n", fmt->extensions);
    if (fmt->priv_class) show_help_children(fmt->priv_class, AV_OPT_FLAG_DECODING_PARAM);
}

void show_help_muxer(const char* name) {
    // With filename and MIME type null, av_guess_format matches by short name only.
    const AVOutputFormat* fmt = name ? av_guess_format(name, nullptr, nullptr) : nullptr;
    if (!fmt) {
        av_log(nullptr, AV_LOG_ERROR, "Unknown format '%s'.\n", name ? name : "");
        return;
    }
    printf("Muxer %s [%s]:\n", fmt->name, fmt->long_name ? fmt->long_name : "");
    if (fmt->extensions) printf("    Common extensions: %s.\n", fmt->extensions);
    if (fmt->mime_type) printf("    Mime type: %s.\n", fmt->mime_type);
    const AVCodecDescriptor* desc;
    // Each condition assigns desc as it tests. A default codec id that has no descriptor prints no
    // line.
    if (fmt->video_codec != AV_CODEC_ID_NONE && (desc = avcodec_descriptor_get(fmt->video_codec)))
        printf("    Default video codec: %s.\n", desc->name);
    if (fmt->audio_codec != AV_CODEC_ID_NONE && (desc = avcodec_descriptor_get(fmt->audio_codec)))
        printf("    Default audio codec: %s.\n", desc->name);
    if (fmt->subtitle_codec != AV_CODEC_ID_NONE &&
        (desc = avcodec_descriptor_get(fmt->subtitle_codec)))
        printf("    Default subtitle codec: %s.\n", desc->name);
    if (fmt->priv_class) show_help_children(fmt->priv_class, AV_OPT_FLAG_ENCODING_PARAM);
}

// Handles "-h filter=NAME". Prints the description, threading, every input and output pad with its
// media type, then the private options and timeline support.
void show_help_filter(const char* name) {
    if (!name) {
        av_log(nullptr, AV_LOG_ERROR, "No filter name specified.\n");
        return;
    }
    const AVFilter* f = avfilter_get_by_name(name);
    if (!f) {
        av_log(nullptr, AV_LOG_ERROR, "Unknown filter '%s'.\n", name);
        return;
    }
    printf("Filter %s\n", f->name);
    if (f->description) printf("  %s\n", f->description);
    if (f->flags & AVFILTER_FLAG_SLICE_THREADS) printf("    slice threading supported\n");

    // Pass 0 lists inputs and pass 1 outputs; pads and count are picked for the pass from the same
    // flag.
    for (int is_output = 0; is_output < 2; is_output++) {
        const AVFilterPad* pads = is_output ? f->outputs : f->inputs;
        const unsigned count = avfilter_filter_pad_count(f, is_output);
        printf(is_output ? "    Outputs:\n" : "    Inputs:\n");
        for (unsigned i = 0; i < count; i++) {
            const char* type = av_get_media_type_string(avfilter_pad_get_type(pads, int(i)));
            printf("       #%u: %s (%s)\n", i, avfilter_pad_get_name(pads, int(i)),
                   type ? type : "unknown");
        }
        // The dynamic flag is tested first, so a filter with dynamic inputs and no static ones
        // prints "dynamic" rather than "none (source filter)".
        const int dynamic = is_output ? AVFILTER_FLAG_DYNAMIC_OUTPUTS : AVFILTER_FLAG_DYNAMIC_INPUTS;
        if (f->flags & dynamic)
            printf("        dynamic (depending on the options)\n");
        else if (!count)
            printf(is_output ? "        none (sink filter)\n" : "        none (source filter)\n");
    }
    if (f->priv_class)
        show_help_children(f->priv_class, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_FILTERING_PARAM |
                                              AV_OPT_FLAG_AUDIO_PARAM);
    if (f->flags & AVFILTER_FLAG_SUPPORT_TIMELINE)
        printf("This filter has support for timeline through the 'enable' option.\n");
}

}  // namespace

// ---------------------------------------------------------------------------
// Printers used by the help texts

void show_help_options(const OptionDef* options, const char* msg, int req_flags, int rej_flags,
                       int alt_flags) {
    // The heading is printed only before the first matching row, so a section with no matching
    // options prints just the trailing blank line.
    bool first = true;
    for (const OptionDef* po = options; po->name; po++) {
        // A row is skipped when it lacks any required flag, when alt_flags is non-zero and the row
        // has none of those flags, or when it has any rejected flag. For example, req OPT_EXPERT
        // with rej OPT_EXIT shows expert rows that are not information rows.
        if (((po->flags & req_flags) != req_flags) || (alt_flags && !(po->flags & alt_flags)) ||
            (po->flags & rej_flags))
            continue;
        if (first) {
            printf("%s\n", msg);
            first = false;
        }
        std::string name = po->name;
        if (po->argname) {
            name += ' ';
            name += po->argname;
        }
        // The combined "name argname" text is cut to 63 characters, then padded to 17 columns.
        // Shorter text is padded out; longer text pushes the help text right.
        if (name.size() > 63) name.resize(63);
        printf("-%-17s  %s\n", name.c_str(), po->help);
    }
    printf("\n");
}

void show_help_children(const AVClass* cls, int flags) {
    // Only a class that has an option table prints anything. av_opt_show2 gets the address of the
    // class pointer because it expects an object whose first member is an AVClass pointer.
    if (cls->option) {
        av_opt_show2(&cls, nullptr, flags, 0);
        printf("\n");
    }
    void* iter = nullptr;
    // Recurses into each child class, so nested option sets appear right after their parent, depth
    // first, with the same flag mask.
    while (const AVClass* child = av_opt_child_class_iterate(cls, &iter))
        show_help_children(child, flags);
}

// ---------------------------------------------------------------------------
// Banner and program information

void show_banner(int argc, char** argv, const OptionDef* options) {
    // "-version" prints the same information itself, so the banner is skipped to avoid printing it
    // twice. hide_banner is set by the -hide_banner row.
    if (locate_option(argc, argv, options, "version") || hide_banner) return;
    print_program_info(AV_LOG_INFO, "  ");
}

int show_version(void*, const char*, const char*) {
    // The information handlers ignore the context and option arguments and return 0. The options
    // table marks their rows OPT_EXIT.
    av_log_set_callback(log_callback_help);
    print_program_info(AV_LOG_INFO, "");
    return 0;
}

int show_buildconf(void*, const char*, const char*) {
    av_log_set_callback(log_callback_help);

    // Puts the configuration on one line per switch. Each " --" gets its space replaced by '~',
    // then the '~' right after "pkg-config" is set back to a space. Trace: " --enable-gpl
    // --pkg-config --static" first becomes "~--enable-gpl~--pkg-config~--static", then
    // "~--enable-gpl~--pkg-config --static". The pkg-config switch therefore keeps its own flags
    // on its line.
    std::string conf = avcodec_configuration();
    for (size_t pos = 0; (pos = conf.find(" --", pos)) != std::string::npos; pos += 3)
        conf[pos] = '~';
    for (size_t pos = 0; (pos = conf.find("pkg-config~", pos)) != std::string::npos; pos += 11)
        conf[pos + 10] = ' ';

    av_log(nullptr, AV_LOG_INFO, "\n%sconfiguration:\n", "  ");
    size_t start = 0;
    // Splits on '~', skipping empty pieces such as the one before a leading '~'. Each piece is
    // logged behind two two-space indents.
    while (start <= conf.size()) {
        size_t end = conf.find('~', start);
        if (end == std::string::npos) end = conf.size();
        if (end > start) {
            const std::string piece = conf.substr(start, end - start);
            av_log(nullptr, AV_LOG_INFO, "%s%s%s\n", "  ", "  ", piece.c_str());
        }
        start = end + 1;
    }
    return 0;
}

int show_license(void*, const char*, const char*) {
    const char* license = avcodec_license();
    // Any licence text containing "nonfree" yields the redistribution warning instead of naming
    // the licence.
    if (strstr(license, "nonfree"))
        printf("This version of %s has nonfree parts compiled in.\n"
               "Therefore it is not legally redistributable.\n",
               program_name);
    else
        printf("This version of %s is distributed under the %s.\n", program_name, license);
    return 0;
}

// ---------------------------------------------------------------------------
// Listings

int show_formats(void*, const char*, const char*) {
    // Shares show_formats_devices with show_devices; false lists every format.
    show_formats_devices(false);
    return 0;
}

int show_devices(void*, const char*, const char*) {
    // true keeps only formats whose private class is an input or output device.
    show_formats_devices(true);
    return 0;
}

int show_codecs(void*, const char*, const char*) {
    printf("Codecs:\n"
           " D..... = Decoding supported\n"
           " .E.... = Encoding supported\n"
           " ..V... = Video codec\n"
           " ..A... = Audio codec\n"
           " ..S... = Subtitle codec\n"
           " ...I.. = Intra frame-only codec\n"
           " ....L. = Lossy compression\n"
           " .....S = Lossless compression\n"
           " -------\n");
    // Prints one row per codec descriptor, unlike show_decoders and show_encoders, which print one
    // row per implementation.
    for (const AVCodecDescriptor* desc : get_codecs_sorted()) {
        // Descriptors whose name contains "_deprecated" are left out of this listing.
        if (strstr(desc->name, "_deprecated")) continue;
        const std::vector<const AVCodec*> decoders = codecs_of(desc->id, false);
        const std::vector<const AVCodec*> encoders = codecs_of(desc->id, true);

        printf(" ");
        // D and E mean at least one decoder or encoder exists; for encoders that means a registry
        // encoder.
        printf(decoders.empty() ? "." : "D");
        printf(encoders.empty() ? "." : "E");
        printf("%c", media_type_char(desc->type));
        printf((desc->props & AV_CODEC_PROP_INTRA_ONLY) ? "I" : ".");
        printf((desc->props & AV_CODEC_PROP_LOSSY) ? "L" : ".");
        printf((desc->props & AV_CODEC_PROP_LOSSLESS) ? "S" : ".");
        printf(" %-20s %s", desc->name, desc->long_name ? desc->long_name : "");

        // The implementation list is appended only when some decoder's name differs from the codec
        // name. The break keeps it to one append, and that append lists all implementations,
        // including any that share the codec name.
        for (const AVCodec* c : decoders) {
            if (strcmp(c->name, desc->name)) {
                print_codecs_for_id(desc->id, false);
                break;
            }
        }
        for (const AVCodec* c : encoders) {
            if (strcmp(c->name, desc->name)) {
                print_codecs_for_id(desc->id, true);
                break;
            }
        }
        printf("\n");
    }
    return 0;
}

int show_decoders(void*, const char*, const char*) {
    print_codecs(false);
    return 0;
}

int show_encoders(void*, const char*, const char*) {
    print_codecs(true);
    return 0;
}

int show_bsfs(void*, const char*, const char*) {
    printf("Bitstream filters:\n");
    // Prints bitstream filter names in the library's iteration order, one per line, with no flags.
    void* opaque = nullptr;
    while (const AVBitStreamFilter* bsf = av_bsf_iterate(&opaque)) printf("%s\n", bsf->name);
    printf("\n");
    return 0;
}

int show_protocols(void*, const char*, const char*) {
    void* opaque = nullptr;
    const char* name;
    // Input protocols are enumerated with output flag 0, then output protocols with 1.
    printf("Supported file protocols:\n"
           "Input:\n");
    while ((name = avio_enum_protocols(&opaque, 0))) printf("  %s\n", name);
    printf("Output:\n");
    while ((name = avio_enum_protocols(&opaque, 1))) printf("  %s\n", name);
    return 0;
}

int show_filters(void*, const char*, const char*) {
    printf("Filters:\n"
           "  T.. = Timeline support\n"
           "  .S. = Slice threading\n"
           "  ..C = Command support\n"
           "  A = Audio input/output\n"
           "  V = Video input/output\n"
           "  N = Dynamic number and/or type of input/output\n"
           "  | = Source or sink filter\n");
    void* opaque = nullptr;
    // Prints one row per registered filter: three flag letters, the name padded to 16 columns, the
    // pad summary padded to 10, then the description.
    while (const AVFilter* filter = av_filter_iterate(&opaque)) {
        std::string descr;
        // The pad summary is input letters, then "->", then output letters. A filter with two
        // video inputs and one video output reads "VV->V". A side with no static pads contributes
        // 'N' if it is dynamic and '|' otherwise, so a video source reads "|->V".
        for (int is_output = 0; is_output < 2; is_output++) {
            if (is_output) descr += "->";
            const AVFilterPad* pads = is_output ? filter->outputs : filter->inputs;
            const unsigned count = avfilter_filter_pad_count(filter, is_output);
            // Letters stop once the summary reaches 60 characters, which bounds rows for filters
            // with many pads.
            for (unsigned j = 0; j < count && descr.size() < 60; j++)
                descr += media_type_char(avfilter_pad_get_type(pads, int(j)));
            if (!count) {
                const int dynamic =
                    is_output ? AVFILTER_FLAG_DYNAMIC_OUTPUTS : AVFILTER_FLAG_DYNAMIC_INPUTS;
                descr += (filter->flags & dynamic) ? 'N' : '|';
            }
        }
        // A non-null process_command is what sets the C column, meaning the filter accepts runtime
        // commands.
        printf(" %c%c%c %-16s %-10s %s\n",
               (filter->flags & AVFILTER_FLAG_SUPPORT_TIMELINE) ? 'T' : '.',
               (filter->flags & AVFILTER_FLAG_SLICE_THREADS) ? 'S' : '.',
               filter->process_command ? 'C' : '.', filter->name, descr.c_str(),
               filter->description ? filter->description : "");
    }
    return 0;
}

int show_pix_fmts(void*, const char*, const char*) {
    printf("Pixel formats:\n"
           "I.... = Supported Input  format for conversion\n"
           ".O... = Supported Output format for conversion\n"
           "..H.. = Hardware accelerated format\n"
           "...P. = Paletted format\n"
           "....B = Bitstream format\n"
           "FLAGS NAME            NB_COMPONENTS BITS_PER_PIXEL\n"
           "-----\n");
    const AVPixFmtDescriptor* desc = nullptr;
    while ((desc = av_pix_fmt_desc_next(desc))) {
        const enum AVPixelFormat pix_fmt = av_pix_fmt_desc_get_id(desc);
        printf("%c%c%c%c%c %-16s       %d            %2d\n",
               sws_isSupportedInput(pix_fmt) ? 'I' : '.',
               sws_isSupportedOutput(pix_fmt) ? 'O' : '.',
               (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) ? 'H' : '.',
               (desc->flags & AV_PIX_FMT_FLAG_PAL) ? 'P' : '.',
               (desc->flags & AV_PIX_FMT_FLAG_BITSTREAM) ? 'B' : '.', desc->name,
               desc->nb_components, av_get_bits_per_pixel(desc));
    }
    return 0;
}

int show_layouts(void*, const char*, const char*) {
    char name[128], descr[128];
    printf("Individual channels:\n"
           "NAME           DESCRIPTION\n");
    // Tries channel ids 0 to 62. An id the library cannot name, or names only generically, is
    // skipped, as is one without a description.
    for (int i = 0; i < 63; i++) {
        // Channels without a name of their own are shown by the library as "USR<n>".
        if (av_channel_name(name, sizeof(name), AVChannel(i)) < 0 || strstr(name, "USR")) continue;
        if (av_channel_description(descr, sizeof(descr), AVChannel(i)) < 0) continue;
        printf("%-14s %s\n", name, descr);
    }
    printf("\nStandard channel layouts:\n"
           "NAME           DECOMPOSITION\n");
    void* iter = nullptr;
    // Each standard layout is printed as its name, then its channels joined by '+', for example
    // "stereo" followed by "FL+FR".
    while (const AVChannelLayout* layout = av_channel_layout_standard(&iter)) {
        av_channel_layout_describe(layout, name, sizeof(name));
        printf("%-14s ", name);
        for (int i = 0; i < layout->nb_channels; i++) {
            const enum AVChannel ch = av_channel_layout_channel_from_index(layout, unsigned(i));
            av_channel_name(descr, sizeof(descr), ch);
            printf("%s%s", i ? "+" : "", descr);
        }
        printf("\n");
    }
    return 0;
}

int show_sample_fmts(void*, const char*, const char*) {
    char fmt_str[128];
    // Starting at -1 makes av_get_sample_fmt_string fill the buffer with the column header, so the
    // header precedes the formats.
    for (int i = -1; i < AV_SAMPLE_FMT_NB; i++)
        printf("%s\n", av_get_sample_fmt_string(fmt_str, sizeof(fmt_str), AVSampleFormat(i)));
    return 0;
}

int show_colors(void*, const char*, const char*) {
    const uint8_t* rgb;
    const char* name;
    printf("%-32s #RRGGBB\n", "name");
    // Index i walks the library's known colour table until the name lookup returns null. rgb then
    // points at that entry's three bytes.
    for (int i = 0; (name = av_get_known_color_name(i, &rgb)); i++)
        printf("%-32s #%02x%02x%02x\n", name, rgb[0], rgb[1], rgb[2]);
    return 0;
}

// ---------------------------------------------------------------------------
// Help topics

int show_help(void*, const char*, const char* arg) {
    av_log_set_callback(log_callback_help);

    // Splits "topic=param" at the first '='. "encoder=libx264" gives topic "encoder" and param
    // "libx264". Without '=', p stays null and each named helper logs that no name was given.
    std::string topic = arg ? arg : "";
    std::string par;
    const size_t eq = topic.find('=');
    const bool has_par = eq != std::string::npos;
    if (has_par) {
        par = topic.substr(eq + 1);
        topic.resize(eq);
    }
    const char* p = has_par ? par.c_str() : nullptr;

    if (topic == "decoder") {
        show_help_codec(p, false);
    } else if (topic == "encoder") {
        show_help_codec(p, true);
    } else if (topic == "demuxer") {
        show_help_demuxer(p);
    } else if (topic == "muxer") {
        show_help_muxer(p);
    } else if (topic == "filter") {
        show_help_filter(p);
    } else {
        // Every other topic, including empty, "long" and "full", goes to show_help_default along
        // with any param.
        show_help_default(topic.c_str(), p);
    }
    return 0;
}
