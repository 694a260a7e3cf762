// The main loop of a run: set-up, reader threads for several inputs, the
// choice of the next output stream, one packet at a time through the paths,
// progress reports, and the end of the run (decoder and encoder flush,
// trailers, the 360-degree additions, the last report). A stop request, a
// signal, the "q" key and the end of the inputs all lead to the same end, so
// the output is always finished with its trailer.
#include "engine/run/transcode_loop.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>

#include "engine/options/cmdutils.h"
#include "engine/run/ffmpeg_cleanup.h"
#include "engine/io/ffmpeg_filter.h"
#include "engine/options/ffmpeg_opt.h"
#include "engine/io/input_file.h"
#include "engine/mp4/mp4_360_boxes.h"
#include "engine/io/output_file.h"
#include "engine/io/sub2video.h"
#include "engine/run/packet_paths.h"
#include "engine/run/progress_report.h"
#include "engine/run/run_state.h"
#include "engine/run/ts_text.h"
#include "engine/run/signals.h"
#include "engine/transcode.h"
#include "engine/run/transcode_init.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/threadmessage.h>
#include <libavutil/time.h>
}

namespace {

// With this interval a poll at 250000 after one at 200000 is skipped, since the 50000 gap is
// smaller; the next key read comes at 300000 or later.
constexpr int64_t kKeyInterval = 100000;  // microseconds between key reads

// Why the loop ended.
enum class LoopEnd { inputs_done, stopped, failed };

// Time of the last keyboard poll, in av_gettime_relative microseconds; transcode sets it back to 0
// at each run start so a value left by an earlier run cannot hold back the polls.
int64_t last_key_time = 0;

// The main loop checks this before every step and once more after leaving, so a signal that
// arrives during the last step still marks the run as stopped.
bool signal_received() {
    return received_sigterm != 0 || run_cpu_budget_exceeded();
}

// ------------------------------------------------------------ reader threads

void free_packet_message(void* msg) {
    // The queue stores AVPacket pointers by value, so the element handed over here is a pointer to
    // that pointer; av_packet_free frees the packet and nulls the slot.
    AVPacket** p = static_cast<AVPacket**>(msg);
    av_packet_free(p);
}

// One of these runs per input file when there are several inputs. It reads with av_read_frame and
// hands each packet to the main thread through the file's queue. The loop ends on the first read
// or send failure, which is stored as the queue's receive error.
void* input_thread(void* arg) {
    InputFile* f = static_cast<InputFile*>(arg);
    // non_blocking is set by init_input_threads before the thread starts, so this flag stays fixed
    // for the thread's life.
    const unsigned flags = f->non_blocking ? AV_THREAD_MESSAGE_NONBLOCK : 0;
    bool warned = false;
    for (;;) {
        // A new packet is needed each round because a successful send passes it to the main
        // thread, and get_input_packet frees it there.
        AVPacket* pkt = av_packet_alloc();
        if (!pkt) {
            av_thread_message_queue_set_err_recv(f->in_thread_queue, AVERROR(ENOMEM));
            break;
        }
        int ret = av_read_frame(f->ctx, pkt);
        // The demuxer has nothing yet: wait 10 ms and retry rather than ending the thread.
        if (ret == AVERROR(EAGAIN)) {
            av_packet_free(&pkt);
            av_usleep(10000);
            continue;
        }
        // EOF and read errors end the reader. The main thread's receive still yields the packets
        // already queued, and only then returns this code.
        if (ret < 0) {
            av_packet_free(&pkt);
            av_thread_message_queue_set_err_recv(f->in_thread_queue, ret);
            break;
        }
        // The queue copies sizeof(AVPacket*) bytes, so only the pointer travels. Ownership passes
        // only when the send succeeds.
        ret = av_thread_message_queue_send(f->in_thread_queue, &pkt, flags);
        // A full queue on a non-blocking file falls back to a blocking send, so the packet is not
        // dropped. The size warning is printed once per thread.
        if (flags && ret == AVERROR(EAGAIN)) {
            ret = av_thread_message_queue_send(f->in_thread_queue, &pkt, 0);
            if (!warned) {
                av_log(f->ctx, AV_LOG_WARNING,
                       "Thread message queue blocking; consider raising the thread_queue_size option "
                       "(current value: %d)\n",
                       f->thread_queue_size);
                warned = true;
            }
        }
        // AVERROR_EOF here comes from free_input_threads setting the send error to end the thread,
        // so it is not logged as a failure.
        if (ret < 0) {
            if (ret != AVERROR_EOF)
                av_log(f->ctx, AV_LOG_ERROR, "Unable to send packet to main thread: %s\n", error_text(ret).c_str());
            av_packet_free(&pkt);
            av_thread_message_queue_set_err_recv(f->in_thread_queue, ret);
            break;
        }
    }
    return nullptr;
}

// For each threaded file, the send error makes the reader's next send fail. The blocking receive
// loop then frees every queued packet until the reader has set its receive error and the queue is
// empty, so the join cannot wait on a reader stuck for room. Freeing the queue nulls the pointer,
// so a second call skips the file; single-input runs have no queue and are skipped too.
void free_input_threads() {
    for (int i = 0; i < nb_input_files; i++) {
        InputFile* f = input_files[i];
        if (!f || !f->in_thread_queue) continue;
        av_thread_message_queue_set_err_send(f->in_thread_queue, AVERROR_EOF);
        AVPacket* pkt = nullptr;
        while (av_thread_message_queue_recv(f->in_thread_queue, &pkt, 0) >= 0) av_packet_free(&pkt);
        pthread_join(f->thread, nullptr);
        f->joined = 1;
        av_thread_message_queue_free(&f->in_thread_queue);
    }
}

// With one input, get_input_packet reads directly and no thread is made. On a failure, the threads
// already started for earlier files remain; transcode frees them through free_input_threads.
int init_input_threads() {
    if (nb_input_files == 1) return 0;
    for (int i = 0; i < nb_input_files; i++) {
        InputFile* f = input_files[i];
        // Seekable files and lavfi sources hand their packets over without
        // waiting for room in the queue.
        if (f->ctx->pb ? (f->ctx->pb->seekable & AVIO_SEEKABLE_NORMAL) : !strcmp(f->ctx->iformat->name, "lavfi"))
            f->non_blocking = 1;
        int ret = av_thread_message_queue_alloc(&f->in_thread_queue, unsigned(f->thread_queue_size),
                                                sizeof(AVPacket*));
        if (ret < 0) return ret;
        av_thread_message_queue_set_free_func(f->in_thread_queue, free_packet_message);
        // pthread_create returns a positive error number, not a negative code, so it is wrapped in
        // AVERROR for the caller.
        if ((ret = pthread_create(&f->thread, nullptr, input_thread, f))) {
            av_log(nullptr, AV_LOG_ERROR,
                   "pthread_create failed: %s. Try to increase `ulimit -v` or decrease `ulimit -s`.\n",
                   strerror(ret));
            av_thread_message_queue_free(&f->in_thread_queue);
            return AVERROR(ret);
        }
    }
    return 0;
}

// The next packet of a file: from its reader thread with several inputs;
// with "-re", not before the wall clock has caught up with the stream.
int get_input_packet(InputFile* f, AVPacket* pkt) {
    // If any stream of the file is ahead of the wall clock, nothing is read. For example, a dts of
    // 2000000 µs after 1500000 µs of elapsed time since that stream's start gives EAGAIN;
    // process_input then marks the file eagain.
    if (f->rate_emu) {
        for (int i = 0; i < f->nb_streams; i++) {
            InputStream* ist = input_streams[f->ist_index + i];
            const int64_t pts = av_rescale(ist->dts, 1000000, AV_TIME_BASE);
            const int64_t now = av_gettime_relative() - ist->start;
            if (pts > now) return AVERROR(EAGAIN);
        }
    }
    // A non-blocking file returns EAGAIN when its queue is empty; any other file waits for its
    // reader. The queued packet's data is moved into the caller's pkt, and the empty shell is
    // freed.
    if (nb_input_files > 1) {
        AVPacket* queued = nullptr;
        const int ret = av_thread_message_queue_recv(f->in_thread_queue, &queued,
                                                     f->non_blocking ? AV_THREAD_MESSAGE_NONBLOCK : 0);
        if (ret < 0) return ret;
        av_packet_move_ref(pkt, queued);
        av_packet_free(&queued);
        return 0;
    }
    return av_read_frame(f->ctx, pkt);
}

// ------------------------------------------------------------ stream choice

bool need_output() {
    // True as soon as one stream is unfinished, its file is under limit_filesize and the stream is
    // under max_frames. When a stream hits its frame limit, every stream of that file is closed,
    // not only that one.
    for (int i = 0; i < nb_output_streams; i++) {
        OutputStream* ost = output_streams[i];
        OutputFile* of = output_files[ost->file_index];
        AVFormatContext* os = of->ctx;
        if (ost->finished || (os->pb && uint64_t(avio_tell(os->pb)) >= of->limit_filesize)) continue;
        if (ost->frame_number >= ost->max_frames) {
            // The file takes no more frames, but what its encoders still
            // hold (x264 keeps a lookahead's worth) belongs to the frames
            // counted and is written when they are flushed.
            for (unsigned j = 0; j < os->nb_streams; j++) close_output_stream(output_streams[of->ost_index + int(j)]);
            continue;
        }
        return true;
    }
    return false;
}

// Picks the unfinished stream whose end pts, in AV_TIME_BASE units, is smallest. A stream with no
// end pts yet counts as INT64_MIN and goes first; on ties the earlier stream wins. With streams at
// 1.0 s and 0.5 s, the 0.5 s one is chosen. If that stream is unavailable, null is returned
// instead of the next one, so the other outputs do not run ahead while it waits.
OutputStream* choose_output() {
    int64_t opts_min = INT64_MAX;
    OutputStream* chosen = nullptr;
    for (int i = 0; i < nb_output_streams; i++) {
        OutputStream* ost = output_streams[i];
        const int64_t cur_dts = av_stream_get_end_pts(ost->st);
        const int64_t opts = cur_dts == AV_NOPTS_VALUE ? INT64_MIN : av_rescale_q(cur_dts, ost->st->time_base, AV_TIME_BASE_Q);
        if (!ost->finished && opts < opts_min) {
            opts_min = opts;
            chosen = ost->unavailable ? nullptr : ost;
        }
    }
    return chosen;
}

// A null choice with this true means the outputs are waiting, not finished; transcode_step then
// sleeps instead of ending.
bool got_eagain() {
    for (int i = 0; i < nb_output_streams; i++)
        if (output_streams[i]->unavailable) return true;
    return false;
}

// Called after each packet that is actually read, and after the 10 ms wait, so that every wait
// mark gets another try.
void reset_eagain() {
    for (int i = 0; i < nb_input_files; i++) input_files[i]->eagain = 0;
    for (int i = 0; i < nb_output_streams; i++) output_streams[i]->unavailable = 0;
}

// ------------------------------------------------------------ one packet

void report_new_stream(InputFile* f, int file_index, const AVPacket* pkt) {
    // Only the highest new index seen so far is reported. Raising nb_streams_warn silences later
    // packets of that stream and of any lower new stream.
    if (pkt->stream_index < f->nb_streams_warn) return;
    const AVStream* st = f->ctx->streams[pkt->stream_index];
    av_log(f->ctx, AV_LOG_WARNING, "New %s stream %d:%d at pos:%" PRId64 " and DTS:%ss\n",
           av_get_media_type_string(st->codecpar->codec_type), file_index, pkt->stream_index, pkt->pos,
           ts_time_text(pkt->dts, st->time_base).c_str());
    f->nb_streams_warn = pkt->stream_index + 1;
}

// Undoes a timestamp wrap on the stream's first packets after the start.
void correct_wrap(InputFile* ifile, InputStream* ist, AVPacket* pkt) {
    AVFormatContext* is = ifile->ctx;
    // 64-bit timestamps cannot wrap, and without a file start time there is no reference point.
    if (ist->wrap_correction_done || is->start_time == AV_NOPTS_VALUE || ist->st->pts_wrap_bits >= 64) return;
    // On the stream's first packet, on formats with discontinuities, and while the offset is
    // exactly minus the start time, the start is recomputed as the earliest start of the
    // non-discarded streams. It is only ever moved later.
    if (ist->next_dts == AV_NOPTS_VALUE && ifile->ts_offset == -is->start_time &&
        (is->iformat->flags & AVFMT_TS_DISCONT)) {
        int64_t new_start_time = INT64_MAX;
        for (unsigned i = 0; i < is->nb_streams; i++) {
            const AVStream* st = is->streams[i];
            if (st->discard == AVDISCARD_ALL || st->start_time == AV_NOPTS_VALUE) continue;
            new_start_time = std::min(new_start_time, av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q));
        }
        if (new_start_time > is->start_time) {
            av_log(is, AV_LOG_VERBOSE, "Correcting start time by %" PRId64 "\n", new_start_time - is->start_time);
            ifile->ts_offset = -new_start_time;
        }
    }
    const int bits = ist->st->pts_wrap_bits;
    const int64_t stime = av_rescale_q(is->start_time, AV_TIME_BASE_Q, ist->st->time_base);
    // The stime2 > stime tests below skip the correction if adding the wrap span overflowed.
    const int64_t stime2 = stime + int64_t(1ULL << bits);
    ist->wrap_correction_done = 1;
    // With 33 bits, the span is 8589934592 and half is 4294967296. With stime 900000, a dts of
    // 8589000000 lies past stime + half, so it is read as from before the wrap and becomes
    // -934592. The done flag is reset while packets still need shifting, so checking stops at the
    // first packet that needs no shift.
    const int64_t half = int64_t(1ULL << (bits - 1));
    if (stime2 > stime && pkt->dts != AV_NOPTS_VALUE && pkt->dts > stime + half) {
        pkt->dts -= int64_t(1ULL << bits);
        ist->wrap_correction_done = 0;
    }
    if (stime2 > stime && pkt->pts != AV_NOPTS_VALUE && pkt->pts > stime + half) {
        pkt->pts -= int64_t(1ULL << bits);
        ist->wrap_correction_done = 0;
    }
}

