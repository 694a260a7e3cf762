// Real conversions from the conversion panel in the application's window,
// driven with clicks as a person drives it: a two-lens camera clip becomes
// a 2:1 MP4 with spherical-video metadata, the progress and time left show
// while it runs, Stop removes the output, closing the panel mid-conversion
// stops it cleanly, and a camera photo becomes a 2:1 JPEG with panorama XMP.
// ffprobe and exiftool judge the files.
#include "tests/app/viewer/support/viewer_testing.h"

#include "app/convert/engine_activity.h"
#include "app/media/media_item.h"
#include "app/panels/synthetic_view_controller.h"
#include "app/shell/app_delegate.h"
#include "app/widgets/bundle_image.h"
#include "tests/app/support/media_fixtures.h"
#include "tests/support/pipe_hold.h"
#include "tests/support/watchdog.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace viewer_testing;

namespace {

// ffprobe's "key=value" lines of the first video stream, side data included.
std::string probe_video(const std::string& path) {
    return testing_support::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=codec_name,width,height:stream_side_data=side_data_type,projection", "-of",
                                 "default=noprint_wrappers=1", path})
        .out;
}

class ConversionWindow : public WindowTest {
protected:
    static void SetUpTestSuite() {
        if (!testing_support::have_program("ffprobe")) return;
        // One long clip for the runs that are stopped or abandoned: large
        // frames, so that the conversion lasts several seconds.
        long_ = std::make_unique<testing_support::TempDir>();
        setenv("PANOVIEW_CALIB_KEY", kKey, 1);
        longClip_ = make_dual_clip(*long_, "long", 1920, 960, 10, 30.0);
    }
    static void TearDownTestSuite() { long_.reset(); }

    void SetUp() override {
        WindowTest::SetUp();
        if (!app_) return;
        if (!testing_support::have_program("ffprobe") || !testing_support::have_program("exiftool")) GTEST_SKIP() << "needs ffprobe and exiftool";
        documents_ = app_->services.dir.file("Documents");
    }

    void TearDown() override {
        if (panel_) panel_->close();
        WindowTest::TearDown();
    }

    // The conversion panel as the viewer presents it, for a file.
    void present(const std::string& path, double start, double end) {
        const CommonMediaRef item = media_item_from_file(q(path));
        ASSERT_TRUE(item);
        present(item, start, end);
    }
    void present(const CommonMediaRef& item, double start, double end) {
        QWidget* made = Storyboard::instantiate(QStringLiteral("SyntheticController"), app_->window);
        panel_ = dynamic_cast<SyntheticViewController*>(made);
        ASSERT_TRUE(panel_);
        panel_->setTransMedia(item);
        panel_->setStartTime(start);
        panel_->setEndTime(end);
        present_as_modal_window(panel_);
        ASSERT_TRUE(wait_until([this] { return panel_ && panel_->isVisible(); }));
    }

    template <typename T>
    T* find(const char* name) const {
        return panel_->findChild<T*>(QString::fromLatin1(name));
    }
    QPushButton* startStop() const { return find<QPushButton>("b_controller"); }
    bool idle() const { return button_image(startStop()) == QStringLiteral("start_normal") && startStop()->isEnabled(); }
    std::string output() const {
        return QDir(find<QLineEdit>("tf_outputPath")->text()).filePath(find<QLineEdit>("tf_outputName")->text()).toStdString();
    }

    // Starts converting a clip whose calibration step lasts until `hold` lets
    // go (a pipe standing for a large file, which the step reads before the
    // engine starts) and returns once the step has begun; `out` is the
    // output path.
    void startOnHeldClip(const testing_support::PipeHold& hold, std::string* out) {
        ASSERT_TRUE(hold.ok());
        auto item = std::make_shared<CommonMedia>();
        item->mediaType = kMediaVideo;
        item->mName = QString::fromStdString(std::filesystem::path(hold.path()).filename().string());
        item->mPath = q(hold.path());
        item->duration = 30.0f;
        present(item, 0.0, 30.0);
        *out = output();
        click(startStop());
        ASSERT_TRUE(hold.waitForOpener()) << "the calibration step did not begin";
    }

    // Saves the panel as the screen shows it.
    void shot(const std::string& name) const {
        const char* folder = std::getenv("PANOVIEW_SHOTS");
        const std::string path = (folder && *folder ? std::string(folder) : app_->services.dir.path().string()) + "/" + name + ".png";
        panel_->screen()->grabWindow(panel_->winId()).save(q(path));
    }

    static inline std::unique_ptr<testing_support::TempDir> long_;
    static inline std::string longClip_;
    QPointer<SyntheticViewController> panel_;
    std::string documents_;
};

