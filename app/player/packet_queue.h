// Compressed packets of one stream, from the demux thread to its decoder.
// Every packet carries the serial of the seek it was read after; a flush
// starts a new serial and drops what was queued. The end of the stream is a
// packet-less entry. The queue holds enough once it reaches its mark; the
// reader is told when a take leaves it short of the mark again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

struct AVPacket;

class PacketQueue {
public:
    PacketQueue() = default;
    ~PacketQueue();
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // The queue holds enough with `packets` entries or `bytes` of packet
    // data. `fell_short` is called on the taking thread, without the queue's
    // lock, whenever a take leaves a queue that held enough short of that.
    // Set before any packet is taken.
    void setMark(size_t packets, int64_t bytes, std::function<void()> fell_short);
    bool enough() const;

    // Takes over the packet's data (the caller's packet is left blank).
    void push(AVPacket* packet, int serial);
    void pushEnd(int serial);
    // Drops everything queued (a seek; new packets carry the new serial).
    void flush();
    // Ends every wait for good.
    void abort();
    // Ends the waits going on now (they return Timeout).
    void nudge();

    enum class Pop { Packet, End, Aborted, Timeout };
    // Waits up to `timeout_ms` for an entry; a Packet moves into `out` (which
    // must be blank), and `serial` gets the entry's serial.
    Pop pop(AVPacket* out, int* serial, int timeout_ms);

    size_t count() const;
    int64_t bytes() const;

private:
    struct Entry {
        AVPacket* packet;   // null for the end of the stream
        int serial;
    };
    AVPacket* spare();      // a blank packet, reused when there is one
    bool enoughLocked() const;

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Entry> entries_;
    std::vector<AVPacket*> spares_;
    int64_t bytes_ = 0;
    bool aborted_ = false;
    uint64_t nudges_ = 0;
    size_t mark_packets_ = SIZE_MAX;
    int64_t mark_bytes_ = INT64_MAX;
    std::function<void()> fell_short_;
};
