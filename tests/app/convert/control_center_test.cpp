#include "app/convert/control_center.h"
#include "app/convert/engine_activity.h"
#include "app/convert/transcode_task.h"
#include "app/media/media_item.h"
#include "platform/services.h"
#include "tests/app/convert/support/recording_transcode_engine.h"
#include "tests/app/support/media_fixtures.h"
#include "tests/platform/support/qt_test_support.h"
#include "tests/support/pipe_hold.h"
#include "tests/support/test_support.h"
#include "tests/support/watchdog.h"

#include "engine/transcode.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

using convert_testing::RecordingTranscodeEngine;
using Args = std::vector<std::string>;

constexpr char kKey[] = "TEST-KEY-0123456";

QString q(const std::string& s) { return QString::fromStdString(s); }

class ControlCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PANOVIEW_CALIB_KEY", kKey, 1);
        platform::Services s;
        s.log = &log_;
        scope_ = std::make_unique<platform::ScopedServices>(s);
        out_ = q(dir_.file("out"));
        std::filesystem::create_directories(dir_.file("out"));
    }

    // A short clip with a camera's calibration block ("dual", "single",
    // "other"); "none" gives the clip as it is.
    std::string cameraClip(const std::string& camera) {
        const std::string plain = dir_.file(camera + "_plain.mp4");
        if (!media_fixtures::make_colour_clip(plain, 1.0, false)) return {};
        if (camera == "none") return plain;
        const std::string out = dir_.file(camera + ".mp4");
        const auto r = testing_support::run({"make-camera-fixture", "--key", kKey, "--camera", camera, "--from", plain,
                                            "--out", out});
        return r.status == 0 ? out : std::string();
    }

    // Starts one conversion of `path` and waits for its finish on the main thread.
    bool convert(app::ControlCenter& center, const std::string& path) {
        const CommonMediaRef item = media_item_from_file(q(path));
        if (!item) return false;
        center.setOutputDir(out_);
        center.getOutputFileName(item->mName);
        finished_ = 0;
        center.setFinishBlock([this] { ++finished_; });
        if (!center.startTranscode({item})) return false;
        return qt_testing::pump_until([&] { return !center.isRunning(); }, 10000) && finished_ == 1;
    }

    testing_support::TempDir dir_;
    platform::RecordingLog log_;
    std::unique_ptr<platform::ScopedServices> scope_;
    RecordingTranscodeEngine engine_;
    QString out_;
    int finished_ = 0;
};

TEST_F(ControlCenterTest, CameraKindsGiveTheEncodingOrTheCopyVectorWithTheirSwitches) {
    const std::string dual = cameraClip("dual"), other = cameraClip("other"), plain = cameraClip("none");
    ASSERT_FALSE(dual.empty());
    ASSERT_FALSE(other.empty());
    struct Case {
        std::string path;
        uint64_t quality, quarterTurns;
        size_t count;
        const char* eighth;   // element 8: the start of the quality or copy part
        int lowLight, rotation;
    } const cases[] = {
        {dual, 2, 0, 21, "-b:v", 0, 0},
        {dual, 1, 1, 19, "-b:v", 0, 90},
        {other, 0, 3, 11, "-c", 1, 270},   // copy runs pass the high quality's switch too
        {plain, 0, 2, 11, "-b:v", 1, 180}, // no calibration: encoded with frames as they are
    };
    for (const Case& c : cases) {
        app::ControlCenter center(&engine_);
        center.setTransQuality(c.quality);
        center.setTransAngle(c.quarterTurns);
        center.setStartTime(65.9);
        center.setEndTime(125.2);
        const size_t before = engine_.runs().size();
        ASSERT_TRUE(convert(center, c.path)) << c.path;
        ASSERT_EQ(engine_.runs().size(), before + 1);
        const convert_testing::RunCall run = engine_.runs().back();
        ASSERT_EQ(run.args.size(), c.count) << c.path;
        EXPECT_EQ(Args(run.args.begin(), run.args.begin() + 8),
                  (Args{"ffmpeg", "-d", "-ss", "00:01:05", "-t", "00:00:59", "-i", c.path}));
        EXPECT_EQ(run.args[8], c.eighth);
        if (c.count == 11 && std::string(c.eighth) == "-c") {
            EXPECT_EQ(run.args[9], "copy");
        }
        EXPECT_EQ(run.args.back(), dir_.file("out") + "/" + center.outName().toStdString());
        EXPECT_EQ(run.lowLight, c.lowLight);
        EXPECT_EQ(run.rotation, c.rotation);
        // No calibration file and no logo, ever.
        EXPECT_EQ(run.nadirLogo, 0);
        EXPECT_FALSE(run.calibrationPath);
        EXPECT_FALSE(run.logoImage);
        EXPECT_EQ(run.logoImageSize + run.logoHeight + run.logoRotation, 0);
        EXPECT_EQ(center.transState(), app::kTransSucceeded);
    }
    EXPECT_TRUE(log_.lines().contains(QStringLiteral("transcode ret = 0")));
}

