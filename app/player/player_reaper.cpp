#include "app/player/player_reaper.h"

#include "app/player/media_player.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// The thread runs only while players wait: it ends once none is left, and
// the next player handed over starts another, so a long session keeps no
// idle thread of its own.
class Reaper {
public:
    ~Reaper() {
        // Players still waiting at the program's end are ended too.
        if (thread_.joinable()) thread_.join();
    }

    void take(MediaPlayer* player) {
        std::lock_guard lock(mutex_);
        waiting_.push_back(player);
        if (running_) return;
        // The last thread has left its loop; the new one joins it, so that
        // the caller (the main or the render thread) never waits for it.
        running_ = true;
        thread_ = std::thread([this, ended = std::move(thread_)]() mutable {
            if (ended.joinable()) ended.join();
            work();
        });
    }

    void waitIdle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return waiting_.empty() && ending_ == 0; });
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (!waiting_.empty()) {
            MediaPlayer* player = waiting_.front();
            waiting_.pop_front();
            ++ending_;
            lock.unlock();
            delete player;
            lock.lock();
            --ending_;
        }
        running_ = false;
        idle_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<MediaPlayer*> waiting_;
    int ending_ = 0;
    bool running_ = false;
    std::thread thread_;
};

Reaper& reaper() {
    static Reaper r;
    return r;
}

}  // namespace

std::shared_ptr<MediaPlayer> reaped_media_player(std::unique_ptr<MediaPlayer> player) {
    Reaper& r = reaper();   // made before the first player can reach it
    return std::shared_ptr<MediaPlayer>(player.release(), [&r](MediaPlayer* p) {
        if (p) r.take(p);
    });
}

void wait_for_reaped_players() { reaper().waitIdle(); }