TEST_F(ConversionWindow, ATwoLensClipFromTheViewerBecomesATwoToOneSphericalMp4) {
    const std::string clip = make_dual_clip(dir_, "VID_0001", 960, 480, 25, 3.0);
    ASSERT_FALSE(clip.empty());
    drop_files(app_->viewer, {q(clip)});
    ASSERT_TRUE(wait_until([this] { return app_->viewer->videoPlayer() && app_->viewer->videoPlayer()->isPlaying(); }, 20000));
    click(app_->find<QWidget>("editButton"));
    ASSERT_TRUE(wait_until([this] { return app_->viewer->mEditSlider()->valueMax() > 2.9; }));
    click(app_->find<QWidget>("toConvertBtn"));
    panel_ = app_->window->findChild<SyntheticViewController*>(QStringLiteral("syntheticController"));
    ASSERT_TRUE(panel_);
    ASSERT_TRUE(wait_until([this] { return panel_->isVisible(); }));
    EXPECT_EQ(find<QLineEdit>("tf_outputName")->text(), QStringLiteral("VID_0001_QRVEX_0.mp4"));
    EXPECT_EQ(find<QLineEdit>("tf_outputPath")->text(), q(documents_));
    shot("conversion_panel_ready");

    click(startStop());
    EXPECT_EQ(button_image(startStop()), QStringLiteral("stop_normal"));
    const QRegularExpression percent(QStringLiteral("^-?\\d+\\.\\d%$"));
    QStringList seen;
    ASSERT_TRUE(wait_until([&] {
        const QString t = find<QLabel>("progressLabel")->text();
        if (seen.isEmpty() || seen.back() != t) seen << t;
        return idle();
    }, 60000));
    for (const QString& t : seen) EXPECT_TRUE(percent.match(t).hasMatch()) << t.toStdString();
    EXPECT_EQ(find<QLabel>("progressLabel")->text(), QStringLiteral("100.0%"));
    EXPECT_EQ(find<QProgressBar>("progressBar")->value(), find<QProgressBar>("progressBar")->maximum());
    EXPECT_EQ(app_->services.alerts.count(), 0);
    EXPECT_FALSE(app::EngineActivity::isActive());
    shot("conversion_panel_done");

    const std::string out = documents_ + "/VID_0001_QRVEX_0.mp4";
    const std::string probed = probe_video(out);
    const auto size = media_fixtures::probe_video_size(out);
    EXPECT_GT(size.height, 0) << probed;
    EXPECT_EQ(size.width, 2 * size.height) << probed;
    EXPECT_NE(probed.find("codec_name=h264"), std::string::npos) << probed;
    EXPECT_NE(probed.find("side_data_type=Spherical Mapping"), std::string::npos) << probed;
    EXPECT_NE(probed.find("projection=equirectangular"), std::string::npos) << probed;
    EXPECT_NEAR(media_fixtures::probe_duration(out), 3.0, 0.25);
}

TEST_F(ConversionWindow, ProgressAndTimeLeftShowWhileRunningAndStopRemovesTheOutput) {
    ASSERT_FALSE(longClip_.empty());
    present(longClip_, 0.0, 30.0);
    const std::string out = output();
    click(startStop());
    // The ticker shows an estimate once the first whole percent is known.
    QLabel* timeLeft = find<QLabel>("timeleftLabel");
    ASSERT_TRUE(wait_until([&] { return timeLeft->text() != QStringLiteral("00:00:00"); }, 20000));
    const QStringList hms = timeLeft->text().split(QLatin1Char(':'));
    ASSERT_EQ(hms.size(), 3) << timeLeft->text().toStdString();
    const int left = hms[0].toInt() * 3600 + hms[1].toInt() * 60 + hms[2].toInt();
    EXPECT_GT(left, 0);
    EXPECT_LT(left, 600);
    const QString shown = find<QLabel>("progressLabel")->text();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d%$")).match(shown).hasMatch()) << shown.toStdString();
    EXPECT_GT(shown.chopped(1).toDouble(), 0.0);
    EXPECT_LT(shown.chopped(1).toDouble(), 100.0);
    EXPECT_TRUE(std::filesystem::exists(out));
    shot("conversion_panel_running");

    click(startStop());
    EXPECT_FALSE(startStop()->isEnabled());   // stopping
    ASSERT_TRUE(wait_until([this] { return idle(); }, 20000));
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(app_->services.alerts.count(), 0);
    EXPECT_EQ(timeLeft->text(), QStringLiteral("00:00:00"));
    EXPECT_FALSE(app::EngineActivity::isActive());
}

TEST_F(ConversionWindow, ClosingThePanelWhileConvertingStopsTheRunAndTheWindowGoesOn) {
    ASSERT_FALSE(longClip_.empty());
    present(longClip_, 0.0, 30.0);
    const std::string out = output();
    click(startStop());
    ASSERT_TRUE(wait_until([&] { return find<QLabel>("progressLabel")->text() != QStringLiteral("0.0%"); }, 20000));
    panel_->close();
    ASSERT_TRUE(wait_until([this] { return !panel_; }));
    EXPECT_FALSE(app::EngineActivity::isActive());
    EXPECT_FALSE(std::filesystem::exists(out));
    // Ticks and progress still in flight find no panel; the window draws on.
    EXPECT_TRUE(app_->waitFrames(5));
    viewer_testing::wait_until([] { return false; }, 1500);
    EXPECT_EQ(app_->services.alerts.count(), 0);
}

