// Conversions into a file system that fills up half way (a small tmpfs, or
// a file-size limit where none can be mounted): from the conversion panel
// the failure shows and no unplayable output is left behind; the engine's
// command line keeps what it wrote, as ffmpeg does.
#include "app/media/media_item.h"
#include "app/panels/synthetic_view_controller.h"
#include "platform/services.h"
#include "tests/app/support/media_fixtures.h"
#include "tests/platform/support/qt_test_support.h"
#include "tests/support/size_watch.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using testing_support::FileSizeLimit;
using testing_support::SizeWatch;
using testing_support::SmallDisk;

constexpr char kKey[] = "TEST-KEY-0123456";
// Room for a few hundred kilobytes: a fraction of what the clip converts to.
constexpr uint64_t kDiskBytes = 256 * 1024;

QString q(const std::string& s) { return QString::fromStdString(s); }

class ConversionFullDisk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("PANOVIEW_CALIB_KEY", kKey, 1);
        dir_ = std::make_unique<testing_support::TempDir>();
        // A two-lens camera clip of 3 s at 640 x 320: about 3.5 MB once
        // converted at the medium quality.
        const std::string plain = dir_->file("plain.mp4");
        if (!media_fixtures::ffmpeg_make({"-f", "lavfi", "-i", "testsrc2=s=640x320:r=25:d=3", "-f", "lavfi", "-i",
                                          "sine=f=800:d=3", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                                          "-shortest"},
                                         plain))
            return;
        clip_ = dir_->file("VID_0001.mp4");
        const auto r = testing_support::run(
            {"make-camera-fixture", "--key", kKey, "--camera", "dual", "--from", plain, "--out", clip_});
        if (r.status != 0) clip_.clear();
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        ASSERT_FALSE(clip_.empty()) << "the camera clip could not be made";
        std::filesystem::create_directories(dir_->file("Documents"));
        folders_ = std::make_unique<platform::FixedFolders>(q(dir_->file("Documents")), q(dir_->file("tmp")));
        platform::Services s;
        s.alerts = &alerts_;
        s.defaults = &defaults_;
        s.folders = folders_.get();
        s.log = &log_;
        scope_ = std::make_unique<platform::ScopedServices>(s);
    }

    static inline std::unique_ptr<testing_support::TempDir> dir_;
    static inline std::string clip_;
    platform::RecordingAlerts alerts_;
    platform::MemoryDefaults defaults_;
    platform::RecordingLog log_;
    std::unique_ptr<platform::FixedFolders> folders_;
    std::unique_ptr<platform::ScopedServices> scope_;
};

TEST_F(ConversionFullDisk, FromThePanelTheFailureShowsAndNoUnplayableFileIsLeft) {
    SmallDisk disk(kDiskBytes);
    defaults_.setValue(QString::fromLatin1(platform::kOutputKey), q(disk.path()));
    SyntheticViewController panel;
    panel.setTransMedia(media_item_from_file(q(clip_)));
    panel.setStartTime(0.0);
    panel.setEndTime(3.0);
    panel.show();
    auto* start = panel.findChild<QPushButton*>(QStringLiteral("b_controller"));
    const std::string out = QDir(panel.findChild<QLineEdit*>(QStringLiteral("tf_outputPath"))->text())
                                .filePath(panel.findChild<QLineEdit*>(QStringLiteral("tf_outputName"))->text())
                                .toStdString();
    ASSERT_EQ(out, disk.file("VID_0001_QRVEX_0.mp4"));
    // The output is watched while the run goes: that none is left must come
    // from its removal, not from a run that failed before it wrote (the
    // file-size limit also meets the engine's other files).
    SizeWatch output(out);
    {
        const FileSizeLimit limit(disk.bytes(), !disk.mounted());
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_TRUE(panel.controller().isRunning());
        ASSERT_TRUE(qt_testing::pump_until([&] { return !panel.controller().isRunning(); }, 120000));
    }
    const uint64_t written = output.stop();
    RecordProperty("largest_output_seen", std::to_string(written));
    ASSERT_EQ(alerts_.count(), 1) << disk.describe();
    EXPECT_EQ(alerts_.alerts()[0].message, QStringLiteral("Convert failed!"));
    EXPECT_GT(written, kDiskBytes / 4) << "the output never grew on the " << disk.describe();
    EXPECT_FALSE(std::filesystem::exists(out)) << "left behind on a " << disk.describe() << ": "
                                               << std::filesystem::file_size(out) << " bytes";
    EXPECT_TRUE(std::filesystem::is_empty(disk.path()));
    EXPECT_TRUE(start->isEnabled());
}

