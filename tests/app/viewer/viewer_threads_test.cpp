// The viewer's threads in the application's window under Xvfb: another file
// opened while the render thread is inside a frame with the old player; a
// photo whose seam is tested on its picture opened while a merge holds the
// engine; results and screenshots that come late at the window's close; the
// window destroyed without being closed; and how long opening another file
// keeps the main thread while a video plays.
#include "tests/app/viewer/support/viewer_testing.h"

#include "app/convert/engine_activity.h"
#include "app/merge/concat_list.h"
#include "app/media/media_item.h"
#include "app/merge/merge_job.h"
#include "app/player/player_reaper.h"
#include "tests/app/support/media_fixtures.h"
#include "tests/support/pipe_hold.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QScreen>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

using namespace viewer_testing;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Set on the render thread while the view's call of the viewer's
// onRendering() runs (see FrameWatch).
thread_local bool t_inRendering = false;

// The steady clock, except that once armed on a thread it holds that
// thread at its next read until released, and notes whether that read was
// made inside onRendering().
class GatedClock final : public platform::HostClock {
public:
    double now() const override {
        if (armed_.load() && armedOn_.load() == std::this_thread::get_id()) {
            std::unique_lock lock(mutex_);
            if (armed_.exchange(false)) {
                heldInRendering_ = t_inRendering;
                caught_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
            }
        }
        return platform::steady_host_clock().now();
    }
    // Arms the clock for the calling thread's next read.
    void arm() {
        std::lock_guard lock(mutex_);
        caught_ = released_ = heldInRendering_ = false;
        armedOn_ = std::this_thread::get_id();
        armed_ = true;
    }
    bool waitCaught(int timeout_ms) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return caught_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        armed_ = false;
        changed_.notify_all();
    }
    std::thread::id heldThread() const { return armedOn_.load(); }
    bool heldInRendering() const {
        std::lock_guard lock(mutex_);
        return heldInRendering_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::atomic<bool> armed_{false};
    std::atomic<std::thread::id> armedOn_{};
    mutable bool caught_ = false, heldInRendering_ = false;
    bool released_ = false;
};

// Stands between the render view and the viewer, passing every call on.
// Asked to, it arms the clock inside the next frame's onRendering(), on the
// render thread, before the viewer's own onRendering() runs: the read the
// clock then holds is the viewer's first inside the drawn frame, made with
// the playing video's player in hand (its picture request).
class FrameWatch final : public OnGLRenderDelegate {
public:
    void install(GLRenderView* view, ViewController* viewer, GatedClock* clock) {
        viewer_ = viewer;
        clock_ = clock;
        view->setRenderDelegate(this);
    }
    void armClockInNextFrame() { armNext_ = true; }

    void dragInMediaFile(const std::vector<CommonMediaRef>& items) override { viewer_->dragInMediaFile(items); }
    void onGLModelChange(int64_t model) override { viewer_->onGLModelChange(model); }
    void onRendering() override {
        if (armNext_.exchange(false)) clock_->arm();
        t_inRendering = true;
        viewer_->onRendering();
        t_inRendering = false;
    }
    void onSingleTouch() override { viewer_->onSingleTouch(); }
    void onGrapFrame(const uint8_t* rgba, float width, float height) override {
        viewer_->onGrapFrame(rgba, width, height);
    }
    RenderDemand renderDemand() override { return viewer_->renderDemand(); }

private:
    ViewController* viewer_ = nullptr;
    GatedClock* clock_ = nullptr;
    std::atomic<bool> armNext_{false};
};

