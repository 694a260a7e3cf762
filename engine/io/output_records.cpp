// Freeing the output records of a run.
#include "engine/io/output_file.h"

#include "engine/h264/codec_registry.h"

extern "C" {
#include <libavutil/mem.h>
}

// Takes the caller's pointer so av_freep can null it after freeing; a null record returns at once.
void free_output_file(OutputFile** pof) {
    OutputFile* of = *pof;
    if (!of) return;
    AVFormatContext* s = of->ctx;
    // Only muxers that write through an AVIOContext have pb closed here; AVFMT_NOFILE muxers have
    // none to close.
    if (s && s->oformat && !(s->oformat->flags & AVFMT_NOFILE)) avio_closep(&s->pb);
    avformat_free_context(s);
    av_dict_free(&of->opts);
    av_freep(pof);
}

void free_output_stream(OutputStream** post) {
    OutputStream* ost = *post;
    if (!ost) return;
    for (int i = 0; i < ost->nb_bitstream_filters; i++) av_bsf_free(&ost->bsf_ctx[i]);
    av_freep(&ost->bsf_ctx);
    av_frame_free(&ost->filtered_frame);
    av_frame_free(&ost->last_frame);
    av_parser_close(ost->parser);
    av_freep(&ost->forced_keyframes);
    av_freep(&ost->forced_kf_pts);
    av_expr_free(ost->forced_keyframes_pexpr);
    av_freep(&ost->avfilter);
    av_freep(&ost->filters);
    av_freep(&ost->filters_script);
    av_freep(&ost->logfile_prefix);
    // The log is closed only when one was opened; the pointer is not cleared because the record
    // itself is freed below.
    if (ost->logfile) fclose(ost->logfile);
    av_freep(&ost->audio_channels_map);
    ost->audio_channels_mapped = 0;
    av_freep(&ost->apad);
    av_freep(&ost->disposition);
    av_dict_free(&ost->encoder_opts);
    av_dict_free(&ost->sws_dict);
    av_dict_free(&ost->swr_opts);
    av_dict_free(&ost->resample_opts);
    av_dict_free(&ost->bsf_args);
    // The encoder context goes back through the registry that allocated it.
    registry_free_context(&ost->enc_ctx);
    av_freep(post);
}
