/*
 * Implements the packet queue with recycled AVPacket shells. A push moves the caller's data into a
 * spare shell and appends it with its serial. A pop waits on the condition variable, hands back
 * the front entry and returns its shell to the spare list. Flush unreferences the queued data but
 * keeps the shells for reuse. Abort ends every wait for good; nudge ends only the waits already in
 * progress.
 */
#include "app/player/packet_queue.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include <chrono>

PacketQueue::~PacketQueue() {
    // End-of-stream entries hold a null packet, and av_packet_free on a pointer to null does
    // nothing.
    for (auto& e : entries_) av_packet_free(&e.packet);
    for (AVPacket* p : spares_) av_packet_free(&p);
}

AVPacket* PacketQueue::spare() {
    if (!spares_.empty()) {
        AVPacket* p = spares_.back();
        spares_.pop_back();
        return p;
    }
    return av_packet_alloc();
}

void PacketQueue::setMark(size_t packets, int64_t bytes, std::function<void()> fell_short) {
    std::lock_guard lock(mutex_);
    mark_packets_ = packets;
    mark_bytes_ = bytes;
    fell_short_ = std::move(fell_short);
}

bool PacketQueue::enoughLocked() const { return entries_.size() >= mark_packets_ || bytes_ >= mark_bytes_; }

bool PacketQueue::enough() const {
    std::lock_guard lock(mutex_);
    return enoughLocked();
}

void PacketQueue::push(AVPacket* packet, int serial) {
    {
        std::lock_guard lock(mutex_);
        // Once aborted, the data is still released, so the caller's packet is left blank either
        // way.
        if (aborted_) {
            av_packet_unref(packet);
            return;
        }
        AVPacket* p = spare();
        // If no shell can be allocated, the data is released and nothing is queued.
        if (!p) {
            av_packet_unref(packet);
            return;
        }
        av_packet_move_ref(p, packet);
        bytes_ += p->size;
        entries_.push_back({p, serial});
    }
    ready_.notify_one();
}

void PacketQueue::pushEnd(int serial) {
    {
        std::lock_guard lock(mutex_);
        entries_.push_back({nullptr, serial});
    }
    ready_.notify_one();
}

void PacketQueue::flush() {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        if (!e.packet) continue;
        av_packet_unref(e.packet);
        spares_.push_back(e.packet);
    }
    entries_.clear();
    bytes_ = 0;
}

void PacketQueue::abort() {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
    }
    ready_.notify_all();
}

void PacketQueue::nudge() {
    {
        std::lock_guard lock(mutex_);
        ++nudges_;
    }
    ready_.notify_all();
}

PacketQueue::Pop PacketQueue::pop(AVPacket* out, int* serial, int timeout_ms) {
    std::unique_lock lock(mutex_);
    // A snapshot of the nudge count: only a nudge during this wait ends it, not one made earlier.
    const uint64_t seen = nudges_;
    ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                    [&] { return aborted_ || !entries_.empty() || nudges_ != seen; });
    if (aborted_) return Pop::Aborted;
    if (entries_.empty()) return Pop::Timeout;
    // Taken before the removal, so fell_short fires only on the step from enough to short. With a
    // mark of 3 packets and bytes under their mark, the take from 3 to 2 calls it; the take from 2
    // to 1 does not.
    const bool had_enough = enoughLocked();
    Entry e = entries_.front();
    entries_.pop_front();
    *serial = e.serial;
    if (e.packet) {
        bytes_ -= e.packet->size;
        av_packet_move_ref(out, e.packet);
        spares_.push_back(e.packet);
    }
    const bool fell_short = had_enough && !enoughLocked() && fell_short_;
    // The callback runs unlocked so that it can use this queue without deadlocking on its
    // non-recursive mutex.
    lock.unlock();
    if (fell_short) fell_short_();
    return e.packet ? Pop::Packet : Pop::End;
}

size_t PacketQueue::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

int64_t PacketQueue::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}