// Stream side data goes with the stream's first packet.
int add_stream_side_data(InputStream* ist, AVPacket* pkt) {
    // Called only for the stream's first packet. Each stream side data type the packet lacks is
    // copied into it, except the display matrix when autorotate is set. Returns -1 if an
    // allocation fails.
    for (int i = 0; i < ist->st->nb_side_data; i++) {
        const AVPacketSideData* src = &ist->st->side_data[i];
        if (av_packet_get_side_data(pkt, src->type, nullptr)) continue;
        if (ist->autorotate && src->type == AV_PKT_DATA_DISPLAYMATRIX) continue;
        uint8_t* dst = av_packet_new_side_data(pkt, src->type, src->size);
        if (!dst) return -1;
        memcpy(dst, src->data, src->size);
    }
    return 0;
}

// Timestamp discontinuities: formats that have them shift the file's
// offset; for others, timestamps far from the expected ones are dropped.
void fix_discontinuities(InputFile* ifile, InputStream* ist, AVPacket* pkt) {
    // Only audio and video with a known dts are handled, and nothing is done under copy_ts. The
    // thresholds are seconds turned into AV_TIME_BASE units; a dts_delta_threshold of 10 becomes
    // 10000000.
    AVFormatContext* is = ifile->ctx;
    const AVMediaType type = ist->dec_ctx->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return;
    if (pkt->dts == AV_NOPTS_VALUE || copy_ts) return;
    const bool discont = is->iformat->flags & AVFMT_TS_DISCONT;
    const int64_t delta_threshold = int64_t(dts_delta_threshold * AV_TIME_BASE);
    const int64_t error_threshold = int64_t(dts_error_threshold * AV_TIME_BASE);

    // A stream's first packet is compared with the last timestamp of the whole file, so a jump
    // between streams is caught before the stream has its own expected dts.
    if (ist->next_dts == AV_NOPTS_VALUE && discont && ifile->last_ts != AV_NOPTS_VALUE) {
        const int64_t delta = av_rescale_q(pkt->dts, ist->st->time_base, AV_TIME_BASE_Q) - ifile->last_ts;
        if (delta < -delta_threshold || delta > delta_threshold) {
            ifile->ts_offset -= delta;
            av_log(nullptr, AV_LOG_DEBUG, "Inter stream timestamp discontinuity %" PRId64 ", new offset= %" PRId64 "\n",
                   delta, ifile->ts_offset);
            pkt->dts -= av_rescale_q(delta, AV_TIME_BASE_Q, ist->st->time_base);
            if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= av_rescale_q(delta, AV_TIME_BASE_Q, ist->st->time_base);
        }
    }
    if (ist->next_dts == AV_NOPTS_VALUE) return;
    const int64_t pkt_dts = av_rescale_q(pkt->dts, ist->st->time_base, AV_TIME_BASE_Q);
    const int64_t delta = pkt_dts - ist->next_dts;
    // With next_dts 5000000, a pkt_dts of 95000000 and a threshold of 10000000, the delta of
    // 90000000 is too large. The file offset drops by 90 s and the packet moves back to 5 s.
    // Because the offset is per file, every stream's later packets get the shift in process_input.
    // A dts more than 0.1 s behind the stream's current pts or dts also counts as a jump.
    if (discont) {
        if (delta < -delta_threshold || delta > delta_threshold ||
            pkt_dts + AV_TIME_BASE / 10 < std::max(ist->pts, ist->dts)) {
            ifile->ts_offset -= delta;
            av_log(nullptr, AV_LOG_DEBUG, "timestamp discontinuity %" PRId64 ", new offset= %" PRId64 "\n", delta,
                   ifile->ts_offset);
            pkt->dts -= av_rescale_q(delta, AV_TIME_BASE_Q, ist->st->time_base);
            if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= av_rescale_q(delta, AV_TIME_BASE_Q, ist->st->time_base);
        }
        return;
    }
    // Without discontinuities allowed, the offset is never moved. A dts, or a pts (also measured
    // against next_dts), off by more than the error threshold is replaced with AV_NOPTS_VALUE.
    if (delta < -error_threshold || delta > error_threshold) {
        av_log(nullptr, AV_LOG_WARNING, "DTS %" PRId64 ", next:%" PRId64 " st:%d invalid dropping\n", pkt->dts,
               ist->next_dts, pkt->stream_index);
        pkt->dts = AV_NOPTS_VALUE;
    }
    if (pkt->pts != AV_NOPTS_VALUE) {
        const int64_t pdelta = av_rescale_q(pkt->pts, ist->st->time_base, AV_TIME_BASE_Q) - ist->next_dts;
        if (pdelta < -error_threshold || pdelta > error_threshold) {
            av_log(nullptr, AV_LOG_WARNING, "PTS %" PRId64 ", next:%" PRId64 " invalid dropping st:%d\n", pkt->pts,
                   ist->next_dts, pkt->stream_index);
            pkt->pts = AV_NOPTS_VALUE;
        }
    }
}

