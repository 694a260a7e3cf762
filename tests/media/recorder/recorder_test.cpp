// CMediaRecorder driven in process with a clock of the test's own: Start's
// checks, PushFrame's codes, pacing and the bounded queue, the drain at
// Stop, sound positioning, and what is left on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/screen_recorder.h"
#include "tests/media/recorder/recorder_sources.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using recorder_sources::count_frames;
using recorder_sources::sources;
using testing_support::TempDir;

struct TestClock {
    uint32_t now = 0;
    static uint32_t read(void* self) { return static_cast<TestClock*>(self)->now; }
};

std::vector<uint8_t> rgba_picture(uint32_t width, uint32_t height, uint8_t shade)
{
    std::vector<uint8_t> p(size_t(width) * height * 4, shade);
    for (size_t i = 3; i < p.size(); i += 4) p[i] = 255;
    return p;
}

size_t files_in(const fs::path& dir) { return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }

#define NEED_SOURCES()                                                   \
    const recorder_sources::Sources* src = sources();                   \
    if (!src) GTEST_SKIP() << "ffmpeg cannot make the source movies here"

struct StartCase {
    const char* name;
    int source;  // 0 none, 1 missing file, 2 video with sound, 3 sound only
    bool output;
    int32_t width, height;
    int32_t want;
};

class StartCodes : public ::testing::TestWithParam<StartCase> {};

