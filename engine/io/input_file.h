// Records of the opened input files and their streams.
#pragma once

#include <cstdint>
#include <pthread.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/threadmessage.h>
}

struct InputFilter;
struct DecoderFrames;

// One stream of an opened input.
struct InputStream {
    int file_index;
    AVStream* st;
    int discard;           // 1 while no output or filter takes the stream
    int user_set_discard;  // decoder discard level from "-discard"
    int decoding_needed;   // bit 1: for an output stream; bit 2: for a filter graph
    AVCodecContext* dec_ctx;
    const AVCodec* dec;
    AVFrame* decoded_frame;
    AVFrame* filter_frame;

    int64_t start;
    int64_t next_dts;
    int64_t dts;
    int64_t next_pts;
    int64_t pts;
    int wrap_correction_done;
    int64_t filter_in_rescale_delta_last;
    double ts_scale;
    int saw_first_ts;
    int showed_multi_packet_warning;
    int warned_decoder_delay;  // largest decoder reorder delay already reported
    AVDictionary* decoder_opts;
    AVRational framerate;
    int top_field_first;
    int guess_layout_max;
    int autorotate;

    int resample_height;
    int resample_width;
    int resample_pix_fmt;
    int resample_sample_fmt;
    int resample_sample_rate;
    int resample_channels;
    uint64_t resample_channel_layout;

    int fix_sub_duration;
    struct {
        int got_output;
        int ret;
        AVSubtitle subtitle;
    } prev_sub;
    struct {
        int64_t last_pts;
        int64_t end_pts;
        AVFrame* frame;
        int w, h;
    } sub2video;
    int dr1;
    DecoderFrames* frames;  // video: the decoder's picture pool (engine/run/decoder_frames.h)

    InputFilter** filters;
    int nb_filters;
    int reinit_filters;

    int hwaccel_id;  // 0 none, 1 automatic
    char* hwaccel_device;
    int active_hwaccel_id;
    void* hwaccel_ctx;
    void (*hwaccel_uninit)(AVCodecContext* s);
    int (*hwaccel_get_buffer)(AVCodecContext* s, AVFrame* frame, int flags);
    int (*hwaccel_retrieve_data)(AVCodecContext* s, AVFrame* frame);
    int hwaccel_pix_fmt;
    int hwaccel_retrieved_pix_fmt;

    uint64_t data_size;
    uint64_t nb_packets;
    uint64_t frames_decoded;
    uint64_t samples_decoded;
};

// Gives an audio decoder without a channel layout the default layout for its
// channel count, up to the stream's limit; 1 when a layout is known.
int guess_input_channel_layout(InputStream* ist);

// One opened input.
struct InputFile {
    AVFormatContext* ctx;
    int eof_reached;
    int eagain;
    int ist_index;        // index in input_streams of the file's first stream
    int64_t input_ts_offset;
    int64_t ts_offset;
    int64_t last_ts;
    int64_t start_time;
    int seek_timestamp;
    int64_t recording_time;
    int nb_streams;
    int nb_streams_warn;
    int rate_emu;
    int accurate_seek;

    AVThreadMessageQueue* in_thread_queue;
    pthread_t thread;
    int non_blocking;
    int joined;
    int thread_queue_size;
};