// Reads and handles one packet of an input file. AVERROR(EAGAIN) when the
// file would block or has just ended; a negative code ends the loop.
int process_input(int file_index, AVPacket* pkt) {
    // Order: read, EOF handling, counting, wrap fix, side data, file offset and ts_scale,
    // discontinuity fix, then decoding or copying. Each step expects the timestamps as the
    // previous one left them.
    InputFile* ifile = input_files[file_index];
    AVFormatContext* is = ifile->ctx;
    int ret = get_input_packet(ifile, pkt);
    // The file's eagain mark makes transcode_from_filter skip it and lets transcode_step mark the
    // output as unavailable.
    if (ret == AVERROR(EAGAIN)) {
        ifile->eagain = 1;
        return ret;
    }
    // Errors other than EOF are printed and, unless exit_on_error is set, handled like the end of
    // the file. A nonzero return from a decoder's flush makes this return 0 before eof_reached is
    // set, so the file is visited again and the flush repeats. Outputs that copy one of the file's
    // streams, or encode subtitles from one, are finished here.
    if (ret < 0) {
        if (ret != AVERROR_EOF) {
            print_error(is->url, ret);
            if (exit_on_error) return -1;
        }
        for (int i = 0; i < ifile->nb_streams; i++) {
            InputStream* ist = input_streams[ifile->ist_index + i];
            if (ist->decoding_needed && process_input_packet(ist, nullptr)) return 0;
            for (int j = 0; j < nb_output_streams; j++) {
                OutputStream* ost = output_streams[j];
                if (ost->source_index == ifile->ist_index + i &&
                    (ost->stream_copy || (ost->enc && ost->enc->type == AVMEDIA_TYPE_SUBTITLE)))
                    finish_output_stream(ost);
            }
        }
        // EAGAIN rather than an error keeps the loop running. With eof_reached set and eagain not
        // set, the file is skipped as a filter source, and the output is not marked as
        // unavailable.
        ifile->eof_reached = 1;
        return AVERROR(EAGAIN);
    }

    // A packet did arrive, so every file's and stream's wait mark is cleared.
    reset_eagain();
    if (do_pkt_dump) av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt, do_hex_dump, is->streams[pkt->stream_index]);

    // Streams that appear after opening have no InputStream, so their packets are reported and
    // dropped.
    if (pkt->stream_index >= ifile->nb_streams) {
        report_new_stream(ifile, file_index, pkt);
        av_packet_unref(pkt);
        return 0;
    }
    InputStream* ist = input_streams[ifile->ist_index + pkt->stream_index];
    // Size and count include packets that are discarded just below.
    ist->data_size += uint64_t(pkt->size);
    ist->nb_packets++;
    if (ist->discard) {
        av_packet_unref(pkt);
        return 0;
    }
    if (debug_ts)
        av_log(nullptr, AV_LOG_INFO,
               "demuxer -> ist_index:%d type:%s next_dts:%s next_dts_time:%s next_pts:%s next_pts_time:%s "
               "pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s off:%s off_time:%s\n",
               ifile->ist_index + pkt->stream_index, av_get_media_type_string(ist->dec_ctx->codec_type),
               ts_text(ist->next_dts).c_str(), ts_time_text(ist->next_dts, AV_TIME_BASE_Q).c_str(), ts_text(ist->next_pts).c_str(),
               ts_time_text(ist->next_pts, AV_TIME_BASE_Q).c_str(), ts_text(pkt->pts).c_str(),
               ts_time_text(pkt->pts, ist->st->time_base).c_str(), ts_text(pkt->dts).c_str(),
               ts_time_text(pkt->dts, ist->st->time_base).c_str(), ts_text(ifile->ts_offset).c_str(),
               ts_time_text(ifile->ts_offset, AV_TIME_BASE_Q).c_str());

    correct_wrap(ifile, ist, pkt);
    if (ist->nb_packets == 1 && add_stream_side_data(ist, pkt) < 0) {
        av_packet_unref(pkt);
        return -1;
    }

    // The offset is applied in the stream's time base, then ts_scale multiplies. For example, an
    // offset of -1 s in a 1/90000 base adds -90000, and with ts_scale 2.0 a pts of 180000 becomes
    // 90000, then 180000.
    const int64_t offset = av_rescale_q(ifile->ts_offset, AV_TIME_BASE_Q, ist->st->time_base);
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = int64_t(double(pkt->pts) * ist->ts_scale);
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = int64_t(double(pkt->dts) * ist->ts_scale);

    fix_discontinuities(ifile, ist, pkt);
    // Set after the fix, so the next stream's first packet is compared against the corrected time.
    if (pkt->dts != AV_NOPTS_VALUE) ifile->last_ts = av_rescale_q(pkt->dts, ist->st->time_base, AV_TIME_BASE_Q);

    if (debug_ts)
        av_log(nullptr, AV_LOG_INFO,
               "demuxer+ffmpeg -> ist_index:%d type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s "
               "off:%s off_time:%s\n",
               ifile->ist_index + pkt->stream_index, av_get_media_type_string(ist->dec_ctx->codec_type),
               ts_text(pkt->pts).c_str(), ts_time_text(pkt->pts, ist->st->time_base).c_str(), ts_text(pkt->dts).c_str(),
               ts_time_text(pkt->dts, ist->st->time_base).c_str(), ts_text(ifile->ts_offset).c_str(),
               ts_time_text(ifile->ts_offset, AV_TIME_BASE_Q).c_str());

    // The heartbeat gets the packet's final pts before the packet itself is processed.
    sub2video_heartbeat(ist, pkt->pts);
    process_input_packet(ist, pkt);
    av_packet_unref(pkt);
    return 0;
}