// Null sinks that note which thread closed them.
class NotingOutputs final : public platform::AudioOutputs {
public:
    struct Sink final : platform::AudioSink {
        Sink(NotingOutputs& owner, std::unique_ptr<platform::AudioSink> inner) : owner(owner), inner(std::move(inner)) {}
        bool open(const platform::AudioFormat& wanted, platform::AudioFormat* got) override {
            return inner->open(wanted, got);
        }
        void close() override {
            inner->close();
            owner.noteClosed();
        }
        size_t writableFrames() override { return inner->writableFrames(); }
        size_t write(const float* samples, size_t frames) override { return inner->write(samples, frames); }
        int64_t playedFrames() override { return inner->playedFrames(); }
        void setPaused(bool paused) override { inner->setPaused(paused); }
        void flush() override { inner->flush(); }
        NotingOutputs& owner;
        std::unique_ptr<platform::AudioSink> inner;
    };

    std::unique_ptr<platform::AudioSink> makeSink() override {
        std::lock_guard lock(mutex_);
        ++made_;
        return std::make_unique<Sink>(*this, platform::make_null_sink(platform::steady_host_clock()));
    }
    void noteClosed() {
        std::lock_guard lock(mutex_);
        closedOn_.push_back(std::this_thread::get_id());
    }
    int made() const {
        std::lock_guard lock(mutex_);
        return made_;
    }
    std::vector<std::thread::id> closedOn() const {
        std::lock_guard lock(mutex_);
        return closedOn_;
    }

private:
    mutable std::mutex mutex_;
    int made_ = 0;
    std::vector<std::thread::id> closedOn_;
};

// The window with our clock and sinks in the services (set before the
// window, so that every player and the render view use them).
class ViewerThreads : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
        platform::Services s;
        s.clock = &clock_;
        s.audio = &audio_;
        scope_ = std::make_unique<platform::ScopedServices>(s);
        app_ = std::make_unique<ShownApp>();
    }
    void TearDown() override {
        clock_.release();   // a held thread goes on, also after a failed assertion
        app_.reset();
        wait_for_reaped_players();
        scope_.reset();
    }
    ViewController* viewer() const { return app_->viewer; }
    GLRenderView* view() const { return app_->viewer->glView(); }
    bool playing() const { return viewer()->videoPlayer() && viewer()->videoPlayer()->isPlaying(); }

    GatedClock clock_;
    FrameWatch watch_;   // outlives the window, whose view may call it
    NotingOutputs audio_;
    std::unique_ptr<platform::ScopedServices> scope_;
    testing_support::TempDir dir_;
    std::unique_ptr<ShownApp> app_;
};

}  // namespace

