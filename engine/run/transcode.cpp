// The engine entry: argument checks, run settings, the calibration step,
// option parsing, the run and its clean-up.
#include "engine/transcode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/io/output_file.h"
#include "engine/options/cmdutils.h"
#include "engine/options/ffmpeg_info.h"
#include "engine/options/ffmpeg_opt.h"
#include "engine/run/ffmpeg_cleanup.h"
#include "engine/run/run_calibration.h"
#include "engine/run/run_gate.h"
#include "engine/run/run_state.h"
#include "engine/run/transcode_loop.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/parseutils.h>
}

namespace {

// Reads two decimal digits (leading blanks and a sign allowed, then the
// digits up to the first other character) from value[pos..pos+1]; nothing
// past the end of the value is read.
int read_pair(const std::string& value, size_t pos) {
    if (pos >= value.size()) return 0;
    const std::string pair = value.substr(pos, 2);
    return atoi(pair.c_str());
}

// "-t" values as the application writes them: "%02d:%02d:%02d". All zero
// counts as one second.
float duration_from_position(const std::string& value) {
    const int hours = read_pair(value, 0);
    const int minutes = read_pair(value, 3);
    const int seconds = read_pair(value, 6);
    const int total = hours * 3600 + minutes * 60 + seconds;
    return total == 0 ? 1.0f : float(total);
}

struct PreScan {
    const char* input = nullptr;
    bool copy_run = false;
};

PreScan pre_scan(int argc, char** argv) {
    PreScan scan;
    for (int i = 0; i + 1 < argc; i++) {
        if (!strcmp(argv[i], "-i") && !scan.input) scan.input = argv[i + 1];
        if (!strcmp(argv[i], "-c") && !strcmp(argv[i + 1], "copy")) scan.copy_run = true;
        if (!strcmp(argv[i], "-t")) {
            output_duration = duration_from_position(argv[i + 1]);
            av_log(nullptr, AV_LOG_WARNING, "duration = %s, %.3f\n", argv[i + 1],
                   double(output_duration));
        }
    }
    return scan;
}

// "-t" values that give no time at all (the application sends "00:00:00"
// for trims shorter than a second) count as one second for the run, as they
// do for progress: the trim filter would take 0 as "no limit".
void zero_durations_to_one_second(std::vector<char*>& args) {
    static char one_second[] = "1";
    for (size_t i = 0; i + 2 < args.size(); i++) {
        if (strcmp(args[i], "-t")) continue;
        int64_t us = -1;
        if (av_parse_time(&us, args[i + 1], 1) == 0 && us == 0) args[i + 1] = one_second;
    }
}

// A copy run copies every output stream: it keeps the input's calibration
// block for the output; other runs use the lens records.
void settle_stitch_mode(int outcome, std::vector<uint8_t>& block, bool block_failed) {
    bool copy_run = nb_output_streams > 0;
    for (int i = 0; i < nb_output_streams; i++)
        if (!output_streams[i]->stream_copy) copy_run = false;
    if (!copy_run) {
        stitch_mode = outcome;
        return;
    }
    stitch_mode = outcome == TC_OTHER_CAMERA ? STITCH_MODE_COPY_OTHER_CAMERA : STITCH_MODE_COPY;
    if (block_failed) {
        av_log(nullptr, AV_LOG_WARNING, "ret = %d\n", TC_ERR_NO_MEMORY);
        return;
    }
    if (block.empty()) return;
    calibration_trailer_copy = static_cast<unsigned char*>(av_malloc(block.size()));
    if (!calibration_trailer_copy) {
        av_log(nullptr, AV_LOG_WARNING, "ret = %d\n", TC_ERR_NO_MEMORY);
        return;
    }
    memcpy(calibration_trailer_copy, block.data(), block.size());
    calibration_trailer_size = int(block.size());
}

void free_trailer_copy() {
    av_freep(&calibration_trailer_copy);
    calibration_trailer_size = 0;
}

}  // namespace

