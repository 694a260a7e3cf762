/*
 * Wraps one MediaPlayer for one media asset and bridges it to a delegate. prepareToPlay loads the
 * asset's tracks on the global queue, then startLoading on the main thread builds the MediaPlayer
 * through reaped_media_player, stores it under player_mutex_, and starts two QTimers that poll the
 * position and the loaded range. Status and end events arrive on the player's threads and are
 * reposted to the main thread, where a QPointer guard and released_ drop them once the object is
 * gone or released. The render thread reads the player only through assetPlayer's lock, and
 * releasePlayer empties that slot.
 */
#include "app/player/sph_video_player.h"

#include "app/player/player_reaper.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

PlayerServices PlayerServices::current() {
    const platform::Services& s = platform::services();
    return {s.dispatcher, s.clock, s.audio, s.log};
}

// For example, 30 s loaded of 120 s gives 0.25. A duration of 0 or less gives 0 rather than
// dividing. The result is not clamped, so a loaded end past the duration gives more than 1.
double loaded_share(double loaded_end, double duration) {
    return duration > 0 ? loaded_end / duration : 0.0;
}

SPHVideoPlayer::SPHVideoPlayer(std::shared_ptr<MediaAsset> asset, const PlayerServices& s)
    : services_(s), url_asset_(std::move(asset)) {}

SPHVideoPlayer::Ref SPHVideoPlayer::adopt(SPHVideoPlayer* player) {
    return Ref(player, [](SPHVideoPlayer* p) {
        // On the main thread, or when no application object exists, the delete happens at once on
        // the calling thread. Otherwise it is queued to the application object's event loop.
        if (platform::on_main_thread() || !QCoreApplication::instance()) {
            delete p;
            return;
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), [p] { delete p; }, Qt::QueuedConnection);
    });
}

SPHVideoPlayer::Ref SPHVideoPlayer::initVideoPlayerWithURL(const QUrl& url, const PlayerServices& s) {
    // The asset starts null and is made from the URL's local file path right after construction.
    Ref player = adopt(new SPHVideoPlayer(nullptr, s));
    player->initialSetupWithURL(url);
    return player;
}

void SPHVideoPlayer::initialSetupWithURL(const QUrl& url) {
    // Once prepareToPlay has run, the background load holds the old asset. Replacing url_asset_
    // then would make startLoading check an asset whose tracks were never loaded.
    if (loading_) return;
    // The asset prefers precise duration and timing: its duration is the
    // container's, and seeks land on the picture covering the time asked for.
    url_asset_ = std::make_shared<MediaAsset>(url.toLocalFile());
}

SPHVideoPlayer::Ref SPHVideoPlayer::initWithAVAsset(std::shared_ptr<MediaAsset> asset, const PlayerServices& s) {
    return adopt(new SPHVideoPlayer(std::move(asset), s));
}

SPHVideoPlayer::~SPHVideoPlayer() { releasePlayer(); }

std::shared_ptr<MediaPlayer> SPHVideoPlayer::assetPlayer() const {
    std::lock_guard lock(player_mutex_);
    return asset_player_;
}

void SPHVideoPlayer::prepareToPlay() {
    // loading_ is never cleared, so only the first call with an asset starts a load.
    if (loading_ || released_ || !url_asset_) return;
    loading_ = true;
    QPointer<SPHVideoPlayer> guard(this);
    platform::Dispatcher* dispatcher = services_.dispatcher;
    // The lambda holds the asset and the dispatcher by value, not `this`, so loading goes on even
    // if the player is deleted meanwhile. The guard is tested only back on the main thread.
    services_.dispatcher->toGlobal([asset = url_asset_, guard, dispatcher] {
        asset->loadTracks();
        dispatcher->toMain([guard] {
            if (guard) guard->startLoading();
        });
    });
}

