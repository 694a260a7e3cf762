// A long session in the application's window, as a person has one: 200
// files dropped on the viewer one after the other (ordinary and camera
// photos, ordinary and camera videos, damaged files), some videos played
// for seconds, 20 photos and 3 clips converted from the conversion panel,
// 10 screenshots and 2 recordings. The process must not grow with it: its
// resident size after the last file stays within 10% of its size after the
// 20th, and the threads and open descriptors at its end are no more than at
// its start (the window up with its first file shown). Every file the
// session writes is judged by djpeg or ffmpeg. The figures are printed (and
// kept as test properties). The allocator is set as the application's
// start-up sets it.
#include "tests/app/viewer/support/viewer_testing.h"

#include "app/panels/synthetic_view_controller.h"
#include "app/widgets/bundle_image.h"
#include "platform/memory.h"
#include "tests/app/support/media_fixtures.h"

#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

using namespace viewer_testing;

namespace {

constexpr int kFiles = 200;
// Resident sizes are compared after these files (counted from 1); both are
// of the same kind, so that the window shows the same thing.
constexpr int kEarly = 20;

// What is dropped, in turn: a cycle of ten kinds.
enum class Kind { DualPhoto, PlainClip, CutPhoto, SingleClip, SinglePhoto, WidePicture, DualClip, NoiseClip, CutClip, PlainPhoto };
constexpr Kind kCycle[] = {Kind::DualPhoto,   Kind::PlainClip,   Kind::CutPhoto, Kind::SingleClip, Kind::SinglePhoto,
                           Kind::WidePicture, Kind::DualClip,    Kind::NoiseClip, Kind::CutClip,   Kind::PlainPhoto};
constexpr int kCycleLength = int(std::size(kCycle));
static_assert(kEarly % kCycleLength == 0 && kFiles % kCycleLength == 0);

bool is_clip(Kind k) {
    return k == Kind::PlainClip || k == Kind::SingleClip || k == Kind::DualClip || k == Kind::NoiseClip ||
           k == Kind::CutClip;
}
bool is_damaged(Kind k) { return k == Kind::CutPhoto || k == Kind::NoiseClip || k == Kind::CutClip; }

// What the session does after a file has been shown (file numbers from 1).
// Each kind of work is done once within the first 20 files, so that the
// size after the 20th already holds what a first use loads for good (code,
// tables, the driver's shader variants).
bool plays_seconds(int n) { return n % 40 == 2; }                    // plain clips 2, 42, ...
bool records(int n) { return n == 12 || n == 142; }                  // plain clips
bool takes_screenshot(int n) { return n % 10 == 6 && n <= 96; }      // wide pictures 6, 16, ... 96
bool converts(int n) {
    const Kind k = kCycle[(n - 1) % kCycleLength];
    if (k == Kind::DualPhoto) return n > 1;                           // 19 two-lens photos
    if (k == Kind::SinglePhoto) return n == 5;                        // and a one-lens photo
    return n == 7 || n == 104 || n == 167;                            // two-lens, one-lens, two-lens clips
}

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

long entries(const char* folder) {
    long n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

// The directory listing of /proc/self/fd holds one descriptor of its own.
long descriptors() { return entries("/proc/self/fd") - 1; }
long threads() { return entries("/proc/self/task"); }

// The names of this process's threads, for failure messages.
std::string thread_names() {
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

std::string djpeg_check(const std::string& path) {
    const auto r = testing_support::run({"djpeg", "-outfile", "/dev/null", path});
    if (r.status != 0 || !r.err.empty()) return path + ": djpeg " + std::to_string(r.status) + " " + r.err;
    return {};
}

std::string decode_check(const std::string& path) {
    const auto r = testing_support::run({"ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    if (r.status != 0 || !r.err.empty()) return path + ": ffmpeg " + std::to_string(r.status) + " " + r.err;
    const auto frames = testing_support::run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                              "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
    if (std::atol(frames.out.c_str()) <= 0) return path + ": no picture";
    return {};
}

class ViewerSoak : public WindowTest {
protected:
    void SetUp() override {
        // The allocator as the application's start-up sets it.
        platform::configure_heap();
        WindowTest::SetUp();
        if (!app_) return;
        for (const char* tool : {"ffmpeg", "ffprobe", "djpeg"})
            if (!testing_support::have_program(tool)) GTEST_SKIP() << tool << " is needed";
        makeFixtures();
    }

    void makeFixtures() {
        fixtures_[int(Kind::DualPhoto)] = make_camera_photo(dir_, "dual", 640, 320);
        fixtures_[int(Kind::SinglePhoto)] = make_camera_photo(dir_, "single", 480, 360);
        fixtures_[int(Kind::WidePicture)] = make_picture(dir_, "wide.png", 512, 256);
        fixtures_[int(Kind::PlainPhoto)] = make_picture(dir_, "plain.jpg", 400, 300);
        fixtures_[int(Kind::PlainClip)] = make_clip(dir_, "plain.mp4", 8.0);
        fixtures_[int(Kind::SingleClip)] = make_camera_clip(dir_, "single", 3.0);
        fixtures_[int(Kind::DualClip)] = make_camera_clip(dir_, "dual", 3.0);
        // A JPEG cut inside its header (after 100 bytes), a clip cut in its middle
        // (its movie box, at the end, is gone), and noise named as a clip.
        const std::vector<uint8_t> photo = testing_support::read_file(fixtures_[int(Kind::PlainPhoto)]);
        fixtures_[int(Kind::CutPhoto)] = dir_.file("cut.jpg");
        testing_support::write_file(fixtures_[int(Kind::CutPhoto)], std::vector<uint8_t>(photo.begin(), photo.begin() + 100));
        const std::vector<uint8_t> clip = testing_support::read_file(fixtures_[int(Kind::PlainClip)]);
        fixtures_[int(Kind::CutClip)] = dir_.file("cut.mp4");
        testing_support::write_file(fixtures_[int(Kind::CutClip)],
                                    std::vector<uint8_t>(clip.begin(), clip.begin() + clip.size() / 2));
        std::vector<uint8_t> noise(20000);
        uint32_t x = 12345;
        for (auto& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
        fixtures_[int(Kind::NoiseClip)] = dir_.file("noise.mp4");
        testing_support::write_file(fixtures_[int(Kind::NoiseClip)], noise);
        for (const std::string& f : fixtures_) ASSERT_TRUE(std::filesystem::exists(f)) << f;
    }

    bool playing() const { return app_->viewer->videoPlayer() && app_->viewer->videoPlayer()->isPlaying(); }
    int alerts() const { return app_->services.alerts.count(); }
    platform::Alert lastAlert() const { return app_->services.alerts.alerts().back(); }
    int loadFailures() const {
        int n = 0;
        for (const QString& line : app_->services.log.lines())
            n += line.startsWith(QStringLiteral("The asset's tracks were not loaded")) ||
                 line == QStringLiteral("Failed to load video");
        return n;
    }

    // What the window said last, for failure messages.
    std::string lastWords() const {
        std::string out = "; log:";
        const QStringList lines = app_->services.log.lines();
        for (qsizetype i = std::max<qsizetype>(0, lines.size() - 6); i < lines.size(); ++i)
            out += " [" + lines[i].toStdString() + "]";
        if (alerts() > 0) out += "; last alert: " + lastAlert().message.toStdString() + " " + lastAlert().informative.toStdString();
        return out;
    }

    // Drops file n (from 1) and waits until the window shows it: a picture
    // drawn, a clip playing, a damaged file refused.
    void open(int n) {
        const Kind kind = kCycle[(n - 1) % kCycleLength];
        const int alertsBefore = alerts(), failuresBefore = loadFailures();
        drop_files(app_->viewer, {q(fixtures_[int(kind)])});
        ASSERT_TRUE(wait_until([this] { return app_->viewer->pendingCalibrationSteps() == 0; }, 30000)) << n << lastWords();
        if (kind == Kind::CutPhoto) {
            ASSERT_TRUE(wait_until([&] { return alerts() > alertsBefore; }, 30000)) << n << lastWords();
            EXPECT_EQ(lastAlert().informative, q(fixtures_[int(kind)]));
        } else if (is_damaged(kind)) {
            ASSERT_TRUE(wait_until([&] { return loadFailures() > failuresBefore; }, 30000)) << n << lastWords();
            EXPECT_FALSE(playing());
        } else if (is_clip(kind)) {
            ASSERT_TRUE(wait_until([this] { return playing(); }, 30000)) << n << lastWords();
        } else {
            ASSERT_TRUE(app_->waitShown(30000)) << n << lastWords();
            EXPECT_EQ(alerts(), alertsBefore) << n;
        }
    }

    // The conversion panel the viewer presents for the item shown (a photo
    // from the trim button, a clip from the trim bar's OK), started, and
    // closed when the conversion has ended; returns the output's path.
    std::string convert(bool clip) {
        click(app_->find<QWidget>("editButton"));
        if (clip) {
            if (!wait_until([this] { return app_->viewer->mEditSlider()->valueMax() > 1.0; }, 30000)) return {};
            click(app_->find<QWidget>("toConvertBtn"));
        }
        QPointer<SyntheticViewController> panel =
            app_->window->findChild<SyntheticViewController*>(QStringLiteral("syntheticController"));
        if (!panel || !wait_until([&] { return panel->isVisible(); })) return {};
        auto* button = panel->findChild<QPushButton*>(QStringLiteral("b_controller"));
        const std::string out = QDir(panel->findChild<QLineEdit*>(QStringLiteral("tf_outputPath"))->text())
                                    .filePath(panel->findChild<QLineEdit*>(QStringLiteral("tf_outputName"))->text())
                                    .toStdString();
        const int alertsBefore = alerts();
        click(button);
        const bool ended = wait_until([&] {
            return button_image(button) == QStringLiteral("start_normal") && button->isEnabled();
        }, 60000);
        panel->close();
        wait_until([&] { return !panel; });
        if (!ended || alerts() != alertsBefore) return {};
        return out;
    }

    // A screenshot of the view; returns the file the alert names.
    std::string screenshot() {
        const int before = alerts();
        click(app_->find<QWidget>("screenShotBtn"));
        if (!wait_until([&] { return alerts() > before; })) return {};
        if (lastAlert().message != QStringLiteral("Screenshot saved")) return {};
        return lastAlert().informative.toStdString();
    }

    // Records the playing clip for a second of drawn frames.
    std::string record() {
        auto* button = app_->find<QWidget>("screenRecordBtn");
        const int before = alerts();
        click(button);
        if (!app_->viewer->isRecordingOn()) return {};
        app_->waitFrames(30);
        // Still recording: the stop below is this session's, not a new start.
        if (!app_->viewer->isRecordingOn()) return {};
        click(button);
        if (!wait_until([&] { return alerts() > before; })) return {};
        if (lastAlert().message != QStringLiteral("Recording saved")) return {};
        return lastAlert().informative.toStdString();
    }

    // The global pool's idle workers are let go, so that only threads with
    // work of their own are counted, and threads that are ending are given
    // until the count has held for a second (at most 5 s).
    static long settledThreads() {
        QThreadPool::globalInstance()->waitForDone(10000);
        long count = threads(), held = 0;
        for (int waited = 0; held < 1000 && waited < 5000; waited += 100, held += 100) {
            wait_until([] { return false; }, 100);
            if (threads() != count) count = threads(), held = 0;
        }
        return count;
    }

    std::string fixtures_[kCycleLength];
};

TEST_F(ViewerSoak, TwoHundredFilesLeaveNoGrowthNoThreadAndNoDescriptorBehind) {
    long rssEarly = 0, threadsAtStart = 0, descriptorsAtStart = 0;
    std::string namesAtStart, series;
    std::vector<std::string> photosOut, clipsOut, shots, recordings;

    for (int n = 1; n <= kFiles; ++n) {
        const Kind kind = kCycle[(n - 1) % kCycleLength];
        ASSERT_NO_FATAL_FAILURE(open(n));
        if (n == 1) {
            // The session's start: the window up with its first file shown
            // (the workers that start with the first file are counted).
            threadsAtStart = settledThreads();
            descriptorsAtStart = descriptors();
            namesAtStart = thread_names();
        }
        if (plays_seconds(n) || records(n)) {
            ASSERT_TRUE(wait_until([this] {
                return playing() && app_->viewer->videoPlayer()->currentProgress() >= 1.0;
            }, 30000)) << n;
        }
        if (plays_seconds(n)) {
            ASSERT_TRUE(wait_until([this] {
                return !playing() || app_->viewer->videoPlayer()->currentProgress() >= 3.0;
            }, 30000)) << n;
        }
        if (records(n)) {
            const std::string made = record();
            ASSERT_FALSE(made.empty()) << n;
            recordings.push_back(made);
        }
        if (takes_screenshot(n)) {
            const std::string made = screenshot();
            ASSERT_FALSE(made.empty()) << n;
            shots.push_back(made);
        }
        if (converts(n)) {
            const std::string made = convert(is_clip(kind));
            ASSERT_FALSE(made.empty()) << n;
            (is_clip(kind) ? clipsOut : photosOut).push_back(made);
        }
        if (n == kEarly) {
            app_->waitFrames(5);
            rssEarly = resident_kb();
        }
        if (n % 20 == 0) {
            app_->waitFrames(5);
            series += " " + std::to_string(resident_kb() / 1024);
        }
    }
    app_->waitFrames(5);
    const long rssLast = resident_kb();

    // The last file is a photo: no player, no panel. Whatever the session
    // started has ended once the pool's idle workers are let go.
    const long threadsAtEnd = settledThreads();
    wait_until([&] { return descriptors() <= descriptorsAtStart; }, 5000);
    const long descriptorsAtEnd = descriptors();

    std::printf("soak: resident size after file %d: %ld kB, after file %d: %ld kB (%+.1f%%)\n", kEarly, rssEarly,
                kFiles, rssLast, 100.0 * double(rssLast - rssEarly) / double(rssEarly));
    std::printf("soak: threads at start %ld, at end %ld; descriptors at start %ld, at end %ld\n", threadsAtStart,
                threadsAtEnd, descriptorsAtStart, descriptorsAtEnd);
    std::printf("soak: resident size every 20 files (MB):%s\n", series.c_str());
    std::fflush(stdout);
    RecordProperty("rss_kb_early", int(rssEarly));
    RecordProperty("rss_kb_last", int(rssLast));

    EXPECT_LE(double(rssLast), 1.10 * double(rssEarly));
    EXPECT_LE(threadsAtEnd, threadsAtStart) << "at start: " << namesAtStart << "\nat end: " << thread_names();
    EXPECT_LE(descriptorsAtEnd, descriptorsAtStart);

    EXPECT_EQ(photosOut.size(), 20u);
    EXPECT_EQ(clipsOut.size(), 3u);
    EXPECT_EQ(shots.size(), 10u);
    EXPECT_EQ(recordings.size(), 2u);
    std::set<std::string> distinct;
    for (const auto* list : {&photosOut, &clipsOut, &shots, &recordings})
        for (const std::string& f : *list) {
            EXPECT_TRUE(distinct.insert(f).second) << f << " written twice";
            EXPECT_EQ(f.size() > 4 && f.substr(f.size() - 4) == ".jpg" ? djpeg_check(f) : decode_check(f), "");
        }
}

}  // namespace
