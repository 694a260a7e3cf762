/*
 * Coordinates the player's threads under one state mutex. A seek bumps a serial that the demuxer
 * takes and the decoders match. Every change that can start or stop the clock goes through
 * updateClock. Two wake channels exist: a flag for the demux thread, and a change counter that
 * releases threads waiting while the clock stands, along with the output and both packet queues.
 */
#include "app/player/player_core.h"

#include <chrono>

PlayerCore::PlayerCore(const platform::HostClock& host, PlayerEvents ev)
    : clock(host), output(clock), events(std::move(ev)) {}

int PlayerCore::requestSeek(double target, double before, double after) {
    int serial;
    {
        std::lock_guard lock(state_mutex_);
        // Read and stored under the lock, so each request gets the next serial.
        serial = request_serial_.load() + 1;
        pending_ = {target, before, after, serial};
        has_pending_ = true;
        request_serial_.store(serial);
        seeking_ = true;
        ended_ = false;
        end_reported_ = false;
        // The clock jumps to the target; with seeking_ set, updateClock keeps it stopped until
        // seekSettled.
        clock.set(target);
        updateClock();
    }
    // Wakes go out after the lock is released and after the new serial is stored, so woken threads
    // see the new request.
    output.flush(serial);
    wakeDemuxer();
    wakeWaiters();
    return serial;
}

bool PlayerCore::takeSeek(SeekRequest* request) {
    std::lock_guard lock(state_mutex_);
    if (!has_pending_) return false;
    *request = pending_;
    has_pending_ = false;
    return true;
}

void PlayerCore::publishSeek(const SeekRequest& request) {
    std::lock_guard lock(state_mutex_);
    current_ = request;
}

SeekRequest PlayerCore::currentSeek() const {
    std::lock_guard lock(state_mutex_);
    return current_;
}

void PlayerCore::seekSettled(int serial) {
    bool first_ready = false;
    {
        std::lock_guard lock(state_mutex_);
        // A settle from a superseded seek, or a repeated settle for the same one, changes nothing.
        if (serial != request_serial_.load() || !seeking_) return;
        seeking_ = false;
        // seeking_ starts true, so the initial load settles like a seek. Its settle moves Unknown
        // to ReadyToPlay, and the event is reported once, outside the lock.
        if (status_ == PlayerStatus::Unknown) {
            status_ = PlayerStatus::ReadyToPlay;
            first_ready = true;
        }
        updateClock();
    }
    // The clock may run from now on: the queues drain, and the demuxer,
    // which may have filled them while the clock stood, reads on.
    wakeWaiters();
    wakeDemuxer();
    if (first_ready && events.statusChanged) events.statusChanged(PlayerStatus::ReadyToPlay);
}

void PlayerCore::followAudio(int serial, double position, double tolerance) {
    // Under the lock requestSeek() holds while it moves the clock, so a seek
    // cannot slip in between the serial check and the move.
    std::lock_guard lock(state_mutex_);
    if (serial != request_serial_.load()) return;
    clock.syncTo(position, tolerance);
}

void PlayerCore::setRate(double rate) {
    {
        std::lock_guard lock(state_mutex_);
        // Negative rates count as a pause.
        rate_ = rate > 0.0 ? rate : 0.0;
        updateClock();
    }
    wakeWaiters();
    wakeDemuxer();
}

void PlayerCore::reachEnd(int serial) {
    {
        std::lock_guard lock(state_mutex_);
        // ended_ keeps the clock stopped, even after setRate, until a new seek clears it and
        // end_reported_.
        if (serial != request_serial_.load() || seeking_ || end_reported_) return;
        end_reported_ = true;
        ended_ = true;
        rate_ = 0.0;
        updateClock();
    }
    wakeWaiters();
    if (events.reachedEnd) events.reachedEnd();
}

void PlayerCore::fail() {
    // Failure is set only from Unknown, so a player that is already ready never turns Failed, and
    // the event fires at most once.
    PlayerStatus expected = PlayerStatus::Unknown;
    if (status_.compare_exchange_strong(expected, PlayerStatus::Failed) && events.statusChanged)
        events.statusChanged(PlayerStatus::Failed);
}

void PlayerCore::updateClock() {
    clock.setRunning(rate_ > 0.0 && !seeking_ && !ended_ && status_ == PlayerStatus::ReadyToPlay);
}

void PlayerCore::wakeDemuxer() {
    {
        std::lock_guard lock(wake_mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

void PlayerCore::waitWhileStill(int timeout_ms) {
    std::unique_lock lock(still_mutex_);
    const uint64_t seen = state_changes_;
    still_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                    [&] { return state_changes_ != seen || quit.load() || clock.running(); });
}

void PlayerCore::wakeWaiters() {
    {
        std::lock_guard lock(still_mutex_);
        ++state_changes_;
    }
    still_.notify_all();
    output.wake();
    video_packets.nudge();
    audio_packets.nudge();
}

void PlayerCore::waitForDemuxWork(int timeout_ms) {
    std::unique_lock lock(wake_mutex_);
    // Cleared on a wake or a timeout alike, so a wake sent while the demuxer was busy ends its
    // next wait at once, then is used up.
    wake_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return woken_; });
    woken_ = false;
}