// The render thread is inside a frame, asking the playing video's player for
// its picture, when the person drops another file. The main thread drops
// the player meanwhile: the frame's hold on it is the last one. The player
// must not end on the render thread (inside the frame, under the context
// lock), and its picture must not make the view ready to draw again over
// the next file.
TEST_F(ViewerThreads, AnotherFileOpenedMidFrameEndsTheOldPlayerOffTheRenderThreadAndShowsNothingOfIt) {
    const std::string first = make_clip(dir_, "first.mp4", 6.0);
    const std::string second = make_clip(dir_, "second.mp4", 6.0);
    watch_.install(view(), viewer(), &clock_);
    drop_files(viewer(), {q(first)});
    ASSERT_TRUE(wait_until([this] { return playing() && view()->isReadyToDraw(); }, 20000));
    ASSERT_EQ(audio_.made(), 1);

    watch_.armClockInNextFrame();
    ASSERT_TRUE(clock_.waitCaught(5000)) << "no frame was drawn";
    // Not the refresh's look for a new picture, which reads the clock too:
    // after that read the frame would take the player afresh.
    ASSERT_TRUE(clock_.heldInRendering()) << "the read held was not the drawn frame's picture request";
    // Pictures fall due while the frame is held (the clip has 10 a second).
    const double at = viewer()->videoPlayer()->currentProgress();
    ASSERT_TRUE(wait_until([&] { return viewer()->videoPlayer()->currentProgress() >= at + 0.25; }, 5000));

    // The drop clears the view and then waits for the held frame (the render
    // view stops its frames); the frame goes on once the old player is gone
    // and the view cleared. Should the drop wait for the frame first, the
    // watchdog lets the frame go after a few seconds: the test fails instead
    // of hanging.
    std::atomic<bool> watchdogFired{false};
    std::thread releaser([this, &watchdogFired] {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (view()->isReadyToDraw()) {
            if (Clock::now() >= deadline) {
                watchdogFired = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        clock_.release();
    });
    drop_files(viewer(), {q(second)});
    releaser.join();
    EXPECT_FALSE(watchdogFired) << "the drop waited for the held frame before it cleared the view";
    EXPECT_FALSE(view()->isReadyToDraw()) << "a picture of the old video made the view ready to draw";

    ASSERT_TRUE(wait_until([this] { return !audio_.closedOn().empty(); }, 10000)) << "the old player did not end";
    EXPECT_NE(audio_.closedOn().front(), clock_.heldThread()) << "the old player ended on the render thread";
    ASSERT_TRUE(wait_until([this] { return playing() && view()->isReadyToDraw(); }, 20000));
}

// A merge holds the engine for its whole run (here: its input is a pipe
// that gives nothing until let go). A two-lens photo of lens model 1302,
// whose seam is tested on the picture itself, shows at once all the same.
TEST_F(ViewerThreads, APhotoOfLensModel1302OpenedWhileAMergeRunsShowsAtOnce) {
    const std::string scene = dir_.file("scene.png");
    ASSERT_TRUE(media_fixtures::ffmpeg_make({"-f", "lavfi", "-i", "cellauto=s=960x480", "-frames:v", "1"}, scene));
    const std::string photo = dir_.file("IMG_1302.jpg");
    const auto made = testing_support::run({"make-camera-fixture", "--key", kKey, "--camera", "dual", "--scene", scene,
                                            "--out", photo, "--lens-model", "1302"});
    ASSERT_EQ(made.status, 0) << made.err;

    testing_support::PipeHold input(dir_.file("clip.mp4"));
    ASSERT_TRUE(input.ok());
    MergeFiles files{q(dir_.file("filelist.txt")), q(dir_.file("temp.mp4")), q(dir_.file("merged.mp4"))};
    ASSERT_TRUE(write_concat_list(files.listPath, {QUrl::fromLocalFile(q(dir_.file("clip.mp4")))}));
    auto claim = std::make_unique<app::EngineRunClaim>();
    ASSERT_TRUE(claim->owns());
    int merged = -100;
    start_merge_job(make_transcode_merge_engine(), files, std::move(claim), [&merged](int result) { merged = result; });
    ASSERT_TRUE(input.waitForReader()) << "the merge's run did not open its input";

    const auto opened = Clock::now();
    drop_files(viewer(), {q(photo)});
    ASSERT_TRUE(app_->waitShown(15000)) << "the photo waited for the merge";
    const double took = ms_since(opened);
    RecordProperty("photo_shown_ms", int(took));
    std::cout << "photo of lens model 1302 shown " << took << " ms after the drop, the merge still running\n";
    EXPECT_EQ(view()->renderType(), 2u);
    EXPECT_EQ(merged, -100) << "the merge had ended";
    app_->saveShot("photo_1302_during_merge");

    input.letGo();
    ASSERT_TRUE(wait_until([&merged] { return merged != -100; }, 20000));
    EXPECT_NE(merged, 0);
    EXPECT_FALSE(app::EngineActivity::isActive());
}

// Results of the calibration step that arrive after the window closed make
// nothing: no player (no sound device opened) and no alert.
TEST_F(ViewerThreads, CalibrationResultsAfterTheWindowClosedMakeNoPlayerAndNoAlert) {
    const std::string clip = make_clip(dir_, "clip.mp4", 2.0);
    const std::string broken = dir_.file("broken.jpg");
    testing_support::write_file(broken, "not a picture");
    for (const std::string& file : {broken, clip}) {
        SCOPED_TRACE(file);
        if (!app_) app_ = std::make_unique<ShownApp>();
        // The step's result is queued to the main thread, which does not run
        // it before the window has closed.
        drop_files(viewer(), {q(file)});
        app_->window->close();
        ASSERT_TRUE(wait_until([this] { return viewer()->pendingCalibrationSteps() == 0; }, 20000));
        wait_until([] { return false; }, 300);   // a player would be loading now
        EXPECT_FALSE(viewer()->videoPlayer());
        EXPECT_EQ(audio_.made(), 0);
        EXPECT_EQ(app_->services.alerts.count(), 0);
        app_.reset();
    }
}

// A screenshot asked for and not taken when the window closes fails, and
// says so from the event loop, not inside the window's close.
TEST_F(ViewerThreads, AScreenshotCutOffByTheCloseIsReportedAfterTheCloseNotInsideIt) {
    drop_files(viewer(), {q(make_picture(dir_, "picture.png", 400, 200))});   // 2:1: the tools show
    ASSERT_TRUE(app_->waitShown());
    view()->setRenderEnable(false);   // no frame will take it
    click(app_->find<QWidget>("screenShotBtn"));
    app_->window->close();
    EXPECT_EQ(app_->services.alerts.count(), 0) << "an alert inside the window's close";
    ASSERT_TRUE(wait_until([this] { return app_->services.alerts.count() == 1; }, 5000));
    EXPECT_EQ(app_->services.alerts.alerts()[0].message, platform::localized(QStringLiteral("fialed_title_str")));
}

namespace {

// Notes whether the render view still drew when the window's surfaces had
// gone: the window's own surface goes after those of the windows in it (the
// render view's first).
class SurfaceWatch final : public QObject {
public:
    SurfaceWatch(QWindow* window, GLRenderView* view) : window_(window), view_(view) {
        window->installEventFilter(this);
        view->installEventFilter(this);
    }
    bool viewSurfaceWent = false, seen = false, renderingThen = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::PlatformSurface ||
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() !=
                QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
            return false;
        if (watched == view_) viewSurfaceWent = true;
        if (watched == window_ && !seen) {
            seen = true;
            renderingThen = view_->isRendering();
        }
        return false;
    }

private:
    QWindow* window_;
    GLRenderView* view_;
};

}  // namespace

// The document goes while its window is open and records: the frames stop
// before the render view's surface is destroyed, and the half-destroyed
// window hears nothing of the recording's end.
TEST_F(ViewerThreads, AWindowDestroyedWithoutClosingStopsFramesFirstAndTellsNothing) {
    drop_files(viewer(), {q(make_clip(dir_, "clip.mp4", 8.0))});
    ASSERT_TRUE(wait_until([this] { return playing(); }, 20000));
    click(app_->find<QWidget>("screenRecordBtn"));
    ASSERT_TRUE(viewer()->isRecordingOn());
    ASSERT_TRUE(app_->waitFrames(5));
    int told = 0;
    QObject listener;
    QObject::connect(viewer(), &ViewController::recordingChanged, &listener, [&told](bool) { ++told; });
    SurfaceWatch watch(app_->window->windowHandle(), view());
    app_->document.reset();
    app_->window = nullptr;
    EXPECT_EQ(told, 0) << "the recording's end reached a window being destroyed";
    ASSERT_TRUE(watch.seen);
    EXPECT_TRUE(watch.viewSurfaceWent);
    EXPECT_FALSE(watch.renderingThen) << "frames still ran when the surfaces went";
}

namespace {

// Times between the frames the viewer draws over `ms`, polled from the main
// thread (each interval is one frame's period and draw, to the millisecond).
std::vector<double> frame_intervals(const ViewController* viewer, int ms) {
    std::vector<double> intervals;
    int count = viewer->renderedFrames();
    auto last = Clock::now();
    const auto end = last + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        QCoreApplication::processEvents();
        const int now = viewer->renderedFrames();
        if (now != count) {
            const auto t = Clock::now();
            if (now == count + 1) intervals.push_back(std::chrono::duration<double, std::milli>(t - last).count());
            count = now;
            last = t;
        }
    }
    return intervals;
}

}  // namespace

