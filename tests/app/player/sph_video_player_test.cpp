#include "app/player/audio_decoder.h"
#include "app/player/player_reaper.h"
#include "app/player/sph_video_player.h"
#include "tests/app/support/media_fixtures.h"
#include "tests/platform/support/qt_test_support.h"
#include "tests/support/test_support.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace media_fixtures;
using qt_testing::pump_for;
using qt_testing::pump_until;
using testing_support::TempDir;

namespace {

// What the viewer would hear from the player.
struct Recorder : SPHVideoPlayerDelegate {
    std::atomic<int> ready{0}, finished{0}, stalls{0}, picture_requests{0}, failed{0};
    std::vector<double> progress, loading;
    void progressDidUpdate(double s) override { progress.push_back(s); }
    void downloadingProgress(double share) override { loading.push_back(share); }
    void progressTimeChanged(double) override { ++picture_requests; }
    void playFinished() override { ++finished; }
    void isReadyToPlay() override { ++ready; }
    void playerHasNoBuffer() override { ++stalls; }
    void playerFailedToLoad() override { ++failed; }
};

class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        have_tools_ = testing_support::have_program("ffmpeg") && testing_support::have_program("ffprobe");
        if (!have_tools_) return;
        dir_ = new TempDir;
        ready_ = make_colour_clip(dir_->file("colour.mp4"), 4.0, false) &&
                 make_colour_clip(dir_->file("short.mp4"), 1.0, true) &&
                 make_colour_clip(dir_->file("tone.mp4"), 2.0, true) &&
                 make_colour_clip(dir_->file("level.mp4"), 0.4, true) &&
                 make_tone_only(dir_->file("sound.mp4"), 1.0);
        testing_support::write_file(dir_->file("bad.mp4"), "this is not a movie");
        // A movie of subtitles only: it loads, but there is nothing to play.
        testing_support::write_file(dir_->file("words.srt"), "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
        ready_ = ready_ && ffmpeg_make({"-i", dir_->file("words.srt"), "-c:s", "mov_text"}, dir_->file("words.mp4"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!have_tools_) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make and judge the fixtures";
        // With the tools there, fixtures that could not be made are a failure.
        ASSERT_TRUE(ready_) << "ffmpeg could not make the fixtures";
        services_ = PlayerServices::current();
        services_.audio = &audio_;
        services_.log = &log_;
    }
    void TearDown() override {
        if (player_) {
            player_->setDelegate(nullptr);
            player_->releasePlayer();
            player_.reset();
        }
        pump_for(5);
        // The players end on the reaper's thread; they use this test's clock
        // and audio outputs until then.
        wait_for_reaped_players();
    }

    // Makes the player and loads it; true once it is ready to play.
    bool open(const std::string& name) {
        load(name);
        return pump_until([&] { return rec_.ready > 0; });
    }
    // A fixture of the suite by name, or any file by its path.
    void load(const std::string& name) {
        const std::string path = name.find('/') == std::string::npos ? dir_->file(name) : name;
        player_ = SPHVideoPlayer::initVideoPlayerWithURL(QUrl::fromLocalFile(QString::fromStdString(path)), services_);
        player_->setDelegate(&rec_);
        player_->prepareToPlay();
    }

    // Asks for pictures as the render thread does until one comes.
    PixelBufferRef nextPicture(int timeout_ms = 3000) {
        PixelBufferRef p;
        pump_until([&] { return bool(p = player_->getCurrentFramePicture()); }, timeout_ms);
        return p;
    }

    static TempDir* dir_;
    static bool have_tools_;
    static bool ready_;
    // Services outlive the player, which is declared after them.
    platform::ManualHostClock clock_{10.0};
    platform::RecordingAudioOutputs half_speed_{&clock_, 0.5};   // a device playing at half speed
    PlayerServices services_;
    platform::RecordingAudioOutputs audio_;
    platform::RecordingLog log_;
    Recorder rec_;
    SPHVideoPlayer::Ref player_;
};
TempDir* PlayerTest::dir_ = nullptr;
bool PlayerTest::have_tools_ = false;
bool PlayerTest::ready_ = false;

const QString kUnknown = QStringLiteral("Player do not tried to load new media resources for playback yet");
const QString kReady = QStringLiteral("Player ready to play");

}  // namespace