int transcode_run(int argc, const char* const* argv_in, int rotation, int nadir_logo,
                  int enable_lowlight, const char* calibration_path,
                  const unsigned char* logo_image, int logo_image_size, int logo_height,
                  int logo_rotation) {
    std::lock_guard<std::mutex> gate(engine_run_gate());

    // The option code takes a mutable vector; the caller's texts are never written.
    std::vector<char*> args;
    for (int i = 0; i < argc; i++) args.push_back(const_cast<char*>(argv_in[i]));
    args.push_back(nullptr);
    char** argv = args.data();

    calibration_trailer_copy = nullptr;
    calibration_trailer_size = 0;

    if (argc <= 2) {
        av_log(nullptr, AV_LOG_WARNING, "usage: -i *.mov *.mp4\n");
        return TC_ERR_USAGE;
    }
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
        return TC_ERR_ROTATION;

    stop_requested = 0;
    rotation_degrees = rotation;
    nadir_logo_enabled = nadir_logo;
    nadir_logo_image = logo_image;
    nadir_logo_image_size = logo_image_size;
    nadir_logo_height = logo_height;
    nadir_logo_rotation = logo_rotation;
    enable_delight = enable_lowlight;
    av_log(nullptr, AV_LOG_WARNING, "enable_delight = %d, bDelight = %d\n", enable_lowlight,
           enable_lowlight);

    output_duration = -1.0f;
    const PreScan scan = pre_scan(argc, argv);
    zero_durations_to_one_second(args);

    av_log(nullptr, AV_LOG_WARNING, "infile = %s\n", scan.input ? scan.input : "(null)");
    if (!scan.input) return TC_ERR_NO_INPUT;
    // A stop that came before the run (its caller's token) ends it here,
    // before anything is read or written.
    if (run_stop_asked()) return TC_STOPPED;

    std::vector<uint8_t> block;
    bool block_failed = false;
    const int outcome = read_input_calibration(scan.input, calibration_path, &block, &block_failed);
    av_log(nullptr, AV_LOG_INFO, "ret = %d\n", outcome);
    stitch_mode = outcome;
    if (scan.copy_run)
        stitch_mode = outcome == TC_OTHER_CAMERA ? STITCH_MODE_COPY_OTHER_CAMERA : STITCH_MODE_COPY;

    if (argc < 4) {
        free_trailer_copy();
        return TC_ERR_USAGE;
    }

    run_state_reset();

    register_exit(ffmpeg_cleanup);
    setvbuf(stderr, nullptr, _IONBF, 0);
    av_log_set_flags(AV_LOG_SKIP_REPEATED);
    parse_loglevel(argc, argv, options);

    if (!strcmp(argv[1], "-d")) {
        run_as_daemon = 1;
        av_log_set_callback(log_callback_null);
        argc--;
        argv++;
    }

    avformat_network_init();
    show_banner(argc, argv, options);
    term_init();

    int ret = ffmpeg_parse_options(argc, argv);
    if (ret >= 0) {
        av_log(nullptr, AV_LOG_WARNING, "ffmpeg_parse_options = %d, nb_output_files = %d, %d\n",
               ret, nb_output_files, nb_input_files);
        if (nb_output_files <= 0 && nb_input_files == 0) {
            av_log(nullptr, AV_LOG_WARNING,
                   "Use -h to get full help or, even better, run 'man %s'\n", program_name);
            ret = -1;
        } else if (nb_output_files <= 0) {
            av_log(nullptr, AV_LOG_FATAL, "At least one output file must be specified\n");
            ret = -1;
        } else if (nb_input_files == 0) {
            av_log(nullptr, AV_LOG_FATAL, "At least one input file must be specified\n");
            ret = -1;
        } else {
            settle_stitch_mode(outcome, block, block_failed);
            ret = transcode();
        }
    }

    ffmpeg_cleanup(0);
    free_trailer_copy();
    return ret;
}

void transcode_set_progress_callback(void (*callback)(void* context, float percent),
                                     void* context) {
    progress_context = context;
    progress_callback = callback;
}

void transcode_stop() {
    stop_requested = 1;
}

void transcode_set_stop_token(const std::atomic<int>* token) {
    run_set_thread_stop_token(token);
}

void transcode_use_signal_handlers(int enable) {
    signal_handling_requested = enable;
}
