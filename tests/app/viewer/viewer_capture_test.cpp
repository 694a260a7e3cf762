// Screenshots and screen recording from the application's window, judged by
// what ffprobe and ffmpeg say about the files: a recording of a playing
// video (H.264 1920 x 1080, its sound starting at the playback position),
// the buttons that do nothing, a recording cut by closing the window, and
// screenshots.
#include "tests/app/viewer/support/viewer_testing.h"

#include "app/widgets/bundle_image.h"
#include "tests/app/support/media_fixtures.h"
#include "tests/media/recorder/recorder_sources.h"
#include "tests/support/small_disk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

using namespace viewer_testing;

namespace {

// Frequency of the fixture's tone during second k.
double tone_of_second(int k) { return 400.0 + 200.0 * k; }

// A 320 x 160 clip of `seconds` whose sound is a sine that steps up by
// 200 Hz at every whole second (400 Hz in second 0).
std::string make_stepped_tone_clip(const testing_support::TempDir& dir, double seconds) {
    const std::string out = dir.file("stepped.mp4");
    const std::string d = std::to_string(seconds);
    media_fixtures::ffmpeg_make({"-f", "lavfi", "-i", "testsrc2=s=320x160:r=25:d=" + d, "-f", "lavfi", "-i",
                                 "aevalsrc='sin(2*PI*(400+200*floor(t))*t)':s=48000:c=stereo:d=" + d, "-c:v",
                                 "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
                                out);
    return out;
}

// The dominant frequency in each 50 ms of the first `seconds` of sound in a
// file, by zero crossings of what ffmpeg decodes (mono, 32-bit float);
// empty on failure.
constexpr double kWindow = 0.05;
std::vector<double> sound_frequencies(const testing_support::TempDir& dir, const std::string& path, double seconds) {
    const std::string raw = dir.file("sound.f32");
    const auto r = testing_support::run({"ffmpeg", "-v", "error", "-y", "-i", path, "-t", std::to_string(seconds),
                                         "-vn", "-ac", "1", "-ar", "48000", "-f", "f32le", raw});
    if (r.status != 0) return {};
    const std::vector<uint8_t> bytes = testing_support::read_file(raw);
    std::vector<float> s(bytes.size() / 4);
    std::memcpy(s.data(), bytes.data(), s.size() * 4);
    const size_t window = size_t(48000 * kWindow);
    std::vector<double> out;
    for (size_t start = 0; start + window <= s.size(); start += window) {
        int crossings = 0;
        for (size_t i = start + 1; i < start + window; ++i)
            if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
        out.push_back(crossings / 2.0 / kWindow);
    }
    return out;
}

std::string probe(const std::string& path, const std::string& stream, const std::string& entries) {
    const auto r = testing_support::run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                         "stream=" + entries, "-of", "csv=p=0", path});
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ',')) out.pop_back();
    return out;
}

