// One packet or frame through a run: decode or copy, filter, frame-rate
// conversion, encode, timestamp repair and interleaved writing. Nothing here
// ends the process: a failing frame, packet or stream is logged and passed
// over; write and encoder failures are kept as the run's error.
#include "engine/run/packet_paths.h"

#include "engine/h264/codec_registry.h"

#include <sys/resource.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "engine/io/ffmpeg_filter.h"
#include "engine/io/input_file.h"
#include "engine/io/output_file.h"
#include "engine/io/sub2video.h"
#include "engine/options/cmdutils.h"
#include "engine/options/ffmpeg_opt.h"
#include "engine/run/run_state.h"
#include "engine/run/ts_text.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Frame-rate conversion that does not duplicate the first frames.
constexpr int VSYNC_VSCFR = 0xfe;

// Slots of the forced key frame expression's constants.
enum { FKF_N, FKF_N_FORCED, FKF_PREV_FORCED_N, FKF_PREV_FORCED_T, FKF_T };

// Run state for each input stream, indexed like input_streams; packet_paths_begin_run sizes it
// from nb_input_streams.
struct InputRun {
    bool decoder_at_eof = false;  // the decoder was sent its end
};

// First negative error of the run; later errors never replace it (see packet_paths_note_error).
int run_error = 0;
// Packets reused for every encoded and every copied packet of the run.
AVPacket* encoded_packet = nullptr;
AVPacket* copied_packet = nullptr;
std::vector<InputRun> input_run;
// End of each output stream in microseconds: the latest pts (or dts) plus duration written so far,
// AV_NOPTS_VALUE until its first timed packet.
std::vector<int64_t> ost_end_time;
// User CPU time, in microseconds, at the previous benchmark call.
int64_t benchmark_last_us = 0;

// User CPU time of the process in microseconds: 2 s and 500 µs gives 2000500.
int64_t user_time_us() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return int64_t(ru.ru_utime.tv_sec) * 1000000 + ru.ru_utime.tv_usec;
}

// "-benchmark_all": user time spent since the previous call, with a label.
void update_benchmark(const char* fmt, ...) {
    if (!do_benchmark_all) return;
    const int64_t t = user_time_us();
    // A null format only moves the reference point, so the next labelled call measures from here.
    if (fmt) {
        char label[1024];
        va_list va;
        va_start(va, fmt);
        vsnprintf(label, sizeof(label), fmt, va);
        va_end(va);
        av_log(nullptr, AV_LOG_INFO, "bench: %8" PRIu64 " %s \n", uint64_t(t - benchmark_last_us),
               label);
    }
    benchmark_last_us = t;
}

// Position of ist in input_streams, compared by pointer, or -1.
int input_index(const InputStream* ist) {
    for (int i = 0; i < nb_input_streams; i++)
        if (input_streams[i] == ist) return i;
    return -1;
}

int output_index(const OutputStream* ost) {
    for (int i = 0; i < nb_output_streams; i++)
        if (output_streams[i] == ost) return i;
    return -1;
}

// Median of three: for (5, 2, 9), min(5,2)=2, max(5,2)=5, min(5,9)=5, and max(2,5)=5.
int64_t median3(int64_t a, int64_t b, int64_t c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// ---------------------------------------------------------------- writing

// Quality, picture type and error values of an encoded video packet, for
// the report.
void note_quality(OutputStream* ost, const AVPacket* pkt) {
    // Quality stats side data holds: bytes 0 to 3, the quality (little-endian); byte 4, the
    // picture type; byte 5, the count of error values; from byte 8, up to four 64-bit errors. A
    // field is read only when the data is long enough, otherwise -1 (or no picture type).
    size_t size = 0;
    const uint8_t* sd = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &size);
    const bool have = sd && size >= 6;
    ost->quality = have ? int(AV_RL32(sd)) : -1;
    ost->pict_type = have ? int(sd[4]) : int(AV_PICTURE_TYPE_NONE);
    for (int i = 0; i < 4; i++) {
        // Error i exists when byte 5 counts more than i errors and the data reaches its 8 bytes: i
        // = 1 needs at least 24 bytes.
        const bool in = have && i < sd[5] && size >= size_t(8 + 8 * (i + 1));
        ost->error[i] = in ? int64_t(AV_RL64(sd + 8 + 8 * i)) : -1;
    }
}

// Passes pkt through the stream's bitstream filters; the result replaces pkt.
// 0, or a negative code with pkt emptied.
int apply_bitstream_filters(OutputStream* ost, AVPacket* pkt) {
    // Filters run in order, each taking the previous one's output in pkt. write_frame writes
    // nothing when the result is negative, EAGAIN included.
    for (int i = 0; i < ost->nb_bitstream_filters; i++) {
        AVBSFContext* bsf = ost->bsf_ctx[i];
        int ret = av_bsf_send_packet(bsf, pkt);
        if (ret < 0) break;
        ret = av_bsf_receive_packet(bsf, pkt);
        if (ret == AVERROR(EAGAIN)) return AVERROR(EAGAIN);  // filter holds it back
        if (ret < 0) {
            av_log(nullptr, AV_LOG_ERROR, "Failed to open bitstream filter %s for stream %d with codec %s",
                   bsf->filter->name, ost->st->index,
                   ost->enc ? ost->enc->name : "copy");
            av_log(nullptr, AV_LOG_ERROR, "\n");
            av_packet_unref(pkt);
            return ret;
        }
    }
    return 0;
}

// Repairs two things before muxing: a dts after its pts, and a dts that does not advance past the
// last muxed dts. Formats without timestamps are left alone.
void repair_timestamps(AVFormatContext* s, AVPacket* pkt, OutputStream* ost, AVMediaType type) {
    if (s->oformat->flags & AVFMT_NOTIMESTAMPS) return;
    if (pkt->dts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->dts > pkt->pts) {
        av_log(s, AV_LOG_WARNING,
               "Invalid DTS: %" PRId64 " PTS: %" PRId64 " in output stream %d:%d, replacing by guess\n",
               pkt->dts, pkt->pts, ost->file_index, ost->st->index);
        // pts 10, dts 12 and a last muxed dts of 10 give median(10, 12, 11) = 11, so both become
        // 11.
        const int64_t guess = median3(pkt->pts, pkt->dts, ost->last_mux_dts + 1);
        pkt->pts = pkt->dts = guess;
    }
    if ((type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) && pkt->dts != AV_NOPTS_VALUE &&
        ost->last_mux_dts != AV_NOPTS_VALUE) {
        // Strict formats need a dts above the last one, while non-strict ones allow an equal dts:
        // a last dts of 100 gives a bound of 101 or 100.
        const int64_t bound = ost->last_mux_dts + !(s->oformat->flags & AVFMT_TS_NONSTRICT);
        if (pkt->dts < bound) {
            // Video, or audio that is more than 2 ticks behind, warns; smaller audio slips are
            // only logged at debug level.
            const int level =
                (bound - pkt->dts > 2 || type == AVMEDIA_TYPE_VIDEO) ? AV_LOG_WARNING : AV_LOG_DEBUG;
            av_log(s, level,
                   "Non-monotonous DTS in output stream %d:%d; previous: %" PRId64 ", current: %" PRId64 "; ",
                   ost->file_index, ost->st->index, ost->last_mux_dts, pkt->dts);
            // With "-xerror" the packet is emptied and its size set to -1, and write_frame then
            // writes nothing.
            if (exit_on_error) {
                av_log(nullptr, AV_LOG_FATAL, "aborting.\n");
                av_packet_unref(pkt);
                pkt->size = -1;  // marks the packet as refused
                return;
            }
            av_log(s, level,
                   "changing to %" PRId64 ". This may result in incorrect timestamps in the output file.\n",
                   bound);
            // pts is raised only when it was not already before dts, so pts stays >= dts: with a
            // last dts of 100 (strict) and pts = dts = 99, both become 101.
            if (pkt->pts >= pkt->dts) pkt->pts = std::max(pkt->pts, bound);
            pkt->dts = bound;
        }
    }
}

// ------------------------------------------------------------- encoding