// A file the failed run never opened stays: the output name taken by an
// earlier conversion, and an input that cannot be read.
TEST_F(ConversionFullDisk, AFailureBeforeTheOutputIsOpenedKeepsTheFileThere) {
    const std::string folder = dir_->file("kept");
    std::filesystem::create_directories(folder);
    defaults_.setValue(QString::fromLatin1(platform::kOutputKey), q(folder));
    const std::string gone = dir_->file("VID_0002.mp4");
    std::filesystem::copy_file(clip_, gone, std::filesystem::copy_options::overwrite_existing);
    SyntheticViewController panel;
    panel.setTransMedia(media_item_from_file(q(gone)));
    panel.setStartTime(0.0);
    panel.setEndTime(3.0);
    panel.show();
    const std::string out = folder + "/VID_0002_QRVEX_0.mp4";
    ASSERT_EQ(panel.findChild<QLineEdit*>(QStringLiteral("tf_outputName"))->text().toStdString(),
              "VID_0002_QRVEX_0.mp4");
    // The name is taken after the panel chose it; then the input goes.
    testing_support::write_file(out, std::string("an earlier result"));
    std::filesystem::remove(gone);
    QTest::mouseClick(panel.findChild<QPushButton*>(QStringLiteral("b_controller")), Qt::LeftButton);
    ASSERT_TRUE(qt_testing::pump_until([&] { return !panel.controller().isRunning(); }, 60000));
    ASSERT_EQ(alerts_.count(), 1);
    EXPECT_EQ(alerts_.alerts()[0].message, QStringLiteral("Convert failed!"));
    ASSERT_TRUE(std::filesystem::exists(out));
    const std::vector<uint8_t> kept = testing_support::read_file(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "an earlier result");
}

// The command line is left as ffmpeg behaves: a failed write ends the run
// with an error and the partial file stays where it was written.
TEST_F(ConversionFullDisk, TheCommandLineKeepsItsPartialOutputAsFfmpegDoes) {
    if (!testing_support::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    const std::vector<std::string> encode = {"-i", clip_, "-c:v", "libx264", "-b:v", "10000k", "-c:a", "aac"};
    SmallDisk ours_disk(kDiskBytes), peer_disk(kDiskBytes);
    const std::string ours = ours_disk.file("ours.mp4"), peer = peer_disk.file("peer.mp4");

    std::vector<std::string> cli = {"panoview-transcode", "--", "-y"};
    cli.insert(cli.end(), encode.begin(), encode.end());
    cli.push_back(ours);
    const auto r = testing_support::run(ours_disk.wrap(cli));
    EXPECT_NE(r.out.find("result -"), std::string::npos) << r.out << r.err;

    std::vector<std::string> ffmpeg = {"ffmpeg", "-v", "error", "-y"};
    ffmpeg.insert(ffmpeg.end(), encode.begin(), encode.end());
    ffmpeg.push_back(peer);
    const auto p = testing_support::run(peer_disk.wrap(ffmpeg));
    EXPECT_NE(p.status, 0);

    ASSERT_TRUE(std::filesystem::exists(peer)) << "the peer's behaviour changed";
    ASSERT_TRUE(std::filesystem::exists(ours));
    EXPECT_GT(std::filesystem::file_size(ours), 0u);
}

}  // namespace