// Asks the graph feeding ost for its oldest frame; names the input stream
// to read next, or none.
int transcode_from_filter(FilterGraph* graph, InputStream** best_ist) {
    *best_ist = nullptr;
    // A graph that no longer exists feeds nothing, so its outputs are closed and the loop moves on
    // to other streams.
    if (!graph->graph) {
        // Dropped when its input changed in a way it could not follow: its
        // outputs get nothing more.
        for (int i = 0; i < graph->nb_outputs; i++)
            if (graph->outputs[i]->ost) close_output_stream(graph->outputs[i]->ost);
        return 0;
    }
    // A frame being available means a plain reap. At EOF, a flushing reap runs and the outputs are
    // closed. Any error other than EAGAIN is returned as it is.
    int ret = avfilter_graph_request_oldest(graph->graph);
    if (ret >= 0) return reap_filters(0);
    if (ret == AVERROR_EOF) {
        ret = reap_filters(1);
        for (int i = 0; i < graph->nb_outputs; i++)
            if (graph->outputs[i]->ost) close_output_stream(graph->outputs[i]->ost);
        return ret;
    }
    if (ret != AVERROR(EAGAIN)) return ret;

    // On EAGAIN, the input whose buffer source reported the most failed requests is chosen, since
    // that is where the graph starved. Files that are waiting or have ended are skipped. An input
    // with zero failed requests is never chosen, and on ties the first one wins.
    unsigned most_requests = 0;
    for (int i = 0; i < graph->nb_inputs; i++) {
        InputFilter* ifilter = graph->inputs[i];
        InputStream* ist = ifilter->ist;
        if (input_files[ist->file_index]->eagain || input_files[ist->file_index]->eof_reached) continue;
        const unsigned requests = av_buffersrc_get_nb_failed_requests(ifilter->filter);
        if (requests > most_requests) {
            most_requests = requests;
            *best_ist = ist;
        }
    }
    // With no input to read, the graph's outputs are marked unavailable. choose_output then
    // returns null, and the step sleeps.
    if (!*best_ist)
        for (int i = 0; i < graph->nb_outputs; i++)
            if (graph->outputs[i]->ost) graph->outputs[i]->ost->unavailable = 1;
    return 0;
}

