#include "app/player/stream_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

StreamDecoder::StreamDecoder(PlayerCore& core, PacketQueue& queue, AVCodecContext* codec)
    : core_(core), codec_(codec), queue_(queue), frame_(av_frame_alloc()) {}

StreamDecoder::~StreamDecoder() {
    join();
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
}

void StreamDecoder::start() { thread_ = std::thread([this] { run(); }); }

void StreamDecoder::join() {
    if (thread_.joinable()) thread_.join();
}

void StreamDecoder::run() {
    AVPacket* packet = av_packet_alloc();
    while (packet && frame_ && !core_.quit) {
        int serial = 0;
        // An empty queue is looked at again soon while the clock runs (the
        // sound follows the clock meanwhile); while it stands, a change of
        // the play state ends the wait.
        const PacketQueue::Pop got =
            queue_.pop(packet, &serial, core_.clock.running() ? 20 : PlayerCore::kStillWaitMs);
        if (got == PacketQueue::Pop::Aborted) break;
        if (got == PacketQueue::Pop::Timeout) {
            idle();
            continue;
        }
        if (serial != serial_) {
            avcodec_flush_buffers(codec_);
            serial_ = serial;
            beginSeek(serial);
        }
        if (got == PacketQueue::Pop::End) {
            if (!finishStream()) break;
            avcodec_flush_buffers(codec_);   // ready for packets after a seek
            continue;
        }
        const int sent = avcodec_send_packet(codec_, packet);
        av_packet_unref(packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) continue;   // a broken packet: skip it
        if (!receiveFrames()) break;
    }
    av_packet_free(&packet);
}

bool StreamDecoder::receiveFrames() {
    for (;;) {
        if (avcodec_receive_frame(codec_, frame_) < 0) return true;   // needs input, drained, or an error
        const bool go_on = handle(frame_);
        av_frame_unref(frame_);
        if (!go_on) return false;
    }
}

bool StreamDecoder::drain() {
    avcodec_send_packet(codec_, nullptr);
    return receiveFrames();
}