bool check_recording_time(OutputStream* ost) {
    // Compares the encoded length (sync_opts minus first_pts, in encoder ticks) with the output's
    // -t in microseconds. Once -t is reached, the stream is closed and false tells the caller to
    // stop.
    OutputFile* of = output_files[ost->file_index];
    if (of->recording_time != INT64_MAX &&
        av_compare_ts(ost->sync_opts - ost->first_pts, ost->enc_ctx->time_base, of->recording_time,
                      AV_TIME_BASE_Q) >= 0) {
        close_output_stream(ost);
        return false;
    }
    return true;
}

void do_video_stats(OutputStream* ost, int frame_size) {
    // The stats file opens on first use and stays open until ffmpeg_cleanup. A failed open skips
    // this frame's line, and the next frame tries again.
    if (!vstats_file) {
        vstats_file = fopen(vstats_filename, "w");
        if (!vstats_file) {
            perror("fopen");
            return;
        }
    }
    AVCodecContext* enc = ost->enc_ctx;
    if (enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
    // Counts frames muxed so far when the stream counts them, otherwise the stream's own frame
    // counter.
    const int frame_number = ost->st->nb_frames > 0 ? int(ost->st->nb_frames) : ost->frame_number;
    fprintf(vstats_file, "frame= %5d q= %2.1f ", frame_number, ost->quality / double(FF_QP2LAMBDA));
    if (ost->error[0] >= 0 && (enc->flags & AV_CODEC_FLAG_PSNR)) {
        // PSNR comes from the summed squared error over width × height 8-bit samples; clamping at
        // 1e-10 keeps log10 finite, capping the value at 100 dB.
        const double err = ost->error[0] / (enc->width * enc->height * 255.0 * 255.0);
        fprintf(vstats_file, "PSNR= %6.2f ", -10.0 * log10(std::max(err, 1e-10)));
    }
    fprintf(vstats_file, "f_size= %6d ", frame_size);
    double ti1 = av_stream_get_end_pts(ost->st) * av_q2d(ost->st->time_base);
    // A floor of 10 ms keeps the average bitrate finite at the start.
    if (ti1 < 0.01) ti1 = 0.01;
    // The frame is taken to last one encoder tick: 5000 bytes at a time base of 1/25 gives
    // 5000·8·25/1000 = 1000 kbit/s.
    const double bitrate = (frame_size * 8) / av_q2d(enc->time_base) / 1000.0;
    const double avg_bitrate = double(ost->data_size * 8) / ti1 / 1000.0;
    fprintf(vstats_file, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
            double(ost->data_size) / 1024, ti1, bitrate, avg_bitrate);
    fprintf(vstats_file, "type= %c\n", av_get_picture_type_char(AVPictureType(ost->pict_type)));
}

// Sends one frame (null: the end) to the encoder and writes every packet it
// gives back. Returns the encoder's failure, or 0.
int encode_and_write(AVFormatContext* s, OutputStream* ost, AVFrame* frame, int* frame_size) {
    // When flushing (null frame), an EOF from the send is not an error: the receive loop below
    // then finds no packets and returns 0.
    AVCodecContext* enc = ost->enc_ctx;
    int ret = registry_send_frame(enc, frame);
    if (ret < 0 && !(ret == AVERROR_EOF && !frame)) return ret;
    AVPacket* pkt = encoded_packet;
    if (!pkt) return AVERROR(ENOMEM);
    for (;;) {
        ret = registry_receive_packet(enc, pkt);
        // EAGAIN (wants more frames) and EOF (drained) both end this call with success.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            ret = 0;
            break;
        }
        if (ret < 0) break;
        // An encoder without delay returns packets for the frame just sent, so a missing pts is
        // taken from sync_opts, that frame's slot.
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO && pkt->pts == AV_NOPTS_VALUE &&
            !(ost->enc->capabilities & AV_CODEC_CAP_DELAY))
            pkt->pts = ost->sync_opts;
        // A video packet lasts one frame period: the stream's end time (and
        // so the progress of a video-only run) includes its last frame.
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO && pkt->duration <= 0 && ost->frame_rate.num > 0 &&
            ost->frame_rate.den > 0)
            pkt->duration = av_rescale_q(1, av_inv_q(ost->frame_rate), enc->time_base);
        // From here on the packet is in the output stream's time base, as write_frame expects.
        av_packet_rescale_ts(pkt, enc->time_base, ost->st->time_base);
        if (debug_ts)
            av_log(nullptr, AV_LOG_INFO,
                   "encoder -> type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s\n",
                   av_get_media_type_string(enc->codec_type), ts_text(pkt->pts).c_str(),
                   ts_time_text(pkt->pts, ost->st->time_base).c_str(), ts_text(pkt->dts).c_str(),
                   ts_time_text(pkt->dts, ost->st->time_base).c_str());
        // Ends as the size of the last packet received, or stays 0 if none came.
        if (frame_size) *frame_size = pkt->size;
        // A stream whose muxer is finished still has its encoder drained, but its packets are
        // dropped.
        if (ost->finished & MUXER_FINISHED) {
            av_packet_unref(pkt);
            continue;
        }
        write_frame(s, pkt, ost);
        // The encoder's stats_out text is appended to the stream's log file after each written
        // packet.
        if (ost->logfile && enc->stats_out) fprintf(ost->logfile, "%s", enc->stats_out);
    }
    // pkt is the run's shared encoded_packet, so it is left empty for the next caller.
    av_packet_unref(pkt);
    return ret;
}

// A listed forced time is tried first and is used up once reached. Otherwise the expression, if
// one is set, decides alone. Otherwise "source" follows the input frame's key flag.
bool forced_keyframe_due(OutputStream* ost, AVFrame* in_picture, double pts_time) {
    if (ost->forced_kf_index < ost->forced_kf_count &&
        in_picture->pts >= ost->forced_kf_pts[ost->forced_kf_index]) {
        ost->forced_kf_index++;
        return true;
    }
    // Counters advance after each evaluation, so the expression sees n = 0 on the first frame;
    // prev_forced_n and prev_forced_t are updated only when a key frame is forced.
    if (ost->forced_keyframes_pexpr) {
        double* v = ost->forced_keyframes_expr_const_values;
        v[FKF_T] = pts_time;
        const double res = av_expr_eval(ost->forced_keyframes_pexpr, v, nullptr);
        const bool due = res != 0.0;
        if (due) {
            v[FKF_PREV_FORCED_N] = v[FKF_N];
            v[FKF_PREV_FORCED_T] = v[FKF_T];
            v[FKF_N_FORCED] += 1;
        }
        v[FKF_N] += 1;
        return due;
    }
    return ost->forced_keyframes && !strncmp(ost->forced_keyframes, "source", 6) &&
           in_picture->key_frame == 1;
}

// Auto picks by output format: VFR for avi and for variable-rate formats (passthrough when the
// format has no timestamps), CFR otherwise. CFR becomes VSCFR, which does not duplicate initial
// frames, for a single-stream input without offset or when timestamps are copied.
int choose_video_sync(AVFormatContext* s, InputStream* ist) {
    int sync = video_sync_method;
    if (sync != VSYNC_AUTO) return sync;
    if (!strcmp(s->oformat->name, "avi")) {
        sync = VSYNC_VFR;
    } else if (s->oformat->flags & AVFMT_VARIABLE_FPS) {
        sync = (s->oformat->flags & AVFMT_NOTIMESTAMPS) ? VSYNC_PASSTHROUGH : VSYNC_VFR;
    } else {
        sync = VSYNC_CFR;
    }
    if (ist && sync == VSYNC_CFR && input_files[ist->file_index]->ctx->nb_streams == 1 &&
        input_files[ist->file_index]->input_ts_offset == 0)
        sync = VSYNC_VSCFR;
    if (sync == VSYNC_CFR && copy_ts) sync = VSYNC_VSCFR;
    return sync;
}

