// Progress of a run: status line, "-progress" keys, the percentage for the
// progress callback, and the summary of the last report.
#include "engine/run/progress_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/io/input_file.h"
#include "engine/io/output_file.h"
#include "engine/options/ffmpeg_opt.h"
#include "engine/run/packet_paths.h"
#include "engine/run/run_state.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/bprint.h>
}

namespace {

// Reports between the first and the last are at least half a second apart; print_report compares
// this with the difference of two cur_time values.
constexpr int64_t kReportInterval = 500000;  // microseconds between reports

// The first output's size: its write position while it is open, the file's
// size once the trailer has closed it.
int64_t output_size(AVFormatContext* oc) {
    // While the output has an I/O context, avio_size is preferred; when it gives 0 or a negative
    // code (no known size, as on a pipe), the current write position is used instead.
    if (oc->pb) {
        const int64_t size = avio_size(oc->pb);
        return size > 0 ? size : avio_tell(oc->pb);
    }
    // Once pb is gone, the size comes from the file system, but only for formats that write a file
    // and only when the URL names a regular file; otherwise -1 means unknown, which the report
    // prints as N/A.
    struct stat st;
    if (!(oc->oformat->flags & AVFMT_NOFILE) && oc->url && stat(oc->url, &st) == 0 && S_ISREG(st.st_mode))
        return int64_t(st.st_size);
    return -1;
}

// PSNR in decibels from a normalised mean squared error: d = 0.01 gives 20, d = 0.0001 gives 40,
// and d = 0 gives +inf through log10(0).
double psnr(double d) {
    return -10.0 * log10(d);
}

// Sums the payload bytes of the output streams by media type, logs the per-input and per-output
// packet counts at verbose level, and warns when nothing at all was written.
void print_final_stats(int64_t total_size) {
    uint64_t video_size = 0, audio_size = 0, extra_size = 0, other_size = 0, subtitle_size = 0;
    uint64_t data_size = 0;
    bool pass1_used = true;
    for (int i = 0; i < nb_output_streams; i++) {
        OutputStream* ost = output_streams[i];
        switch (ost->st->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO: video_size += ost->data_size; break;
        case AVMEDIA_TYPE_AUDIO: audio_size += ost->data_size; break;
        case AVMEDIA_TYPE_SUBTITLE: subtitle_size += ost->data_size; break;
        default: other_size += ost->data_size; break;
        }
        // Encoder extradata counts as global headers; max with 0 ignores a negative size, and a
        // stream without an encoder context adds 0.
        extra_size += uint64_t(std::max(ost->enc_ctx ? ost->enc_ctx->extradata_size : 0, 0));
        data_size += ost->data_size;
        // pass1_used stays true only when every output stream has an encoder with PASS1 set and
        // PASS2 unset; in that case the empty-output warning omits its hint about -ss / -t /
        // -frames.
        if (!ost->enc_ctx || (ost->enc_ctx->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) !=
                                 AV_CODEC_FLAG_PASS1)
            pass1_used = false;
    }
    // Muxing overhead is the bytes beyond the payloads, as a share of the payloads: a total of
    // 1,050,000 bytes with 1,000,000 bytes of payload gives 5%. The value is -1 (printed
    // "unknown") when no payload was counted, the size is unknown, or the file is smaller than its
    // payload.
    const double percent =
        (data_size && total_size > 0 && uint64_t(total_size) >= data_size)
            ? 100.0 * double(uint64_t(total_size) - data_size) / double(data_size)
            : -1.0;
    av_log(nullptr, AV_LOG_INFO,
           "video:%1.0fkB audio:%1.0fkB subtitle:%1.0fkB other streams:%1.0fkB global headers:%1.0fkB "
           "muxing overhead: ",
           video_size / 1024.0, audio_size / 1024.0, subtitle_size / 1024.0, other_size / 1024.0,
           extra_size / 1024.0);
    if (percent >= 0.0)
        av_log(nullptr, AV_LOG_INFO, "%f%%", percent);
    else
        av_log(nullptr, AV_LOG_INFO, "unknown");
    av_log(nullptr, AV_LOG_INFO, "\n");

    // The streams of input file i sit at input_streams[f->ist_index] through
    // input_streams[f->ist_index + nb_streams - 1].
    for (int i = 0; i < nb_input_files; i++) {
        InputFile* f = input_files[i];
        uint64_t total_packets = 0, total_size_in = 0;
        av_log(nullptr, AV_LOG_VERBOSE, "Input file #%d (%s):\n", i, f->ctx->url);
        for (int j = 0; j < f->nb_streams; j++) {
            InputStream* ist = input_streams[f->ist_index + j];
            const AVMediaType type = ist->dec_ctx->codec_type;
            total_size_in += ist->data_size;
            total_packets += ist->nb_packets;
            av_log(nullptr, AV_LOG_VERBOSE, "  Input stream #%d:%d (%s): ", i, j,
                   av_get_media_type_string(type));
            av_log(nullptr, AV_LOG_VERBOSE, "%" PRIu64 " packets read (%" PRIu64 " bytes); ",
                   ist->nb_packets, ist->data_size);
            if (ist->decoding_needed) {
                av_log(nullptr, AV_LOG_VERBOSE, "%" PRIu64 " frames decoded", ist->frames_decoded);
                if (type == AVMEDIA_TYPE_AUDIO)
                    av_log(nullptr, AV_LOG_VERBOSE, " (%" PRIu64 " samples)", ist->samples_decoded);
                av_log(nullptr, AV_LOG_VERBOSE, "; ");
            }
            av_log(nullptr, AV_LOG_VERBOSE, "\n");
        }
        av_log(nullptr, AV_LOG_VERBOSE, "  Total: %" PRIu64 " packets (%" PRIu64 " bytes) demuxed\n",
               total_packets, total_size_in);
    }

    // The streams of output file i are found the same way, starting at of->ost_index and counting
    // the muxer's nb_streams.
    for (int i = 0; i < nb_output_files; i++) {
        OutputFile* of = output_files[i];
        uint64_t total_packets = 0, total_size_out = 0;
        av_log(nullptr, AV_LOG_VERBOSE, "Output file #%d (%s):\n", i, of->ctx->url);
        for (unsigned j = 0; j < of->ctx->nb_streams; j++) {
            OutputStream* ost = output_streams[of->ost_index + int(j)];
            const AVMediaType type = ost->st->codecpar->codec_type;
            total_size_out += ost->data_size;
            total_packets += ost->packets_written;
            av_log(nullptr, AV_LOG_VERBOSE, "  Output stream #%d:%u (%s): ", i, j,
                   av_get_media_type_string(type));
            if (ost->encoding_needed) {
                av_log(nullptr, AV_LOG_VERBOSE, "%" PRIu64 " frames encoded", ost->frames_encoded);
                if (type == AVMEDIA_TYPE_AUDIO)
                    av_log(nullptr, AV_LOG_VERBOSE, " (%" PRIu64 " samples)", ost->samples_encoded);
                av_log(nullptr, AV_LOG_VERBOSE, "; ");
            }
            av_log(nullptr, AV_LOG_VERBOSE, "%" PRIu64 " packets muxed (%" PRIu64 " bytes); ",
                   ost->packets_written, ost->data_size);
            av_log(nullptr, AV_LOG_VERBOSE, "\n");
        }
        av_log(nullptr, AV_LOG_VERBOSE, "  Total: %" PRIu64 " packets (%" PRIu64 " bytes) muxed\n",
               total_packets, total_size_out);
    }
    // data_size already contains the video, audio and subtitle bytes, so this sum is zero only
    // when every term is zero.
    if (video_size + data_size + audio_size + subtitle_size + extra_size == 0) {
        av_log(nullptr, AV_LOG_WARNING, "Output file is empty, nothing was encoded ");
        if (pass1_used)
            av_log(nullptr, AV_LOG_WARNING, "\n");
        else
            av_log(nullptr, AV_LOG_WARNING, "(check -ss / -t / -frames parameters if used)\n");
    }
}

}  // namespace

