/*
 * Copies an existing movie into the MP4 writer, using libavformat as the demuxer. The input is
 * opened with edit lists ignored, and a writer output is opened with movie-first set if asked.
 * Each H.264 or AAC stream gets one writer track plus its decoder configuration, and every packet
 * of those streams is then written with millisecond times and its key flag. Other streams map to
 * track 0 and are skipped. If any step fails, the output is discarded and that code is returned;
 * otherwise the writer's close result is returned.
 */
#include "tests/media/mp4/writer/av_copy.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <vector>

#include "media/mp4_writer.h"

namespace av_copy {
namespace {

// avcC record -> Annex B parameter sets.
std::vector<uint8_t> avcc_to_annex_b(const uint8_t* d, int size)
{
    // An avcC record has five header bytes. Byte 5 holds the SPS count in its low five bits, and
    // each SPS follows as a 16-bit length plus bytes. Then a full byte gives the PPS count, laid
    // out the same way. Each set is prefixed with 00 00 00 01. A record cut short returns the sets
    // gathered so far, and one under 7 bytes returns nothing, so no configuration is sent for it.
    std::vector<uint8_t> out;
    if (size < 7) return out;
    int at = 5;
    for (int kind = 0; kind < 2 && at < size; ++kind) {
        int count = kind == 0 ? (d[at] & 0x1F) : d[at];
        ++at;
        for (int i = 0; i < count && at + 2 <= size; ++i) {
            int n = (d[at] << 8) | d[at + 1];
            at += 2;
            if (at + n > size) return out;
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), d + at, d + at + n);
            at += n;
        }
    }
    return out;
}

// Rescales from the stream's time base to milliseconds, then truncates to 32 bits. For example,
// 1024 ticks at 1/48000 gives 21.
uint32_t to_ms(int64_t t, AVRational tb) { return uint32_t(av_rescale_q(t, tb, AVRational{1, 1000})); }

}  // namespace

int copy_into_writer(const std::string& source, const std::string& output, const Options& options)
{
    AVFormatContext* in = nullptr;
    AVDictionary* opts = nullptr;
    // Sample times straight from the tables, without the edit list's shift.
    av_dict_set(&opts, "ignore_editlist", "1", 0);
    int r = avformat_open_input(&in, source.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    // libavformat failures come back as its own negative codes.
    if (r < 0) return r;
    if ((r = avformat_find_stream_info(in, nullptr)) < 0) {
        avformat_close_input(&in);
        return r;
    }
    Mp4Output* out = nullptr;
    if ((r = Mp4Output_Open(output.c_str(), &out)) != 0) {
        avformat_close_input(&in);
        return r;
    }
    MuxerContext* m = Mp4Output_Muxer(out);
    if (options.movie_first) {
        int64_t one = 1;
        // The movie-first value is passed as an 8-byte integer.
        Muxer_SetParam(m, MUXER_PROP_MOVIE_FIRST, &one, 8);
    }
    // 0 marks a stream that is not copied. Muxer_AddTrack stores the writer's track number here.
    std::vector<uint32_t> track_of(in->nb_streams, 0);
    // The loop stops at the first failed track add or configuration, and r then skips the packet
    // loop too.
    for (unsigned i = 0; i < in->nb_streams && r == 0; ++i) {
        AVCodecParameters* p = in->streams[i]->codecpar;
        std::vector<uint8_t> config;
        if (p->codec_id == AV_CODEC_ID_H264) {
            _tagMEDIA2VideoInfo v{};
            v.codec = kCodecH264;
            v.width = uint32_t(p->width);
            v.height = uint32_t(p->height);
            r = Muxer_AddTrack(m, kHandlerVideo, &v, sizeof v, &track_of[i]);
            config = avcc_to_annex_b(p->extradata, p->extradata_size);
        } else if (p->codec_id == AV_CODEC_ID_AAC) {
            _tagMEDIA2AudioInfo a{};
            a.codec = kCodecAac;
            a.sample_rate = uint32_t(p->sample_rate);
            a.channels = uint32_t(p->ch_layout.nb_channels);
            a.bits_per_sample = 16;
            r = Muxer_AddTrack(m, kHandlerSound, &a, sizeof a, &track_of[i]);
            config.assign(p->extradata, p->extradata + p->extradata_size);
        }
        if (r == 0 && !config.empty()) {
            _tagMEDIA2SPECFICINFO c{track_of[i], config.data(), uint32_t(config.size())};
            r = Muxer_SetParam(m, MUXER_PROP_DECODER_CONFIG, &c, sizeof c);
        }
    }
    AVPacket* pkt = av_packet_alloc();
    while (r == 0 && av_read_frame(in, pkt) >= 0) {
        uint32_t track = track_of[pkt->stream_index];
        if (track != 0) {
            AVRational tb = in->streams[pkt->stream_index]->time_base;
            _tag_Frame_Info_ f{};
            f.size = uint32_t(pkt->size);
            // Packets without a presentation time fall back to their decode time.
            f.time = to_ms(pkt->pts == AV_NOPTS_VALUE ? pkt->dts : pkt->pts, tb);
            f.duration = to_ms(pkt->duration, tb);
            f.sync = (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
            r = Muxer_WriteFrame(m, track, pkt->data, &f);
        }
        // Every read packet is unreferenced, including ones from skipped streams, before the
        // packet is reused.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&in);
    // On any failure the partly written output is discarded instead of closed.
    if (r != 0) {
        Mp4Output_Discard(out);
        return r;
    }
    return Mp4Output_Close(out);
}

}  // namespace av_copy