void SPHVideoPlayer::startLoading() {
    // A second call, or one after release, builds no second player.
    if (released_ || assetPlayer()) return;
    if (!url_asset_ || url_asset_->status() != MediaAsset::Status::Loaded) {
        const QString why = url_asset_ ? url_asset_->error() : QString();
        services_.log->write(QStringLiteral("The asset's tracks were not loaded:\n%1").arg(why));
        return;
    }
    // Cached for getVideoDuration and the loading share.
    asset_duration_ = url_asset_->info().duration;

    // The status is observed from before the player exists, so the first
    // report is of the unknown status.
    moviePlayerDidChangeStatus(0);

    QPointer<SPHVideoPlayer> guard(this);
    platform::Dispatcher* dispatcher = services_.dispatcher;
    MediaPlayer::Events events;
    // Every status other than ReadyToPlay is reported as 2, failed.
    events.statusChanged = [guard, dispatcher](PlayerStatus status) {
        dispatcher->toMain([guard, status] {
            if (guard && !guard->released_)
                guard->moviePlayerDidChangeStatus(status == PlayerStatus::ReadyToPlay ? 1 : 2);
        });
    };
    events.reachedEnd = [guard, dispatcher] {
        dispatcher->toMain([guard] {
            if (guard && !guard->released_) guard->playerItemDidReachEnd();
        });
    };
    // The render thread holds the player for a moment each frame and may
    // drop the last reference; the player then ends on the reaper's thread.
    auto player = reaped_media_player(std::make_unique<MediaPlayer>(
        url_asset_->path(), url_asset_->info(), MediaPlayer::Env{services_.clock, services_.audio}, std::move(events)));
    {
        // Under the lock because the render thread fetches the player concurrently through
        // assetPlayer.
        std::lock_guard lock(player_mutex_);
        asset_player_ = std::move(player);
    }

    // The loaded time ranges, observed for changes.
    auto* ranges = new QTimer(this);
    // Polled every 100 ms. checkLoadedRanges reports only when the loaded end has changed.
    ranges->setInterval(100);
    connect(ranges, &QTimer::timeout, this, [this] { checkLoadedRanges(); });
    ranges->start();
    range_observer_ = ranges;

    // Must follow the store above, since addPeriodicalObserver returns early while there is no
    // player.
    addPeriodicalObserver();
}

void SPHVideoPlayer::addPeriodicalObserver() {
    if (time_observer_ || !assetPlayer()) return;
    auto* timer = new QTimer(this);
    timer->setInterval(kPeriodMs);
    connect(timer, &QTimer::timeout, this, [this] {
        auto player = assetPlayer();
        if (!player) return;
        // Every period of playing time, and once when the time jumps or stops.
        const double t = player->currentTime();
        // last_reported_ starts at -1, so the first tick always reports. While paused, a seek from
        // 3.0 to 7.5 is reported once and then stays quiet.
        if (player->isPlaying() || t != last_reported_) {
            last_reported_ = t;
            playerTimeDidChange(t);
        }
    });
    timer->start();
    time_observer_ = timer;
}

void SPHVideoPlayer::checkLoadedRanges() {
    auto player = assetPlayer();
    if (!player) return;
    const double end = player->loadedEnd();
    if (end == last_loaded_end_) return;
    last_loaded_end_ = end;
    moviewPlayerLoadedTimeRangeDidUpdated(end);
}

void SPHVideoPlayer::play(float volume) {
    auto player = assetPlayer();
    if (!player || player->status() != PlayerStatus::ReadyToPlay) return;
    // std::clamp would pass NaN through unchanged, so NaN is mapped to 0 first. 1.5 becomes 1.0
    // and -0.2 becomes 0.0.
    player->setVolume(std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f));
    player->setRate(1.0);
    // A fresh play restarts the stall count used by getCurrentFramePicture.
    failed_count_ = 0;
    is_paused_ = false;
}

void SPHVideoPlayer::pause() {
    // Set even without a player, so later refreshes never count as stalls.
    is_paused_ = true;
    if (auto player = assetPlayer()) player->setRate(0.0);
}

void SPHVideoPlayer::stop() {
    if (auto player = assetPlayer()) {
        player->seek(0.0);
        player->setRate(0.0);
    }
}

bool SPHVideoPlayer::isPlaying() const {
    auto player = assetPlayer();
    return player && player->rate() > 0.0;
}

double SPHVideoPlayer::currentProgress() const {
    auto player = assetPlayer();
    return player ? player->currentTime() : 0.0;
}

void SPHVideoPlayer::seekPositionAtProgress(double seconds, bool) {
    // Time scale 1,000,000,000: the seconds rounded to the nanosecond.
    if (auto player = assetPlayer()) player->seek(std::round(seconds * 1e9) / 1e9);
}

void SPHVideoPlayer::seekToTime(double seconds, int64_t length) {
    if (auto player = assetPlayer()) player->seek(std::round(seconds * 1e9) / 1e9, 0.0, double(length));
}

void SPHVideoPlayer::setPlayerVolume(double volume) {
    if (auto player = assetPlayer()) {
        // Unlike play(), the volume is not clamped, and setting it also starts playback at rate 1.
        player->setVolume(float(volume));
        player->setRate(1.0);
    }
}