// Opening another file while a 3840 x 1920 video plays. The main thread
// ends the old player (its threads end on the reaper) and then waits for the
// frame being drawn (the render view stops its frames), nothing more. Both
// are timed: the player's end as the viewer does it first (playFinished),
// then the opening itself. The player's end is also timed to the end of its
// threads on the reaper, which the main thread must not wait for.
TEST_F(ViewerThreads, OpeningAnotherFileWhileAVideoPlaysKeepsTheMainThreadAtMostAFrame) {
    const std::string a = make_dual_clip(dir_, "VID_A", 3840, 1920, 30, 4.0),
                      b = make_dual_clip(dir_, "VID_B", 3840, 1920, 30, 4.0);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    // The items as a drop makes them (reading the files is the drop's own
    // work, before the viewer is handed the items).
    const std::vector<CommonMediaRef> itemsA = media_items_from_files({q(a)}), itemsB = media_items_from_files({q(b)});
    ASSERT_EQ(itemsA.size(), 1u);
    ASSERT_EQ(itemsB.size(), 1u);
    std::vector<double> ends, reaped, opens, frames;
    for (int i = 0; i < 6; ++i) {
        viewer()->dragInMediaFile(i % 2 ? itemsB : itemsA);
        ASSERT_TRUE(wait_until([this] { return playing() && view()->isReadyToDraw(); }, 30000)) << i;
        const std::vector<double> seen = frame_intervals(viewer(), 600);
        frames.insert(frames.end(), seen.begin(), seen.end());
        const auto ending = Clock::now();
        viewer()->playFinished();
        ends.push_back(ms_since(ending));
        wait_for_reaped_players();
        reaped.push_back(ms_since(ending));
        const auto opening = Clock::now();
        viewer()->dragInMediaFile(i % 2 ? itemsA : itemsB);
        opens.push_back(ms_since(opening));
        ASSERT_TRUE(wait_until([this] { return viewer()->pendingCalibrationSteps() == 0; }, 30000));
    }
    ASSERT_FALSE(frames.empty());
    for (auto* v : {&ends, &reaped, &opens, &frames}) std::sort(v->begin(), v->end());
    const auto median = [](const std::vector<double>& v) { return v[v.size() / 2]; };
    const double refresh = 1000.0 / std::max(1.0, view()->screen() ? view()->screen()->refreshRate() : 60.0);
    std::cout << "opening another file while a 3840 x 1920 video plays, main thread: player's end median "
              << median(ends) << " ms (longest " << ends.back() << ") of " << median(reaped)
              << " ms to its threads' end, then the opening median " << median(opens)
              << " ms (longest " << opens.back() << "); frames drawn meanwhile: median " << median(frames)
              << " ms (longest " << frames.back() << "); refresh " << refresh << " ms; view " << view()->width()
              << " x " << view()->height() << "\n";
    RecordProperty("player_end_median_ms", int(std::lround(median(ends))));
    RecordProperty("player_end_longest_ms", int(std::lround(ends.back())));
    RecordProperty("player_reaped_median_ms", int(std::lround(median(reaped))));
    RecordProperty("open_median_ms", int(std::lround(median(opens))));
    RecordProperty("open_longest_ms", int(std::lround(opens.back())));
    RecordProperty("frame_median_ms", int(std::lround(median(frames))));
    RecordProperty("frame_longest_ms", int(std::lround(frames.back())));
    // The player's end hands its threads to the reaper: the main thread's
    // part is a small share of the whole end, which joins the demux and
    // decode threads (ended on the main thread, it is all of it). The
    // opening waits for about one frame. The medians: single turns of a
    // loaded machine can stretch any of them.
    EXPECT_LT(median(ends), median(reaped) / 4);
#ifndef PANOVIEW_SANITIZED
    // Under the sanitizers the opening's own work on the main thread (the
    // new player, the file's tables) slows by several times more than the
    // software-drawn frame does, so only the plain build compares them.
    EXPECT_LE(median(opens), median(frames) + refresh);
#endif
}
