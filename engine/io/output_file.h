// Records of the output files of a run and their streams.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/eval.h>
#include <libavutil/frame.h>
}

struct InputStream;
struct OutputFilter;

// One output file.
struct OutputFile {
    AVFormatContext* ctx;
    AVDictionary* opts;      // muxer options: the group's format options, plus "preload"
    int ost_index;           // index in output_streams of the file's first stream
    int64_t recording_time;  // INT64_MAX: none
    int64_t start_time;      // AV_NOPTS_VALUE: none
    uint64_t limit_filesize;
    int shortest;
};

// One stream of an output file, encoded or copied.
struct OutputStream {
    int file_index;
    int index;             // stream index in the output file
    int source_index;      // index in input_streams, -1 for none
    AVStream* st;
    int encoding_needed;
    int frame_number;
    InputStream* sync_ist;
    int64_t sync_opts;
    int64_t first_pts;
    int64_t last_mux_dts;
    AVBSFContext** bsf_ctx;  // bitstream filters applied before muxing, in order
    int nb_bitstream_filters;
    AVCodecContext* enc_ctx;
    const AVCodec* enc;
    int64_t max_frames;
    AVFrame* filtered_frame;
    AVFrame* last_frame;
    int last_dropped;
    int last_nb0_frames[3];

    AVRational frame_rate;
    int force_fps;
    int top_field_first;
    int rotate_overridden;
    AVRational frame_aspect_ratio;

    int64_t* forced_kf_pts;
    int forced_kf_count;
    int forced_kf_index;
    char* forced_keyframes;
    AVExpr* forced_keyframes_pexpr;
    double forced_keyframes_expr_const_values[5];

    int* audio_channels_map;  // source channel per output channel, -1 silent
    int audio_channels_mapped;

    char* logfile_prefix;
    FILE* logfile;

    OutputFilter* filter;
    char* avfilter;        // simple filter graph description
    char* filters;         // -filter value
    char* filters_script;  // -filter_script value

    AVDictionary* encoder_opts;
    AVDictionary* sws_dict;
    AVDictionary* swr_opts;
    AVDictionary* resample_opts;
    AVDictionary* bsf_args;
    char* apad;
    int finished;
    int unavailable;
    int stream_copy;
    const char* attachment_filename;
    int copy_initial_nonkeyframes;
    int copy_prior_start;
    char* disposition;
    int keep_pix_fmt;

    AVCodecParserContext* parser;

    uint64_t data_size;
    uint64_t packets_written;
    uint64_t frames_encoded;
    uint64_t samples_encoded;
    int quality;
    int pict_type;
    int64_t error[4];
};

// Frees an output file and what it owns (closing its output unless the
// muxer writes no file). Null is fine.
void free_output_file(OutputFile** of);
// Frees an output stream and what it owns. Null is fine.
void free_output_stream(OutputStream** ost);