// Drops the sign of the report time and truncates it to whole seconds: 90,500,000 µs over a 181 s
// duration gives 90 s and 49.72%. The duration is truncated as well, so 0.9 s counts as 0. A
// result above 100 comes back as 0 rather than being clamped to 100.
float progress_percent(int64_t report_time_us, float duration_s) {
    const int64_t secs = (report_time_us < 0 ? -report_time_us : report_time_us) / AV_TIME_BASE;
    if (int64_t(duration_s) == 0) return 0.0f;
    const float percent = float(double(secs) * 100.0 / double(duration_s));
    return percent > 100.0f ? 0.0f : percent;
}

// Nothing is built unless stats are printed, this is the last report, or a progress output is
// open.
void print_report(int is_last_report, int64_t timer_start, int64_t cur_time) {
    if (!print_stats && !is_last_report && !progress_avio) return;

    // The first intermediate call only records its time. Later calls are skipped until
    // kReportInterval has passed since the previous shown report, so a loop that calls after every
    // step prints at most twice a second. The last report always goes through.
    if (!is_last_report) {
        if (last_progress_report_time == 0) {
            last_progress_report_time = cur_time;
            return;
        }
        if (cur_time - last_progress_report_time < kReportInterval) return;
        last_progress_report_time = cur_time;
    }

    // Only the first output file's size is reported and used for the bitrate.
    const int64_t total_size = output_size(output_files[0]->ctx);

    AVBPrint line, keys;
    av_bprint_init(&line, 0, AV_BPRINT_SIZE_UNLIMITED);
    av_bprint_init(&keys, 0, AV_BPRINT_SIZE_UNLIMITED);

    const double elapsed = double(cur_time - timer_start) / 1000000.0;
    bool first_video = true;
    // pts collects the largest end time over all output streams. INT64_MIN + 1 marks none yet,
    // apart from AV_NOPTS_VALUE (INT64_MIN), and it becomes 0 when no stream has written.
    int64_t pts = INT64_MIN + 1;
    for (int i = 0; i < nb_output_streams; i++) {
        OutputStream* ost = output_streams[i];
        AVCodecContext* enc = ost->enc_ctx;
        // The quality is the encoder's lambda divided by FF_QP2LAMBDA, giving a quantiser; stream
        // copies show -1.
        const float q = ost->stream_copy ? -1.0f : float(ost->quality) / float(FF_QP2LAMBDA);
        const bool video = enc && enc->codec_type == AVMEDIA_TYPE_VIDEO;
        // Only the first video stream with an encoder gets frame, fps, histogram and PSNR; each
        // later video stream adds just its q.
        if (!first_video && video) {
            av_bprintf(&line, "q=%2.1f ", double(q));
            av_bprintf(&keys, "stream_%d_%d_q=%.1f\n", ost->file_index, ost->index, double(q));
        }
        if (first_video && video) {
            const int frame_number = ost->frame_number;
            // fps stays 0 during the first second. The precision argument fps < 9.95f gives one
            // decimal below 9.95 and none above, e.g. "fps=7.5" but "fps= 30".
            const float fps = elapsed > 1 ? float(frame_number / elapsed) : 0.0f;
            av_bprintf(&line, "frame=%5d fps=%3.*f q=%3.1f ", frame_number, fps < 9.95f, double(fps),
                       double(q));
            av_bprintf(&keys, "frame=%d\n", frame_number);
            av_bprintf(&keys, "fps=%.1f\n", double(fps));
            av_bprintf(&keys, "stream_%d_%d_q=%.1f\n", ost->file_index, ost->index, double(q));
            if (is_last_report) av_bprintf(&line, "L");
            // Quantisers 0 to 51 are counted, but only bins 0 to 31 are printed, each as one hex
            // digit of log2(count + 1): 15 hits give log2(16) = 4, printed "4".
            if (qp_hist) {
                const int qp = int(lrintf(q));
                if (qp >= 0 && qp < 52) qp_histogram[qp]++;
                for (int j = 0; j < 32; j++)
                    av_bprintf(&line, "%X", unsigned(lrint(log2(qp_histogram[j] + 1))));
            }
            // PSNR appears once the encoder has reported a picture type, or at the end.
            // Intermediate values use ost->error; the last report uses the encoder's totals, with
            // the scale multiplied by the frame count. U and V use a quarter of the luma scale,
            // the size of 4:2:0 chroma planes.
            if ((enc->flags & AV_CODEC_FLAG_PSNR) && (ost->pict_type != AV_PICTURE_TYPE_NONE || is_last_report)) {
                double error_sum = 0, scale_sum = 0;
                const char type[3] = {'Y', 'U', 'V'};
                av_bprintf(&line, "PSNR=");
                for (int j = 0; j < 3; j++) {
                    double error = is_last_report ? double(enc->error[j]) : double(ost->error[j]);
                    double scale = double(enc->width) * enc->height * 255.0 * 255.0;
                    if (is_last_report) scale *= double(frame_number);
                    if (j) scale /= 4;
                    error_sum += error;
                    scale_sum += scale;
                    const double p = psnr(error / scale);
                    av_bprintf(&line, "%c:%2.2f ", type[j], p);
                    // type[j] | 32 lower-cases the plane letter for the key, so Y becomes y in
                    // stream_0_0_psnr_y.
                    av_bprintf(&keys, "stream_%d_%d_psnr_%c=%2.2f\n", ost->file_index, ost->index,
                               type[j] | 32, p);
                }
                // The combined value weights the planes by their scale: summed errors over summed
                // scales, not the mean of the three PSNRs.
                const double p = psnr(error_sum / scale_sum);
                av_bprintf(&line, "*:%2.2f ", p);
                av_bprintf(&keys, "stream_%d_%d_psnr_all=%2.2f\n", ost->file_index, ost->index, p);
            }
            first_video = false;
        }
        // End times come from the packet paths in microseconds; a stream that has written nothing
        // yet does not move pts.
        const int64_t end = output_stream_end_time(i);
        if (end != AV_NOPTS_VALUE) pts = std::max(pts, end);
        // Dropped frames are added to the global count only in the last report, so intermediate
        // lines show only what was counted elsewhere.
        if (is_last_report) nb_frames_drop += uint64_t(ost->last_dropped);
    }
    if (pts == INT64_MIN + 1) pts = 0;

    // The percentage is logged and passed to the callback on every report that gets this far. The
    // callback and its context are two separate atomic loads.
    const float percent = progress_percent(pts, output_duration);
    av_log(nullptr, AV_LOG_INFO, "process = %.2f\n", double(percent));
    TranscodeProgressCallback callback = progress_callback.load();
    if (callback) callback(progress_context.load(), percent);

    // Splits |pts| into hours, minutes, seconds and microseconds: 3,723,450,000 µs gives 3723 s,
    // that is 01:02:03, plus 450000 µs, shown as .45 in the line and .450000 in the keys.
    const int64_t secs_total = (pts < 0 ? -pts : pts) / AV_TIME_BASE;
    const int us = int((pts < 0 ? -pts : pts) % AV_TIME_BASE);
    const int mins = int(secs_total / 60 % 60);
    const int hours = int(secs_total / 3600);
    const int secs = int(secs_total % 60);
    // Bitrate in kbit/s is bytes × 8 over pts in milliseconds: 1,000,000 bytes at 10,000,000 µs
    // give 8,000,000 / 10,000 = 800. It is -1 (N/A) when pts is 0 or the size is unknown, and a
    // negative pts also makes it negative and prints N/A.
    const double bitrate = (pts && total_size >= 0) ? double(total_size) * 8 / (double(pts) / 1000.0) : -1;

    if (total_size < 0)
        av_bprintf(&line, "size=N/A time=");
    else
        av_bprintf(&line, "size=%8.0fkB time=", double(total_size) / 1024.0);
    if (pts < 0) av_bprintf(&line, "-");
    av_bprintf(&line, "%02d:%02d:%02d.%02d ", hours, mins, secs, (100 * us) / AV_TIME_BASE);
    if (bitrate < 0) {
        av_bprintf(&line, "bitrate=N/A");
        av_bprintf(&keys, "bitrate=N/A\n");
    } else {
        av_bprintf(&line, "bitrate=%6.1fkbits/s", bitrate);
        av_bprintf(&keys, "bitrate=%6.1fkbits/s\n", bitrate);
    }
    if (total_size < 0)
        av_bprintf(&keys, "total_size=N/A\n");
    else
        av_bprintf(&keys, "total_size=%" PRId64 "\n", total_size);
    av_bprintf(&keys, "out_time_ms=%" PRId64 "\n", pts);
    av_bprintf(&keys, "out_time=%02d:%02d:%02d.%06d\n", hours, mins, secs, us);
    if (nb_frames_dup || nb_frames_drop)
        av_bprintf(&line, " dup=%" PRIu64 " drop=%" PRIu64, nb_frames_dup, nb_frames_drop);
    av_bprintf(&keys, "dup_frames=%" PRIu64 "\n", nb_frames_dup);
    av_bprintf(&keys, "drop_frames=%" PRIu64 "\n", nb_frames_drop);

    // Intermediate lines end in '\r' so the next one overwrites them; the last ends in '\n'. With
    // print_stats set to 1 and a log level quieter than info, the line goes straight to stderr, so
    // it still shows when logging is reduced.
    if (print_stats || is_last_report) {
        const char end = is_last_report ? '\n' : '\r';
        if (print_stats == 1 && av_log_get_level() < AV_LOG_INFO)
            fprintf(stderr, "%s    %c", line.str, end);
        else
            av_log(nullptr, AV_LOG_INFO, "%s    %c", line.str, end);
        fflush(stderr);
    }

    // The keys are written on each report, ending with progress=continue, or progress=end on the
    // last report, after which avio_closep closes the output and sets progress_avio to null. The
    // length is capped at size - 1, the bytes a bprint buffer actually stores.
    if (progress_avio) {
        av_bprintf(&keys, "progress=%s\n", is_last_report ? "end" : "continue");
        avio_write(progress_avio, reinterpret_cast<const unsigned char*>(keys.str),
                   int(std::min<unsigned>(keys.len, unsigned(keys.size - 1))));
        avio_flush(progress_avio);
        if (is_last_report) {
            const int ret = avio_closep(&progress_avio);
            if (ret < 0) av_log(nullptr, AV_LOG_ERROR, "Error closing progress log, loss of information possible\n");
        }
    }
    av_bprint_finalize(&line, nullptr);
    av_bprint_finalize(&keys, nullptr);

    // The final statistics follow the last line and use the same total_size.
    if (is_last_report) print_final_stats(total_size);
}