// Frame-rate conversion and encoding of one video frame (null: the end).
void do_video_out(AVFormatContext* s, OutputStream* ost, AVFrame* next_picture, double sync_ipts) {
    AVCodecContext* enc = ost->enc_ctx;
    AVFilterContext* sink = ost->filter->filter;
    InputStream* ist = ost->source_index >= 0 ? input_streams[ost->source_index] : nullptr;

    // Length of this frame in encoder ticks.
    double duration = 0;
    const AVRational sink_rate = av_buffersink_get_frame_rate(sink);
    if (sink_rate.num > 0 && sink_rate.den > 0)
        duration = 1 / (av_q2d(sink_rate) * av_q2d(enc->time_base));
    // With a known input start and an output rate, the shorter period is used: a 30 fps sink with
    // -r 25 and a time base of 1/25 gives min(0.833, 1) = 0.833 ticks.
    if (ist && ist->st->start_time != AV_NOPTS_VALUE && ost->frame_rate.num)
        duration = std::min(duration, 1 / (av_q2d(ost->frame_rate) * av_q2d(enc->time_base)));
    // Without a user filter chain, the input packet's own duration is used when it rounds to at
    // least one tick.
    if (!ost->filters_script && !ost->filters && next_picture && ist) {
        const long ticks = lrintf(float(next_picture->pkt_duration * av_q2d(ist->st->time_base) /
                                        av_q2d(enc->time_base)));
        if (ticks > 0) duration = double(ticks);
    }

    int nb_frames = 1;   // copies of this frame
    int nb0_frames = 0;  // copies of the previous frame before it
    // At the end (null frame), both counts are the median of the last three nb0 values, so the
    // last frame is repeated that many times.
    if (!next_picture) {
        nb0_frames = nb_frames =
            int(median3(ost->last_nb0_frames[0], ost->last_nb0_frames[1], ost->last_nb0_frames[2]));
    } else {
        // delta0 is how far the frame's exact time lies past the next output slot, and delta is
        // where its end falls: sync_opts 10, sync_ipts 12.2 and duration 1 give delta0 2.2 and
        // delta 3.2.
        double delta0 = sync_ipts - double(ost->sync_opts);
        double delta = delta0 + duration;
        const int sync = choose_video_sync(s, ist);

        // A frame that starts before the slot but ends after it is clipped to start at the slot:
        // its start moves forward by min(-delta0, duration), and delta stays the same.
        if (delta0 < 0 && delta > 0 && sync != VSYNC_PASSTHROUGH && sync != VSYNC_DROP) {
            const double cor = std::min(-delta0, duration);
            if (delta0 < -0.6)
                av_log(nullptr, AV_LOG_WARNING, "Past duration %f too large\n", -delta0);
            else
                av_log(nullptr, AV_LOG_DEBUG, "Cliping frame in rate conversion by %f\n", -delta0);
            sync_ipts += cor;
            duration -= cor;
            delta0 += cor;
        }

        switch (sync) {
        case VSYNC_VSCFR:
            // On the first frame, a gap of half a tick or more is not filled with duplicates: the
            // output clock jumps to the frame's time instead.
            if (ost->frame_number == 0 && delta - duration >= 0.5) {
                av_log(nullptr, AV_LOG_DEBUG, "Not duplicating %d initial frames\n",
                       int(lrintf(float(delta - duration))));
                delta = duration;
                delta0 = 0;
                ost->sync_opts = lrint(sync_ipts);
            }
            [[fallthrough]];
        case VSYNC_CFR:
            // With -frame_drop_threshold, frames after the first that fall short of it are
            // dropped. A frame more than 1.1 ticks early is dropped, and one more than 1.1 late is
            // duplicated: delta 3.2 gives 3 copies, and delta0 2.2 gives lrintf(1.6) = 2 of them
            // from the previous frame.
            if (frame_drop_threshold != 0.0f && delta < frame_drop_threshold && ost->frame_number) {
                nb_frames = 0;
            } else if (delta < -1.1) {
                nb_frames = 0;
            } else if (delta > 1.1) {
                nb_frames = int(lrintf(float(delta)));
                if (delta0 > 1.1) nb0_frames = int(lrintf(float(delta0 - 0.6)));
            }
            break;
        case VSYNC_VFR:
            // VFR never duplicates: a frame more than 0.6 ticks early is dropped, and one more
            // than 0.6 late moves the clock to it.
            if (delta <= -0.6)
                nb_frames = 0;
            else if (delta > 0.6)
                ost->sync_opts = lrint(sync_ipts);
            break;
        default:  // pass-through and drop
            // Timestamps follow the frames, with one copy of each.
            ost->sync_opts = lrint(sync_ipts);
            break;
        }
    }

    // Applies the -frames limit: with no frames left, nothing more is encoded.
    nb_frames = int(std::min<int64_t>(nb_frames, ost->max_frames - ost->frame_number));
    nb0_frames = std::min(nb0_frames, nb_frames);

    // Keeps the last three nb0 counts for the median at end of stream.
    ost->last_nb0_frames[2] = ost->last_nb0_frames[1];
    ost->last_nb0_frames[1] = ost->last_nb0_frames[0];
    ost->last_nb0_frames[0] = nb0_frames;

    // The previous frame got no copy of its own and is not repeated now either, so it counts as
    // dropped.
    if (nb0_frames == 0 && ost->last_dropped) {
        nb_frames_drop++;
        av_log(nullptr, AV_LOG_VERBOSE, "*** dropping frame %d from stream %d at ts %" PRId64 "\n",
               ost->frame_number, ost->st->index, ost->last_frame ? ost->last_frame->pts : 0);
    }
    // One copy of a held-back previous frame and one of this frame are expected; anything beyond
    // counts as duplication. nb_frames 3 and nb0 2, with nothing held back, give 3 − 0 − 1 = 2
    // duplicates.
    const int repeats_of_last = (nb0_frames && ost->last_dropped) ? 1 : 0;
    const int this_frame_once = nb_frames > nb0_frames ? 1 : 0;
    if (nb_frames > repeats_of_last + this_frame_once) {
        // Above dts_error_threshold × 30 copies, the frame is skipped and counted as dropped
        // instead.
        if (nb_frames > dts_error_threshold * 30) {
            av_log(nullptr, AV_LOG_ERROR, "%d frame duplication too large, skipping\n", nb_frames - 1);
            nb_frames_drop++;
            return;
        }
        nb_frames_dup += uint64_t(nb_frames - repeats_of_last - this_frame_once);
        av_log(nullptr, AV_LOG_VERBOSE, "*** %d dup!\n", nb_frames - 1);
    }
    // A frame that gets no copy of its own is remembered, so the next call may emit it as the
    // repeated previous frame.
    ost->last_dropped = nb_frames == nb0_frames && next_picture;

    for (int i = 0; i < nb_frames; i++) {
        // The first nb0 copies repeat the previous frame when one is stored, and the rest are this
        // frame; each copy takes the next output slot as its pts.
        AVFrame* in_picture = (i < nb0_frames && ost->last_frame) ? ost->last_frame : next_picture;
        if (!in_picture) return;
        in_picture->pts = ost->sync_opts;
        if (!check_recording_time(ost)) return;

        // "-top" sets the field order only when encoding interlaced.
        if ((enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) &&
            ost->top_field_first >= 0)
            in_picture->top_field_first = !!ost->top_field_first;
        // MJPEG marks fields as TT/BB, other codecs as TB/BT.
        if (in_picture->interlaced_frame) {
            if (ost->enc->id == AV_CODEC_ID_MJPEG)
                ost->st->codecpar->field_order = in_picture->top_field_first ? AV_FIELD_TT : AV_FIELD_BB;
            else
                ost->st->codecpar->field_order = in_picture->top_field_first ? AV_FIELD_TB : AV_FIELD_BT;
        } else {
            ost->st->codecpar->field_order = AV_FIELD_PROGRESSIVE;
        }

        in_picture->quality = enc->global_quality;
        in_picture->pict_type = AV_PICTURE_TYPE_NONE;
        const double pts_time = in_picture->pts != AV_NOPTS_VALUE
                                    ? double(in_picture->pts) * av_q2d(enc->time_base)
                                    : NAN;
        if (forced_keyframe_due(ost, in_picture, pts_time)) {
            in_picture->pict_type = AV_PICTURE_TYPE_I;
            av_log(nullptr, AV_LOG_DEBUG, "Forced keyframe at time %f\n", pts_time);
        }

        update_benchmark(nullptr);
        if (debug_ts)
            av_log(nullptr, AV_LOG_INFO, "encoder <- type:video frame_pts:%s frame_pts_time:%s time_base:%d/%d\n",
                   ts_text(in_picture->pts).c_str(), ts_time_text(in_picture->pts, enc->time_base).c_str(),
                   enc->time_base.num, enc->time_base.den);
        ost->frames_encoded++;
        int frame_size = 0;
        const int ret = encode_and_write(s, ost, in_picture, &frame_size);
        update_benchmark("encode_video %d.%d", ost->file_index, ost->index);
        if (ret < 0) {
            av_log(nullptr, AV_LOG_FATAL, "Video encoding failed\n");
            packet_paths_note_error(ret);
        }
        // Each copy takes one output slot and counts toward -frames.
        ost->sync_opts++;
        ost->frame_number++;
        if (vstats_filename && frame_size) do_video_stats(ost, frame_size);
    }

    // The new frame is kept as the repeat source for the next call; at the end, or when the
    // reference fails, none is kept.
    if (!ost->last_frame) ost->last_frame = av_frame_alloc();
    if (!ost->last_frame) return;
    av_frame_unref(ost->last_frame);
    if (next_picture) {
        if (av_frame_ref(ost->last_frame, next_picture) < 0) av_frame_free(&ost->last_frame);
    } else {
        av_frame_free(&ost->last_frame);
    }
}