int transcode_step(AVPacket* pkt) {
    OutputStream* ost = choose_output();
    // Waiting outputs cause a 10 ms sleep, with the marks cleared for the next try. Otherwise
    // every output is finished, and EOF ends the loop.
    if (!ost) {
        if (got_eagain()) {
            reset_eagain();
            av_usleep(10000);
            return 0;
        }
        av_log(nullptr, AV_LOG_VERBOSE, "No more inputs to read from, finishing.\n");
        return AVERROR_EOF;
    }
    InputStream* ist = nullptr;
    if (ost->filter) {
        const int ret = transcode_from_filter(ost->filter->graph, &ist);
        if (ret < 0) return ret;
        if (!ist) return 0;
    } else {
        // A stream with neither a filter nor a source is finished at once, for both encoder and
        // muxer.
        if (ost->source_index < 0) {
            ost->finished = ENCODER_FINISHED | MUXER_FINISHED;
            return 0;
        }
        ist = input_streams[ost->source_index];
    }
    const int ret = process_input(ist->file_index, pkt);
    // The output is marked only if the file would block. After EOF the file is not marked eagain,
    // so the stream can be picked again and the flush can go on.
    if (ret == AVERROR(EAGAIN)) {
        if (input_files[ist->file_index]->eagain) ost->unavailable = 1;
        return 0;
    }
    if (ret < 0) return ret == AVERROR_EOF ? 0 : ret;
    // After each packet, the filters are reaped without flushing.
    return reap_filters(0);
}