class ViewerCapture : public WindowTest {
protected:
    QAbstractButton* recordButton() const { return app_->find<QAbstractButton>("screenRecordBtn"); }
    QString recordImage() const { return button_image(recordButton()); }
    bool playing() const { return app_->viewer->videoPlayer() && app_->viewer->videoPlayer()->isPlaying(); }
    // Where playback stands, in seconds; -1 without a player.
    double position() const {
        return app_->viewer->videoPlayer() ? app_->viewer->videoPlayer()->currentProgress() : -1.0;
    }
    QStringList documents() const {
        return QDir(q(app_->services.dir.file("Documents"))).entryList(QDir::Files, QDir::Name);
    }
    // Drops a clip and waits until it plays.
    void play(const std::string& path) {
        drop_files(app_->viewer, {q(path)});
        ASSERT_TRUE(wait_until([this] { return playing(); }, 20000));
    }
    // Presses and releases the seek slider at a time, as a person seeks.
    void seekTo(double seconds) {
        TouchFeedbackSlider* seek = app_->viewer->playSlider();
        const QPoint at(int(std::lround(seconds / seek->maxValue() * seek->width())), seek->height() / 2);
        QTest::mousePress(seek, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(seek, Qt::LeftButton, Qt::NoModifier, at);
    }
};

TEST_F(ViewerCapture, ARecordingOfAPlayingVideoIsFullHdWithTheSoundFromThePlaybackPosition) {
    if (!testing_support::have_program("ffprobe")) GTEST_SKIP() << "ffprobe is needed";
    // Long enough that a slow machine's recording never meets the clip's
    // end (which ends a recording by itself).
    const std::string clip = make_stepped_tone_clip(dir_, 30.0);
    play(clip);
    seekTo(2.2);
    ASSERT_TRUE(wait_until([this] { return playing() && app_->viewer->videoPlayer()->currentProgress() >= 2.2; }));
    const double position = app_->viewer->videoPlayer()->currentProgress();
    ASSERT_LT(position, 2.7) << "the seek did not land in second 2";
    // The recording starts inside the click, which can take a while on a
    // loaded machine: its length is bounded by the time from before the click.
    QElapsedTimer recorded;
    recorded.start();
    click(recordButton());
    ASSERT_TRUE(app_->viewer->isRecordingOn());
    // Where playback stands once the click has returned; the recorder took
    // the start of its sound at some moment between the seek and now.
    const double started = app_->viewer->videoPlayer()->currentProgress();
    ASSERT_GE(started, position);
    EXPECT_EQ(recordImage(), QStringLiteral("btn_record_stop_normal"));
    EXPECT_TRUE(visible("redDot"));
    const QString path = app_->viewer->recordFilePath();
    EXPECT_EQ(QFileInfo(path).absolutePath(), q(app_->services.dir.file("Documents")));
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("ScreenRecord_")));
    app_->saveShot("viewer_recording");
    QTest::qWait(5000);
    ASSERT_TRUE(app_->viewer->isRecordingOn());
    const double seconds = recorded.elapsed() / 1000.0;
    click(recordButton());
    EXPECT_FALSE(app_->viewer->isRecordingOn());
    EXPECT_FALSE(app_->viewer->hasMediaRecorder());
    EXPECT_EQ(recordImage(), QStringLiteral("btn_record_pre"));
    EXPECT_FALSE(visible("redDot"));
    ASSERT_EQ(app_->services.alerts.count(), 1);
    EXPECT_EQ(app_->services.alerts.alerts()[0].message, QStringLiteral("Recording saved"));
    EXPECT_EQ(app_->services.alerts.alerts()[0].informative, path);
    // Only the recording is left in the folder (no spilled tables).
    EXPECT_EQ(documents(), QStringList({QFileInfo(path).fileName()}));

    const std::string file = path.toStdString();
    EXPECT_EQ(probe(file, "v:0", "codec_name,width,height"), "h264,1920,1080");
    EXPECT_EQ(probe(file, "a:0", "codec_name"), "aac");
    const double duration = media_fixtures::probe_duration(file);
    EXPECT_GT(duration, 4.0);
    EXPECT_LT(duration, seconds + 1.0);
    // The recorded sound starts where playback stood when the recorder
    // started, somewhere between the seek and the click's return: found
    // from the file as the first step of its tone (the first clean window
    // gives the second, the step after it where the next one begins).
    const std::vector<double> tones = sound_frequencies(dir_, file, 2.5);
    ASSERT_GE(tones.size(), size_t(40));
    size_t clean = 0;
    while (clean < 3 && std::fabs(tones[clean] - tone_of_second(int(std::lround((tones[clean] - 400.0) / 200.0)))) > 30.0)
        ++clean;
    ASSERT_LT(clean, size_t(3)) << "no clean tone at the recording's start: " << tones[0];
    const int second = int(std::lround((tones[clean] - 400.0) / 200.0));
    size_t step = clean + 1;
    while (step < tones.size() && std::fabs(tones[step] - tones[clean]) <= 100.0) ++step;
    ASSERT_LT(step + 2, tones.size()) << "the tone does not step up";
    EXPECT_NEAR(tones[step + 2], tone_of_second(second + 1), 30.0);
    const double soundStart = second + 1 - step * kWindow;
    EXPECT_GE(soundStart, position - 0.1) << "seek at " << position << ", recording started by " << started;
    EXPECT_LE(soundStart, started + 0.1) << "seek at " << position << ", recording started by " << started;
    // A recorded picture shows the view (the test picture's many colours),
    // not a flat or empty frame.
    std::vector<uint8_t> frame = media_fixtures::ffmpeg_frame_at(file, 1.0);
    ASSERT_EQ(frame.size(), size_t(1920) * 1080 * 4);
    const QImage picture(frame.data(), 1920, 1080, 1920 * 4, QImage::Format_ARGB32);
    const QImage small = picture.scaled(8, 8);
    int distinct = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) distinct += small.pixel(x, y) != small.pixel(0, 0);
    EXPECT_GT(distinct, 8);
    const std::string shot = app_->saveShot("viewer_recording_window");
    picture.save(QFileInfo(q(shot)).absolutePath() + QStringLiteral("/viewer_recording_frame.png"));
}

