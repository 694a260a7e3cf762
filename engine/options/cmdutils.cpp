// The engine's command-line framework (see cmdutils.h).
#include "engine/options/cmdutils.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "engine/h264/codec_registry.h"
#include "engine/run/run_state.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/eval.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Library option dictionaries that opt_default fills while the command line is split. finish_group
// hands them to the group it closes and sets them back to null, so they hold only the options seen
// since the last file.
AVDictionary* codec_opts = nullptr;
AVDictionary* format_opts = nullptr;
AVDictionary* resample_opts = nullptr;
AVDictionary* sws_dict = nullptr;
AVDictionary* swr_opts = nullptr;

// Set by parse_loglevel when -hide_banner appears anywhere on the command line.
int hide_banner = 0;
// The open report, or null; log_callback_report and parse_loglevel write to it under report_mutex.
FILE* report_file = nullptr;
// Highest level written to the report; FFREPORT's "level" key changes it.
int report_file_level = AV_LOG_DEBUG;
// Fills the %p field of the report file name and starts the report's first line.
const char program_name[] = "ffmpeg";

namespace {

// Stored by register_exit.
void (*program_exit)(int ret) = nullptr;

// Serialises report writes: libraries log from their own worker threads.
std::mutex report_mutex;

// The element after the option, or null past the end, so a missing argument shows up as null
// instead of a read beyond argv.
const char* arg_at(int argc, char** argv, int index) {
    return index < argc ? argv[index] : nullptr;
}

// An option lookup that ignores options without flags (they are not settable).
const AVOption* opt_find(void* obj, const char* name, const char* unit, int opt_flags,
                         int search_flags) {
    const AVOption* o = av_opt_find(obj, name, unit, opt_flags, search_flags);
    if (o && !o->flags) return nullptr;
    return o;
}

// A flags-type option whose value starts with '+' or '-' is appended to any value already stored
// under that key, so "-flags +a -flags +b" keeps "+a+b"; any other value replaces the old one.
int dict_flags_for(const AVOption* o, const char* arg) {
    return (o->type == AV_OPT_TYPE_FLAGS && (arg[0] == '-' || arg[0] == '+')) ? AV_DICT_APPEND
                                                                                : 0;
}

// Every per-file option must also say whether it applies to input or output files. A table that
// breaks this rule stops the process before any argument is read, because parse_loglevel calls
// this first.
void check_options(const OptionDef* po) {
    for (; po->name; po++) {
        if ((po->flags & OPT_PERFILE) && !(po->flags & (OPT_INPUT | OPT_OUTPUT))) {
            av_log(nullptr, AV_LOG_FATAL, "Assertion %s failed at %s:%d\n",
                   "po->flags & (0x40000 | 0x80000)", __FILE__, __LINE__);
            abort();
        }
    }
}

// Writes one argument to the report so it reads as shell input: unchanged when every byte is in
// the plain set (letters, digits, "+,-./:@_"), else in double quotes with a backslash before \, ",
// $ and `, and bytes outside printable ASCII as \xNN. An empty argument writes nothing.
void dump_argument(const char* a) {
    const unsigned char* p;
    for (p = reinterpret_cast<const unsigned char*>(a); *p; p++)
        if (!((*p >= '+' && *p <= ':') || (*p >= '@' && *p <= 'Z') || *p == '_' ||
              (*p >= 'a' && *p <= 'z')))
            break;
    // Reached the terminator: no byte needed quoting.
    if (!*p) {
        fputs(a, report_file);
        return;
    }
    fputc('"', report_file);
    for (p = reinterpret_cast<const unsigned char*>(a); *p; p++) {
        if (*p == '\\' || *p == '"' || *p == '$' || *p == '`')
            fprintf(report_file, "\\%c", *p);
        else if (*p < ' ' || *p > '~')
            fprintf(report_file, "\\x%02x", *p);
        else
            fputc(*p, report_file);
    }
    fputc('"', report_file);
}

// The option name arrives without its dash; definitions without a separator never match.
int match_group_separator(const OptionGroupDef* groups, int nb_groups, const char* opt) {
    for (int i = 0; i < nb_groups; i++) {
        const OptionGroupDef* p = &groups[i];
        if (p->sep && !strcmp(p->sep, opt)) return i;
    }
    return -1;
}

// Only the opts array is freed: its keys and values point into argv or at the literals "1" and
// "0".
void free_group_contents(OptionGroup* g) {
    av_freep(&g->opts);
    g->nb_opts = 0;
    av_dict_free(&g->codec_opts);
    av_dict_free(&g->format_opts);
    av_dict_free(&g->resample_opts);
    av_dict_free(&g->sws_dict);
    av_dict_free(&g->swr_opts);
}

// Closes the group being collected as a group of definition group_idx.
int finish_group(OptionParseContext* octx, int group_idx, const char* arg) {
    // Appends a copy of cur_group to that definition's list, then moves the global dictionaries
    // into it. The globals become null so the new group alone owns them, and init_opts gives the
    // next group the default scaler flags again.
    OptionGroupList* l = &octx->groups[group_idx];
    if (!grow_by_one(l->groups, l->nb_groups)) return AVERROR(ENOMEM);
    OptionGroup* g = &l->groups[l->nb_groups - 1];

    *g = octx->cur_group;
    g->arg = arg;
    g->group_def = l->group_def;
    g->sws_dict = sws_dict;
    g->swr_opts = swr_opts;
    g->codec_opts = codec_opts;
    g->format_opts = format_opts;
    g->resample_opts = resample_opts;

    codec_opts = nullptr;
    format_opts = nullptr;
    resample_opts = nullptr;
    sws_dict = nullptr;
    swr_opts = nullptr;
    init_opts();

    memset(&octx->cur_group, 0, sizeof(octx->cur_group));
    return 0;
}

// Options with none of the per-file, specifier or offset flags are global and go to global_opts
// wherever they stand; the others belong to the group that the next file closes. Key and value are
// kept as pointers, not copied.
int add_opt(OptionParseContext* octx, const OptionDef* opt, const char* key, const char* val) {
    const bool global = !(opt->flags & (OPT_PERFILE | OPT_SPEC | OPT_OFFSET));
    OptionGroup* g = global ? &octx->global_opts : &octx->cur_group;
    if (!grow_by_one(g->opts, g->nb_opts)) return AVERROR(ENOMEM);
    g->opts[g->nb_opts - 1].opt = opt;
    g->opts[g->nb_opts - 1].key = key;
    g->opts[g->nb_opts - 1].val = val;
    return 0;
}

// No separator, and flags 0, so parse_optgroup admits every option in the global group.
const OptionGroupDef global_group = {"global", nullptr, 0};

// Clears the context and allocates one group list per definition, each pointing at its definition
// so finish_group can stamp it on the groups it closes. On allocation failure it returns before
// init_opts.
int init_parse_context(OptionParseContext* octx, const OptionGroupDef* groups, int nb_groups) {
    memset(octx, 0, sizeof(*octx));
    octx->nb_groups = nb_groups;
    octx->groups = static_cast<OptionGroupList*>(av_calloc(nb_groups, sizeof(*octx->groups)));
    if (!octx->groups) return AVERROR(ENOMEM);
    for (int i = 0; i < octx->nb_groups; i++) octx->groups[i].group_def = &groups[i];
    octx->global_opts.group_def = &global_group;
    octx->global_opts.arg = "";
    init_opts();
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Option dictionaries

void init_opts() {
    // Every group starts with bicubic scaling; a later scaler option with the key "flags" replaces
    // it.
    av_dict_set(&sws_dict, "flags", "bicubic", 0);
}

// Frees what is still held globally, i.e. the options collected after the last file closed its
// group.
void uninit_opts() {
    av_dict_free(&swr_opts);
    av_dict_free(&sws_dict);
    av_dict_free(&format_opts);
    av_dict_free(&codec_opts);
    av_dict_free(&resample_opts);
}

// ---------------------------------------------------------------------------
// Numbers and times

int parse_number_or_die(const char* context, const char* numstr, int type, double min,
                        double max, double* out) {
    // Checks in order that the whole string is a number, that it lies within [min, max], then for
    // OPT_INT64 and OPT_INT that it is whole and fits. Example: "1.5" as OPT_INT64 in [0, 10]
    // passes the range and fails the whole-number test. On success only *out is written; on
    // failure it logs at fatal level and returns AVERROR(EINVAL) without exiting.
    char* tail = nullptr;
    const char* error = nullptr;
    double d = av_strtod(numstr, &tail);
    // Nothing parsed, or trailing characters as in "12x"; av_strtod reads SI suffixes, so "2k" is
    // 2000.
    if (tail == numstr || *tail)
        error = "Expected number for %s but found: %s\n";
    else if (d < min || d > max)
        error = "The value for %s was %s which is not within %f - %f\n";
    else if (type == OPT_INT64 && !(d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
                                    std::trunc(d) == d))
        error = "Expected int64 for %s but found %s\n";
    else if (type == OPT_INT && !(d >= INT_MIN && d <= INT_MAX && std::trunc(d) == d))
        error = "Expected int for %s but found %s\n";
    else {
        *out = d;
        return 0;
    }
    // One call for every message: the formats that do not print min and max leave those arguments
    // unused.
    av_log(nullptr, AV_LOG_FATAL, error, context, numstr, min, max);
    return AVERROR(EINVAL);
}

// With is_duration, "1:30" reads as 90000000 microseconds; otherwise a date is parsed. *out is
// untouched on failure.
int parse_time_or_die(const char* context, const char* timestr, int is_duration, int64_t* out) {
    int64_t us = 0;
    if (av_parse_time(&us, timestr, is_duration) < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Invalid %s specification for %s: %s\n",
               is_duration ? "duration" : "date", context, timestr);
        return AVERROR(EINVAL);
    }
    *out = us;
    return 0;
}

// Grows the array to new_size elements and zeroes the added ones; a new_size not above *size
// returns the array as it is. On failure it returns null and leaves the old array and *size
// unchanged, so the caller must keep its old pointer.
void* grow_array(void* array, int elem_size, int* size, int new_size) {
    // Refuses sizes whose byte count could reach INT_MAX before anything is multiplied; with
    // elem_size 16, new_size must stay below 134217727.
    if (new_size >= INT_MAX / elem_size) {
        av_log(nullptr, AV_LOG_ERROR, "Array too big.\n");
        return nullptr;
    }
    if (*size < new_size) {
        uint8_t* tmp = static_cast<uint8_t*>(av_realloc_array(array, new_size, elem_size));
        if (!tmp) {
            av_log(nullptr, AV_LOG_ERROR, "Could not alloc buffer.\n");
            return nullptr;
        }
        // Only the added tail is zeroed; the first *size elements keep their bytes.
        memset(tmp + size_t(*size) * elem_size, 0, size_t(new_size - *size) * elem_size);
        *size = new_size;
        return tmp;
    }
    return array;
}

// ---------------------------------------------------------------------------
// Applying options

const OptionDef* find_option(const OptionDef* po, const char* name) {
    // Only the part before the first ':' is compared, so "c:v" finds the "c" entry. With no match
    // it returns the table's terminating entry, whose name is null, which is why callers test
    // po->name.
    const size_t len = strcspn(name, ":");
    for (; po->name; po++)
        if (!strncmp(name, po->name, len) && strlen(po->name) == len) break;
    return po;
}

int write_option(void* optctx, const OptionDef* po, const char* opt, const char* arg) {
    // Values that parse into numbers are read before anything is stored, so
    // a refused value leaves the target (and an OPT_SPEC list) untouched.
    union {
        char* str;
        int i;
        int64_t i64;
        float f;
        double dbl;
    } value{};
    int ret = 0;
    double d = 0;

    if (po->flags & OPT_STRING) {
        value.str = av_strdup(arg);
        if (!value.str) return AVERROR(ENOMEM);
    } else if (po->flags & (OPT_BOOL | OPT_INT)) {
        // Bools and ints are parsed as int64 within the int range, so "2.5" is refused as not
        // whole, and a bool takes any int, not only 0 and 1.
        if ((ret = parse_number_or_die(opt, arg, OPT_INT64, INT_MIN, INT_MAX, &d)) < 0) return ret;
        value.i = static_cast<int>(d);
    } else if (po->flags & OPT_INT64) {
        // As a double 9223372036854775807.0 rounds to 2^63, so the range test lets 2^63 through
        // and the int64 test (d below 2^63) refuses it.
        if ((ret = parse_number_or_die(opt, arg, OPT_INT64, -9223372036854775808.0,
                                       9223372036854775807.0, &d)) < 0)
            return ret;
        value.i64 = static_cast<int64_t>(d);
    } else if (po->flags & OPT_TIME) {
        // Times are durations, stored as microseconds straight into value.i64.
        if ((ret = parse_time_or_die(opt, arg, 1, &value.i64)) < 0) return ret;
    } else if (po->flags & (OPT_FLOAT | OPT_DOUBLE)) {
        // Float and double both parse as unbounded doubles with no whole-number test; a float is
        // narrowed only here.
        if ((ret = parse_number_or_die(opt, arg, OPT_FLOAT, -INFINITY, INFINITY, &d)) < 0)
            return ret;
        if (po->flags & OPT_FLOAT)
            value.f = static_cast<float>(d);
        else
            value.dbl = d;
    } else if (po->u.func_arg) {
        // Function options act at once and store nothing; a negative result is logged with its
        // error text and returned.
        ret = po->u.func_arg(optctx, opt, arg);
        if (ret < 0) {
            av_log(nullptr, AV_LOG_ERROR, "Failed to set value '%s' for option '%s': %s\n", arg,
                   opt, error_text(ret).c_str());
            return ret;
        }
        return 0;
    } else {
        // An option with no kind flag and no function stores nothing.
        return 0;
    }

    // Per-file and specifier options live at an offset inside optctx, the caller's per-file
    // struct; the others write through a pointer to their own variable.
    void* dst = (po->flags & (OPT_OFFSET | OPT_SPEC))
                    ? static_cast<void*>(static_cast<uint8_t*>(optctx) + po->u.off)
                    : po->u.dst_ptr;

    // An OPT_SPEC target is a SpecifierOpt array pointer followed directly by its int count, which
    // is why the count is found at so + 1. Each occurrence appends an entry whose specifier is the
    // text after the first ':', empty when there is none: "-b:v 1M" gives "v".
    if (po->flags & OPT_SPEC) {
        SpecifierOpt** so = static_cast<SpecifierOpt**>(dst);
        int* dstcount = reinterpret_cast<int*>(so + 1);
        const char* p = strchr(opt, ':');
        char* spec = av_strdup(p ? p + 1 : "");
        if (!spec || !grow_by_one(*so, *dstcount)) {
            av_free(spec);
            if (po->flags & OPT_STRING) av_free(value.str);
            return AVERROR(ENOMEM);
        }
        (*so)[*dstcount - 1].specifier = spec;
        dst = &(*so)[*dstcount - 1].u;
    }

    // An earlier string at the target is freed first, so a repeated string option keeps only its
    // last value.
    if (po->flags & OPT_STRING) {
        char** s = static_cast<char**>(dst);
        av_freep(s);
        *s = value.str;
    } else if (po->flags & (OPT_BOOL | OPT_INT)) {
        *static_cast<int*>(dst) = value.i;
    } else if (po->flags & (OPT_INT64 | OPT_TIME)) {
        *static_cast<int64_t*>(dst) = value.i64;
    } else if (po->flags & OPT_FLOAT) {
        *static_cast<float*>(dst) = value.f;
    } else if (po->flags & OPT_DOUBLE) {
        *static_cast<double*>(dst) = value.dbl;
    }
    return 0;
}

// Returns how many following elements were consumed: 1 for an option with HAS_ARG, else 0. An
// unknown "noX" where X is a bool becomes X with "0"; a known bool is set to "1" whatever follows
// it.
int parse_option(void* optctx, const char* opt, const char* arg, const OptionDef* options) {
    const OptionDef* po = find_option(options, opt);
    if (!po->name && opt[0] == 'n' && opt[1] == 'o') {
        const OptionDef* bool_po = find_option(options, opt + 2);
        if (bool_po->name && (bool_po->flags & OPT_BOOL)) {
            po = bool_po;
            arg = "0";
        }
    } else if (po->flags & OPT_BOOL) {
        arg = "1";
    }

    // A name found nowhere falls back to a table entry called "default", if the table has one,
    // which receives the original name and argument.
    if (!po->name) po = find_option(options, "default");
    if (!po->name) {
        av_log(nullptr, AV_LOG_ERROR, "Unrecognized option '%s'\n", opt);
        return AVERROR(EINVAL);
    }
    // Checked after the fallback, so a "default" entry with HAS_ARG also needs a following
    // element.
    if ((po->flags & HAS_ARG) && !arg) {
        av_log(nullptr, AV_LOG_ERROR, "Missing argument for option '%s'\n", opt);
        return AVERROR(EINVAL);
    }
    int ret = write_option(optctx, po, opt, arg);
    if (ret < 0) return ret;
    return (po->flags & HAS_ARG) ? 1 : 0;
}

// Walks argv from index 1: elements starting with '-' (not a lone "-") are options, and the rest
// go to parse_arg_function when one is given, else they are dropped. After "--" every element is a
// plain argument. The first failing option ends the walk with its error.
int parse_options(void* optctx, int argc, char** argv, const OptionDef* options,
                  void (*parse_arg_function)(void*, const char*)) {
    int optindex = 1;
    bool handleoptions = true;
    while (optindex < argc) {
        const char* opt = argv[optindex++];
        if (handleoptions && opt[0] == '-' && opt[1] != '\0') {
            if (opt[1] == '-' && opt[2] == '\0') {
                handleoptions = false;
                continue;
            }
            opt++;
            int ret = parse_option(optctx, opt, arg_at(argc, argv, optindex), options);
            if (ret < 0) return ret;
            // Skips the argument that parse_option consumed.
            optindex += ret;
        } else if (parse_arg_function) {
            parse_arg_function(optctx, opt);
        }
    }
    return 0;
}

// Applies a group's collected options in command-line order. A definition with flags admits only
// options that share one of them, so an input option in an output group fails; the global group
// has flags 0 and admits all. The first failure stops the group, and options applied before it
// stay applied.
int parse_optgroup(void* optctx, OptionGroup* g) {
    av_log(nullptr, AV_LOG_DEBUG, "Parsing a group of options: %s %s.\n", g->group_def->name,
           g->arg);
    for (int i = 0; i < g->nb_opts; i++) {
        Option* o = &g->opts[i];
        if (g->group_def->flags && !(g->group_def->flags & o->opt->flags)) {
            av_log(nullptr, AV_LOG_ERROR,
                   "Option %s (%s) cannot be applied to %s %s -- you are trying to apply an input "
                   "option to an output file or vice versa. Move this option before the file it "
                   "belongs to.\n",
                   o->key, o->opt->help, g->group_def->name, g->arg);
            return AVERROR(EINVAL);
        }
        av_log(nullptr, AV_LOG_DEBUG, "Applying option %s (%s) with argument %s.\n", o->key,
               o->opt->help, o->val);
        int ret = write_option(optctx, o->opt, o->key, o->val);
        if (ret < 0) return ret;
    }
    av_log(nullptr, AV_LOG_DEBUG, "Successfully parsed a group of options.\n");
    return 0;
}

// Finds optname in argv before the full parse, returning its index or 0. It steps over the value
// of options that take one and over the element after unknown names, so a value that reads like
// "-v" is not taken for the option; "noX" counts as X.
int locate_option(int argc, char** argv, const OptionDef* options, const char* optname) {
    for (int i = 1; i < argc; i++) {
        const char* cur_opt = argv[i];
        if (*cur_opt++ != '-') continue;
        const OptionDef* po = find_option(options, cur_opt);
        if (!po->name && cur_opt[0] == 'n' && cur_opt[1] == 'o')
            po = find_option(options, cur_opt + 2);
        if ((!po->name && !strcmp(cur_opt, optname)) || (po->name && !strcmp(optname, po->name)))
            return i;
        if (!po->name || (po->flags & HAS_ARG)) i++;
    }
    return 0;
}

// Routes an option that no table entry knows to the library layers: codec and format layers may
// both take it, scaler and resampler only when neither did. An accepted option goes into that
// layer's global dictionary under its full name, specifier kept. Returns AVERROR_OPTION_NOT_FOUND
// when no layer knows it.
int opt_default(void*, const char* opt, const char* arg) {
    const AVOption *o = nullptr, *oc = nullptr;
    bool consumed = false;
    const AVClass* cc = avcodec_get_class();
    const AVClass* fc = avformat_get_class();

    // "debug" and "fdebug" also raise the log level at once, and are still stored below.
    if (!strcmp(opt, "debug") || !strcmp(opt, "fdebug")) av_log_set_level(AV_LOG_DEBUG);

    // Codec lookups use the name without its stream specifier, cut to 127 characters: "b:v" is
    // looked up as "b".
    std::string stripped(opt, strcspn(opt, ":"));
    if (stripped.size() > 127) stripped.resize(127);

    // A v, a or s prefix also matches the codec option without it, so "vb" finds "b"; the key
    // stored stays "vb".
    if ((oc = opt_find(&cc, stripped.c_str(), nullptr, 0,
                       AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ)) ||
        ((opt[0] == 'v' || opt[0] == 'a' || opt[0] == 's') &&
         (oc = opt_find(&cc, stripped.c_str() + 1, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)))) {
        av_dict_set(&codec_opts, opt, arg, dict_flags_for(oc, arg));
        consumed = true;
    }
    // The format lookup uses the full name, specifier included.
    if ((o = opt_find(&fc, opt, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ))) {
        av_dict_set(&format_opts, opt, arg, dict_flags_for(o, arg));
        if (consumed)
            av_log(nullptr, AV_LOG_VERBOSE, "Routing option %s to both codec and muxer layer\n",
                   opt);
        consumed = true;
    }

    if (!consumed) {
        const AVClass* sc = sws_get_class();
        if ((o = opt_find(&sc, opt, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ))) {
            // Dimension and format keys of the scaler are refused; -s and -pix_fmt set those.
            static const char* const reserved[] = {"srcw",  "srch",       "dstw",
                                                   "dsth",  "src_format", "dst_format"};
            for (const char* r : reserved) {
                if (!strcmp(opt, r)) {
                    av_log(nullptr, AV_LOG_ERROR,
                           "Directly using swscale dimensions/format options is not supported, "
                           "please use the -s or -pix_fmt options\n");
                    return AVERROR(EINVAL);
                }
            }
            // The value is tried on a throwaway scaler context, so a value the scaler refuses
            // fails now; the context is freed whatever the result.
            SwsContext* sws = sws_alloc_context();
            int ret = sws ? av_opt_set(sws, opt, arg, 0) : AVERROR(ENOMEM);
            sws_freeContext(sws);
            if (ret < 0) {
                av_log(nullptr, AV_LOG_ERROR, "Error setting option %s.\n", opt);
                return ret;
            }
            av_dict_set(&sws_dict, opt, arg, dict_flags_for(o, arg));
            consumed = true;
        }
    }
    if (!consumed) {
        const AVClass* rc = swr_get_class();
        if ((o = opt_find(&rc, opt, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ))) {
            // Same trial on a throwaway resampler context before the option is kept.
            SwrContext* swr = swr_alloc();
            int ret = swr ? av_opt_set(swr, opt, arg, 0) : AVERROR(ENOMEM);
            swr_free(&swr);
            if (ret < 0) {
                av_log(nullptr, AV_LOG_ERROR, "Error setting option %s.\n", opt);
                return ret;
            }
            av_dict_set(&swr_opts, opt, arg, dict_flags_for(o, arg));
            consumed = true;
        }
    }
    return consumed ? 0 : AVERROR_OPTION_NOT_FOUND;
}

// ---------------------------------------------------------------------------
// Splitting the vector

int split_commandline(OptionParseContext* octx, int argc, char* argv[], const OptionDef* options,
                      const OptionGroupDef* groups, int nb_groups) {
    // Splits argv in one pass into the global group and per-file groups. Options collect in
    // cur_group until a file closes it: a plain argument closes a group of definition 0, and a
    // separator closes the definition it names, with the next element as the group's argument.
    // Nothing is applied here; parse_optgroup does that later.
    int optindex = 1;
    // dashdash + 1 is then -1, which never equals optindex until "--" has been seen.
    int dashdash = -2;
    int ret;

    if ((ret = init_parse_context(octx, groups, nb_groups)) < 0) return ret;
    av_log(nullptr, AV_LOG_DEBUG, "Splitting the commandline.\n");

    while (optindex < argc) {
        const char* opt = argv[optindex++];
        const char* arg;
        av_log(nullptr, AV_LOG_DEBUG, "Reading option '%s' ...", opt);

        if (opt[0] == '-' && opt[1] == '-' && !opt[2]) {
            // Only the one element right after "--" is forced to be a file; later elements are
            // handled as usual.
            dashdash = optindex;
            continue;
        }
        // A plain argument, "-" or the element after "--" closes an output group.
        if (opt[0] != '-' || !opt[1] || dashdash + 1 == optindex) {
            if ((ret = finish_group(octx, 0, opt)) < 0) return ret;
            av_log(nullptr, AV_LOG_DEBUG, " matched as %s.\n", groups[0].name);
            continue;
        }
        opt++;

        // Separators are checked before the option table, so a separator name hides any option of
        // the same name.
        if ((ret = match_group_separator(groups, nb_groups, opt)) >= 0) {
            const int group_idx = ret;
            arg = arg_at(argc, argv, optindex++);
            if (!arg) {
                av_log(nullptr, AV_LOG_ERROR, "Missing argument for option '%s'.\n", opt);
                return AVERROR(EINVAL);
            }
            if ((ret = finish_group(octx, group_idx, arg)) < 0) return ret;
            av_log(nullptr, AV_LOG_DEBUG, " matched as %s with argument '%s'.\n",
                   groups[group_idx].name, arg);
            continue;
        }

        const OptionDef* po = find_option(options, opt);
        if (po->name) {
            if (po->flags & OPT_EXIT) {
                // Information options take the next element, whatever it is.
                arg = arg_at(argc, argv, optindex++);
            } else if (po->flags & HAS_ARG) {
                arg = arg_at(argc, argv, optindex++);
                if (!arg) {
                    av_log(nullptr, AV_LOG_ERROR, "Missing argument for option '%s'.\n", opt);
                    return AVERROR(EINVAL);
                }
            } else {
                // Options without an argument record "1".
                arg = "1";
            }
            if ((ret = add_opt(octx, po, opt, arg)) < 0) return ret;
            av_log(nullptr, AV_LOG_DEBUG, " matched as option '%s' (%s) with argument '%s'.\n",
                   po->name, po->help, arg ? arg : "(null)");
            continue;
        }

        // An unknown name with a following element is tried as a library option, taking that
        // element as its value. Only AVERROR_OPTION_NOT_FOUND falls through to the "no" form; any
        // other error, such as a refused scaler value, ends the split.
        if (optindex < argc) {
            ret = opt_default(nullptr, opt, argv[optindex]);
            if (ret >= 0) {
                av_log(nullptr, AV_LOG_DEBUG, " matched as AVOption '%s' with argument '%s'.\n",
                       opt, argv[optindex]);
                optindex++;
                continue;
            } else if (ret != AVERROR_OPTION_NOT_FOUND) {
                av_log(nullptr, AV_LOG_ERROR, "Error parsing option '%s' with argument '%s'.\n",
                       opt, argv[optindex]);
                return ret;
            }
        }

        // "noX" for a bool X is recorded as X with "0", but only after the library lookup, so a
        // library option named "noX" wins.
        if (opt[0] == 'n' && opt[1] == 'o') {
            po = find_option(options, opt + 2);
            if (po->name && (po->flags & OPT_BOOL)) {
                if ((ret = add_opt(octx, po, opt, "0")) < 0) return ret;
                av_log(nullptr, AV_LOG_DEBUG, " matched as option '%s' (%s) with argument 0.\n",
                       po->name, po->help);
                continue;
            }
        }

        av_log(nullptr, AV_LOG_ERROR, "Unrecognized option '%s'.\n", opt);
        return AVERROR_OPTION_NOT_FOUND;
    }

    // Options not followed by a file belong to no group; this only warns and the split still
    // succeeds.
    if (octx->cur_group.nb_opts || codec_opts || format_opts || resample_opts)
        av_log(nullptr, AV_LOG_WARNING, "Trailing options were found on the commandline.\n");

    av_log(nullptr, AV_LOG_DEBUG, "Finished splitting the commandline.\n");
    return 0;
}

// Frees every closed group, the open group, the global group and the dictionaries still held
// globally; the context can then be initialised again.
void uninit_parse_context(OptionParseContext* octx) {
    for (int i = 0; i < octx->nb_groups; i++) {
        OptionGroupList* l = &octx->groups[i];
        for (int j = 0; j < l->nb_groups; j++) free_group_contents(&l->groups[j]);
        av_freep(&l->groups);
    }
    av_freep(&octx->groups);
    octx->nb_groups = 0;
    free_group_contents(&octx->cur_group);
    free_group_contents(&octx->global_opts);
    uninit_opts();
}

// ---------------------------------------------------------------------------
// Log level and report

void log_callback_help(void*, int level, const char* fmt, va_list vl) {
    // The parse goes on after an information option, so the log level
    // still decides what is printed.
    if (level > av_log_get_level()) return;
    // Printed with plain vfprintf: no context prefix and no skipping of repeated lines, unlike the
    // default callback.
    vfprintf(stdout, fmt, vl);
}

// Sends each message to the default callback first, then, under the lock, formats the same line
// and appends it to the report when its level is within report_file_level. print_prefix lives
// across calls, so a line built from several calls gets one prefix.
void log_callback_report(void* ptr, int level, const char* fmt, va_list vl) {
    static int print_prefix = 1;
    va_list vl2;
    // The default callback consumes vl, so copies are taken first, one for each formatting
    // attempt.
    va_copy(vl2, vl);
    av_log_default_callback(ptr, level, fmt, vl);

    std::lock_guard<std::mutex> lock(report_mutex);
    // The line is formatted into a buffer that grows to the line's length.
    std::vector<char> line(1024);
    const int prefix_before = print_prefix;
    va_list vl3;
    va_copy(vl3, vl2);
    // The first try uses 1024 bytes; av_log_format_line2 returns the full length, so a longer line
    // is formatted again into exactly that size plus one: n = 1500 resizes to 1501.
    int n = av_log_format_line2(ptr, level, fmt, vl2, line.data(), int(line.size()), &print_prefix);
    if (n >= int(line.size())) {
        line.resize(size_t(n) + 1);
        // The first try already updated print_prefix; restoring it lets the second try decide the
        // prefix the same way.
        print_prefix = prefix_before;
        av_log_format_line2(ptr, level, fmt, vl3, line.data(), int(line.size()), &print_prefix);
    }
    va_end(vl3);
    va_end(vl2);
    // The line is formatted even with no report open or a level above the limit; only the write is
    // skipped.
    if (report_file && level <= report_file_level) {
        fputs(line.data(), report_file);
        fflush(report_file);
    }
}

// Opens the report once and switches logging to log_callback_report. env is FFREPORT's value,
// key=value pairs separated by ':': "file" sets the name template, "level" the report's level.
// While a report is open, later calls return 0 and change nothing.
int init_report(const char* env) {
    if (report_file) return 0;  // a report is already being written

    std::string filename_template = "%p-%t.log";
    time_t now = time(nullptr);
    tm tm_now{};
    // The same moment names the file and appears in the report's first line.
    localtime_r(&now, &tm_now);

    int count = 0;
    while (env && *env) {
        char *key = nullptr, *val = nullptr;
        // A parse error on the first pair is silent, later ones are logged; either way parsing
        // stops and keeps what was already read.
        int ret = av_opt_get_key_value(&env, "=", ":", 0, &key, &val);
        if (ret < 0) {
            if (count)
                av_log(nullptr, AV_LOG_ERROR, "Failed to parse FFREPORT environment variable: %s\n",
                       error_text(ret).c_str());
            break;
        }
        // Steps over the ':' after the pair.
        if (*env) env++;
        count++;
        if (!strcmp(key, "file")) {
            filename_template = val;
        } else if (!strcmp(key, "level")) {
            char* tail = nullptr;
            long level = strtol(val, &tail, 10);
            // Only an exact decimal integer is accepted; a bad level ends with -1 before any file
            // is opened.
            if (tail == val || *tail || level < INT_MIN || level > INT_MAX) {
                av_log(nullptr, AV_LOG_FATAL, "Invalid report file level\n");
                av_free(key);
                av_free(val);
                return -1;
            }
            report_file_level = int(level);
        } else {
            av_log(nullptr, AV_LOG_ERROR, "Unknown key '%s' in FFREPORT\n", key);
        }
        av_free(key);
        av_free(val);
    }

    std::string filename;
    // Expands the template: %p is the program name, %t the local time as YYYYMMDD-HHMMSS, %% a
    // percent sign, so the default gives ffmpeg-YYYYMMDD-HHMMSS.log.
    for (size_t i = 0; i < filename_template.size(); i++) {
        const char c = filename_template[i];
        if (c != '%') {
            filename += c;
            continue;
        }
        if (++i >= filename_template.size()) break;  // a lone '%' ends the name
        switch (filename_template[i]) {
        case 'p':
            filename += program_name;
            break;
        case 't': {
            char buf[32];
            snprintf(buf, sizeof(buf), "%04d%02d%02d-%02d%02d%02d", tm_now.tm_year + 1900,
                     tm_now.tm_mon + 1, tm_now.tm_mday, tm_now.tm_hour, tm_now.tm_min,
                     tm_now.tm_sec);
            filename += buf;
            break;
        }
        case '%':
            filename += '%';
            break;
        default:
            break;  // an unknown field is dropped
        }
    }

    // Mode "w" truncates an earlier report of the same name.
    report_file = fopen(filename.c_str(), "w");
    if (!report_file) {
        int ret = AVERROR(errno);
        av_log(nullptr, AV_LOG_ERROR, "Failed to open report \"%s\": %s\n", filename.c_str(),
               strerror(errno));
        return ret;
    }
    // Set only once the file is open, so a failure above still logs through the previous callback.
    av_log_set_callback(log_callback_report);
    av_log(nullptr, AV_LOG_INFO,
           "%s started on %04d-%02d-%02d at %02d:%02d:%02d\nReport written to \"%s\"\n",
           program_name, tm_now.tm_year + 1900, tm_now.tm_mon + 1, tm_now.tm_mday,
           tm_now.tm_hour, tm_now.tm_min, tm_now.tm_sec, filename.c_str());
    return 0;
}

int opt_report(void*, const char*, const char*) {
    // When parse_loglevel already opened the report this returns 0 and changes nothing.
    return init_report(nullptr);
}

// Takes a level name or number, optionally after "repeat+". Any "repeat" in arg turns off skipping
// of repeated messages; without it they are skipped. "repeat+debug" clears the skip flag and sets
// debug; "repeat" alone only clears the flag.
int opt_loglevel(void*, const char*, const char* arg) {
    static const struct {
        const char* name;
        int level;
    } log_levels[] = {
        {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC}, {"fatal", AV_LOG_FATAL},
        {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
        {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG}, {"trace", AV_LOG_TRACE},
    };

    int flags = av_log_get_flags();
    const char* tail = strstr(arg, "repeat");
    if (tail)
        flags &= ~AV_LOG_SKIP_REPEATED;
    else
        flags |= AV_LOG_SKIP_REPEATED;
    av_log_set_flags(flags);

    // Only a leading "repeat" and one '+' after it are cut off.
    if (tail == arg) arg += 6 + (arg[6] == '+');
    if (tail && !*arg) return 0;

    for (const auto& l : log_levels) {
        if (!strcmp(l.name, arg)) {
            av_log_set_level(l.level);
            return 0;
        }
    }

    // Numbers are taken as the level itself: "32" is AV_LOG_INFO's value.
    char* end = nullptr;
    long level = strtol(arg, &end, 10);
    if (end == arg || *end || level < INT_MIN || level > INT_MAX) {
        av_log(nullptr, AV_LOG_FATAL,
               "Invalid loglevel \"%s\". Possible levels are numbers or:\n", arg);
        for (const auto& l : log_levels) av_log(nullptr, AV_LOG_FATAL, "\"%s\"\n", l.name);
        // The repeat flag was already changed before the level was refused.
        return -1;
    }
    av_log_set_level(int(level));
    return 0;
}

// A pass before the split so that the log level and the report cover the messages of parsing
// itself: it checks the option table, applies -loglevel (or -v), opens the report for -report or
// FFREPORT, writes the command line into it and notes -hide_banner. Nothing here stops on an
// error.
void parse_loglevel(int argc, char** argv, const OptionDef* options) {
    check_options(options);

    int idx = locate_option(argc, argv, options, "loglevel");
    if (!idx) idx = locate_option(argc, argv, options, "v");
    // Applied only when a value follows; the result is ignored, so an invalid level is only
    // logged.
    if (idx && idx + 1 < argc) opt_loglevel(nullptr, "loglevel", argv[idx + 1]);

    idx = locate_option(argc, argv, options, "report");
    const char* env = getenv("FFREPORT");
    if (env || idx) {
        // The result is ignored; the command line is written only when a file is open.
        init_report(env);
        if (report_file) {
            std::lock_guard<std::mutex> lock(report_mutex);
            fprintf(report_file, "Command line:\n");
            // Arguments separated by single spaces, a newline after the last.
            for (int i = 0; i < argc; i++) {
                dump_argument(argv[i]);
                fputc(i < argc - 1 ? ' ' : '\n', report_file);
            }
            fflush(report_file);
        }
    }
    if (locate_option(argc, argv, options, "hide_banner")) hide_banner = 1;
}

// ---------------------------------------------------------------------------
// Other global handlers

int opt_cpuflags(void*, const char*, const char* arg) {
    // Starts from the current flags, so arg may add or remove single flags such as "+avx" or
    // "-sse2" instead of replacing them all; the result is forced and noted in the run state.
    unsigned flags = unsigned(av_get_cpu_flags());
    int ret = av_parse_cpu_caps(&flags, arg);
    if (ret < 0) return ret;
    av_force_cpu_flags(int(flags));
    run_note_cpu_flags_forced();
    return 0;
}

int opt_max_alloc(void*, const char*, const char* arg) {
    char* tail = nullptr;
    errno = 0;
    long long max = strtoll(arg, &tail, 10);
    // Only a non-negative decimal integer that fits a long long passes; errno, cleared above,
    // catches overflow.
    if (tail == arg || *tail || max < 0 || errno) {
        av_log(nullptr, AV_LOG_FATAL, "Invalid max_alloc \"%s\".\n", arg);
        return -1;
    }
    av_max_alloc(size_t(max));
    run_note_max_alloc(size_t(max));
    return 0;
}

int opt_timelimit(void*, const char* opt, const char* arg) {
    double lim = 0;
    // A whole number from 0 to INT_MAX, handed to run_set_cpu_budget.
    int ret = parse_number_or_die(opt, arg, OPT_INT64, 0, INT_MAX, &lim);
    if (ret < 0) return ret;
    run_set_cpu_budget(int64_t(lim));
    return 0;
}

// ---------------------------------------------------------------------------
// Lookups while files are opened

int check_stream_specifier(AVFormatContext* s, AVStream* st, const char* spec) {
    // 1 when st matches spec, 0 when not, negative and logged when spec is malformed.
    int ret = avformat_match_stream_specifier(s, st, spec);
    if (ret < 0) av_log(s, AV_LOG_ERROR, "Invalid stream specifier: %s.\n", spec);
    return ret;
}

// Builds a new dictionary with the entries of opts that concern one stream: encoding options for
// an output context (oformat set), decoding options for an input, further limited to the stream's
// media type. The caller owns the result; null when nothing applies or a specifier is malformed.
AVDictionary* filter_codec_opts(AVDictionary* opts, enum AVCodecID codec_id, AVFormatContext* s,
                                AVStream* st, const AVCodec* codec) {
    AVDictionary* ret = nullptr;
    const AVDictionaryEntry* t = nullptr;
    int flags = s->oformat ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
    char prefix = 0;
    const AVClass* cc = avcodec_get_class();

    // With no codec given, the registry's encoder or the library's decoder for the ID is looked
    // up; when none is found codec stays null and every key is kept below.
    if (!codec) codec = s->oformat ? registry_find_encoder(codec_id) : avcodec_find_decoder(codec_id);

    switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        prefix = 'v';
        flags |= AV_OPT_FLAG_VIDEO_PARAM;
        break;
    case AVMEDIA_TYPE_AUDIO:
        prefix = 'a';
        flags |= AV_OPT_FLAG_AUDIO_PARAM;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        prefix = 's';
        flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
        break;
    default:
        break;
    }

    while ((t = av_dict_get(opts, "", t, AV_DICT_IGNORE_SUFFIX))) {
        std::string key = t->key;
        const size_t colon = key.find(':');
        if (colon != std::string::npos) {
            // Keys with a specifier apply only to matching streams and lose the specifier: "b:v"
            // becomes "b" on a video stream and is skipped on an audio one. A malformed specifier
            // drops everything built so far.
            switch (check_stream_specifier(s, st, t->key + colon + 1)) {
            case 1:
                key.resize(colon);
                break;
            case 0:
                continue;
            default:
                av_dict_free(&ret);
                return nullptr;
            }
        }
        const AVClass* priv_class = codec ? codec->priv_class : nullptr;
        // Kept when the generic codec class or the codec's private class knows the key for these
        // flags, or when no codec is known. Otherwise a prefix matching the stream type is
        // stripped if the rest is a codec option: "vb" on video is stored as "b".
        if (av_opt_find(&cc, key.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) || !codec ||
            (priv_class &&
             av_opt_find(&priv_class, key.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ)))
            av_dict_set(&ret, key.c_str(), t->value, 0);
        else if (prefix && key[0] == prefix &&
                 av_opt_find(&cc, key.c_str() + 1, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ))
            av_dict_set(&ret, key.c_str() + 1, t->value, 0);
    }
    return ret;
}

AVDictionary** setup_find_stream_info_opts(AVFormatContext* s, AVDictionary* opts) {
    // Null both when there are no streams and when allocation fails; otherwise one filtered
    // dictionary per stream, in stream order.
    if (!s->nb_streams) return nullptr;
    AVDictionary** res = static_cast<AVDictionary**>(av_calloc(s->nb_streams, sizeof(*res)));
    if (!res) {
        av_log(nullptr, AV_LOG_ERROR, "Could not alloc memory for stream options.\n");
        return nullptr;
    }
    for (unsigned i = 0; i < s->nb_streams; i++)
        res[i] = filter_codec_opts(opts, s->streams[i]->codecpar->codec_id, s, s->streams[i],
                                   nullptr);
    return res;
}

FILE* get_preset_file(std::string& filename, const char* preset_name, int is_path,
                      const char* codec_name) {
    // With is_path, preset_name is the file itself.
    if (is_path) {
        filename = preset_name;
        return fopen(filename.c_str(), "r");
    }
    // Tried in order, skipping unset variables: FFMPEG_DATADIR, HOME/.ffmpeg,
    // /usr/local/share/ffmpeg; in each NAME.ffpreset first, then CODEC-NAME.ffpreset when a codec
    // name is given. filename keeps the last path tried, also when nothing opens.
    const char* base[3] = {getenv("FFMPEG_DATADIR"), getenv("HOME"), "/usr/local/share/ffmpeg"};
    const char* suffix[3] = {"", "/.ffmpeg", ""};
    for (int i = 0; i < 3; i++) {
        if (!base[i]) continue;
        filename = std::string(base[i]) + suffix[i] + "/" + preset_name + ".ffpreset";
        if (FILE* f = fopen(filename.c_str(), "r")) return f;
        if (codec_name) {
            filename = std::string(base[i]) + suffix[i] + "/" + codec_name + "-" + preset_name +
                       ".ffpreset";
            if (FILE* f = fopen(filename.c_str(), "r")) return f;
        }
    }
    return nullptr;
}

double get_rotation(AVStream* st) {
    const AVDictionaryEntry* rotate_tag = av_dict_get(st->metadata, "rotate", nullptr, 0);
    const uint8_t* displaymatrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    double theta = 0;

    // The tag wins unless it is absent, empty, "0" or not wholly numeric; then the display matrix
    // is used, negated because av_display_rotation_get counts the other way.
    if (rotate_tag && *rotate_tag->value && strcmp(rotate_tag->value, "0")) {
        char* tail = nullptr;
        theta = av_strtod(rotate_tag->value, &tail);
        if (*tail) theta = 0;
    }
    if (displaymatrix && !theta)
        theta = -av_display_rotation_get(reinterpret_cast<const int32_t*>(displaymatrix));

    // Folds into [-0.9, 359.1): -90 gives 270, and 359.5 gives -0.5, so angles just under 360
    // become small negatives.
    theta -= 360 * floor(theta / 360 + 0.9 / 360);

    // Warns when the angle is more than 2 degrees from a multiple of 90: 45 warns, 91.5 does not.
    if (fabs(theta - 90 * round(theta / 90)) > 2)
        av_log(nullptr, AV_LOG_WARNING,
               "Odd rotation angle.\n"
               "Please keep this file and send it with your report: it helps to support "
               "such rotations.\n");
    return theta;
}

int read_yesno() {
    // True when the line starts with y or Y; the rest of the line is read and dropped so the next
    // read starts on a fresh line.
    int c = getchar();
    const int yesno = (c == 'y' || c == 'Y');
    while (c != '\n' && c != EOF) c = getchar();
    return yesno;
}

std::string error_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE];
    av_strerror(err, buf, sizeof(buf));
    // Copied into a std::string so the text outlives the local buffer.
    return buf;
}

void print_error(const char* filename, int err) {
    char errbuf[128];
    const char* errbuf_ptr = errbuf;
    // When av_strerror does not know the code, the C library's text for the negated code is used.
    if (av_strerror(err, errbuf, sizeof(errbuf)) < 0) errbuf_ptr = strerror(AVUNERROR(err));
    av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", filename, errbuf_ptr);
}

// ---------------------------------------------------------------------------
// Exit hook

void register_exit(void (*cb)(int ret)) {
    // Only stores the callback.
    program_exit = cb;
}

void exit_program(int) {
    // The engine runs inside the application: nothing here ends the process.
}