TEST_F(ControlCenterTest, PhotosGoToThePhotoEntryWithTheSelectorAndRotation) {
    const std::string photo = dir_.file("IMG_0001.JPG");
    ASSERT_TRUE(media_fixtures::ffmpeg_make({"-f", "lavfi", "-i", "testsrc=s=64x32", "-frames:v", "1"}, photo));
    for (uint64_t quality : {0u, 1u, 2u}) {
        app::ControlCenter center(&engine_);
        center.setTransQuality(quality);
        center.setTransAngle(3);
        ASSERT_TRUE(convert(center, photo));
        const convert_testing::ImageCall call = engine_.images().back();
        EXPECT_EQ(call.quality, 2 - int(quality));
        EXPECT_EQ(call.rotation, 270);
        EXPECT_EQ(call.input, photo);
        EXPECT_EQ(call.output, dir_.file("out") + "/IMG_0001_QRVEX_0.JPG");
        EXPECT_EQ(call.nadirLogo, 0);
        EXPECT_FALSE(call.logoImage);
    }
    EXPECT_TRUE(engine_.runs().empty());
}

TEST_F(ControlCenterTest, OutcomesOfTheEngineBecomeTheStateAndTheClaimGoesBack) {
    const std::string plain = cameraClip("none");
    struct Case {
        int result;
        uint64_t state;
    } const cases[] = {{0, app::kTransSucceeded}, {-1013, app::kTransFailed}, {1001, app::kTransFailed},
                       {-1, app::kTransFailed}};
    for (const Case& c : cases) {
        engine_.setResult(c.result);
        app::ControlCenter center(&engine_);
        ASSERT_TRUE(convert(center, plain));
        EXPECT_EQ(center.transState(), c.state) << c.result;
        EXPECT_FALSE(app::EngineActivity::isActive());
        EXPECT_EQ(center.getPoolSize(), 0u);
        EXPECT_FALSE(center.transcodeTask());
    }
}

TEST_F(ControlCenterTest, AnotherEngineRunInTheApplicationRefusesTheStart) {
    const CommonMediaRef item = media_item_from_file(q(cameraClip("none")));
    app::ControlCenter center(&engine_);
    center.setOutputDir(out_);
    app::EngineRunClaim merge;   // a merge holds the engine
    ASSERT_TRUE(merge.owns());
    EXPECT_FALSE(center.startTranscode({item}));
    EXPECT_FALSE(center.isRunning());
    EXPECT_FALSE(center.transcodeTask());
    qt_testing::pump_for(100);
    EXPECT_TRUE(engine_.runs().empty());
}

TEST_F(ControlCenterTest, StopEndsTheRunDeletesItsOutputAndASecondStartWorks) {
    const std::string plain = cameraClip("none");
    const CommonMediaRef item = media_item_from_file(q(plain));
    app::ControlCenter center(&engine_);
    center.setOutputDir(out_);
    const QString output = out_ + QStringLiteral("/") + center.getOutputFileName(item->mName);
    engine_.setHoldUntilStopped(true);
    ASSERT_TRUE(center.startTranscode({item}));
    EXPECT_TRUE(app::EngineActivity::isActive());
    ASSERT_TRUE(engine_.waitForCall());
    testing_support::write_file(output.toStdString(), "partial output");   // what the engine wrote so far
    const auto firstTask = center.transcodeTask();
    center.stop();
    ASSERT_TRUE(qt_testing::pump_until([&] { return !center.isRunning(); }));
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_EQ(center.transState(), app::kTransIdle);
    EXPECT_EQ(engine_.stops(), 1);
    EXPECT_FALSE(app::EngineActivity::isActive());

    engine_.setHoldUntilStopped(false);
    ASSERT_TRUE(center.startTranscode({item}));
    EXPECT_NE(center.transcodeTask(), firstTask);
    ASSERT_TRUE(qt_testing::pump_until([&] { return !center.isRunning(); }));
    EXPECT_EQ(center.transState(), app::kTransSucceeded);
    EXPECT_EQ(engine_.runs().size(), 2u);
}