TEST_F(ViewerCapture, RecordDoesNothingOnAPhotoAPausedVideoOrAFileItCannotRead) {
    drop_files(app_->viewer, {q(make_picture(dir_, "photo.png", 400, 200))});
    ASSERT_TRUE(app_->waitShown());
    click(recordButton());
    EXPECT_FALSE(app_->viewer->isRecordingOn());
    const std::string clip = make_clip(dir_, "clip.mp4", 6);
    play(clip);
    click(app_->find<QWidget>("playPauseButton"));
    ASSERT_FALSE(playing());
    click(recordButton());
    EXPECT_FALSE(app_->viewer->isRecordingOn());
    // A recorder that cannot start (the playing file is gone from the
    // disk): silently nothing, and no file left behind.
    click(app_->find<QWidget>("playPauseButton"));
    ASSERT_TRUE(playing());
    std::filesystem::remove(clip);
    click(recordButton());
    EXPECT_FALSE(app_->viewer->isRecordingOn());
    EXPECT_FALSE(app_->viewer->hasMediaRecorder());
    EXPECT_EQ(recordImage(), QStringLiteral("btn_record_pre"));
    EXPECT_EQ(app_->services.alerts.count(), 0);
    EXPECT_TRUE(documents().isEmpty()) << documents().join(QLatin1Char(' ')).toStdString();
}