TEST_F(PlayerTest, SeekingWhilePausedDeliversTheFrameFfmpegGivesAtThatTime) {
    ASSERT_TRUE(open("colour.mp4"));
    EXPECT_EQ(player_->getVideoSize(), QSizeF(64, 32));
    PixelBufferRef first = nextPicture();   // the first picture shows before playing
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->time(), 0.0);
    player_->play(1.0f);
    player_->pause();

    player_->seekPositionAtProgress(2.5, false);
    PixelBufferRef at = nextPicture();
    ASSERT_TRUE(at) << "no picture after a paused seek";
    EXPECT_DOUBLE_EQ(at->time(), 2.5);
    EXPECT_DOUBLE_EQ(player_->currentProgress(), 2.5);
    EXPECT_FALSE(player_->isPlaying());
    ASSERT_EQ(at->width(), 64);
    ASSERT_EQ(at->height(), 32);

    const auto want = ffmpeg_frame_at(dir_->file("colour.mp4"), 2.5);
    ASSERT_EQ(want.size(), size_t(64 * 32 * 4));
    EXPECT_GT(psnr_bgra(at->data(), at->bytesPerRow(), want.data(), 64, 32), 45.0);
    // The fixture tells neighbouring frames apart.
    const auto before = ffmpeg_frame_at(dir_->file("colour.mp4"), 2.4);
    ASSERT_EQ(before.size(), want.size());
    EXPECT_LT(psnr_bgra(at->data(), at->bytesPerRow(), before.data(), 64, 32), 30.0);
    EXPECT_EQ(rec_.stalls, 0);
}

TEST_F(PlayerTest, PlaysToTheEndReportingReadinessProgressLoadingAndTheEndOnce) {
    ASSERT_TRUE(open("short.mp4"));
    // The status is first reported unknown, then ready.
    const QStringList lines = log_.lines();
    ASSERT_EQ(log_.count(kUnknown), 1);
    ASSERT_EQ(log_.count(kReady), 1);
    EXPECT_LT(lines.indexOf(kUnknown), lines.indexOf(kReady));
    EXPECT_DOUBLE_EQ(player_->getVideoDuration(), probe_duration(dir_->file("short.mp4")));

    player_->play(1.0f);
    EXPECT_TRUE(player_->isPlaying());
    std::vector<double> shown;
    QElapsedTimer refresh;
    refresh.start();
    pump_until([&] {
        // After the end the player is back at the start, whose picture may
        // come at once: only the pictures of the play are looked at.
        if (rec_.finished > 0) return true;
        // One request per display refresh, as the render thread makes them.
        if (refresh.elapsed() >= 16) {
            refresh.restart();
            if (PixelBufferRef p = player_->getCurrentFramePicture()) shown.push_back(p->time());
        }
        return rec_.finished > 0;
    }, 5000);
    ASSERT_EQ(rec_.finished, 1);
    // At the end the player goes back to the start before it reports the
    // end: the refresh in between may already show the first picture again.
    if (shown.size() > 1 && shown.back() == 0.0 && shown[shown.size() - 2] > 0.0) shown.pop_back();
    // After the end: back at the start, stopped, and no stall reports however
    // long the render thread keeps asking. (Playing in real time, a busy
    // machine may bring empty refreshes before the end; those are not what
    // is checked here.)
    const int stalls_at_the_end = rec_.stalls;
    for (int i = 0; i < 60; ++i) {
        player_->getCurrentFramePicture();
        pump_for(2);
    }
    EXPECT_EQ(rec_.finished, 1);
    EXPECT_EQ(rec_.stalls, stalls_at_the_end);
    EXPECT_DOUBLE_EQ(player_->currentProgress(), 0.0);
    EXPECT_FALSE(player_->isPlaying());

    ASSERT_GE(shown.size(), 5u);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end());
    EXPECT_GE(shown.back(), 0.8);
    ASSERT_GE(rec_.progress.size(), 3u);   // every 0.2 s while playing
    EXPECT_GT(rec_.picture_requests, 0);
    ASSERT_FALSE(rec_.loading.empty());
    EXPECT_DOUBLE_EQ(rec_.loading.back(), 1.0);
    // The whole second of sound was played.
    auto sound = audio_.last();
    ASSERT_TRUE(sound);
    EXPECT_NEAR(double(sound->frames()), 48000.0, 2400.0);
}