void do_audio_out(AVFormatContext* s, OutputStream* ost, AVFrame* frame) {
    AVCodecContext* enc = ost->enc_ctx;
    if (!check_recording_time(ost)) return;
    // Without a timestamp, or with negative audio sync, the samples continue from the previous
    // frame; sync_opts then moves by the sample count, so pts 1024 with 1024 samples gives 2048.
    if (frame->pts == AV_NOPTS_VALUE || audio_sync_method < 0) frame->pts = ost->sync_opts;
    ost->sync_opts = frame->pts + frame->nb_samples;
    ost->samples_encoded += uint64_t(frame->nb_samples);
    ost->frames_encoded++;

    update_benchmark(nullptr);
    if (debug_ts)
        av_log(nullptr, AV_LOG_INFO, "encoder <- type:audio frame_pts:%s frame_pts_time:%s time_base:%d/%d\n",
               ts_text(frame->pts).c_str(), ts_time_text(frame->pts, enc->time_base).c_str(),
               enc->time_base.num, enc->time_base.den);
    const int ret = encode_and_write(s, ost, frame, nullptr);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Audio encoding failed (avcodec_encode_audio2)\n");
        packet_paths_note_error(ret);
    }
    update_benchmark("encode_audio %d.%d", ost->file_index, ost->index);
}

// ------------------------------------------------------------- decoding

// Hands a decoded frame to every filter input that the stream feeds.
int send_frame_to_filters(InputStream* ist, AVFrame* decoded) {
    // Every input but the last gets a new reference in filter_frame, and the last takes decoded
    // itself. A failed reference stops the loop, and the later inputs get nothing; err keeps the
    // latest failure.
    int err = 0;
    for (int i = 0; i < ist->nb_filters; i++) {
        AVFrame* f = decoded;
        if (i < ist->nb_filters - 1) {
            f = ist->filter_frame;
            if (av_frame_ref(f, decoded) < 0) break;
        }
        // A graph dropped when it could not follow the stream takes nothing.
        const int ret = ist->filters[i]->filter
                            ? av_buffersrc_add_frame_flags(ist->filters[i]->filter, f, AV_BUFFERSRC_FLAG_PUSH)
                            : AVERROR_EOF;
        if (ret == AVERROR_EOF) {
            av_frame_unref(f);
            continue;  // that filter input is done (its trim ended)
        }
        if (ret < 0) {
            av_frame_unref(f);
            av_log(nullptr, AV_LOG_FATAL, "Failed to inject frame into filter network: %s\n",
                   error_text(ret).c_str());
            err = ret;
        }
    }
    return err;
}

// Rebuilds the graphs fed by ist after its decoded format changed.
bool reconfigure_filters_of(InputStream* ist) {
    // Only graphs that take ist are rebuilt, in order. The first failure becomes the run's error
    // and stops the rest.
    for (int i = 0; i < nb_filtergraphs; i++) {
        if (!ist_in_filtergraph(filtergraphs[i], ist)) continue;
        const int ret = configure_filtergraph(filtergraphs[i]);
        if (ret < 0) {
            // The rest of the stream cannot reach the outputs: the run fails.
            av_log(nullptr, AV_LOG_FATAL, "Error reinitializing filters!\n");
            packet_paths_note_error(ret);
            return false;
        }
    }
    return true;
}

// Gives the layout's description for a native mask, otherwise "N channels", otherwise "unknown":
// mask 0 with 6 channels gives "6 channels".
std::string layout_name(uint64_t mask, int channels) {
    char buf[128] = "unknown";
    AVChannelLayout l{};
    if (mask && av_channel_layout_from_mask(&l, mask) == 0)
        av_channel_layout_describe(&l, buf, sizeof(buf));
    else if (channels > 0)
        snprintf(buf, sizeof(buf), "%d channels", channels);
    return buf;
}

// One decoded audio frame. Negative on a fatal frame error.
int handle_audio_frame(InputStream* ist, AVFrame* frame) {
    AVCodecContext* dec = ist->dec_ctx;
    // A zero rate would divide below.
    if (dec->sample_rate <= 0) {
        av_log(nullptr, AV_LOG_ERROR, "Sample rate %d invalid\n", dec->sample_rate);
        return AVERROR_INVALIDDATA;
    }
    ist->frames_decoded++;
    ist->samples_decoded += uint64_t(frame->nb_samples);
    // Expected times advance by the frame's length in microseconds: 1024 samples at 48000 Hz gives
    // 21333.
    const int64_t step = int64_t(AV_TIME_BASE) * frame->nb_samples / dec->sample_rate;
    ist->next_pts += step;
    ist->next_dts += step;

    // An unspecified layout takes the decoder's layout once guess_input_channel_layout succeeds;
    // if it fails, the frame fails.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        if (!guess_input_channel_layout(ist)) {
            av_log(nullptr, AV_LOG_FATAL, "Unable to find default channel layout for Input Stream #%d.%d\n",
                   ist->file_index, ist->st->index);
            return -1;
        }
        av_channel_layout_uninit(&frame->ch_layout);
        av_channel_layout_copy(&frame->ch_layout, &dec->ch_layout);
    }
    // Non-native layouts compare as mask 0, so only channel count, format and rate tell them
    // apart.
    const uint64_t mask = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
    const int channels = frame->ch_layout.nb_channels;
    const bool changed = ist->resample_sample_fmt != frame->format ||
                         ist->resample_channels != channels ||
                         ist->resample_channel_layout != mask ||
                         ist->resample_sample_rate != frame->sample_rate;
    // A change is logged, and the graphs fed by this stream are rebuilt before the frame goes in.
    if (changed) {
        av_log(nullptr, AV_LOG_INFO,
               "Input stream #%d:%d frame changed from rate:%d fmt:%s ch:%d chl:%s to rate:%d fmt:%s ch:%d chl:%s\n",
               ist->file_index, ist->st->index, ist->resample_sample_rate,
               av_get_sample_fmt_name(AVSampleFormat(ist->resample_sample_fmt)), ist->resample_channels,
               layout_name(ist->resample_channel_layout, ist->resample_channels).c_str(),
               frame->sample_rate, av_get_sample_fmt_name(AVSampleFormat(frame->format)), channels,
               layout_name(mask, channels).c_str());
        ist->resample_sample_fmt = frame->format;
        ist->resample_sample_rate = frame->sample_rate;
        ist->resample_channel_layout = mask;
        ist->resample_channels = channels;
        if (!reconfigure_filters_of(ist)) return -1;
    }

    // The frame's time in 1/sample-rate units, continuous across frames.
    int64_t pts = AV_NOPTS_VALUE;
    AVRational tb = ist->st->time_base;
    if (frame->pts != AV_NOPTS_VALUE) {
        pts = frame->pts;
    } else if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        pts = frame->best_effort_timestamp;
    } else {
        // The fallback is the stream's running dts, which is in microseconds.
        pts = ist->dts;
        tb = AV_TIME_BASE_Q;
    }
    if (pts != AV_NOPTS_VALUE) {
        const AVRational sample_tb = {1, frame->sample_rate};
        // The pts is rescaled into 1/sample-rate units with av_rescale_delta, which uses the
        // frame's sample count and the stored last value to keep consecutive frames continuous.
        frame->pts = av_rescale_delta(tb, pts, sample_tb, frame->nb_samples,
                                      &ist->filter_in_rescale_delta_last, sample_tb);
    }
    frame->time_base = {1, frame->sample_rate};
    return send_frame_to_filters(ist, frame);
}

