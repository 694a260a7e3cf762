// The per-file options context every option group is applied to, with the
// map records it collects ("-map", "-map_channel").
#pragma once

#include <cstdint>

#include "engine/options/cmdutils.h"

// One stream chosen with "-map".
struct StreamMap {
    int disabled;
    int file_index;
    int stream_index;
    int sync_file_index;
    int sync_stream_index;
    char* linklabel;  // label of a complex filter graph output, or null
};

// One "-map_channel".
struct AudioChannelMap {
    int file_idx, stream_idx, channel_idx;  // channel_idx -1: a silent channel
    int ofile_idx, ostream_idx;             // -1: any
};

// Fields in a fixed order; every OPT_SPEC list is a pointer followed by its
// int count, which the option rows address by offset.
struct OptionsContext {
    OptionGroup* g;

    // input and output
    int64_t start_time;
    int64_t start_time_eof;
    int seek_timestamp;
    char* format;

    SpecifierOpt* codec_names;
    int nb_codec_names;
    SpecifierOpt* audio_channels;
    int nb_audio_channels;
    SpecifierOpt* audio_sample_rate;
    int nb_audio_sample_rate;
    SpecifierOpt* frame_rates;
    int nb_frame_rates;
    SpecifierOpt* frame_sizes;
    int nb_frame_sizes;
    SpecifierOpt* frame_pix_fmts;
    int nb_frame_pix_fmts;

    // input
    int64_t input_ts_offset;
    int rate_emu;
    int accurate_seek;
    int thread_queue_size;

    SpecifierOpt* ts_scale;
    int nb_ts_scale;
    SpecifierOpt* dump_attachment;
    int nb_dump_attachment;
    SpecifierOpt* hwaccels;
    int nb_hwaccels;
    SpecifierOpt* hwaccel_devices;
    int nb_hwaccel_devices;
    SpecifierOpt* autorotate;
    int nb_autorotate;

    // output
    StreamMap* stream_maps;
    int nb_stream_maps;
    AudioChannelMap* audio_channel_maps;
    int nb_audio_channel_maps;
    int metadata_global_manual;
    int metadata_streams_manual;
    int metadata_chapters_manual;
    const char** attachments;
    int nb_attachments;

    int chapters_input_file;

    int64_t recording_time;
    int64_t stop_time;
    uint64_t limit_filesize;
    float mux_preload;
    float mux_max_delay;
    int shortest;

    int video_disable;
    int audio_disable;
    int subtitle_disable;
    int data_disable;

    int* streamid_map;
    int nb_streamid_map;

    SpecifierOpt* metadata;
    int nb_metadata;
    SpecifierOpt* max_frames;
    int nb_max_frames;
    SpecifierOpt* bitstream_filters;
    int nb_bitstream_filters;
    SpecifierOpt* codec_tags;
    int nb_codec_tags;
    SpecifierOpt* sample_fmts;
    int nb_sample_fmts;
    SpecifierOpt* qscale;
    int nb_qscale;
    SpecifierOpt* forced_key_frames;
    int nb_forced_key_frames;
    SpecifierOpt* force_fps;
    int nb_force_fps;
    SpecifierOpt* frame_aspect_ratios;
    int nb_frame_aspect_ratios;
    SpecifierOpt* rc_overrides;
    int nb_rc_overrides;
    SpecifierOpt* intra_matrices;
    int nb_intra_matrices;
    SpecifierOpt* inter_matrices;
    int nb_inter_matrices;
    SpecifierOpt* chroma_intra_matrices;
    int nb_chroma_intra_matrices;
    SpecifierOpt* top_field_first;
    int nb_top_field_first;
    SpecifierOpt* metadata_map;
    int nb_metadata_map;
    SpecifierOpt* presets;
    int nb_presets;
    SpecifierOpt* copy_initial_nonkeyframes;
    int nb_copy_initial_nonkeyframes;
    SpecifierOpt* copy_prior_start;
    int nb_copy_prior_start;
    SpecifierOpt* filters;
    int nb_filters;
    SpecifierOpt* filter_scripts;
    int nb_filter_scripts;
    SpecifierOpt* reinit_filters;
    int nb_reinit_filters;
    SpecifierOpt* fix_sub_duration;
    int nb_fix_sub_duration;
    SpecifierOpt* canvas_sizes;
    int nb_canvas_sizes;
    SpecifierOpt* pass;
    int nb_pass;
    SpecifierOpt* passlogfiles;
    int nb_passlogfiles;
    SpecifierOpt* guess_layout_max;
    int nb_guess_layout_max;
    SpecifierOpt* apad;
    int nb_apad;
    SpecifierOpt* discard;
    int nb_discard;
    SpecifierOpt* disposition;
    int nb_disposition;
};

// Puts the context into its initial state: all zero, then no start times,
// the largest recording and stop times and size limit, 0.7 s muxing delay,
// automatic chapters and accurate seeking.
void init_options(OptionsContext* o);
// Frees everything the context owns (the values of its OPT_SPEC lists and
// OPT_OFFSET texts, the maps, the stream-id map and the attachment list).
void uninit_options(OptionsContext* o);