// ------------------------------------------------------------ keys

// Reads a line typed for the "c"/"C" filter commands.
std::string read_command_line() {
    std::string line;
    // The line is capped at 4095 characters. With no key, it polls every 10 ms and stops on a
    // termination signal, returning what was typed so far.
    for (int k = 0; line.size() < 4095; ) {
        k = read_key();
        if (k == '\n' || k == '\r') break;
        if (k < 0) {
            if (received_sigterm) break;
            av_usleep(10000);
            continue;
        }
        line.push_back(char(k));
    }
    return line;
}

void send_filter_command(bool queue) {
    fprintf(stderr, "\nEnter command: <target>|all <time>|-1 <command>[ <argument>]\n");
    const std::string line = read_command_line();
    char target[64] = {0}, command[256] = {0}, arg[256] = {0};
    double time = 0;
    // "all -1 cmd x" gives target all, time -1, command cmd, arg x, and n = 4; the argument is
    // optional.
    const int n = sscanf(line.c_str(), "%63[^ ] %lf %255[^ ] %255[^\n]", target, &time, command, arg);
    if (n < 3) {
        av_log(nullptr, AV_LOG_ERROR, "Parse error, at least 3 arguments were expected, only %d given in string '%s'\n",
               std::max(n, 0), line.c_str());
        return;
    }
    av_log(nullptr, AV_LOG_DEBUG, "Processing command target:%s time:%f command:%s arg:%s", target, time, command, arg);
    for (int i = 0; i < nb_filtergraphs; i++) {
        FilterGraph* fg = filtergraphs[i];
        if (!fg->graph) continue;
        // A negative time sends the command now. With 'c', AVFILTER_CMD_FLAG_ONE stops at the
        // first filter that accepts it; with 'C', it goes to all matching filters. A time of zero
        // or more is queued for that time, and only with 'C'. Graphs that no longer exist are
        // skipped.
        if (time < 0) {
            char reply[4096] = {0};
            const int ret = avfilter_graph_send_command(fg->graph, target, command, arg, reply, sizeof(reply),
                                                        queue ? 0 : AVFILTER_CMD_FLAG_ONE);
            fprintf(stderr, "Command reply for stream %d: ret:%d res:\n%s", i, ret, reply);
        } else if (!queue) {
            fprintf(stderr, "Queing commands only on filters supporting the specific command is unsupported\n");
        } else {
            const int ret = avfilter_graph_queue_command(fg->graph, target, command, arg, 0, time);
            if (ret < 0) fprintf(stderr, "Queing command failed with error %s\n", error_text(ret).c_str());
        }
    }
}

