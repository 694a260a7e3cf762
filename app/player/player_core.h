// What the player's threads share: the clock, the picture output, the packet
// queues, the seek requests, the play state and the end-of-item bookkeeping.
// Internal to the player.
#pragma once

#include "app/player/packet_queue.h"
#include "app/player/playback_clock.h"
#include "app/player/video_output.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

struct SeekRequest {
    double target = 0.0;   // seconds on the item's timeline
    double before = 0.0;   // the picture may start this much before the target
    double after = 0.0;    // or this much after it
    int serial = 0;
};

enum class PlayerStatus { Unknown, ReadyToPlay, Failed };

struct PlayerEvents {
    std::function<void(PlayerStatus)> statusChanged;   // called on the player's threads
    std::function<void()> reachedEnd;
};

class PlayerCore {
public:
    PlayerCore(const platform::HostClock& host, PlayerEvents events);

    PlaybackClock clock;
    VideoOutput output;
    PacketQueue video_packets, audio_packets;
    std::atomic<bool> quit{false};
    std::atomic<float> volume{1.0f};   // applied to the samples, 0 to 1
    PlayerEvents events;

    // Main thread: a new seek supersedes any that has not finished. The clock
    // stands at the target from now on until the seek's first picture is out.
    int requestSeek(double target, double before, double after);
    // Demux thread: the newest request not yet carried out.
    bool takeSeek(SeekRequest* request);
    // Demux thread: the request being carried out; decoders read it when they
    // meet its serial.
    void publishSeek(const SeekRequest& request);
    SeekRequest currentSeek() const;
    int latestSerial() const { return request_serial_.load(); }
    // Decoders: the seek with this serial has put out its first picture (or
    // has none to put out).
    void seekSettled(int serial);
    bool seeking() const { return seeking_.load(); }

    // Audio thread: moves the clock to `position` (audio master) only when
    // `serial` is still the newest seek's: sound of before a seek never
    // sets the clock back after it.
    void followAudio(int serial, double position, double tolerance);

    void setRate(double rate);
    double rate() const { return rate_.load(); }
    bool ended() const { return ended_.load(); }
    // Demux thread: the item has played to its end; stops the clock, reports
    // once per seek.
    void reachEnd(int serial);

    void fail();
    PlayerStatus status() const { return status_.load(); }

    // Wakes the demux thread (a seek, a seek settled, a change of rate, a
    // queue short of enough, quit).
    void wakeDemuxer();
    void waitForDemuxWork(int timeout_ms);

    // Player threads with nothing to do while the clock stands (paused,
    // seeking, ended): waits up to `timeout_ms`, less when the play state
    // changes (play, pause, a seek, the end, quit: wakeWaiters(), which also
    // wakes a picture waiting for room in the output and a decoder waiting
    // for a packet).
    void waitWhileStill(int timeout_ms);
    void wakeWaiters();
    // The longest such wait: every change wakes the waits, the bound only
    // keeps a missed wake from lasting.
    static constexpr int kStillWaitMs = 2000;

    // End-of-stream bookkeeping, per seek serial.
    std::atomic<int> video_done_serial{-1};
    std::atomic<double> video_end{0.0};
    std::atomic<int> audio_done_serial{-1};
    std::atomic<double> loaded_start{0.0}, loaded_end{0.0};

private:
    void updateClock();   // with state_mutex_ held

    mutable std::mutex state_mutex_;
    SeekRequest pending_, current_;
    bool has_pending_ = false;
    bool end_reported_ = false;
    std::atomic<int> request_serial_{0};
    std::atomic<bool> seeking_{true};   // the first picture is awaited like a seek's
    std::atomic<double> rate_{0.0};
    std::atomic<bool> ended_{false};
    std::atomic<PlayerStatus> status_{PlayerStatus::Unknown};

    std::mutex wake_mutex_;
    std::condition_variable wake_;
    bool woken_ = false;

    std::mutex still_mutex_;
    std::condition_variable still_;
    uint64_t state_changes_ = 0;
};