TEST_F(PlayerTest, AStallIsReportedOnThe31stEmptyRefreshWhilePlayingOnly) {
    services_.clock = &clock_;   // time stands still: no picture falls due
    ASSERT_TRUE(open("colour.mp4"));
    player_->play(1.0f);
    ASSERT_TRUE(nextPicture());   // the first picture
    for (int i = 1; i <= 30; ++i) {
        EXPECT_FALSE(player_->getCurrentFramePicture());
        ASSERT_EQ(rec_.stalls, 0) << "after " << i << " empty refreshes";
    }
    EXPECT_FALSE(player_->getCurrentFramePicture());
    EXPECT_EQ(rec_.stalls, 1);
    player_->getCurrentFramePicture();
    EXPECT_EQ(rec_.stalls, 2);   // and every further one

    clock_.advance(0.1);
    PixelBufferRef p = nextPicture();
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->time(), 0.1);
    EXPECT_EQ(player_->failedCount(), 0);
    // Waiting for the decoder above may itself take empty refreshes while
    // playing, which count; from here on nothing may be added.
    const int stalls = rec_.stalls;

    player_->pause();   // paused: nothing is counted
    for (int i = 0; i < 40; ++i) player_->getCurrentFramePicture();
    EXPECT_EQ(player_->failedCount(), 0);
    player_->play(1.0f);
    player_->setPlayerRate(0.0);   // stopped without a pause, as at the end of the item
    for (int i = 0; i < 40; ++i) player_->getCurrentFramePicture();
    EXPECT_EQ(player_->failedCount(), 0);
    EXPECT_EQ(rec_.stalls, stalls);
}

TEST_F(PlayerTest, SoundWithoutPicturesNeverStalls) {
    services_.clock = &clock_;
    ASSERT_TRUE(open("sound.mp4"));
    EXPECT_EQ(player_->getVideoSize(), QSizeF(0, 0));
    player_->play(1.0f);
    EXPECT_TRUE(player_->isPlaying());
    for (int i = 0; i < 40; ++i) EXPECT_FALSE(player_->getCurrentFramePicture());
    EXPECT_EQ(rec_.stalls, 0);
}

TEST_F(PlayerTest, ASeekPastTheLastPictureShowsTheLastPicture) {
    ASSERT_TRUE(open("colour.mp4"));
    ASSERT_TRUE(nextPicture());
    player_->seekPositionAtProgress(10.0, false);
    PixelBufferRef last = nextPicture();
    ASSERT_TRUE(last);
    EXPECT_NEAR(last->time(), 3.9, 1e-6);
}

TEST_F(PlayerTest, WithoutSoundTheClockIsSteady) {
    services_.clock = &clock_;
    ASSERT_TRUE(open("colour.mp4"));
    player_->play(1.0f);
    clock_.advance(1.0);
    EXPECT_DOUBLE_EQ(player_->currentProgress(), 1.0);
    PixelBufferRef p;
    pump_until([&] { return (p = player_->getCurrentFramePicture()) && p->time() >= 1.0; });
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->time(), 1.0);
    player_->stop();
    EXPECT_DOUBLE_EQ(player_->currentProgress(), 0.0);
    EXPECT_FALSE(player_->isPlaying());
}

// Times the process's threads other than this one have gone to sleep of
// their own accord, from /proc.
int64_t other_threads_sleeps() {
    int64_t sleeps = 0;
    const std::string self = std::to_string(gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sleeps += std::stoll(line.substr(24));
    }
    return sleeps;
}

