#include "app/player/player_reaper.h"

#include "app/player/media_player.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

class Reaper {
public:
    ~Reaper() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void take(MediaPlayer* player) {
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(player);
            if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
        }
        wake_.notify_all();
    }

    void waitIdle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return waiting_.empty() && ending_ == 0; });
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || !waiting_.empty(); });
            // Players still waiting at the program's end are ended too.
            if (waiting_.empty()) return;
            MediaPlayer* player = waiting_.front();
            waiting_.pop_front();
            ++ending_;
            lock.unlock();
            delete player;
            lock.lock();
            --ending_;
            if (waiting_.empty()) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<MediaPlayer*> waiting_;
    int ending_ = 0;
    bool quit_ = false;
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
