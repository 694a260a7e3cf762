/*
 * Checks media_item_from_file against ffprobe on fixtures that ffmpeg makes once per suite: a
 * video's duration and pixel size, a sound-only file, a picture, non-media and size-only files, a
 * playlist named like a movie, and camera types written by a fixture tool. Without ffmpeg and
 * ffprobe each test is skipped; with them, fixtures that failed to build fail each test in SetUp.
 * The folder is shared, so files one test writes stay there for later ones.
 */
#include "app/media/media_item.h"
#include "tests/app/support/media_fixtures.h"
#include "tests/support/test_support.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace media_fixtures;
using testing_support::TempDir;

namespace {

// The same key is set in the environment in SetUp and passed to make-camera-fixture with --key.
constexpr char kKey[] = "TEST-KEY-0123456";

QString q(const std::string& s) { return QString::fromStdString(s); }

// One folder of fixtures for the whole program.
class MediaItemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        have_tools_ = testing_support::have_program("ffmpeg") && testing_support::have_program("ffprobe");
        if (!have_tools_) return;
        // Heap-allocated so one folder lives from the first test until TearDownTestSuite deletes
        // it.
        dir_ = new TempDir;
        // Chained with &&, so the first fixture that fails stops the rest and ready_ stays false;
        // clip.MOV is a stream copy of clip.mp4 into a mov container, so both share duration and
        // size.
        ready_ = make_colour_clip(dir_->file("clip.mp4"), 1.0, true) &&
                 ffmpeg_make({"-i", dir_->file("clip.mp4"), "-c", "copy", "-f", "mov"}, dir_->file("clip.MOV")) &&
                 make_tone_only(dir_->file("tone.mp4"), 0.5) &&
                 ffmpeg_make({"-f", "lavfi", "-i", "color=c=red:s=40x20:d=0.1", "-frames:v", "1"},
                             dir_->file("photo.jpg"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!have_tools_) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make and judge the fixtures";
        // With the tools there, fixtures that could not be made are a failure.
        ASSERT_TRUE(ready_) << "ffmpeg could not make the fixtures";
        // Overwritten before each test, before any item is read.
        setenv("PANOVIEW_CALIB_KEY", kKey, 1);
    }
    static TempDir* dir_;
    static bool have_tools_;
    static bool ready_;
};
TempDir* MediaItemTest::dir_ = nullptr;
bool MediaItemTest::have_tools_ = false;
bool MediaItemTest::ready_ = false;

}  // namespace

TEST_F(MediaItemTest, AVideoAgreesWithFfprobeOnDurationAndSize) {
    for (const char* name : {"clip.mp4", "clip.MOV"}) {
        const std::string path = dir_->file(name);
        const QDateTime before = QDateTime::currentDateTime();
        CommonMediaRef item = media_item_from_file(q(path));
        ASSERT_TRUE(item) << name;
        EXPECT_EQ(item->mediaType, kMediaVideo);
        EXPECT_EQ(item->mName, QString::fromLatin1(name));
        EXPECT_EQ(item->mPath, q(path));
        EXPECT_EQ(item->duration, float(probe_duration(path))) << name;
        const Size s = probe_video_size(path);
        EXPECT_EQ(item->mSize, QSizeF(s.width, s.height)) << name;
        EXPECT_EQ(item->mSize, QSizeF(64, 32));
        // fileSize counts whole megabytes, so a file of a few kilobytes gives 0.
        EXPECT_EQ(item->fileSize, 0u);   // a few kilobytes
        EXPECT_EQ(item->cameraType, kCameraPlain);
        EXPECT_FALSE(item->isLogo);
        // mDate falls between the times taken before and after the read, not at the fixture's
        // creation in SetUpTestSuite.
        EXPECT_GE(item->mDate, before);
        EXPECT_LE(item->mDate, QDateTime::currentDateTime());
    }
}

TEST_F(MediaItemTest, SoundOnlyGivesNoPixelSize) {
    CommonMediaRef item = media_item_from_file(q(dir_->file("tone.mp4")));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->mSize, QSizeF(0, 0));
    EXPECT_EQ(probe_video_size(dir_->file("tone.mp4")).width, 0);
    EXPECT_EQ(item->duration, float(probe_duration(dir_->file("tone.mp4"))));
    EXPECT_GT(item->duration, 0.4f);
}