int handle_video_frame(InputStream* ist, AVFrame* frame) {
    AVCodecContext* dec = ist->dec_ctx;
    ist->frames_decoded++;

    // The container's aspect ratio overrides the frame's; the decoder's is used only when the
    // container has none (below).
    if (ist->st->sample_aspect_ratio.num) frame->sample_aspect_ratio = ist->st->sample_aspect_ratio;

    // The decoder holds back more pictures for reordering than the input
    // announced (a stream that starts without B-frames and has them later):
    // timestamps guessed from the announced delay can come out too early.
    // Said once per new delay, not for every frame.
    const int announced_delay = ist->st->codecpar->video_delay;
    if (dec->has_b_frames > announced_delay && dec->has_b_frames > ist->warned_decoder_delay) {
        av_log(dec, AV_LOG_WARNING,
               "Input stream #%d:%d: the decoder reorders %d pictures, more than the %d the input announced.\n",
               ist->file_index, ist->st->index, dec->has_b_frames, announced_delay);
        ist->warned_decoder_delay = dec->has_b_frames;
    }

    // The best-effort time becomes the frame's pts and sets the stream's current time in
    // microseconds.
    const int64_t best_effort = frame->best_effort_timestamp;
    if (best_effort != AV_NOPTS_VALUE) {
        frame->pts = best_effort;
        ist->next_pts = ist->pts = av_rescale_q(best_effort, ist->st->time_base, AV_TIME_BASE_Q);
    }
    if (debug_ts)
        av_log(nullptr, AV_LOG_INFO,
               "decoder -> ist_index:%d type:video frame_pts:%s frame_pts_time:%s best_effort_ts:%" PRId64
               " best_effort_ts_time:%s keyframe:%d frame_type:%d time_base:%d/%d\n",
               ist->st->index, ts_text(frame->pts).c_str(), ts_time_text(frame->pts, ist->st->time_base).c_str(),
               best_effort, ts_time_text(best_effort, ist->st->time_base).c_str(), frame->key_frame,
               frame->pict_type, ist->st->time_base.num, ist->st->time_base.den);

    if (ist->st->sample_aspect_ratio.num == 0 && dec->sample_aspect_ratio.num)
        frame->sample_aspect_ratio = dec->sample_aspect_ratio;

    // A new size or format is logged and, unless -reinit_filter 0, the graphs are rebuilt.
    const bool changed = ist->resample_width != frame->width || ist->resample_height != frame->height ||
                         ist->resample_pix_fmt != frame->format;
    if (changed) {
        av_log(nullptr, AV_LOG_INFO,
               "Input stream #%d:%d frame changed from size:%dx%d fmt:%s to size:%dx%d fmt:%s\n",
               ist->file_index, ist->st->index, ist->resample_width, ist->resample_height,
               av_get_pix_fmt_name(AVPixelFormat(ist->resample_pix_fmt)), frame->width, frame->height,
               av_get_pix_fmt_name(AVPixelFormat(frame->format)));
        ist->resample_width = frame->width;
        ist->resample_height = frame->height;
        ist->resample_pix_fmt = frame->format;
        if (ist->reinit_filters != 0 && !reconfigure_filters_of(ist)) return 0;
    }
    return send_frame_to_filters(ist, frame);
}

// Sends pkt (null: the end) to the decoder and handles every frame it
// gives back. *got_output tells whether a frame came out.
int decode_packet(InputStream* ist, const AVPacket* pkt, bool* got_output) {
    // input_run records whether this decoder has been sent its end, so a second flush does
    // nothing.
    InputRun& run = input_run[size_t(input_index(ist))];
    AVCodecContext* dec = ist->dec_ctx;
    if (!ist->decoded_frame && !(ist->decoded_frame = av_frame_alloc())) return AVERROR(ENOMEM);
    if (!ist->filter_frame && !(ist->filter_frame = av_frame_alloc())) return AVERROR(ENOMEM);

    int send_ret = 0;
    if (!pkt) {
        if (run.decoder_at_eof) return 0;
        run.decoder_at_eof = true;
    }
    bool sent = false;
    int ret = 0;
    // At most two sends. If the decoder refuses the packet with EAGAIN, the frames it holds are
    // drained and the packet is sent again; the second round drains whatever that send returned.
    for (int round = 0; round < 2 && !sent; round++) {
        send_ret = avcodec_send_packet(dec, pkt);
        if (send_ret == AVERROR(EAGAIN) && round == 0) {
            // The decoder wants its frames taken first; take them, then resend.
        } else {
            sent = true;
        }
        for (;;) {
            ret = avcodec_receive_frame(dec, ist->decoded_frame);
            // EAGAIN and EOF end the draining without error.
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
                ret = 0;
                break;
            }
            if (ret < 0) break;
            *got_output = true;
            if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
                ret = handle_audio_frame(ist, ist->decoded_frame);
            } else {
                ret = handle_video_frame(ist, ist->decoded_frame);
                ret = 0;  // a frame the filters refused is passed over
            }
            // Both frames are emptied after each output so that the next receive starts clean;
            // filter_frame held the extra references.
            av_frame_unref(ist->decoded_frame);
            av_frame_unref(ist->filter_frame);
            if (ret < 0) break;
        }
        if (ret < 0) break;
    }
    // Send errors other than EOF and EAGAIN take precedence over the receive result.
    if (send_ret < 0 && send_ret != AVERROR_EOF && send_ret != AVERROR(EAGAIN)) return send_ret;
    return ret;
}

// ------------------------------------------------------------ subtitles

void do_subtitle_out(AVFormatContext* s, OutputStream* ost, AVSubtitle* sub) {
    // Timestamps are made relative to the output's start time. For DVB, the second pass encodes
    // the subtitle without rects, which clears it at the end time.
    if (sub->pts == AV_NOPTS_VALUE) {
        av_log(nullptr, AV_LOG_ERROR, "Subtitle packets must have a pts\n");
        return;
    }
    AVCodecContext* enc = ost->enc_ctx;
    constexpr int kSubtitleOutMax = 1024 * 1024;
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kSubtitleOutMax);
    } catch (...) {
        av_log(nullptr, AV_LOG_FATAL, "Failed to allocate subtitle_out\n");
        return;
    }
    // DVB subtitles are written twice: once to draw, once to clear.
    const int nb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
    int64_t pts = sub->pts;
    if (output_files[ost->file_index]->start_time != AV_NOPTS_VALUE)
        pts -= output_files[ost->file_index]->start_time;
    for (int i = 0; i < nb; i++) {
        // The rect count is zeroed only around the second encode and then put back, so the
        // caller's subtitle stays whole.
        const unsigned save_num_rects = sub->num_rects;
        ost->sync_opts = av_rescale_q(pts, AV_TIME_BASE_Q, enc->time_base);
        if (!check_recording_time(ost)) return;
        sub->pts = pts;
        // The display start is folded into pts and the end made relative to it: start 500 ms and
        // end 2500 ms give pts + 500000 µs and an end of 2000 ms.
        sub->pts += av_rescale_q(sub->start_display_time, {1, 1000}, AV_TIME_BASE_Q);
        sub->end_display_time -= sub->start_display_time;
        sub->start_display_time = 0;
        if (i == 1) sub->num_rects = 0;
        ost->frames_encoded++;
        const int size = avcodec_encode_subtitle(enc, buffer.data(), kSubtitleOutMax, sub);
        if (i == 1) sub->num_rects = save_num_rects;
        if (size < 0) {
            av_log(nullptr, AV_LOG_FATAL, "Subtitle encoding failed\n");
            packet_paths_note_error(size);
            return;
        }
        AVPacket* pkt = av_packet_alloc();
        if (!pkt || av_new_packet(pkt, size) < 0) {
            av_packet_free(&pkt);
            return;
        }
        memcpy(pkt->data, buffer.data(), size_t(size));
        // DVB packets add the start (0 after the fold) on the first pass and the end on the
        // second, so the clearing packet lands at the end time.
        pkt->pts = av_rescale_q(sub->pts, AV_TIME_BASE_Q, ost->st->time_base);
        pkt->duration = av_rescale_q(sub->end_display_time, {1, 1000}, ost->st->time_base);
        if (enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE)
            pkt->pts += av_rescale_q(i == 0 ? sub->start_display_time : sub->end_display_time,
                                     {1, 1000}, ost->st->time_base);
        pkt->dts = pkt->pts;
        write_frame(s, pkt, ost);
        av_packet_free(&pkt);
    }
}

