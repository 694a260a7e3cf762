// The picture output of the player: decoded BGRA pictures queued in
// presentation order, of which the render thread takes the newest one due at
// its host time. The first picture after a seek is handed out at once, even
// while paused, so that a paused seek shows where it landed.
#pragma once

#include "app/player/pixel_buffer.h"
#include "app/player/playback_clock.h"

#include <condition_variable>
#include <deque>
#include <mutex>

class VideoOutput {
public:
    explicit VideoOutput(const PlaybackClock& clock, size_t capacity = 3)
        : clock_(clock), capacity_(capacity) {}

    // Render thread.
    double itemTimeForHostTime(double host_time) const { return clock_.at(host_time); }
    bool hasNewPixelBufferForItemTime(double item_time) const;
    // The newest picture due at `item_time` (older ones are dropped), or none
    // when no new picture is due.
    PixelBufferRef copyPixelBufferForItemTime(double item_time);

    // Decoder thread: queues a picture, waiting while the queue is full and
    // no queued picture has been overtaken by time. False when the picture
    // belongs to a seek that has been superseded, or on abort.
    bool push(PixelBufferRef picture);

    // A seek with this serial begins: queued pictures of earlier seeks go,
    // and such pictures are refused from now on. Pictures of this seek (or a
    // newer one) stay, even when the decoder was quicker than this call.
    void flush(int serial);
    void abort();
    size_t queued() const;

private:
    static constexpr double kDueSlack = 1e-4;   // seconds: rounding of picture times
    bool isDue(const PixelBuffer& p, double item_time) const;

    const PlaybackClock& clock_;
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::deque<PixelBufferRef> ready_;
    int serial_ = 0;
    bool aborted_ = false;
};