TEST_F(ViewerCapture, ARecordingStopsAtTheVideosEndAndTwoInOneSecondKeepBothFiles) {
    // Every recording of this test starts in the same second, as the wall
    // clock stands still: each must still get a file of its own.
    platform::FixedWallClock second(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    platform::Services fixed;
    fixed.wall_clock = &second;
    platform::ScopedServices same_second(fixed);
    // The first recording starts near the clip's end and ends with it; the
    // other two start at the clip's beginning, with seconds to spare on a
    // busy machine, and are stopped by a click.
    play(make_clip(dir_, "clip.mp4", 12.0));
    seekTo(9.5);
    ASSERT_TRUE(wait_until([this] { return playing() && position() >= 9.5; }));
    click(recordButton());
    ASSERT_TRUE(app_->viewer->isRecordingOn());
    const QString first = app_->viewer->recordFilePath();
    ASSERT_TRUE(wait_until([this] { return !app_->viewer->isRecordingOn(); }, 30000));
    ASSERT_EQ(app_->services.alerts.count(), 1);
    EXPECT_EQ(app_->services.alerts.alerts()[0].informative, first);
    EXPECT_EQ(button_image(app_->find<QAbstractButton>("playPauseButton")), QStringLiteral("playbg"));
    // Play again and record twice at once: each file gets its own name.
    click(app_->find<QWidget>("playPauseButton"));
    ASSERT_TRUE(wait_until([this] { return playing(); }, 20000));
    click(recordButton());
    ASSERT_TRUE(app_->viewer->isRecordingOn());
    const QString second_path = app_->viewer->recordFilePath();
    QTest::qWait(300);
    click(recordButton());
    ASSERT_FALSE(app_->viewer->isRecordingOn());
    ASSERT_TRUE(wait_until([this] { return playing(); }, 5000))
        << "playback stopped with the recording, at " << position() << " s";
    click(recordButton());
    ASSERT_TRUE(app_->viewer->isRecordingOn())
        << "playing " << playing() << " at " << position() << " s";
    const QString third = app_->viewer->recordFilePath();
    QTest::qWait(1000);
    click(recordButton());
    EXPECT_FALSE(app_->viewer->isRecordingOn());
    EXPECT_EQ(app_->services.alerts.count(), 3);
    const QString documents_folder = q(app_->services.dir.file("Documents")) + QLatin1Char('/');
    EXPECT_EQ(first, documents_folder + QStringLiteral("ScreenRecord_20240102_030405.mp4"));
    EXPECT_EQ(second_path, documents_folder + QStringLiteral("ScreenRecord_20240102_030405_1.mp4"));
    EXPECT_EQ(third, documents_folder + QStringLiteral("ScreenRecord_20240102_030405_2.mp4"));
    EXPECT_EQ(documents().size(), 3) << documents().join(QLatin1Char(' ')).toStdString();
    for (const QString& path : {first, third})
        EXPECT_EQ(probe(path.toStdString(), "v:0", "width,height"), "1920,1080") << path.toStdString();
}

TEST_F(ViewerCapture, ClosingTheWindowFinishesTheRecordingWithoutAnAlert) {
    play(make_clip(dir_, "clip.mp4", 8));
    click(recordButton());
    ASSERT_TRUE(app_->viewer->isRecordingOn());
    const std::string file = app_->viewer->recordFilePath().toStdString();
    QTest::qWait(1500);
    app_->window->close();
    EXPECT_EQ(app_->services.alerts.count(), 0);
    EXPECT_EQ(probe(file, "v:0", "codec_name,width,height"), "h264,1920,1080");
    EXPECT_GT(media_fixtures::probe_duration(file), 0.5);
}

// The Documents folder on a file system with room for a second or so of
// recording: the recording ends by itself when the disk is full, says it
// failed, and its file decodes without an error to its end.
TEST_F(ViewerCapture, ARecordingThatFillsTheDiskEndsAtItsLastCompletePartAndSaysItFailed) {
    testing_support::SmallDisk disk(600 * 1024);
    std::unique_ptr<platform::FixedFolders> onDisk;
    // The window goes before the folders and the disk it writes to.
    struct Closer {
        std::unique_ptr<ShownApp>& app;
        ~Closer() { app.reset(); }
    } closer{app_};
    app_.reset();
    app_ = std::make_unique<ShownApp>([&](TestServices& services) {
        onDisk = std::make_unique<platform::FixedFolders>(q(disk.path()), q(services.dir.file("tmp")));
        platform::Services s;
        s.folders = onDisk.get();
        services.scope.reset();
        s.alerts = &services.alerts;
        s.log = &services.log;
        s.defaults = &services.defaults;
        services.scope = std::make_unique<platform::ScopedServices>(s);
    });
    play(make_clip(dir_, "clip.mp4", 30));
    bool started = false, ended = false;
    {
        const testing_support::FileSizeLimit limit(disk.bytes(), !disk.mounted());
        click(recordButton());
        started = app_->viewer->isRecordingOn();
        ended = started && wait_until([this] { return !app_->viewer->isRecordingOn(); }, 60000);
        if (started && !ended) click(recordButton());
    }
    ASSERT_TRUE(started);
    EXPECT_TRUE(ended) << "the recording went on into a full disk (" << disk.describe() << ")";
    // It ended when the disk was full, not with the video.
    EXPECT_TRUE(playing());
    EXPECT_FALSE(app_->viewer->hasMediaRecorder());
    ASSERT_EQ(app_->services.alerts.count(), 1);
    EXPECT_EQ(app_->services.alerts.alerts()[0].message, QStringLiteral("Failed"));
    EXPECT_EQ(app_->services.alerts.alerts()[0].informative,
              QStringLiteral("The recording could not be finished; its file may be incomplete."));
    EXPECT_EQ(recordImage(), QStringLiteral("btn_record_pre"));
    EXPECT_FALSE(visible("redDot"));
    const std::string file = app_->viewer->recordFilePath().toStdString();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(recorder_sources::whole_fragments(file)) << disk.describe();
    const auto decode = testing_support::run({"ffmpeg", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"});
    EXPECT_EQ(decode.status, 0) << decode.err;
    EXPECT_EQ(decode.err, "") << disk.describe();
    EXPECT_GT(media_fixtures::probe_duration(file), 0.0);
}

TEST_F(ViewerCapture, AScreenshotOfACameraPhotoIsAJpegOfTheViewAndTheStartPictureHasNone) {
    click(app_->find<QWidget>("screenShotBtn"));
    ASSERT_EQ(app_->services.alerts.count(), 1);
    EXPECT_EQ(app_->services.alerts.alerts()[0].message, QStringLiteral("Please open a photo or video first."));

    // A one-lens camera photo, shown on the half sphere.
    drop_files(app_->viewer, {q(make_camera_photo(dir_, "single", 1600, 1200))});
    ASSERT_TRUE(app_->waitShown());
    ASSERT_EQ(app_->viewer->selectedMedia()->cameraType, kCameraSingleLens);
    click(app_->find<QWidget>("screenShotBtn"));
    ASSERT_TRUE(wait_until([this] { return app_->services.alerts.count() == 2; }));
    const platform::Alert alert = app_->services.alerts.alerts()[1];
    EXPECT_EQ(alert.message, QStringLiteral("Screenshot saved"));
    EXPECT_EQ(QFileInfo(alert.informative).absolutePath(), q(app_->services.dir.file("Documents")));
    QImage shot(alert.informative, "JPEG");
    ASSERT_FALSE(shot.isNull()) << alert.informative.toStdString();
    const QSize view = app_->viewer->glView()->size() * app_->viewer->glView()->devicePixelRatio();
    EXPECT_EQ(shot.size(), view);
    // The view shows the picture: the shot is not one flat colour.
    const QImage small = shot.scaled(8, 8);
    int distinct = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) distinct += small.pixel(x, y) != small.pixel(0, 0);
    EXPECT_GT(distinct, 8);
    const std::string copy = app_->saveShot("viewer_screenshot_window");
    shot.save(QFileInfo(q(copy)).absolutePath() + QStringLiteral("/viewer_screenshot_file.png"));
}

}  // namespace