// Returns true when the key asks the loop to end.
bool check_keyboard_interaction(int64_t cur_time) {
    // Any received signal ends the loop, even in daemon mode and between polls.
    if (received_nb_signals) return true;
    if (run_as_daemon) return false;
    if (cur_time - last_key_time < kKeyInterval) return false;
    last_key_time = cur_time;
    const int key = read_key();
    if (key < 0) return false;
    switch (key) {
    case 'q':
        return true;
    case '+':
        av_log_set_level(av_log_get_level() + 10);
        break;
    case '-':
        av_log_set_level(av_log_get_level() - 10);
        break;
    case 's':
        qp_hist ^= 1;
        break;
    case 'h':
        // Each press cycles: off, then packet dump, then packet and hex dump, then off. The log
        // level is set to debug in every case.
        if (do_hex_dump) {
            do_hex_dump = do_pkt_dump = 0;
        } else if (do_pkt_dump) {
            do_hex_dump = 1;
        } else {
            do_pkt_dump = 1;
        }
        av_log_set_level(AV_LOG_DEBUG);
        break;
    case 'c':
    case 'C':
        send_filter_command(key == 'C');
        break;
    case 'd':
    case 'D': {
        int debug = 0;
        // 'D' moves on from the last decoder's debug value, shifted up one bit, and starts at 1
        // when there is none.
        if (key == 'D') {
            for (int i = 0; i < nb_input_streams; i++)
                if (input_streams[i]->dec_ctx) debug = input_streams[i]->dec_ctx->debug << 1;
            if (!debug) debug = 1;
            while (debug & FF_DEBUG_DCT_COEFF) debug += debug;  // skip the modes that dump coefficients
        } else {
            fprintf(stderr, "\nEnter debug value: ");
            const std::string line = read_command_line();
            // If parsing fails, debug stays 0, and 0 is then applied to every decoder and encoder.
            if (sscanf(line.c_str(), "%d", &debug) != 1) fprintf(stderr, "error parsing debug value\n");
        }
        for (int i = 0; i < nb_input_streams; i++)
            if (input_streams[i]->dec_ctx) input_streams[i]->dec_ctx->debug = debug;
        for (int i = 0; i < nb_output_streams; i++)
            if (output_streams[i]->enc_ctx) output_streams[i]->enc_ctx->debug = debug;
        if (debug) av_log_set_level(AV_LOG_DEBUG);
        fprintf(stderr, "debug=%d\n", debug);
        break;
    }
    case '?':
        fprintf(stderr,
                "key    function\n"
                "?      show this help\n"
                "+      increase verbosity\n"
                "-      decrease verbosity\n"
                "c      Send command to first matching filter supporting it\n"
                "C      Send/Que command to all matching filters\n"
                "D      cycle through available debug modes\n"
                "h      dump packets/hex press to cycle through the 3 states\n"
                "q      quit\n"
                "s      Show QP histogram\n");
        break;
    default:
        break;
    }
    return false;
}

// ------------------------------------------------------------ the end

bool is_local_file(const AVFormatContext* oc) {
    // Formats without a file are never local. Otherwise, the URL's protocol must be "file".
    if (oc->oformat->flags & AVFMT_NOFILE) return false;
    const char* proto = avio_find_protocol_name(oc->url);
    return proto && !strcmp(proto, "file");
}

// Trailers of every output, then the 360-degree additions on finished
// local MP4/MOV files. The first failure is returned.
int write_trailers() {
    // copy_run is true only when there are output streams and every one is copied. The frame size
    // comes from the first video stream being encoded, or stays 0 if there is none.
    int first_error = 0;
    bool copy_run = nb_output_streams > 0;
    int frame_width = 0, frame_height = 0;
    for (int i = 0; i < nb_output_streams; i++) {
        OutputStream* ost = output_streams[i];
        if (!ost->stream_copy) copy_run = false;
        if (ost->encoding_needed && ost->enc_ctx && ost->enc_ctx->codec_type == AVMEDIA_TYPE_VIDEO && !frame_width) {
            frame_width = ost->enc_ctx->width;
            frame_height = ost->enc_ctx->height;
        }
    }
    for (int i = 0; i < nb_output_files; i++) {
        AVFormatContext* oc = output_files[i]->ctx;
        int ret = av_write_trailer(oc);
        if (ret < 0) {
            av_log(nullptr, AV_LOG_ERROR, "Error writing trailer of %s: %s\n", oc->url, error_text(ret).c_str());
            if (!first_error) first_error = ret;
        }
        // The file is closed before the 360 step, which receives only the URL.
        if (!(oc->oformat->flags & AVFMT_NOFILE) && oc->pb) {
            ret = avio_closep(&oc->pb);
            if (ret < 0) {
                av_log(nullptr, AV_LOG_ERROR, "Error closing file %s: %s\n", oc->url, error_text(ret).c_str());
                if (!first_error) first_error = ret;
            }
        }
        // first_error carries across files, so one failure skips the 360 additions for this file
        // and every later one.
        if (first_error || !mp4_360_muxer_supported(oc->oformat->name) || !is_local_file(oc)) continue;
        Mp4RunFacts facts;
        facts.stitch_mode = stitch_mode;
        facts.copy_run = copy_run;
        // Only the first input decides whether 360 data is merged.
        facts.merge = nb_input_files > 0 && mp4_input_is_360(input_files[0]->ctx);
        facts.frame_width = frame_width;
        facts.frame_height = frame_height;
        facts.calibration = calibration_trailer_copy;
        facts.calibration_size = calibration_trailer_size;
        ret = mp4_360_finish_output(oc->url, facts);
        if (ret < 0 && !first_error) first_error = ret;
    }
    return first_error;
}

