// Scene rendering for the fixture generator: decode with libavformat and
// libavcodec, draw each frame with the fisheye renderer, encode H.264 (or
// one JPEG) with libavcodec, copy the audio packets as they are.
#include "tools/make-camera-fixture/render/scene_render.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "tools/make-camera-fixture/render/fisheye_render.h"

namespace {

// Closes the input when render_scene_file returns, on every path.
struct FormatInput {
    AVFormatContext* ctx = nullptr;
    ~FormatInput() { avformat_close_input(&ctx); }
};
// The file is closed only for formats that use one (AVFMT_NOFILE unset), and then the context is
// freed.
struct FormatOutput {
    AVFormatContext* ctx = nullptr;
    ~FormatOutput() {
        if (ctx && !(ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// Only the tail of s is lowercased, so tail must be given in lowercase. For example, "A.JPG"
// matches ".jpg".
bool ends_with(const std::string& s, const char* tail) {
    std::string t(tail);
    if (s.size() < t.size()) return false;
    std::string end = s.substr(s.size() - t.size());
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == t;
}

std::string av_message(const std::string& what, int rc) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, buf, sizeof buf);
    return what + ": " + buf;
}

// The writer is called in order: open once, then frame and audio for each decoded picture and
// audio packet, then finish. In still mode it writes one JPEG from the first encoded packet and
// has no muxer.
class SceneWriter {
public:
    SceneWriter(const DualLensRecord& record, std::string out, bool still)
        : record_(record), out_(std::move(out)), still_(still) {}

    bool open(AVFormatContext* in, int video_index, int audio_index, AVCodecContext* dec,
              std::string* error);
    // Renders and encodes one decoded frame; false on failure.
    bool frame(const AVFrame* decoded, std::string* error);
    bool audio(AVPacket* pkt, std::string* error);
    bool finish(std::string* error);
    // This becomes true only in still mode once the JPEG has been written, and the read loop stops
    // on it.
    bool done() const { return still_ && wrote_still_; }

private:
    bool drain(bool flush, std::string* error);

    DualLensRecord record_;
    std::string out_;
    bool still_;
    bool wrote_still_ = false;
    int width_ = 0, height_ = 0;
    FisheyeRenderer renderer_;
    std::unique_ptr<SwsContext, SwsDeleter> sws_;
    std::vector<uint8_t> scene_, fisheye_;
    Codec enc_;
    FormatOutput mux_;
    AVStream* vout_ = nullptr;
    AVStream* aout_ = nullptr;
    AVRational in_video_tb_{1, 25};
    AVRational in_audio_tb_{1, 48000};
    // The next output timestamp to use; it keeps video timestamps strictly increasing.
    int64_t next_pts_ = 0;
};

bool SceneWriter::open(AVFormatContext* in, int video_index, int audio_index,
                       AVCodecContext* dec, std::string* error) {
    // The width is made divisible by 4 so that height = width / 2 is even for I420. For example,
    // 1918 becomes 1916 with height 958.
    width_ = (dec->width / 2) * 2;
    width_ -= width_ % 4;   // the 2:1 height must be even too
    height_ = width_ / 2;
    if (width_ < 16) {
        *error = "the scene is too small";
        return false;
    }
    // The scene and the fisheye frame share one size, and the frame is landscape.
    int rc = renderer_.init(record_, width_, width_, height_);
    if (rc != 0) {
        *error = "the lens record cannot be rendered (result " + std::to_string(rc) + ")";
        return false;
    }
    // An I420 picture takes 1.5 bytes per pixel.
    scene_.resize(static_cast<size_t>(width_) * height_ * 3 / 2);
    fisheye_.resize(scene_.size());
    in_video_tb_ = in->streams[video_index]->time_base;

    // Still mode uses MJPEG. Otherwise libx264 is tried by name, with any H.264 encoder as a
    // fallback.
    const AVCodec* codec = still_ ? avcodec_find_encoder(AV_CODEC_ID_MJPEG)
                                  : avcodec_find_encoder_by_name("libx264");
    if (!codec && !still_) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) {
        *error = "no encoder for the output";
        return false;
    }
    enc_.reset(avcodec_alloc_context3(codec));
    enc_->width = width_;
    enc_->height = height_;
    // The rendered pictures are limited-range YUV; a JPEG says so in its
    // colour range rather than being stretched to full range.
    enc_->pix_fmt = AV_PIX_FMT_YUV420P;
    enc_->color_range = AVCOL_RANGE_MPEG;
    // This lets the MJPEG encoder accept limited-range YUV420P rather than refuse it.
    if (still_) enc_->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    AVRational rate = av_guess_frame_rate(in, in->streams[video_index], nullptr);
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
    // The encoder time base is one tick per frame, so next_pts_ + 1 is the next frame.
    enc_->time_base = av_inv_q(rate);
    enc_->framerate = rate;
    if (still_) {
        enc_->flags |= AV_CODEC_FLAG_QSCALE;
        enc_->global_quality = FF_QP2LAMBDA * 2;
    } else {
        av_opt_set(enc_->priv_data, "crf", "14", 0);
        av_opt_set(enc_->priv_data, "preset", "veryfast", 0);
    }
    if (!still_) {
        rc = avformat_alloc_output_context2(&mux_.ctx, nullptr, "mp4", out_.c_str());
        if (rc < 0) {
            *error = av_message("cannot make the MP4 writer", rc);
            return false;
        }
        // The flag must be set before avcodec_open2 so that the encoder puts its headers in
        // extradata, as the MP4 writer needs.
        if (mux_.ctx->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    rc = avcodec_open2(enc_.get(), codec, nullptr);
    if (rc < 0) {
        *error = av_message("cannot open the encoder", rc);
        return false;
    }
    // Still mode needs no streams or muxer; drain writes the file.
    if (still_) return true;

    vout_ = avformat_new_stream(mux_.ctx, nullptr);
    avcodec_parameters_from_context(vout_->codecpar, enc_.get());
    vout_->time_base = enc_->time_base;
    if (audio_index >= 0) {
        const AVStream* a = in->streams[audio_index];
        aout_ = avformat_new_stream(mux_.ctx, nullptr);
        avcodec_parameters_copy(aout_->codecpar, a->codecpar);
        // The tag is cleared so that the MP4 writer picks its own tag for the copied audio.
        aout_->codecpar->codec_tag = 0;
        aout_->time_base = a->time_base;
        in_audio_tb_ = a->time_base;
    }
    rc = avio_open(&mux_.ctx->pb, out_.c_str(), AVIO_FLAG_WRITE);
    if (rc >= 0) rc = avformat_write_header(mux_.ctx, nullptr);
    if (rc < 0) {
        *error = av_message("cannot start " + out_, rc);
        return false;
    }
    return true;
}

bool SceneWriter::frame(const AVFrame* decoded, std::string* error) {
    if (done()) return true;
    // The cached context is reused while the input size and format stay the same. release hands
    // ownership to sws_getCachedContext. Each picture is scaled to width_ x height_ I420 in
    // scene_.
    sws_.reset(sws_getCachedContext(sws_.release(), decoded->width, decoded->height,
                                    static_cast<AVPixelFormat>(decoded->format), width_, height_,
                                    AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws_) {
        *error = "cannot convert the scene's pictures";
        return false;
    }
    uint8_t* planes[4];
    int strides[4];
    // Alignment 1 gives the tightly packed plane layout the renderer expects.
    av_image_fill_arrays(planes, strides, scene_.data(), AV_PIX_FMT_YUV420P, width_, height_, 1);
    sws_scale(sws_.get(), decoded->data, decoded->linesize, 0, decoded->height, planes, strides);
    renderer_.render(scene_.data(), fisheye_.data());

    Frame out(av_frame_alloc());
    out->format = enc_->pix_fmt;
    out->width = width_;
    out->height = height_;
    if (av_frame_get_buffer(out.get(), 0) < 0) {
        *error = "out of memory";
        return false;
    }
    uint8_t* src[4];
    int src_strides[4];
    av_image_fill_arrays(src, src_strides, fisheye_.data(), AV_PIX_FMT_YUV420P, width_, height_, 1);
    av_image_copy(out->data, out->linesize, const_cast<const uint8_t**>(src), src_strides,
                  AV_PIX_FMT_YUV420P, width_, height_);
    int64_t pts = decoded->best_effort_timestamp;
    // The decoded timestamp is rescaled to encoder ticks, or the count continues when it is
    // missing. It is then raised to at least next_pts_. For example, a rescaled 4 after five
    // frames becomes 5.
    out->pts = pts == AV_NOPTS_VALUE ? next_pts_ : av_rescale_q(pts, in_video_tb_, enc_->time_base);
    if (out->pts < next_pts_) out->pts = next_pts_;
    next_pts_ = out->pts + 1;
    int rc = avcodec_send_frame(enc_.get(), out.get());
    if (rc < 0) {
        *error = av_message("cannot encode", rc);
        return false;
    }
    return drain(false, error);
}

bool SceneWriter::drain(bool flush, std::string* error) {
    // A null frame puts the encoder into draining, so the loop runs until EOF.
    if (flush) avcodec_send_frame(enc_.get(), nullptr);
    Packet pkt(av_packet_alloc());
    while (true) {
        int rc = avcodec_receive_packet(enc_.get(), pkt.get());
        // EAGAIN means the encoder needs more input, and EOF means it is fully drained; both count
        // as success.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) {
            *error = av_message("cannot encode", rc);
            return false;
        }
        // The first packet becomes the whole JPEG file, and the function returns so that no later
        // packet overwrites it. wrote_still_ is set even when writing fails, which stops the read
        // loop.
        if (still_) {
            FILE* f = std::fopen(out_.c_str(), "wb");
            bool ok = f && std::fwrite(pkt->data, 1, pkt->size, f) == static_cast<size_t>(pkt->size);
            if (f) ok = std::fclose(f) == 0 && ok;
            av_packet_unref(pkt.get());
            wrote_still_ = true;
            if (!ok) *error = "cannot write " + out_;
            return ok;
        }
        // The muxer may have changed the stream time base in write_header, so packets are rescaled
        // to it.
        av_packet_rescale_ts(pkt.get(), enc_->time_base, vout_->time_base);
        pkt->stream_index = vout_->index;
        rc = av_interleaved_write_frame(mux_.ctx, pkt.get());
        if (rc < 0) {
            *error = av_message("cannot write " + out_, rc);
            return false;
        }
    }
}

bool SceneWriter::audio(AVPacket* pkt, std::string* error) {
    if (!aout_) return true;
    // Audio packets are copied unchanged apart from their timestamps. Nothing is written without
    // an audio stream, which is always the case in still mode.
    av_packet_rescale_ts(pkt, in_audio_tb_, aout_->time_base);
    pkt->stream_index = aout_->index;
    pkt->pos = -1;
    int rc = av_interleaved_write_frame(mux_.ctx, pkt);
    if (rc < 0) {
        *error = av_message("cannot write the audio", rc);
        return false;
    }
    return true;
}

bool SceneWriter::finish(std::string* error) {
    if (!enc_) {
        *error = "the scene has no pictures";
        return false;
    }
    if (still_) {
        // The JPEG encoder may hold the frame until it is flushed.
        if (!wrote_still_ && !drain(true, error)) return false;
        if (!wrote_still_) *error = "no picture was encoded";
        return wrote_still_;
    }
    if (!drain(true, error)) return false;
    // The trailer completes the MP4, which cannot be played without it.
    int rc = av_write_trailer(mux_.ctx);
    if (rc < 0) {
        *error = av_message("cannot finish " + out_, rc);
        return false;
    }
    return true;
}

}  // namespace

bool render_scene_file(const std::string& scene_path, const DualLensRecord& record,
                       const std::string& out_path, std::string* error) {
    FormatInput in;
    int rc = avformat_open_input(&in.ctx, scene_path.c_str(), nullptr, nullptr);
    // rc holds the result of whichever of the two calls failed.
    if (rc < 0 || (rc = avformat_find_stream_info(in.ctx, nullptr)) < 0) {
        *error = av_message("cannot read " + scene_path, rc);
        return false;
    }
    const AVCodec* dec_codec = nullptr;
    int video = av_find_best_stream(in.ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &dec_codec, 0);
    if (video < 0 || !dec_codec) {
        *error = "the scene has no picture stream";
        return false;
    }
    const bool still = ends_with(out_path, ".jpg") || ends_with(out_path, ".jpeg");
    // The audio stream is looked up relative to the chosen video stream; still output takes no
    // audio.
    int audio = still ? -1 : av_find_best_stream(in.ctx, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
    Codec dec(avcodec_alloc_context3(dec_codec));
    avcodec_parameters_to_context(dec.get(), in.ctx->streams[video]->codecpar);
    if ((rc = avcodec_open2(dec.get(), dec_codec, nullptr)) < 0) {
        *error = av_message("cannot open the scene's decoder", rc);
        return false;
    }
    SceneWriter writer(record, out_path, still);
    if (!writer.open(in.ctx, video, audio < 0 ? -1 : audio, dec.get(), error)) return false;

    Packet pkt(av_packet_alloc());
    Frame decoded(av_frame_alloc());
    // Renders every frame the decoder has ready. Ending on EAGAIN or EOF is normal, and anything
    // else is a failure.
    auto receive = [&]() -> bool {
        while ((rc = avcodec_receive_frame(dec.get(), decoded.get())) >= 0) {
            bool ok = writer.frame(decoded.get(), error);
            av_frame_unref(decoded.get());
            if (!ok) return false;
        }
        return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF;
    };
    // The loop ends at the end of the input, on the first failure, or once the still image is
    // written.
    while (!writer.done() && av_read_frame(in.ctx, pkt.get()) >= 0) {
        bool ok = true;
        if (pkt->stream_index == video) {
            ok = avcodec_send_packet(dec.get(), pkt.get()) >= 0 && receive();
        } else if (pkt->stream_index == audio) {
            ok = writer.audio(pkt.get(), error);
        }
        av_packet_unref(pkt.get());
        if (!ok) {
            // A failed avcodec_send_packet sets no message, so a generic one is given.
            if (error->empty()) *error = "cannot decode the scene";
            return false;
        }
    }
    if (!writer.done()) {
        // A null packet flushes the frames the decoder still holds.
        avcodec_send_packet(dec.get(), nullptr);
        if (!receive()) return false;
    }
    return writer.finish(error);
}
