// The loop both decode threads share: take packets of the stream's queue,
// start afresh when a packet carries a new seek serial, drain at the end of
// the stream, decode and hand every frame on. Internal to the player.
#pragma once

#include "app/player/player_core.h"

#include <thread>

struct AVCodecContext;
struct AVFrame;

class StreamDecoder {
public:
    virtual ~StreamDecoder();   // frees the codec; the subclass has joined
    void start();

protected:
    // Takes over `codec`.
    StreamDecoder(PlayerCore& core, PacketQueue& queue, AVCodecContext* codec);
    void join();

    // A packet of a new seek serial arrived (the codec is already flushed).
    virtual void beginSeek(int serial) = 0;
    // One decoded frame; false to stop the thread (abort).
    virtual bool handle(AVFrame* frame) = 0;
    // The stream ended for this serial (the codec has been drained); false to stop.
    virtual bool finishStream() = 0;
    // No packet came for a while.
    virtual void idle() {}

    // Hands every frame the codec has ready to handle(); false on abort.
    bool receiveFrames();
    // Sends the end of the stream and hands on what the codec still holds.
    bool drain();

    PlayerCore& core_;
    AVCodecContext* codec_;
    int serial_ = -1;

private:
    void run();

    PacketQueue& queue_;
    AVFrame* frame_ = nullptr;
    std::thread thread_;
};