// Closes the two-pass log files; the clean-up frees the rest of the
// output streams.
void close_pass_logs() {
    // Each log is nulled after fclose, so the calls on every exit path of transcode do not close
    // it twice.
    for (int i = 0; i < nb_output_streams; i++) {
        OutputStream* ost = output_streams[i];
        if (!ost || !ost->logfile) continue;
        if (fclose(ost->logfile))
            av_log(nullptr, AV_LOG_ERROR, "Error closing logfile, loss of information possible: %s\n",
                   error_text(AVERROR(errno)).c_str());
        ost->logfile = nullptr;
    }
}

}  // namespace

namespace {

// Progress is reckoned against what remains of the input after its start
// point, so that a run that completes reports 100.
void duration_from_start_point() {
    // With a duration of 60 s and a start of 10 s, remaining is 50. A negative output_duration, or
    // one above 50, becomes 50; a value of 30 stays.
    if (nb_input_files < 1) return;
    const InputFile* f = input_files[0];
    if (f->start_time == AV_NOPTS_VALUE || f->ctx->duration == AV_NOPTS_VALUE) return;
    const float remaining = float(double(f->ctx->duration - f->start_time) / AV_TIME_BASE);
    if (remaining <= 0) return;
    if (output_duration < 0 || output_duration > remaining) output_duration = remaining;
}

}  // namespace

int transcode() {
    // Runs before transcode_init, so set-up already sees the adjusted output_duration.
    duration_from_start_point();
    int ret = transcode_init();
    if (ret < 0) {
        // packet_paths_begin_run has not run yet, so on this path there is no end_run.
        free_input_threads();
        close_pass_logs();
        return ret;
    }
    packet_paths_begin_run();
    last_key_time = 0;

    if (stdin_interaction) av_log(nullptr, AV_LOG_INFO, "Press [q] to stop, [?] for help\n");
    const int64_t timer_start = av_gettime_relative();

    AVPacket* pkt = av_packet_alloc();
    if (!pkt) ret = AVERROR(ENOMEM);
    // Reader threads start only after the packet was allocated. After a failure, end_run pairs
    // with the begin_run above.
    if (ret >= 0) ret = init_input_threads();
    if (ret < 0) {
        av_packet_free(&pkt);
        free_input_threads();
        close_pass_logs();
        packet_paths_end_run();
        return ret;
    }

    LoopEnd end = LoopEnd::inputs_done;
    while (!signal_received()) {
        if (run_stop_asked()) {
            av_log(nullptr, AV_LOG_INFO, "stop transcoding\n");
            end = LoopEnd::stopped;
            break;
        }
        const int64_t cur_time = av_gettime_relative();
        if (stdin_interaction && check_keyboard_interaction(cur_time)) {
            end = LoopEnd::stopped;
            break;
        }
        if (!need_output()) {
            av_log(nullptr, AV_LOG_VERBOSE, "No more output streams to write to, finishing.\n");
            break;
        }
        ret = transcode_step(pkt);
        // EOF and EAGAIN are normal results. Other errors are recorded and the loop ends, but the
        // code below still finishes the outputs.
        if (ret < 0 && ret != AVERROR_EOF && ret != AVERROR(EAGAIN)) {
            av_log(nullptr, AV_LOG_ERROR, "Error while filtering: %s\n", error_text(ret).c_str());
            packet_paths_note_error(ret);  // the output is still finished, then the run fails
            end = LoopEnd::failed;
            break;
        }
        if (ret == AVERROR_EOF) break;
        // A progress report that is not the last one; cur_time is the time taken at the top of
        // this round.
        print_report(0, timer_start, cur_time);
    }
    // A signal (or the run's CPU budget) cuts the run short like a stop.
    if (signal_received()) end = LoopEnd::stopped;
    av_packet_free(&pkt);
    run_finishing = 1;

    // The reader threads are stopped and joined before the decoders are flushed below.
    free_input_threads();
    // Decoders of files that never reached EOF, as in a stopped run, get a null packet so that
    // their buffered frames move on. Files that did reach EOF were flushed in process_input.
    for (int i = 0; i < nb_input_streams; i++) {
        InputStream* ist = input_streams[i];
        if (!input_files[ist->file_index]->eof_reached && ist->decoding_needed) process_input_packet(ist, nullptr);
    }
    flush_encoders();
    term_exit();
    // Trailers come after the encoder flush, so the packets from that flush are inside the files.
    const int trailer_error = write_trailers();
    print_report(1, timer_start, av_gettime_relative());
    for (int i = 0; i < nb_output_streams; i++)
        if (output_streams[i]->encoding_needed && output_streams[i]->enc_ctx)
            av_freep(&output_streams[i]->enc_ctx->stats_in);

    close_pass_logs();

    // Order of precedence: a packet path error, then a trailer error, then TC_STOPPED, then 0. A
    // run stopped with "q" whose trailer fails returns the trailer's code.
    const int run_error = packet_paths_run_error();
    packet_paths_end_run();
    if (run_error < 0) return run_error;
    if (trailer_error < 0) return trailer_error;
    if (end == LoopEnd::stopped) return TC_STOPPED;
    return 0;
}
