// The engine's option table, its handlers and process-wide option
// variables, and the parse of a whole argument vector into opened files.
#pragma once

#include <cstdint>

#include "engine/options/cmdutils.h"
#include "engine/options/options_context.h"

extern "C" {
#include <libavformat/avio.h>
}

// The option table: 159 rows in a fixed order, then an end row.
extern const OptionDef options[];
inline constexpr int kOptionRowCount = 159;

// The two option groups: "output file" (closed by a plain argument) and
// "input file" (closed by "-i" and its argument).
enum OptGroup { GROUP_OUTFILE, GROUP_INFILE };
extern const OptionGroupDef groups[2];

// Process-wide option variables. They keep their values from one run to the
// next in the same process.
extern int file_overwrite;
extern int no_file_overwrite;
extern int ignore_unknown_streams;
extern int copy_unknown_streams;
extern int do_benchmark;
extern int do_benchmark_all;
extern int stdin_interaction;
extern int do_pkt_dump;
extern int do_hex_dump;
extern float frame_drop_threshold;
extern int audio_sync_method;
extern float audio_drift_threshold;
extern int copy_ts;
extern int start_at_zero;
extern int copy_tb;
extern float dts_delta_threshold;
extern float dts_error_threshold;
extern int exit_on_error;
extern int print_stats;
extern int debug_ts;
extern float max_error_rate;
extern int frame_bits_per_raw_sample;
extern int intra_only;
extern int do_deinterlace;
extern int do_psnr;
extern int qp_hist;
extern int audio_volume;
extern int isync;
extern int override_ffserver;
extern int video_sync_method;  // -1 automatic
extern char* vstats_filename;
extern char* sdp_filename;
extern AVIOContext* progress_avio;
extern int input_stream_potentially_available;

// video_sync_method values.
inline constexpr int VSYNC_AUTO = -1;
inline constexpr int VSYNC_PASSTHROUGH = 0;
inline constexpr int VSYNC_CFR = 1;
inline constexpr int VSYNC_VFR = 2;
inline constexpr int VSYNC_DROP = 0xff;

// Splits the vector, applies the global options, opens the inputs, binds the
// complex filter graphs, opens the outputs and configures the graphs.
// 0, or the negative code of the first failing step.
int ffmpeg_parse_options(int argc, char** argv);

using OpenFileFunc = int (*)(OptionsContext* o, const char* filename);
int open_files(OptionGroupList* l, const char* inout, OpenFileFunc open_file);

// Opening one input or output file with the options of its group.
int open_input_file(OptionsContext* o, const char* filename);
int open_output_file(OptionsContext* o, const char* filename);

void show_help_default(const char* opt, const char* arg);
void show_usage();

// The whole file as a NUL-terminated text (av_free it), or null.
uint8_t* read_file(const char* filename);
// A new dictionary with each key cut at its first ':'.
AVDictionary* strip_specifiers(AVDictionary* dict);
// The encoder (or decoder) of that name or of the codec descriptor of that
// name; null after a message when there is none or it is of another kind.
const AVCodec* find_codec_or_die(const char* name, enum AVMediaType type, int encoder);