// Flushing sends an empty packet; when nothing comes back, sub2video is flushed.
int transcode_subtitles(InputStream* ist, const AVPacket* pkt, bool* got_output) {
    AVSubtitle subtitle{};
    int got = 0;
    AVPacket* empty = nullptr;
    if (!pkt) {
        empty = av_packet_alloc();
        if (!empty) return AVERROR(ENOMEM);
    }
    const int ret = avcodec_decode_subtitle2(ist->dec_ctx, &subtitle, &got,
                                             const_cast<AVPacket*>(pkt ? pkt : empty));
    av_packet_free(&empty);
    if (ret < 0 || !got) {
        if (!pkt) sub2video_flush(ist);
        return ret;
    }

    // "-fix_sub_duration" holds each subtitle until the next one arrives and cuts its duration to
    // the gap: a subtitle at 10 s lasting 5 s, followed by one at 12 s, ends after 2000 ms. The
    // swap emits the held subtitle and keeps the new one, so the first subtitle emits nothing.
    if (ist->fix_sub_duration) {
        int end = 1;
        if (ist->prev_sub.got_output) {
            end = int(av_rescale(subtitle.pts - ist->prev_sub.subtitle.pts, 1, 1000));
            if (end < int(ist->prev_sub.subtitle.end_display_time)) {
                av_log(ist->dec_ctx, AV_LOG_DEBUG, "Subtitle duration reduced from %d to %d%s\n",
                       ist->prev_sub.subtitle.end_display_time, end, end <= 0 ? ", dropping it" : "");
                ist->prev_sub.subtitle.end_display_time = unsigned(end);
            }
        }
        std::swap(got, ist->prev_sub.got_output);
        std::swap(subtitle, ist->prev_sub.subtitle);
        if (end <= 0) {
            avsubtitle_free(&subtitle);
            return 0;
        }
        if (!got) return 0;
    }
    *got_output = true;
    sub2video_update(ist, &subtitle);
    ist->frames_decoded++;
    const int index = input_index(ist);
    // Each encoding subtitle output fed by this stream gets the subtitle.
    for (int i = 0; i < nb_output_streams; i++) {
        OutputStream* ost = output_streams[i];
        if (ost->source_index != index || !ost->encoding_needed ||
            ost->enc->type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        do_subtitle_out(output_files[ost->file_index]->ctx, ost, &subtitle);
    }
    avsubtitle_free(&subtitle);
    return 0;
}

// ------------------------------------------------------------ stream copy

bool check_output_constraints(InputStream* ist, OutputStream* ost) {
    // True when ost takes ist, is not finished, and ist has reached the output's start time.
    OutputFile* of = output_files[ost->file_index];
    if (ost->source_index != input_index(ist)) return false;
    if (ost->finished) return false;
    if (of->start_time != AV_NOPTS_VALUE && ist->pts < of->start_time) return false;
    return true;
}

void do_streamcopy(InputStream* ist, OutputStream* ost, const AVPacket* pkt) {
    OutputFile* of = output_files[ost->file_index];
    InputFile* f = input_files[ist->file_index];
    int64_t start_time = of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time;
    const int64_t ost_tb_start = av_rescale_q(start_time, AV_TIME_BASE_Q, ost->st->time_base);
    const int64_t ist_tb_start = av_rescale_q(start_time, AV_TIME_BASE_Q, ist->st->time_base);

    // Before the first written packet, copying waits for a key frame unless -copyinit is set, and
    // packets before the start are skipped unless -copypriorss is set.
    if (!ost->frame_number && !(pkt->flags & AV_PKT_FLAG_KEY) && !ost->copy_initial_nonkeyframes) return;
    const bool before_start =
        pkt->pts == AV_NOPTS_VALUE ? ist->pts < start_time : pkt->pts < ist_tb_start;
    if (!ost->frame_number && before_start && !ost->copy_prior_start) return;

    // The output's -t, measured from its start time.
    if (of->recording_time != INT64_MAX && ist->pts >= of->recording_time + start_time) {
        close_output_stream(ost);
        return;
    }
    if (f->recording_time != INT64_MAX) {
        // Input timestamps start at 0 after the input's own start unless they
        // are copied as they are.
        start_time = f->ctx->start_time;
        if (f->start_time != AV_NOPTS_VALUE && copy_ts) start_time += f->start_time;
        if (ist->pts >= f->recording_time + start_time) {
            close_output_stream(ost);
            return;
        }
    }

    // Copied video counts its frames in sync_opts.
    if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ost->sync_opts++;

    // opkt is the run's shared copy packet: a new reference to pkt's data, unreffed after writing.
    AVPacket* opkt = copied_packet;
    if (!opkt || av_packet_ref(opkt, pkt) < 0) return;
    opkt->pts = pkt->pts != AV_NOPTS_VALUE
                    ? av_rescale_q(pkt->pts, ist->st->time_base, ost->st->time_base) - ost_tb_start
                    : AV_NOPTS_VALUE;
    // A missing dts comes from the stream's running dts, in microseconds.
    opkt->dts = pkt->dts == AV_NOPTS_VALUE ? av_rescale_q(ist->dts, AV_TIME_BASE_Q, ost->st->time_base)
                                           : av_rescale_q(pkt->dts, ist->st->time_base, ost->st->time_base);
    opkt->dts -= ost_tb_start;

    // Audio timestamps are rebuilt from dts and the packet's sample count, with the decoder's
    // frame size as fallback; pts is set equal to dts.
    if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && pkt->dts != AV_NOPTS_VALUE &&
        ist->dec_ctx->sample_rate > 0) {
        int duration = av_get_audio_frame_duration(ist->dec_ctx, pkt->size);
        if (!duration) duration = ist->dec_ctx->frame_size;
        opkt->dts = opkt->pts =
            av_rescale_delta(ist->st->time_base, pkt->dts, {1, ist->dec_ctx->sample_rate}, duration,
                             &ist->filter_in_rescale_delta_last, ost->st->time_base) -
            ost_tb_start;
    }
    opkt->duration = av_rescale_q(pkt->duration, ist->st->time_base, ost->st->time_base);
    opkt->time_base = ost->st->time_base;
    write_frame(of->ctx, opkt, ost);
    av_packet_unref(opkt);
}

// A null frame marks each live filter input as ended. An input already at its end (EOF) is
// accepted, and any other error stops the rest.
void send_filter_eof(InputStream* ist) {
    for (int i = 0; i < ist->nb_filters; i++) {
        if (!ist->filters[i]->filter) continue;
        const int ret = av_buffersrc_add_frame(ist->filters[i]->filter, nullptr);
        if (ret < 0 && ret != AVERROR_EOF) {
            av_log(nullptr, AV_LOG_FATAL, "Error marking filters as finished\n");
            return;
        }
    }
}

}  // namespace

// ----------------------------------------------------------- run state

void packet_paths_begin_run() {
    // The shared packets are kept across runs when already allocated. The per-stream vectors are
    // sized to the current stream counts, so this must be called once the streams exist.
    run_error = 0;
    if (!encoded_packet) encoded_packet = av_packet_alloc();
    if (!copied_packet) copied_packet = av_packet_alloc();
    input_run.assign(size_t(std::max(nb_input_streams, 0)), InputRun{});
    ost_end_time.assign(size_t(std::max(nb_output_streams, 0)), AV_NOPTS_VALUE);
    benchmark_last_us = user_time_us();
}

void packet_paths_end_run() {
    av_packet_free(&encoded_packet);
    av_packet_free(&copied_packet);
    input_run.clear();
    ost_end_time.clear();
}

int packet_paths_run_error() {
    return run_error;
}

// Only the first negative error is kept; 0 and positive values are ignored.
void packet_paths_note_error(int err) {
    if (err < 0 && run_error == 0) run_error = err;
}

