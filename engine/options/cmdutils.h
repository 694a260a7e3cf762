// The engine's command-line framework: option rows, the splitting of an
// argument vector into a global group and one group per input and output
// file, the library-option fallback, number and time parsing, log level and
// report file, and the per-stream lookups used while files are opened.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

// Flag bits of an option row.
inline constexpr int HAS_ARG = 0x1;
inline constexpr int OPT_BOOL = 0x2;
inline constexpr int OPT_EXPERT = 0x4;
inline constexpr int OPT_STRING = 0x8;
inline constexpr int OPT_VIDEO = 0x10;
inline constexpr int OPT_AUDIO = 0x20;
inline constexpr int OPT_INT = 0x80;
inline constexpr int OPT_FLOAT = 0x100;
inline constexpr int OPT_SUBTITLE = 0x200;
inline constexpr int OPT_INT64 = 0x400;
inline constexpr int OPT_EXIT = 0x800;
inline constexpr int OPT_DATA = 0x1000;
inline constexpr int OPT_PERFILE = 0x2000;
inline constexpr int OPT_OFFSET = 0x4000;
inline constexpr int OPT_SPEC = 0x8000;
inline constexpr int OPT_TIME = 0x10000;
inline constexpr int OPT_DOUBLE = 0x20000;
inline constexpr int OPT_INPUT = 0x40000;
inline constexpr int OPT_OUTPUT = 0x80000;

// The library's "option not found" code.
inline constexpr int OPTION_NOT_FOUND = AVERROR_OPTION_NOT_FOUND;

// Handler of an option row: (options context or null, name as written, argument).
using OptionHandler = int (*)(void* optctx, const char* opt, const char* arg);

// One row of an option table; a table ends with a row whose name is null.
struct OptionDef {
    const char* name;
    int flags;
    union {
        void* dst_ptr;          // process-wide variable
        OptionHandler func_arg; // handler
        size_t off;             // offset into the options context (OPT_OFFSET, OPT_SPEC)
    } u;
    const char* help;
    const char* argname;
};

// A (stream specifier, value) pair of an OPT_SPEC list.
struct SpecifierOpt {
    char* specifier;
    union {
        uint8_t* str;
        int i;
        int64_t i64;
        uint64_t ui64;
        float f;
        double dbl;
    } u;
};

// One option of a split vector.
struct Option {
    const OptionDef* opt;
    const char* key;  // name as written, with any specifier
    const char* val;  // argument (points into the vector or at a constant)
};

struct OptionGroupDef {
    const char* name;
    const char* sep;  // option that opens the group, or null
    int flags;        // OPT_INPUT or OPT_OUTPUT that the group's options must carry
};

struct OptionGroup {
    const OptionGroupDef* group_def;
    const char* arg;  // the file name

    Option* opts;
    int nb_opts;

    AVDictionary* codec_opts;
    AVDictionary* format_opts;
    AVDictionary* resample_opts;
    AVDictionary* sws_dict;
    AVDictionary* swr_opts;
};

struct OptionGroupList {
    const OptionGroupDef* group_def;
    OptionGroup* groups;
    int nb_groups;
};

struct OptionParseContext {
    OptionGroup global_opts;
    OptionGroupList* groups;
    int nb_groups;
    OptionGroup cur_group;  // the group being collected
};

// Process-wide dictionaries collecting library options since the last group closed.
extern AVDictionary* codec_opts;
extern AVDictionary* format_opts;
extern AVDictionary* resample_opts;
extern AVDictionary* sws_dict;
extern AVDictionary* swr_opts;

extern int hide_banner;
extern FILE* report_file;
extern int report_file_level;
extern const char program_name[];

// ---- group parsing ----
int split_commandline(OptionParseContext* octx, int argc, char* argv[],
                      const OptionDef* options, const OptionGroupDef* groups, int nb_groups);
int parse_optgroup(void* optctx, OptionGroup* g);
int parse_option(void* optctx, const char* opt, const char* arg, const OptionDef* options);
int write_option(void* optctx, const OptionDef* po, const char* opt, const char* arg);
// Flat form of the loop: options and plain arguments (handed to parse_arg_function).
int parse_options(void* optctx, int argc, char** argv, const OptionDef* options,
                  void (*parse_arg_function)(void* optctx, const char*));
int locate_option(int argc, char** argv, const OptionDef* options, const char* optname);
const OptionDef* find_option(const OptionDef* po, const char* name);
int opt_default(void* optctx, const char* opt, const char* arg);
void uninit_parse_context(OptionParseContext* octx);
void init_opts();
void uninit_opts();

// ---- log level and report ----
void parse_loglevel(int argc, char** argv, const OptionDef* options);
int opt_loglevel(void* optctx, const char* opt, const char* arg);
int opt_report(void* optctx, const char* opt, const char* arg);
int init_report(const char* env);
void log_callback_report(void* ptr, int level, const char* fmt, va_list vl);
void log_callback_help(void* ptr, int level, const char* fmt, va_list vl);

// ---- other global handlers ----
int opt_cpuflags(void* optctx, const char* opt, const char* arg);
int opt_max_alloc(void* optctx, const char* opt, const char* arg);
int opt_timelimit(void* optctx, const char* opt, const char* arg);

// ---- numbers, arrays and lookups ----
// A value that does not parse, or lies outside min..max, is logged and gives
// AVERROR(EINVAL); *out is written only on success.
int parse_number_or_die(const char* context, const char* numstr, int type,
                        double min, double max, double* out);
int parse_time_or_die(const char* context, const char* timestr, int is_duration,
                      int64_t* out);
void* grow_array(void* array, int elem_size, int* size, int new_size);
int check_stream_specifier(AVFormatContext* s, AVStream* st, const char* spec);
AVDictionary* filter_codec_opts(AVDictionary* opts, enum AVCodecID codec_id,
                                AVFormatContext* s, AVStream* st, const AVCodec* codec);
AVDictionary** setup_find_stream_info_opts(AVFormatContext* s, AVDictionary* codec_opts);
// Opens the preset file; the name tried last (the one opened, when any) is
// left in filename.
FILE* get_preset_file(std::string& filename, const char* preset_name, int is_path,
                      const char* codec_name);
double get_rotation(AVStream* st);
int read_yesno();
void print_error(const char* filename, int err);

// The library's text for an error code.
std::string error_text(int err);

// ---- exit hook ----
void register_exit(void (*cb)(int ret));
void exit_program(int ret);

// Grows an array by one zeroed element; false (after a message, array and
// count untouched) when it cannot.
template <typename T>
bool grow_by_one(T*& array, int& count) {
    void* p = grow_array(array, static_cast<int>(sizeof(T)), &count, count + 1);
    if (!p) return false;
    array = static_cast<T*>(p);
    return true;
}