TEST_F(ConversionWindow, StopDuringTheCalibrationStepOfALargeFileStopsAtOnceAndThePanelCloses) {
    testing_support::PipeHold hold(dir_.file("VID_0100.mp4"));
    std::string out;
    ASSERT_NO_FATAL_FAILURE(startOnHeldClip(hold, &out));
    // Should the stop or the panel's close wait for the step after all, a
    // watchdog lets the step go, so that the test fails instead of hanging.
    testing_support::Watchdog stopping([&hold] { hold.letGo(); });
    click(startStop());
    EXPECT_FALSE(startStop()->isEnabled());   // stopping
    ASSERT_TRUE(wait_until([this] { return idle(); })) << "the stop was lost";
    EXPECT_FALSE(stopping.disarm()) << "the stop waited for the calibration step";
    EXPECT_FALSE(app::EngineActivity::isActive());
    EXPECT_EQ(app_->services.alerts.count(), 0);

    testing_support::Watchdog closing([&hold] { hold.letGo(); });
    const auto closed = std::chrono::steady_clock::now();
    panel_->close();
    ASSERT_TRUE(wait_until([this] { return !panel_; }));
    RecordProperty("panel_close_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - closed).count()));
    EXPECT_FALSE(closing.disarm()) << "the panel's close waited for the calibration step";
    EXPECT_TRUE(app_->waitFrames(3));
    hold.letGo();
    EXPECT_FALSE(std::filesystem::exists(out));
}

// The application's end stops every conversion and waits for the engine to
// leave its loop, never for a calibration step reading a large file.
TEST_F(ConversionWindow, QuittingDuringTheCalibrationStepOfALargeFileDoesNotWaitForIt) {
    testing_support::PipeHold hold(dir_.file("VID_0101.mp4"));
    std::string out;
    ASSERT_NO_FATAL_FAILURE(startOnHeldClip(hold, &out));
    bool quit = false;
    AppDelegate delegate([&quit] { quit = true; });
    delegate.addTerminationStep([] { app::ControlCenter::stopAll(); });   // as the panel registers it
    // Should the end or the panel's close wait for the step after all, a
    // watchdog lets the step go, so that the test fails instead of hanging.
    testing_support::Watchdog ending([&hold] { hold.letGo(); });
    const auto quitting = std::chrono::steady_clock::now();
    delegate.terminate();
    const auto took = std::chrono::steady_clock::now() - quitting;
    EXPECT_FALSE(ending.disarm()) << "the end waited for the calibration step";
    EXPECT_TRUE(quit);
    RecordProperty("quit_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_FALSE(app::EngineActivity::isActive());

    testing_support::Watchdog closing([&hold] { hold.letGo(); });
    panel_->close();
    ASSERT_TRUE(wait_until([this] { return !panel_; }));
    EXPECT_FALSE(closing.disarm()) << "the panel's close waited for the calibration step";
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(ConversionWindow, ACameraPhotoBecomesATwoToOneJpegWithPanoramaXmp) {
    const std::string photo = make_camera_photo(dir_, "dual", 1280, 640);
    ASSERT_TRUE(std::filesystem::exists(photo));
    present(photo, 0.0, 0.0);
    EXPECT_EQ(find<QLineEdit>("tf_outputName")->text(), QStringLiteral("dual_QRVEX_0.jpg"));
    click(startStop());
    ASSERT_TRUE(wait_until([this] { return idle(); }, 30000));
    EXPECT_EQ(app_->services.alerts.count(), 0);
    const std::string out = documents_ + "/dual_QRVEX_0.jpg";
    const auto r = testing_support::run({"exiftool", "-s", "-s", "-s", "-XMP-GPano:ProjectionType",
                                         "-XMP-GPano:UsePanoramaViewer", "-ImageWidth", "-ImageHeight", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const QStringList lines = q(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << r.out;
    EXPECT_EQ(lines[0], QStringLiteral("equirectangular"));
    EXPECT_EQ(lines[1].toLower(), QStringLiteral("true"));
    EXPECT_EQ(lines[2].toInt(), 2 * lines[3].toInt()) << r.out;
    EXPECT_GT(lines[3].toInt(), 0);

    // The share sheet of a picture offers Facebook only.
    click(find<QPushButton>("shareBtn"));
    QWidget* sheet = panel_->findChild<QWidget*>(QStringLiteral("resultController"));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(wait_until([&] { return sheet->windowHandle() && sheet->windowHandle()->isExposed(); }));
    wait_until([] { return false; }, 300);   // drawn on the screen
    EXPECT_FALSE(sheet->findChild<QWidget*>(QStringLiteral("youtubeBtn"))->isVisible());
    EXPECT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("facebookBtn"))->isVisible());
    const char* folder = std::getenv("PANOVIEW_SHOTS");
    const std::string path = (folder && *folder ? std::string(folder) : dir_.path().string()) + "/share_sheet_photo.png";
    sheet->screen()->grabWindow(0).save(q(path));
    click(sheet->findChild<QPushButton*>(QStringLiteral("closeBtn")));
}

}  // namespace