TEST_F(ControlCenterTest, AControllerDroppedWhileConvertingStopsTheRunAndReportsNothing) {
    const CommonMediaRef item = media_item_from_file(q(cameraClip("none")));
    engine_.setHoldUntilStopped(true);
    int finished = 0;
    {
        app::ControlCenter center(&engine_);
        center.setOutputDir(out_);
        center.getOutputFileName(item->mName);
        center.setFinishBlock([&] { ++finished; });
        ASSERT_TRUE(center.startTranscode({item}));
        ASSERT_TRUE(engine_.waitForCall());
    }
    EXPECT_EQ(engine_.stops(), 1);
    EXPECT_FALSE(app::EngineActivity::isActive());
    qt_testing::pump_for(200);   // the finish posted by the task finds no controller
    EXPECT_EQ(finished, 0);
}

TEST_F(ControlCenterTest, StopAllEndsEveryRunningConversionBeforeReturning) {
    const CommonMediaRef item = media_item_from_file(q(cameraClip("none")));
    engine_.setHoldUntilStopped(true);
    app::ControlCenter idle(&engine_), running(&engine_);
    running.setOutputDir(out_);
    running.getOutputFileName(item->mName);
    ASSERT_TRUE(running.startTranscode({item}));
    ASSERT_TRUE(engine_.waitForCall());
    app::ControlCenter::stopAll();
    EXPECT_EQ(engine_.stops(), 1);
    EXPECT_FALSE(app::EngineActivity::isActive()) << "the run had not ended when stopAll returned";
    EXPECT_EQ(running.transState(), app::kTransIdle);
    ASSERT_TRUE(qt_testing::pump_until([&] { return !running.isRunning(); }));
}

// The item as the panel holds it, of a file the calibration probe before
// the engine reads for as long as the test wants (a pipe standing for a
// large file, which the probe would read whole).
CommonMediaRef held_video(const std::string& path) {
    auto item = std::make_shared<CommonMedia>();
    item->mediaType = kMediaVideo;
    item->mPath = q(path);
    item->mName = q(std::filesystem::path(path).filename().string());
    return item;
}

// A stop pressed while the task is still in its probe belongs to this start:
// the start is reported stopped at once, its claim goes back, and the task
// never calls the engine once the probe ends. Nothing waits for the probe.
TEST_F(ControlCenterTest, AStopDuringTheCalibrationProbeIsNotLostAndNothingWaitsForTheProbe) {
    const std::string path = dir_.file("large.mp4");
    testing_support::PipeHold hold(path);
    ASSERT_TRUE(hold.ok());
    engine_.setHoldUntilStopped(true);   // a run that began would last until stopped
    app::ControlCenter center(&engine_);
    center.setOutputDir(out_);
    center.getOutputFileName(QStringLiteral("large.mp4"));
    int finished = 0;
    center.setFinishBlock([&] { ++finished; });
    ASSERT_TRUE(center.startTranscode({held_video(path)}));
    const auto task = center.transcodeTask();
    ASSERT_TRUE(hold.waitForOpener());

    // Should the stop or its finish wait for the probe after all, the
    // watchdog lets the probe go, so that the test fails instead of hanging.
    testing_support::Watchdog watchdog([&hold] { hold.letGo(); });
    center.stop();
    EXPECT_FALSE(app::EngineActivity::isActive());
    ASSERT_TRUE(qt_testing::pump_until([&] { return !center.isRunning(); })) << "the stop was lost";
    EXPECT_FALSE(task->isFinished()) << "the probe was not held";
    EXPECT_FALSE(watchdog.disarm()) << "the stop waited for the probe";
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(center.transState(), app::kTransIdle);

    hold.letGo();
    ASSERT_TRUE(qt_testing::pump_until([&] { return task->isFinished(); }, 10000));
    qt_testing::pump_for(50);
    EXPECT_TRUE(engine_.runs().empty());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(center.transState(), app::kTransIdle);
}