// A refused Start leaves nothing behind once the caller stops the recorder.
TEST_P(StartCodes, AnswersTheCodeAndLeavesNoFile)
{
    NEED_SOURCES();
    const StartCase& c = GetParam();
    TempDir dir;
    std::string source = c.source == 1 ? dir.file("absent.mp4") : c.source == 2 ? src->aac48_stereo : src->sound_only;
    std::string output = dir.file("rec.mp4");
    CMediaRecorder recorder;
    EXPECT_EQ(recorder.Start(c.source == 0 ? nullptr : source.c_str(), c.output ? output.c_str() : nullptr, c.width,
                             c.height),
              c.want);
    recorder.Stop();
    EXPECT_EQ(files_in(dir.path()), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, StartCodes,
    ::testing::Values(StartCase{"no_source", 0, true, 1920, 1080, kRecorderMissingPath},
                      StartCase{"no_output", 2, false, 1920, 1080, kRecorderMissingPath},
                      StartCase{"missing_source", 1, true, 1920, 1080, kRecorderSourceFailed},
                      StartCase{"odd_width", 2, true, 1921, 1080, kRecorderBadSize},
                      StartCase{"negative_height", 2, true, 1920, -2, kRecorderBadSize},
                      StartCase{"too_wide", 2, true, 8194, 1080, kRecorderBadSize},
                      StartCase{"sound_only", 3, true, 1920, 1080, kRecorderNoVideo}),
    [](const auto& info) { return std::string(info.param.name); });

// The writer's temporary file is made beside the output under a name of
// its own; when it cannot be made, Start fails and the output goes too.
TEST(Recorder, StartFailsWhenTheTemporaryFileCannotBeMade)
{
    NEED_SOURCES();
    TempDir dir;
    // A folder path so long that the output fits and its temporary name does not.
    fs::path deep = dir.path();
    while (deep.string().size() < 440) deep /= std::string(40, 'd');
    deep /= std::string(491 - deep.string().size(), 'e');
    fs::create_directories(deep);
    std::string output = (deep / "rec.mp4").string();
    ASSERT_LT(output.size() + 1, 512u);
    CMediaRecorder recorder;
    EXPECT_EQ(recorder.Start(src->aac48_stereo.c_str(), output.c_str(), 1920, 1080), kRecorderSpillFailed);
    recorder.Stop();
    EXPECT_EQ(files_in(deep), 0u);
}

TEST(Recorder, PushFrameRefusesBadPictures)
{
    CMediaRecorder recorder;
    auto picture = rgba_picture(64, 32, 100);
    const char* p = reinterpret_cast<const char*>(picture.data());
    struct Case {
        const char* pixels;
        uint32_t width, height;
        int32_t kind, want;
    };
    for (Case c : {Case{nullptr, 64, 32, 2, -1}, Case{p, 0, 32, 2, -1}, Case{p, 64, 0, 2, -1}, Case{p, 64, 32, 3, -3},
                   Case{p, 64, 32, 0, -3}, Case{p, 64, 32, -1, -3}}) {
        EXPECT_EQ(recorder.PushFrame(c.pixels, c.width, c.height, c.kind), c.want) << c.width << " " << c.kind;
    }
    recorder.Stop();
    EXPECT_EQ(recorder.PushFrame(p, 64, 32, 2), -1);  // stopping
}

// Without a running thread nothing leaves the queue: it takes 16 pictures,
// then answers "queue full"; Stop frees what it holds.
TEST(Recorder, QueueIsBounded)
{
    TestClock clock;
    CMediaRecorder recorder;
    recorder.SetClock(TestClock::read, &clock);
    auto picture = rgba_picture(64, 32, 10);
    for (uint32_t i = 0; i < kRecorderQueueLimit + 3; ++i) {
        clock.now = i * 1000;
        int32_t want = i < kRecorderQueueLimit ? 0 : kPushQueueFull;
        EXPECT_EQ(recorder.PushFrame(reinterpret_cast<const char*>(picture.data()), 64, 32, 2), want) << i;
    }
    EXPECT_EQ(recorder.Stop(), 0);
}

// A 30 fps source records at 15 fps: of pushes at 60 Hz every fourth is
// queued, of pushes at 10 Hz every one; kinds RGB24 and RGBA both reach
// the file, scaled to the recording size.
TEST(Recorder, PushesArePacedToTheRecordingRate)
{
    NEED_SOURCES();
    struct Case {
        double hz;
        int pushes;
        int queued;
    };
    for (Case c : {Case{60.0, 40, 10}, Case{10.0, 12, 12}}) {
        TempDir dir;
        std::string output = dir.file("rec.mp4");
        TestClock clock;
        CMediaRecorder recorder;
        recorder.SetClock(TestClock::read, &clock);
        ASSERT_EQ(recorder.Start(src->silent.c_str(), output.c_str(), 640, 360), 0);
        ASSERT_EQ(recorder.SeekAudio(0), 0);
        auto rgba = rgba_picture(200, 100, 60);
        std::vector<uint8_t> rgb(200 * 100 * 3, 90);
        int queued = 0;
        for (int i = 0; i < c.pushes; ++i) {
            clock.now = uint32_t(i * 1000.0 / c.hz);
            bool as_rgb = (i / 4) % 2 == 1;
            int32_t r = as_rgb ? recorder.PushFrame(reinterpret_cast<const char*>(rgb.data()), 200, 100, 1)
                               : recorder.PushFrame(reinterpret_cast<const char*>(rgba.data()), 200, 100, 2);
            if (r == 0) ++queued;
            if (r != 0) {
                EXPECT_EQ(r, kPushSkipped) << i;
            }
            if (c.hz == 60.0) {
                EXPECT_EQ(r == 0, i % 4 == 0) << i;
            }
        }
        EXPECT_EQ(queued, c.queued);
        EXPECT_EQ(recorder.Stop(), 0);
        auto counts = count_frames(output);
        EXPECT_EQ(counts.video, c.queued);
        EXPECT_EQ(counts.sound, -1);
    }
}

// Stop right after the pushes: the queue and the encoder's delayed pictures
// are drained into the file, none is lost.
TEST(Recorder, StopDrainsQueueAndEncoder)
{
    NEED_SOURCES();
    TempDir dir;
    std::string output = dir.file("rec.mp4");
    TestClock clock;
    CMediaRecorder recorder;
    recorder.SetClock(TestClock::read, &clock);
    ASSERT_EQ(recorder.Start(src->aac48_stereo.c_str(), output.c_str(), 1920, 1080), 0);
    ASSERT_EQ(recorder.SeekAudio(1000), 0);
    auto picture = rgba_picture(320, 180, 0);
    for (uint32_t i = 0; i < kRecorderQueueLimit; ++i) {
        clock.now = i * 67;
        picture[0] = uint8_t(i);
        ASSERT_EQ(recorder.PushFrame(reinterpret_cast<const char*>(picture.data()), 320, 180, 2), 0);
    }
    EXPECT_EQ(recorder.Stop(), 0);
    auto counts = count_frames(output);
    EXPECT_EQ(counts.video, long(kRecorderQueueLimit));
    EXPECT_GT(counts.sound, 0);
    EXPECT_EQ(files_in(dir.path()), 1u);  // the recording, no temporary file
}

// Stop before any picture: no recording is left, and no temporary file.
TEST(Recorder, StopWithoutPicturesLeavesNoFile)
{
    NEED_SOURCES();
    TempDir dir;
    CMediaRecorder recorder;
    ASSERT_EQ(recorder.Start(src->aac48_stereo.c_str(), dir.file("rec.mp4").c_str(), 1920, 1080), 0);
    ASSERT_EQ(recorder.SeekAudio(0), 0);
    recorder.Stop();
    EXPECT_EQ(files_in(dir.path()), 0u);
}

// Positions past the end of the sound, or a source without sound, record
// the pictures without sound; a position inside it records both.
TEST(Recorder, SeekAudioDecidesTheSound)
{
    NEED_SOURCES();
    struct Case {
        std::string source;
        int32_t seek_ms;
        bool sound_stream;
        bool sound_frames;
    };
    for (const Case& c : {Case{src->aac48_stereo, 60000, true, false}, Case{src->aac48_stereo, 7000, true, true},
                          Case{src->silent, 3000, false, false}}) {
        TempDir dir;
        std::string output = dir.file("rec.mp4");
        TestClock clock;
        CMediaRecorder recorder;
        recorder.SetClock(TestClock::read, &clock);
        ASSERT_EQ(recorder.Start(c.source.c_str(), output.c_str(), 320, 240), 0);
        EXPECT_EQ(recorder.SeekAudio(c.seek_ms), 0) << c.seek_ms;
        auto picture = rgba_picture(64, 64, 20);
        for (uint32_t i = 0; i < 10; ++i) {
            clock.now = i * 100;
            ASSERT_EQ(recorder.PushFrame(reinterpret_cast<const char*>(picture.data()), 64, 64, 2), 0);
        }
        EXPECT_EQ(recorder.Stop(), 0);
        auto counts = count_frames(output);
        EXPECT_EQ(counts.video, 10);
        if (!c.sound_stream) {
            EXPECT_EQ(counts.sound, -1);
        } else if (c.sound_frames) {
            EXPECT_GT(counts.sound, 30) << c.seek_ms;
        } else {
            EXPECT_LE(counts.sound, 0) << c.seek_ms;
        }
    }
}

}  // namespace