TEST_F(MediaItemTest, APictureGetsItsSizeOnlyWhenShown) {
    CommonMediaRef item = media_item_from_file(q(dir_->file("photo.jpg")));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->mediaType, kMediaImage);
    // Unlike a video, a picture's mSize stays 0 x 0 and its duration 0 here.
    EXPECT_EQ(item->mSize, QSizeF(0, 0));
    EXPECT_EQ(item->duration, 0.0f);
}

TEST_F(MediaItemTest, FilesOfNeitherKindAreSkipped) {
    testing_support::write_file(dir_->file("notes.txt"), "text");
    EXPECT_FALSE(media_item_from_file(q(dir_->file("notes.txt"))));
    const auto items = media_items_from_files(
        {q(dir_->file("notes.txt")), q(dir_->file("photo.jpg")), q(dir_->file("clip.mp4"))});
    // notes.txt is dropped and the remaining inputs keep their order.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->mName, QStringLiteral("photo.jpg"));
    EXPECT_EQ(items[1]->mName, QStringLiteral("clip.mp4"));
}

TEST_F(MediaItemTest, TheSizeInMegabytesComesFromTheFileEvenWhenItIsNoMedia) {
    struct Case {
        const char* name;
        size_t bytes;
        uint64_t mb;
    };
    // 1,500,000 bytes give 1 and 999,999 give 0, so the count rounds down; the zero-filled file
    // has no readable media but still a size.
    for (const Case c : {Case{"big.mp4", 1500000, 1}, Case{"small.mp4", 999999, 0}}) {
        const std::string path = dir_->file(c.name);
        std::filesystem::resize_file(
            (testing_support::write_file(path, std::string()), std::filesystem::path(path)), c.bytes);
        CommonMediaRef item = media_item_from_file(q(path));
        ASSERT_TRUE(item) << c.name;
        EXPECT_EQ(item->fileSize, c.mb) << c.name;
        EXPECT_EQ(item->duration, 0.0f);            // the asset could not be read
        EXPECT_EQ(item->mSize, QSizeF(0, 0));
    }
    // A missing file still yields an item, with a size of 0.
    EXPECT_EQ(media_item_from_file(q(dir_->file("missing.mp4")))->fileSize, 0u);
}

TEST_F(MediaItemTest, AFileWhoseContentNamesOtherFilesIsNotFollowed) {
    // A playlist named like a movie: a reader that goes by content would open
    // the clip it lists (ffprobe does).
    const std::string playlist = dir_->file("playlist.mp4");
    testing_support::write_file(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nclip.mp4\n#EXT-X-ENDLIST\n");
    // ffprobe follows the listed clip.mp4 and reports its 64-pixel width; this guard makes sure it
    // still does, or the zeros below would prove nothing.
    ASSERT_EQ(probe_video_size(playlist).width, 64) << "the peer no longer follows playlists; the case shows nothing";
    CommonMediaRef item = media_item_from_file(q(playlist));
    ASSERT_TRUE(item);
    // Zero duration and size show the item reader did not open clip.mp4 through the playlist.
    EXPECT_EQ(item->duration, 0.0f);
    EXPECT_EQ(item->mSize, QSizeF(0, 0));
}

TEST_F(MediaItemTest, TheCameraTypeIsTheProbesForOneTwoAndOtherCameraKinds) {
    if (!testing_support::have_program("make-camera-fixture")) GTEST_SKIP() << "make-camera-fixture not built";
    struct Case {
        const char* camera;
        const char* extra;
        unsigned want;
    };
    const Case cases[] = {
        {"single", nullptr, kCameraSingleLens},
        {"dual", nullptr, kCameraDualLens},
        {"other", nullptr, kCameraOtherKind},
        {"dual", "wrong-key", kCameraPlain},   // a probe failure is stored as 0
    };
    for (const auto& c : cases) {
        // The damaged case gets a _bad suffix so it does not overwrite the good dual-lens file.
        const std::string out = dir_->file(std::string("cam_") + c.camera + (c.extra ? "_bad" : "") + ".mp4");
        std::vector<std::string> argv = {"make-camera-fixture", "--key", kKey, "--camera", c.camera,
                                         "--from", dir_->file("clip.mp4"), "--out", out};
        if (c.extra) argv.insert(argv.end(), {"--damage", c.extra});
        const auto r = testing_support::run(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        CommonMediaRef item = media_item_from_file(q(out));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->cameraType, c.want) << c.camera << (c.extra ? " damaged" : "");
        EXPECT_EQ(item->mSize, QSizeF(64, 32));   // the calibration box changes nothing else
    }
}
