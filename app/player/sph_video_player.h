// SPHVideoPlayer: the viewer's video player. It loads a video file, plays it
// with sound, reports readiness, position, loading and the end to its
// delegate on the main thread, and hands the newest decoded picture (BGRA) to
// the render thread. A picture stream that stalls while playing is reported
// so that the viewer can rebuild the player. One player plays one file.
#pragma once

#include "app/media/media_asset.h"
#include "app/player/media_player.h"
#include "app/player/pixel_buffer.h"
#include "platform/services.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// All operations optional; the player calls them on the main thread, except
// progressTimeChanged and playerHasNoBuffer, which come on the render thread.
class SPHVideoPlayerDelegate {
public:
    virtual ~SPHVideoPlayerDelegate() = default;
    virtual void progressDidUpdate(double /*seconds*/) {}
    virtual void downloadingProgress(double /*share 0..1*/) {}
    virtual void progressTimeChanged(double /*item time, seconds*/) {}
    virtual void playFinished() {}
    virtual void isReadyToPlay() {}
    virtual void playerHasNoBuffer() {}
    // The file cannot be played: its tracks could not be read, or the player
    // failed before it was ready. Nothing else is reported afterwards. Called
    // from inside the player's own call: the player is not released here.
    virtual void playerFailedToLoad() {}
};

// The services the player uses.
struct PlayerServices {
    platform::Dispatcher* dispatcher = nullptr;
    const platform::HostClock* clock = nullptr;
    platform::AudioOutputs* audio = nullptr;
    platform::SystemLog* log = nullptr;
    static PlayerServices current();   // from platform::services()
};

// The share of the duration that has been loaded, 0 when the duration is 0.
double loaded_share(double loaded_end, double duration);

class SPHVideoPlayer : public QObject {
public:
    using Ref = std::shared_ptr<SPHVideoPlayer>;

    // Main thread. The player is deleted on the main thread whichever thread
    // drops the last reference.
    static Ref initVideoPlayerWithURL(const QUrl& url, const PlayerServices& s = PlayerServices::current());
    static Ref initWithAVAsset(std::shared_ptr<MediaAsset> asset,
                               const PlayerServices& s = PlayerServices::current());
    ~SPHVideoPlayer() override;

    // Not owned; clear it before dropping the delegate.
    void setDelegate(SPHVideoPlayerDelegate* delegate) { delegate_ = delegate; }
    SPHVideoPlayerDelegate* delegate() const { return delegate_; }
    const std::shared_ptr<MediaAsset>& urlAsset() const { return url_asset_; }
    // The player of the file once loading has started; none before and after
    // release. Any thread.
    std::shared_ptr<MediaPlayer> assetPlayer() const;

    // Makes the asset of a file URL (before loading starts).
    void initialSetupWithURL(const QUrl& url);
    void prepareToPlay();     // loads the asset's tracks in the background, then startLoading
    void startLoading();
    void addPeriodicalObserver();
    void play(float volume);  // only once ready; volume clamped to 0..1
    void pause();
    void stop();              // back to 0, rate 0
    bool isPlaying() const;
    double currentProgress() const;
    void seekPositionAtProgress(double seconds, bool playing_status);
    void seekToTime(double seconds, int64_t length);
    void setPlayerVolume(double volume);   // and plays
    double getPlayerVolume() const;
    void setPlayerRate(double rate);
    double getVideoDuration() const { return asset_duration_; }
    QSizeF getVideoSize() const;
    bool canProvideFrame() const;            // render thread
    PixelBufferRef getCurrentFramePicture(); // render thread; none when no new picture
    // Render thread, at a refresh that asks for no picture otherwise: Due
    // when a new picture is due (getCurrentFramePicture() hands it over);
    // Awaited while one is expected (playing or seeking), the refresh then
    // counting towards a stall as one without a picture does in
    // getCurrentFramePicture(); None when nothing is coming (paused and
    // settled, ended, not ready).
    enum class PictureCheck { None, Awaited, Due };
    PictureCheck checkNewPicture();
    // Called on the calling thread after the player is told to play, pause,
    // seek, stop or change its rate, so that whoever shows its pictures
    // looks for a new one.
    void setPicturesChanged(std::function<void()> changed) { pictures_changed_ = std::move(changed); }
    void removeObserversFromPlayer();
    void releasePlayer();

    // Reports of the underlying player, on the main thread.
    void moviePlayerDidChangeStatus(int status);   // 0 unknown, 1 ready, 2 failed
    void moviewPlayerLoadedTimeRangeDidUpdated(double loaded_end);
    void playerItemDidReachEnd();
    void playerTimeDidChange(double seconds);
    void didFailedToPlayToEnd() {}

    int failedCount() const { return failed_count_; }
    bool isPaused() const { return is_paused_; }
    // Refreshes in a row without a picture before a stall is reported.
    static constexpr int kStallRefreshes = 30;
    // The periodic time observer's interval, ms.
    static constexpr int kPeriodMs = 200;

private:
    SPHVideoPlayer(std::shared_ptr<MediaAsset> asset, const PlayerServices& s);
    static Ref adopt(SPHVideoPlayer* player);
    void checkLoadedRanges();
    // Play, pause, a seek or a stop: observers that rest go on, and the
    // pictures' listener looks again.
    void playStateChanged();
    bool stallCounts(const MediaPlayer& player) const;

    PlayerServices services_;
    std::atomic<SPHVideoPlayerDelegate*> delegate_{nullptr};
    std::shared_ptr<MediaAsset> url_asset_;
    mutable std::mutex player_mutex_;        // the render thread reads the player
    std::shared_ptr<MediaPlayer> asset_player_;
    QPointer<QTimer> time_observer_, range_observer_;
    double asset_duration_ = 0.0;
    double last_reported_ = -1.0;
    double last_loaded_end_ = -1.0;
    bool loading_ = false;
    bool released_ = false;
    std::atomic<int> failed_count_{0};
    std::atomic<bool> is_paused_{false};
    std::function<void()> pictures_changed_;
};