// Closing the panel and quitting the application stop a start whose task
// is in its probe without waiting for the probe.
TEST_F(ControlCenterTest, DroppingTheControllerOrStoppingAllDuringTheProbeReturnsAtOnce) {
    engine_.setHoldUntilStopped(true);
    for (const bool dropped : {true, false}) {
        SCOPED_TRACE(dropped ? "controller dropped" : "stopAll");
        const std::string path = dir_.file(dropped ? "dropped.mp4" : "all.mp4");
        testing_support::PipeHold hold(path);
        ASSERT_TRUE(hold.ok());
        auto center = std::make_unique<app::ControlCenter>(&engine_);
        center->setOutputDir(out_);
        center->getOutputFileName(QStringLiteral("clip.mp4"));
        ASSERT_TRUE(center->startTranscode({held_video(path)}));
        const auto task = center->transcodeTask();
        ASSERT_TRUE(hold.waitForOpener());
        // Should the call wait for the probe after all, the watchdog lets
        // the probe go, so that the test fails instead of hanging.
        testing_support::Watchdog watchdog([&hold] { hold.letGo(); });
        if (dropped)
            center.reset();
        else
            app::ControlCenter::stopAll();
        EXPECT_FALSE(task->isFinished()) << "the probe was not held";
        EXPECT_FALSE(watchdog.disarm()) << "the call waited for the probe";
        EXPECT_FALSE(app::EngineActivity::isActive());
        hold.letGo();
        ASSERT_TRUE(qt_testing::pump_until([&] { return task->isFinished(); }, 10000));
        center.reset();
    }
    EXPECT_TRUE(engine_.runs().empty());
}

// A conversion that has ended gives the engine back before its finish
// reaches the panel; a merge may begin in between. Closing the panel then
// must not stop the merge's run.
TEST_F(ControlCenterTest, StoppingAConversionThatHasEndedDoesNotStopAnotherRun) {
    const CommonMediaRef item = media_item_from_file(q(cameraClip("none")));
    auto center = std::make_unique<app::ControlCenter>();   // the engine library
    center->setOutputDir(out_);
    center->getOutputFileName(item->mName);
    ASSERT_TRUE(center->startTranscode({item}));
    const auto task = center->transcodeTask();
    // No events are processed: the finish stays queued, the panel still
    // thinks the conversion runs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!task->isFinished() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(task->isFinished());
    ASSERT_TRUE(center->isRunning());

    // Another run of the application: real time, so it lasts the clip's length.
    const std::string clip = dir_.file("merge_input.mp4");
    ASSERT_TRUE(media_fixtures::make_colour_clip(clip, 3.0, false));
    static std::atomic<bool> reporting{false};
    reporting = false;
    transcode_set_progress_callback([](void*, float) { reporting = true; }, nullptr);
    int other = -1;
    std::thread merge([&] {
        const std::vector<std::string> args = {"ffmpeg", "-d", "-re", "-i", clip, "-c", "copy", dir_.file("merged.mp4")};
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        other = transcode_run(int(args.size()), argv.data(), 0, 0, 0, nullptr, nullptr, 0, 0, 0);
    });
    // Its first progress report comes from inside its loop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!reporting && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(reporting);
    center.reset();   // the panel closes
    merge.join();
    transcode_set_progress_callback(nullptr, nullptr);
    EXPECT_EQ(other, 0) << "the conversion's stop reached the other run";
}

TEST_F(ControlCenterTest, ThePoolHoldsTheItemsInReverseAndEveryItemWritesTheOnePath) {
    const std::string first = cameraClip("none"), second = dir_.file("second.mp4");
    std::filesystem::copy_file(first, second);
    const CommonMediaRef a = media_item_from_file(q(first)), b = media_item_from_file(q(second));
    app::ControlCenter center(&engine_);
    center.setOutputDir(out_);
    center.setOutName(QStringLiteral("one.mp4"));
    engine_.setHoldUntilStopped(false);
    ASSERT_TRUE(center.startTranscode({a, b}));
    ASSERT_TRUE(qt_testing::pump_until([&] { return !center.isRunning(); }));
    const auto runs = engine_.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].args[7], first);   // the array's first item is the pool's last
    EXPECT_EQ(runs[1].args[7], second);
    for (const auto& run : runs) EXPECT_EQ(run.args.back(), dir_.file("out") + "/one.mp4");
}

}  // namespace
