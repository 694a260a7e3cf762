// The video decode thread: packets in, BGRA pictures out (through swscale,
// honouring the stream's colour matrix and range). After a seek it skips the
// pictures that end before the target (less the tolerance before it) and
// marks the first one it keeps. Internal to the player.
#pragma once

#include "app/player/pixel_buffer.h"
#include "app/player/stream_decoder.h"

struct SwsContext;

class VideoDecoder final : public StreamDecoder {
public:
    // Takes over `codec`. `time_base` and `start` turn timestamps into item
    // time; `frame_duration` is used when a picture carries none.
    VideoDecoder(PlayerCore& core, AVCodecContext* codec, double time_base, double start,
                 double frame_duration);
    ~VideoDecoder() override;

    // Largest picture the player shows, in pixels per side and in all.
    static constexpr int kMaxSide = 16384;
    static constexpr int64_t kMaxPixels = int64_t(1) << 26;

private:
    void beginSeek(int serial) override;
    bool handle(AVFrame* frame) override;
    bool finishStream() override;
    double itemTime(const AVFrame* f) const;
    double frameDuration(const AVFrame* f) const;

    AVFrame* held_ = nullptr;        // the last picture skipped while seeking
    SwsContext* sws_ = nullptr;
    int sws_colorspace_ = -1, sws_range_ = -1;
    double time_base_, start_, frame_duration_;
    PixelBufferPool pool_;

    SeekRequest seek_{};
    bool awaiting_first_ = true;
    double last_time_ = 0.0;
    double last_end_ = 0.0;
};