// AV_NOPTS_VALUE for an index out of range, or for a stream with nothing timed written yet.
int64_t output_stream_end_time(int ost_index) {
    if (ost_index < 0 || size_t(ost_index) >= ost_end_time.size()) return AV_NOPTS_VALUE;
    return ost_end_time[size_t(ost_index)];
}

// Stops encoding for the stream. With -shortest, the file's -t is cut to this stream's length so
// that the others stop there too: 250 ticks at 1/25 from first_pts 0 gives 10000000 µs.
void close_output_stream(OutputStream* ost) {
    OutputFile* of = output_files[ost->file_index];
    ost->finished |= ENCODER_FINISHED;
    if (of->shortest) {
        const int64_t end =
            av_rescale_q(ost->sync_opts - ost->first_pts, ost->enc_ctx->time_base, AV_TIME_BASE_Q);
        of->recording_time = std::min(of->recording_time, end);
    }
}

// With -shortest, every stream of the file is finished; its streams are taken as contiguous from
// ost_index.
void finish_output_stream(OutputStream* ost) {
    OutputFile* of = output_files[ost->file_index];
    ost->finished = ENCODER_FINISHED | MUXER_FINISHED;
    if (of->shortest)
        for (unsigned i = 0; i < of->ctx->nb_streams; i++)
            output_streams[of->ost_index + int(i)]->finished = ENCODER_FINISHED | MUXER_FINISHED;
}

// ORs this_stream into ost's flags and others into every other stream's.
void close_all_output_streams(OutputStream* ost, int this_stream, int others) {
    for (int i = 0; i < nb_output_streams; i++) {
        OutputStream* o = output_streams[i];
        o->finished |= (o == ost) ? this_stream : others;
    }
}