namespace {

// 640 x 320 pictures at 60 frames per second with a key frame every `gop`
// pictures, and, with `tone`, a tone (AAC, 48 kHz, stereo): NAME.mp4, made
// once for the whole program. Its path, or empty when it cannot be made.
std::string sixty_clip(const std::string& name, int seconds, int gop, bool tone) {
    static TempDir dir;
    const std::string out = dir.file(name + ".mp4");
    if (std::filesystem::exists(out)) return out;
    const std::string d = std::to_string(seconds);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=640x320:r=60:d=" + d};
    if (tone) {
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000:duration=" + d});
        args.insert(args.end(), {"-c:a", "aac", "-ac", "2"});
    }
    args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", std::to_string(gop), "-sc_threshold", "0"});
    return ffmpeg_make(args, out) ? out : std::string();
}

// Playing in host time of the test's own, which moves one display refresh
// (1/60 s) at a time; the sound plays at its pace into a silent sink a
// quarter of a second long (as the null sink) that keeps what it is given.
// Before each refresh the player's threads get the time to catch up: the
// refresh's picture is there and the sink holds a tenth of a second more
// than has been heard, or else a decoder has no packet left, which only the
// demuxer can end.
class SteppedPlay : public PlayerTest {
protected:
    // These tests play only the 60 fps clips, made by sixty_clip().
    static void SetUpTestSuite() {
        have_tools_ = testing_support::have_program("ffmpeg") && testing_support::have_program("ffprobe");
        dir_ = new TempDir;
        ready_ = true;
    }
    // The player ends, on the reaper's thread, before this test's clock goes.
    void TearDown() override {
        media_.reset();
        PlayerTest::TearDown();
    }

    // Opens the clip and plays it until the sink is full; the sink then
    // takes nothing more while host time stands.
    void start(const std::string& name, int seconds, int gop, bool tone) {
        const std::string clip = sixty_clip(name, seconds, gop, tone);
        ASSERT_FALSE(clip.empty()) << "ffmpeg could not make " << name;
        services_.clock = &clock_;
        services_.audio = &sinks_;
        ASSERT_TRUE(open(clip));
        media_ = player_->assetPlayer();
        ASSERT_TRUE(media_);
        ASSERT_EQ(media_->hasSound(), tone);
        player_->play(1.0f);
        if (tone) {
            sound_ = sinks_.last();
            rate_ = sound_->format().sample_rate;
            ASSERT_TRUE(pump_until([&] { return sound_->frames() >= size_t(0.25 * rate_) - 1; }));
            before_seek_ = sound_->frames();
        }
        start_ = clock_.now();
    }
    void seek(double target) {
        target_ = target;
        player_->seekPositionAtProgress(target, true);
    }
    // Host time of the i-th refresh after the seek; waits for the threads.
    bool step(int i, const std::function<void()>& look = [] {}) {
        clock_.set(start_ + i / 60.0);
        return pump_until([&] {
            look();
            if (rec_.finished > 0) return true;
            VideoOutput& output = media_->videoOutput();
            const bool settled = !media_->isSeeking();
            const double t = output.itemTimeForHostTime(clock_.now());
            const bool picture = output.hasNewPixelBufferForItemTime(t) ||
                                 (settled && media_->queuedVideoPackets() == 0 && output.queued() == 0);
            if (!sound_) return picture;
            const double heard = settled ? (t - target_) * rate_ : 0.0;
            const bool sound_ahead = double(sound_->frames() - before_seek_) >= heard + 0.1 * rate_ ||
                                     (settled && media_->queuedAudioPackets() == 0);
            return picture && sound_ahead;
        });
    }