double SPHVideoPlayer::getPlayerVolume() const {
    auto player = assetPlayer();
    return player ? double(player->volume()) : 0.0;
}

void SPHVideoPlayer::setPlayerRate(double rate) {
    // A negative rate becomes 0, which halts playback rather than reversing it.
    if (auto player = assetPlayer()) player->setRate(rate < 0 ? 0.0 : rate);
}

QSizeF SPHVideoPlayer::getVideoSize() const {
    // Gives 0×0 until the tracks are loaded, and for files without a video track.
    if (!url_asset_ || url_asset_->status() != MediaAsset::Status::Loaded || !url_asset_->info().has_video)
        return {0, 0};
    return QSizeF(url_asset_->info().natural_size);
}

bool SPHVideoPlayer::canProvideFrame() const {
    auto player = assetPlayer();
    return player && player->status() == PlayerStatus::ReadyToPlay;
}

PixelBufferRef SPHVideoPlayer::getCurrentFramePicture() {
    auto player = assetPlayer();
    if (!player) return {};
    VideoOutput& output = player->videoOutput();
    const double t = output.itemTimeForHostTime(services_.clock->now());
    // Loaded once, so a concurrent setDelegate cannot change the pointer between the test and the
    // calls.
    SPHVideoPlayerDelegate* d = delegate_;
    // Called on every refresh, before it is known whether a picture is due.
    if (d) d->progressTimeChanged(t);
    if (PixelBufferRef picture = output.copyPixelBufferForItemTime(t)) {
        failed_count_ = 0;
        return picture;
    }
    if (is_paused_) return {};
    // Only a player that plays pictures and is not seeking can stall: a
    // paused, ended or seeking player has no picture due, and sound alone
    // has no pictures at all.
    if (!player->isPlaying() || player->isSeeking() || !player->hasPictures()) return {};
    const int before = failed_count_.fetch_add(1);
    // fetch_add returns the count before the increment. The first report therefore comes on the
    // 31st miss in a row (before == 30), and every further miss reports again until a picture or
    // play() resets the count.
    if (before >= kStallRefreshes && d) d->playerHasNoBuffer();
    return {};
}

void SPHVideoPlayer::removeObserversFromPlayer() {
    // Deleting the timers stops their callbacks. QPointer then reads null, and deleting null does
    // nothing.
    delete time_observer_.data();
    delete range_observer_.data();
}

void SPHVideoPlayer::releasePlayer() {
    // The timers go first so they no longer poll a player about to vanish. released_ makes
    // already-queued status and end callbacks return without acting.
    removeObserversFromPlayer();
    released_ = true;
    std::shared_ptr<MediaPlayer> player;
    {
        std::lock_guard lock(player_mutex_);
        // Moved out under the lock, so the render thread sees no player from here on. A second
        // call, such as from the destructor, finds nothing to do.
        player = std::move(asset_player_);
    }
    if (player) player->setRate(0.0);
    // The render thread may still hold the player; whoever drops it last,
    // the reaper ends its threads.
}

void SPHVideoPlayer::moviePlayerDidChangeStatus(int status) {
    SPHVideoPlayerDelegate* d = delegate_;
    // Only status 1 reaches the delegate. Statuses 0 and 2 are only logged.
    if (status == 1) {
        services_.log->write(QStringLiteral("Player ready to play"));
        if (d) d->isReadyToPlay();
    } else if (status == 2) {
        services_.log->write(QStringLiteral("Failed to load video"));
    } else {
        services_.log->write(QStringLiteral("Player do not tried to load new media resources for playback yet"));
    }
}

void SPHVideoPlayer::moviewPlayerLoadedTimeRangeDidUpdated(double loaded_end) {
    if (SPHVideoPlayerDelegate* d = delegate_) d->downloadingProgress(loaded_share(loaded_end, asset_duration_));
}

void SPHVideoPlayer::playerItemDidReachEnd() {
    if (auto player = assetPlayer()) {
        // Rewinds to 0 and halts before telling the delegate, so a later play() starts from the
        // beginning.
        player->seek(0.0);
        player->setRate(0.0);
    }
    if (SPHVideoPlayerDelegate* d = delegate_) d->playFinished();
}

void SPHVideoPlayer::playerTimeDidChange(double seconds) {
    if (SPHVideoPlayerDelegate* d = delegate_) d->progressDidUpdate(seconds);
}