void write_frame(AVFormatContext* s, AVPacket* pkt, OutputStream* ost) {
    const AVMediaType type = ost->st->codecpar->codec_type;
    AVCodecParameters* par = ost->st->codecpar;

    // The encoder's extradata is copied into the stream parameters once, with the required padding
    // zeroed.
    if (!par->extradata_size && ost->encoding_needed && ost->enc_ctx->extradata_size > 0) {
        par->extradata = static_cast<uint8_t*>(
            av_mallocz(size_t(ost->enc_ctx->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (par->extradata) {
            memcpy(par->extradata, ost->enc_ctx->extradata, size_t(ost->enc_ctx->extradata_size));
            par->extradata_size = ost->enc_ctx->extradata_size;
        }
    }

    // "-vsync drop" and negative audio sync strip the timestamps.
    if ((type == AVMEDIA_TYPE_VIDEO && video_sync_method == VSYNC_DROP) ||
        (type == AVMEDIA_TYPE_AUDIO && audio_sync_method < 0))
        pkt->pts = pkt->dts = AV_NOPTS_VALUE;

    // Encoded video counts its frames before the encoder (reordering);
    // everything else is limited here.
    if (!(type == AVMEDIA_TYPE_VIDEO && ost->encoding_needed)) {
        // The -frames limit for copies, audio and subtitles: a packet over the limit is discarded.
        if (ost->frame_number >= ost->max_frames) {
            av_packet_unref(pkt);
            return;
        }
        ost->frame_number++;
    }
    if (type == AVMEDIA_TYPE_VIDEO) note_quality(ost, pkt);

    if (ost->nb_bitstream_filters && apply_bitstream_filters(ost, pkt) < 0) return;

    repair_timestamps(s, pkt, ost, type);
    if (pkt->size < 0) return;  // refused with "-xerror"
    // Bookkeeping happens only once the packet is accepted: the last dts for the next monotonic
    // check, the byte count and the packet count.
    ost->last_mux_dts = pkt->dts;
    ost->data_size += uint64_t(pkt->size);
    ost->packets_written++;

    const int index = output_index(ost);
    if (index >= 0 && size_t(index) < ost_end_time.size()) {
        // The end is (pts or dts) plus duration, in µs, kept as a running maximum: pts 900 with
        // duration 100 at 1/1000 gives 1000000.
        const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (ts != AV_NOPTS_VALUE) {
            const int64_t end =
                av_rescale_q(ts + std::max<int64_t>(pkt->duration, 0), ost->st->time_base, AV_TIME_BASE_Q);
            int64_t& last = ost_end_time[size_t(index)];
            if (last == AV_NOPTS_VALUE || end > last) last = end;
        }
    }

    pkt->stream_index = ost->index;
    if (debug_ts)
        av_log(nullptr, AV_LOG_INFO,
               "muxer <- type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s size:%d\n",
               av_get_media_type_string(type), ts_text(pkt->pts).c_str(),
               ts_time_text(pkt->pts, ost->st->time_base).c_str(), ts_text(pkt->dts).c_str(),
               ts_time_text(pkt->dts, ost->st->time_base).c_str(), pkt->size);

    // A write failure becomes the run's error: this stream finishes fully, and all the others stop
    // encoding.
    const int ret = av_interleaved_write_frame(s, pkt);
    if (ret < 0) {
        print_error("av_interleaved_write_frame()", ret);
        packet_paths_note_error(ret);
        close_all_output_streams(ost, MUXER_FINISHED | ENCODER_FINISHED, ENCODER_FINISHED);
    }
    av_packet_unref(pkt);
}

bool process_input_packet(InputStream* ist, const AVPacket* pkt) {
    // On the first packet, dts starts negative by the decoder's reorder delay: has_b_frames 2 at
    // 25 fps gives −80000 µs. When copying, the packet's pts is added.
    if (!ist->saw_first_ts) {
        ist->dts = ist->st->avg_frame_rate.num
                       ? int64_t(-ist->dec_ctx->has_b_frames * AV_TIME_BASE / av_q2d(ist->st->avg_frame_rate))
                       : 0;
        ist->pts = 0;
        if (pkt && pkt->pts != AV_NOPTS_VALUE && !ist->decoding_needed) {
            ist->dts += av_rescale_q(pkt->pts, ist->st->time_base, AV_TIME_BASE_Q);
            ist->pts = ist->dts;  // without decoding, pts and dts are the same
        }
        ist->saw_first_ts = 1;
    }
    if (ist->next_dts == AV_NOPTS_VALUE) ist->next_dts = ist->dts;
    if (ist->next_pts == AV_NOPTS_VALUE) ist->next_pts = ist->pts;

    // A packet's dts resets the expected dts; pts follows it, except for decoded video, whose pts
    // comes from the frames.
    if (pkt && pkt->dts != AV_NOPTS_VALUE) {
        ist->next_dts = ist->dts = av_rescale_q(pkt->dts, ist->st->time_base, AV_TIME_BASE_Q);
        if (ist->dec_ctx->codec_type != AVMEDIA_TYPE_VIDEO || !ist->decoding_needed)
            ist->next_pts = ist->pts = ist->dts;
    }

    bool got_output = false;
    // Decoding starts from the expected times, which the frame handlers advance.
    if (ist->decoding_needed) {
        ist->pts = ist->next_pts;
        ist->dts = ist->next_dts;
        int ret = 0;
        switch (ist->dec_ctx->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            ret = decode_packet(ist, pkt, &got_output);
            break;
        case AVMEDIA_TYPE_VIDEO: {
            ret = decode_packet(ist, pkt, &got_output);
            // Advance the expected timestamps by the packet's length.
            int64_t duration = 0;
            if (pkt && pkt->duration) {
                duration = av_rescale_q(pkt->duration, ist->st->time_base, AV_TIME_BASE_Q);
            } else if (ist->dec_ctx->framerate.num != 0 && ist->dec_ctx->framerate.den != 0) {
                const int ticks = std::max(ist->dec_ctx->ticks_per_frame, 1);
                // Frame period from the codec rate: 25/1 gives 40000 µs.
                duration = int64_t(AV_TIME_BASE) * ist->dec_ctx->framerate.den * ticks /
                           ist->dec_ctx->framerate.num / ticks;
            }
            // Without a known length, the next dts becomes unknown until a packet brings one.
            if (pkt) {
                if (ist->dts != AV_NOPTS_VALUE && duration)
                    ist->next_dts += duration;
                else
                    ist->next_dts = AV_NOPTS_VALUE;
            }
            // next_pts moves only when a frame came out.
            if (got_output && ist->next_pts != AV_NOPTS_VALUE) ist->next_pts += duration;
            break;
        }
        case AVMEDIA_TYPE_SUBTITLE:
            ret = transcode_subtitles(ist, pkt, &got_output);
            break;
        default:
            break;
        }
        // Decoding errors are only logged; the packet still reaches the stream copies below.
        if (ret < 0 && ret != AVERROR_EOF) {
            av_log(nullptr, AV_LOG_ERROR, "Error while decoding stream #%d:%d: %s\n", ist->file_index,
                   ist->st->index, error_text(ret).c_str());
        }
    }

    // At the end, a decoder that gave no more frames passes the end on to the filters.
    if (!pkt && ist->decoding_needed && !got_output) send_filter_eof(ist);

    // Copy-only streams predict the next dts from, in order: the frame size (audio), then for
    // video the input's -r, the packet's duration or the codec's rate.
    if (!ist->decoding_needed) {
        ist->dts = ist->next_dts;
        switch (ist->dec_ctx->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            if (ist->dec_ctx->sample_rate > 0)
                ist->next_dts += int64_t(AV_TIME_BASE) * ist->dec_ctx->frame_size / ist->dec_ctx->sample_rate;
            break;
        case AVMEDIA_TYPE_VIDEO:
            if (ist->framerate.num) {
                const AVRational time_base_q = AV_TIME_BASE_Q;
                // With -r on the input, the next dts snaps to the next frame boundary: 50000 µs at
                // 25 fps rounds to frame 1, so the next dts is 80000.
                const int64_t next = av_rescale_q(ist->next_dts, time_base_q, av_inv_q(ist->framerate));
                ist->next_dts = av_rescale_q(next + 1, av_inv_q(ist->framerate), time_base_q);
            } else if (pkt && pkt->duration) {
                ist->next_dts += av_rescale_q(pkt->duration, ist->st->time_base, AV_TIME_BASE_Q);
            } else if (ist->dec_ctx->framerate.num != 0) {
                const int ticks = std::max(ist->dec_ctx->ticks_per_frame, 1);
                ist->next_dts += int64_t(AV_TIME_BASE) * ist->dec_ctx->framerate.den * ticks /
                                 ist->dec_ctx->framerate.num / ticks;
            }
            break;
        default:
            break;
        }
        ist->pts = ist->dts;
        ist->next_pts = ist->next_dts;
    }

    // Every copy output of this stream gets the packet; encoding outputs are fed through the
    // decoder and the filters instead.
    if (pkt) {
        for (int i = 0; i < nb_output_streams; i++) {
            OutputStream* ost = output_streams[i];
            if (!check_output_constraints(ist, ost) || ost->encoding_needed) continue;
            do_streamcopy(ist, ost, pkt);
        }
    }
    return got_output;
}

// Audio encoders with frame_size <= 1 and non-audio/video encoders are passed over. The first
// failure stops the flushing and is returned.
int flush_encoders() {
    for (int i = 0; i < nb_output_streams; i++) {
        OutputStream* ost = output_streams[i];
        AVCodecContext* enc = ost->enc_ctx;
        if (!ost->encoding_needed || !enc || !ost->enc) continue;
        if (enc->codec_type == AVMEDIA_TYPE_AUDIO && enc->frame_size <= 1) continue;
        if (enc->codec_type != AVMEDIA_TYPE_AUDIO && enc->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        const char* desc = enc->codec_type == AVMEDIA_TYPE_AUDIO ? "Audio" : "Video";
        update_benchmark(nullptr);
        int frame_size = 0;
        const int ret = encode_and_write(output_files[ost->file_index]->ctx, ost, nullptr, &frame_size);
        update_benchmark("flush %s %d.%d", desc, ost->file_index, ost->index);
        if (ret < 0) {
            av_log(nullptr, AV_LOG_FATAL, "%s encoding failed: %s\n", desc, error_text(ret).c_str());
            packet_paths_note_error(ret);
            return ret;
        }
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO && vstats_filename && frame_size)
            do_video_stats(ost, frame_size);
    }
    return 0;
}

// Pulls each ready frame without asking the graph for more (NO_REQUEST). With flush set, a video
// sink at its end gets a null frame so that do_video_out emits its final repeats.
int reap_filters(int flush) {
    for (int i = 0; i < nb_output_streams; i++) {
        OutputStream* ost = output_streams[i];
        if (!ost->filter || !ost->filter->filter) continue;
        OutputFile* of = output_files[ost->file_index];
        AVFilterContext* sink = ost->filter->filter;
        AVCodecContext* enc = ost->enc_ctx;
        if (!ost->filtered_frame && !(ost->filtered_frame = av_frame_alloc())) return AVERROR(ENOMEM);
        AVFrame* frame = ost->filtered_frame;

        for (;;) {
            double float_pts = double(AV_NOPTS_VALUE);
            const int ret = av_buffersink_get_frame_flags(sink, frame, AV_BUFFERSINK_FLAG_NO_REQUEST);
            if (ret < 0) {
                if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
                    av_log(nullptr, AV_LOG_WARNING, "Error in av_buffersink_get_frame_flags(): %s\n",
                           error_text(ret).c_str());
                } else if (flush && ret == AVERROR_EOF &&
                           av_buffersink_get_type(sink) == AVMEDIA_TYPE_VIDEO) {
                    do_video_out(of->ctx, ost, nullptr, double(AV_NOPTS_VALUE));
                }
                break;
            }
            // Frames for finished streams are taken from the sink and dropped.
            if (ost->finished) {
                av_frame_unref(frame);
                continue;
            }
            const AVRational sink_tb = av_buffersink_get_time_base(sink);
            if (frame->pts != AV_NOPTS_VALUE) {
                const int64_t start_time = of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time;
                // The frame's time in encoder ticks with extra precision
                // bits, for the frame-rate conversion.
                AVRational tb = enc->time_base;
                // Adds at most 16 extra bits, keeping the denominator near 2^29: a time base of
                // 1/25 (av_log2 4) gets 16, giving a denominator of 25·65536.
                const int extra_bits = av_clip(29 - av_log2(unsigned(tb.den)), 0, 16);
                tb.den <<= extra_bits;
                float_pts = double(av_rescale_q(frame->pts, sink_tb, tb) -
                                   av_rescale_q(start_time, AV_TIME_BASE_Q, tb));
                float_pts /= double(1 << extra_bits);
                float_pts += (float_pts > 0 ? 1 : float_pts < 0 ? -1 : 0) * 1.0 / (1 << 17);
                // The integer pts is put into the encoder's time base, relative to the output's
                // start.
                frame->pts = av_rescale_q(frame->pts, sink_tb, enc->time_base) -
                             av_rescale_q(start_time, AV_TIME_BASE_Q, enc->time_base);
            }
            switch (av_buffersink_get_type(sink)) {
            case AVMEDIA_TYPE_VIDEO:
                // Unless -aspect is given, the encoder follows each frame's aspect ratio.
                if (!ost->frame_aspect_ratio.num) enc->sample_aspect_ratio = frame->sample_aspect_ratio;
                if (debug_ts)
                    av_log(nullptr, AV_LOG_INFO, "filter -> pts:%s pts_time:%s exact:%f time_base:%d/%d\n",
                           ts_text(frame->pts).c_str(), ts_time_text(frame->pts, enc->time_base).c_str(), float_pts,
                           enc->time_base.num, enc->time_base.den);
                do_video_out(of->ctx, ost, frame, float_pts);
                break;
            case AVMEDIA_TYPE_AUDIO:
                // A change in channel count reaches the encoder only if it accepts parameter
                // changes; otherwise the frame is skipped and unreffed below.
                if (!(ost->enc->capabilities & AV_CODEC_CAP_PARAM_CHANGE) &&
                    enc->ch_layout.nb_channels != frame->ch_layout.nb_channels) {
                    av_log(nullptr, AV_LOG_ERROR,
                           "Audio filter graph output is not normalized and encoder does not support parameter changes\n");
                    break;
                }
                do_audio_out(of->ctx, ost, frame);
                break;
            default:
                break;
            }
            av_frame_unref(frame);
        }
    }
    return 0;
}