    platform::RecordingAudioOutputs sinks_{&clock_};
    std::shared_ptr<MediaPlayer> media_;
    std::shared_ptr<platform::RecordedAudio> sound_;
    double rate_ = 0, start_ = 0, target_ = 0;
    size_t before_seek_ = 0;
};

struct SeekCase {
    const char* name;
    bool tone;
    int seconds, gop;
    double target;   // seconds
    int refreshes;
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class SeekWhilePlaying : public SteppedPlay, public ::testing::WithParamInterface<SeekCase> {};

}  // namespace

TEST_P(SeekWhilePlaying, NeitherQueueRunsDryAndNoStallIsCounted) {
    const SeekCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(c.name, c.seconds, c.gop, c.tone));
    seek(c.target);
    // The packets each decoder has in hand, from the moment the read-ahead
    // after the seek (the demuxer has taken the seek: its loaded range
    // starts at the target) is first seen in place: the pictures' also while
    // the seek decodes towards its target, the sound's (whose packets before
    // the target go at once) from when the seek has settled.
    size_t least_video = SIZE_MAX, least_audio = SIZE_MAX;
    bool video_ahead = false, audio_ahead = !c.tone;
    auto look = [&] {
        const size_t video = media_->queuedVideoPackets();
        video_ahead = video_ahead || (std::fabs(media_->loadedStart() - c.target) < 1e-6 && video >= 32);
        if (video_ahead) least_video = std::min(least_video, video);
        if (!c.tone) return;
        const size_t audio = media_->queuedAudioPackets();
        audio_ahead = audio_ahead || (!media_->isSeeking() && audio >= 32);
        if (audio_ahead) least_audio = std::min(least_audio, audio);
    };
    int empty = 0;
    for (int i = 0; i <= c.refreshes; ++i) {
        ASSERT_TRUE(step(i, look)) << "refresh " << i << ": the player did not catch up";
        if (!player_->getCurrentFramePicture()) ++empty;
        ASSERT_FALSE(media_->isSeeking());
    }
    EXPECT_TRUE(video_ahead && audio_ahead) << "the read-ahead never reached 32 packets of each stream";
    EXPECT_GT(least_video, 0u) << "the picture decoder ran out of packets";
    if (c.tone) {
        EXPECT_GT(least_audio, 0u) << "the sound decoder ran out of packets";
    }
    EXPECT_EQ(empty, 0) << "refreshes without a picture";
    EXPECT_EQ(rec_.stalls, 0);
    EXPECT_NEAR(player_->currentProgress(), c.target + c.refreshes / 60.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, SeekWhilePlaying,
    ::testing::Values(
        // 54 pictures before the target, within the read-ahead; the queues
        // fill while the clock stands, and must be read on once it runs.
        SeekCase{"sixty_sound", true, 10, 60, 4.9, 150},
        // 174 pictures before the target, more than the read-ahead holds:
        // the demuxer must read on while the seek's decoder drains it.
        SeekCase{"sixty_pictures", false, 7, 420, 2.9, 120}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SteppedPlay, TheEndAfterASeekNearItIsReportedWithoutWaitingOutTheDemuxersRest) {
    ASSERT_NO_FATAL_FAILURE(start("sixty_sound", 10, 60, true));
    // The demuxer reaches the end of the file while the seek's clock
    // stands; the end can come only once the clock runs.
    QElapsedTimer since_seek;
    since_seek.start();
    seek(9.6);
    for (int i = 0; rec_.finished == 0 && i <= 60; ++i) {
        ASSERT_TRUE(step(i)) << "refresh " << i << ": the player did not catch up";
        player_->getCurrentFramePicture();
    }
    ASSERT_TRUE(pump_until([&] { return rec_.finished > 0; }));
    EXPECT_LT(since_seek.elapsed(), PlayerCore::kStillWaitMs)
        << "the end was reported only when the demuxer's longest rest ran out";
}

TEST_F(PlayerTest, APausedPlayerLetsItsThreadsSleepAndPlaysOnWhenTold) {
    ASSERT_TRUE(open("tone.mp4"));   // demux, picture and sound threads
    player_->play(1.0f);
    ASSERT_TRUE(pump_until([&] { return player_->currentProgress() > 0.2; }));
    player_->pause();
    pump_for(300);
    // While paused nothing moves: the threads wait for the play state to
    // change instead of looking every few milliseconds (which was some 500
    // times a second).
    const int64_t before = other_threads_sleeps();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(other_threads_sleeps() - before, 25);
    const double at = player_->currentProgress();
    player_->play(1.0f);
    EXPECT_TRUE(pump_until([&] { return player_->currentProgress() > at + 0.3; }));
    EXPECT_TRUE(nextPicture());
}

TEST_F(PlayerTest, TheSoundBeingHeardDrivesTheClock) {
    services_.clock = &clock_;
    services_.audio = &half_speed_;
    ASSERT_TRUE(open("tone.mp4"));
    player_->play(1.0f);
    // Each step of host time is taken once the player has handed the sink
    // the sound that step plays, however long a busy machine makes it take:
    // the sound heard is then exactly half the host time.
    ASSERT_TRUE(pump_until([&] { return half_speed_.last() && half_speed_.last()->frames() > 0; }));
    const auto sound = half_speed_.last();
    const double rate = sound->format().sample_rate;
    ASSERT_GT(rate, 0.0);
    for (int i = 1; i <= 100; ++i) {
        const auto needed = size_t(i * 0.01 * 0.5 * rate) + 1;
        ASSERT_TRUE(pump_until([&] { return sound->frames() >= needed; })) << "step " << i;
        clock_.advance(0.01);
    }
    // One second of host time, half a second of sound heard: the position is
    // the sound's, not the host clock's. Between corrections the clock runs
    // on host time, and it is moved to the sound once the two are more than
    // the sync tolerance apart; where it ends within that depends on when
    // the player last looked at the sink.
    const double tolerance = AudioDecoder::kSyncTolerance + 1e-6;
    pump_until([&] { return std::fabs(player_->currentProgress() - 0.5) <= tolerance; });
    EXPECT_NEAR(player_->currentProgress(), 0.5, tolerance);
}

TEST_F(PlayerTest, VolumeIsAppliedToTheSamplesAndClampedToZeroToOne) {
    if (!testing_support::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg judges the levels";
    struct Run {
        float volume;
        double applied;
        double rms_db = NAN;
        float peak = 0;
    };
    std::vector<Run> runs = {{1.0f, 1.0}, {0.5f, 0.5}, {1.5f, 1.0}, {-0.2f, 0.0}};
    std::vector<std::unique_ptr<platform::RecordingAudioOutputs>> outputs;
    for (Run& run : runs) {
        // Takes the samples as fast as they come.
        services_.audio = outputs.emplace_back(std::make_unique<platform::RecordingAudioOutputs>()).get();
        rec_.finished = 0;
        rec_.ready = 0;
        ASSERT_TRUE(open("level.mp4"));
        player_->play(run.volume);
        EXPECT_DOUBLE_EQ(player_->getPlayerVolume(), run.applied) << run.volume;
        ASSERT_TRUE(pump_until([&] { return rec_.finished > 0; }, 5000)) << run.volume;
        const auto samples = outputs.back()->last()->samples();
        EXPECT_NEAR(double(samples.size()) / 2, 0.4 * 48000.0, 2400.0);
        for (float s : samples) run.peak = std::max(run.peak, std::fabs(s));
        run.rms_db = astats_rms_db(samples, 48000, 2, dir_->file("level.f32"));
        player_->setDelegate(nullptr);
        player_->releasePlayer();
        player_.reset();
    }
    EXPECT_NEAR(runs[0].rms_db - runs[1].rms_db, 6.0, 0.2);
    EXPECT_NEAR(runs[2].rms_db, runs[0].rms_db, 0.01);
    EXPECT_GT(runs[0].peak, 0.05f);
    EXPECT_EQ(runs[3].peak, 0.0f);
}

TEST_F(PlayerTest, AFileThatIsNoMovieIsLoggedReportedAsFailedAndNeverReady) {
    load("bad.mp4");
    ASSERT_TRUE(pump_until([&] { return !log_.lines().isEmpty(); }));
    pump_for(50);
    EXPECT_EQ(rec_.ready, 0);
    EXPECT_EQ(rec_.failed, 1);
    EXPECT_TRUE(log_.lines().front().startsWith(QStringLiteral("The asset's tracks were not loaded:\n")));
    EXPECT_EQ(log_.count(kReady), 0);
    EXPECT_FALSE(player_->canProvideFrame());
    player_->play(1.0f);
    EXPECT_FALSE(player_->isPlaying());
    EXPECT_FALSE(player_->getCurrentFramePicture());
    EXPECT_EQ(rec_.stalls, 0);
}

TEST_F(PlayerTest, AMovieWithNothingToPlayIsLoggedAndReportedAsFailed) {
    load("words.mp4");
    ASSERT_TRUE(pump_until([&] { return log_.count(QStringLiteral("Failed to load video")) == 1; }));
    EXPECT_EQ(log_.count(kUnknown), 1);
    EXPECT_EQ(log_.count(kReady), 0);
    EXPECT_EQ(rec_.ready, 0);
    EXPECT_EQ(rec_.failed, 1);
    EXPECT_FALSE(player_->canProvideFrame());
}

TEST(LoadedShare, IsTheLoadedEndOverTheDurationAndZeroWithoutADuration) {
    EXPECT_DOUBLE_EQ(loaded_share(1.5, 3.0), 0.5);
    EXPECT_DOUBLE_EQ(loaded_share(2.0, 0.0), 0.0);
}
