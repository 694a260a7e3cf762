// End-of-run clean-up, quiet runs and terminal set-up.
#include "engine/run/ffmpeg_cleanup.h"

#include "engine/io/ffmpeg_filter.h"
#include "engine/io/input_file.h"
#include "engine/io/output_file.h"
#include "engine/options/cmdutils.h"
#include "engine/options/ffmpeg_opt.h"
#include "engine/run/decoder_frames.h"
#include "engine/run/run_state.h"
#include "engine/run/signals.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

int run_as_daemon = 0;
int signal_handling_requested = 0;

void log_callback_null(void*, int, const char*, va_list) {}

// Passes both flags to the signal set-up as they stand when it is called, so "-d" and
// transcode_use_signal_handlers() must have set them before.
void term_init() {
    signals_begin_run(signal_handling_requested != 0, run_as_daemon != 0);
}

void term_exit() {
    av_log(nullptr, AV_LOG_QUIET, "%s", "");
    signals_restore_terminal();
}

namespace {

// Frees each graph's library graph first, then its input and output records with their names, then
// the description and the record itself. A null slot is passed over, and av_freep leaves each
// freed pointer null.
void free_filtergraphs() {
    for (int i = 0; i < nb_filtergraphs; i++) {
        FilterGraph* fg = filtergraphs[i];
        if (!fg) continue;
        avfilter_graph_free(&fg->graph);
        for (int j = 0; j < fg->nb_inputs; j++) {
            av_freep(&fg->inputs[j]->name);
            av_freep(&fg->inputs[j]);
        }
        av_freep(&fg->inputs);
        for (int j = 0; j < fg->nb_outputs; j++) {
            avfilter_inout_free(&fg->outputs[j]->out_tmp);
            av_freep(&fg->outputs[j]->name);
            av_freep(&fg->outputs[j]);
        }
        av_freep(&fg->outputs);
        av_freep(&fg->graph_desc);
        av_freep(&filtergraphs[i]);
    }
    av_freep(&filtergraphs);
}

// Files are closed before streams. The pool of decoded pictures is freed after the decoder
// context, so the decoder can no longer ask it for pictures; pictures still held elsewhere keep
// their memory until let go.
void free_inputs() {
    for (int i = 0; i < nb_input_files; i++) {
        InputFile* f = input_files[i];
        if (!f) continue;
        avformat_close_input(&f->ctx);
        av_freep(&input_files[i]);
    }
    for (int i = 0; i < nb_input_streams; i++) {
        InputStream* ist = input_streams[i];
        if (!ist) continue;
        av_frame_free(&ist->decoded_frame);
        av_frame_free(&ist->filter_frame);
        av_dict_free(&ist->decoder_opts);
        avsubtitle_free(&ist->prev_sub.subtitle);
        av_frame_free(&ist->sub2video.frame);
        av_freep(&ist->filters);
        av_freep(&ist->hwaccel_device);
        avcodec_free_context(&ist->dec_ctx);
        decoder_frames_free(ist);
        av_freep(&input_streams[i]);
    }
    av_freep(&input_files);
    av_freep(&input_streams);
}

void free_outputs() {
    for (int i = 0; i < nb_output_files; i++) free_output_file(&output_files[i]);
    for (int i = 0; i < nb_output_streams; i++) free_output_stream(&output_streams[i]);
    av_freep(&output_files);
    av_freep(&output_streams);
}

}  // namespace

// Graphs, outputs and inputs are freed first. The closing message is logged before the terminal,
// signal handling and library-wide settings are put back.
void ffmpeg_cleanup(int ret) {
    free_filtergraphs();
    free_outputs();
    free_inputs();

    if (vstats_file) {
        fclose(vstats_file);
        vstats_file = nullptr;
    }
    av_freep(&vstats_filename);

    uninit_opts();
    avformat_network_deinit();

    // A received signal takes precedence over a failure code. A failure before transcode_init_done
    // is not reported here.
    if (received_sigterm)
        av_log(nullptr, AV_LOG_INFO, "Exiting normally, received signal %d.\n",
               int(received_sigterm));
    else if (ret && transcode_init_done)
        av_log(nullptr, AV_LOG_INFO, "Conversion failed!\n");

    term_exit();
    signals_end_run();
    run_restore_library_state();
}
