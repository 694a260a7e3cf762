// record-driver's recordings judged by ffprobe and ffmpeg: brands, the
// H.264 track with as many pictures as were queued, the sound copied from
// each kind of source, the spherical metadata, the box order, a decode
// without error whose picture indices run in order, beeps of the source at
// their place after SeekAudio, and a recording cut off by SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/media/recorder/recorder_sources.h"
#include "tests/support/test_support.h"

namespace {

using recorder_sources::count_frames;
using recorder_sources::sources;
using recorder_sources::decoded_indices;
using recorder_sources::read_lines;
using testing_support::run;
using testing_support::TempDir;

#define NEED_SOURCES()                                                   \
    const recorder_sources::Sources* src = sources();                   \
    if (!src) GTEST_SKIP() << "ffmpeg cannot make the source movies here"

std::string probe(const std::string& path, const std::string& entries, const std::string& select = "")
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    if (!select.empty()) argv.insert(argv.end(), {"-select_streams", select});
    argv.insert(argv.end(), {"-show_entries", entries, "-of", "default=nw=1", path});
    auto r = run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

struct SourceCase {
    const char* name;
    std::string recorder_sources::Sources::*source;
    const char* sound_codec;  // "" for none
    const char* sample_rate;
    size_t queued;  // of 60 pushes at 30 Hz: the recording runs at half the source's rate
};

class DriverRecording : public ::testing::TestWithParam<SourceCase> {};

TEST_P(DriverRecording, PeersReadWhatWasPushed)
{
    NEED_SOURCES();
    const SourceCase& c = GetParam();
    TempDir dir;
    const std::string out = dir.file("rec.mp4"), log = dir.file("queued.txt");
    auto r = run({"record-driver", (*src).*c.source, out, "--frames", "60", "--push-hz", "30", "--view", "480x270",
                  "--seek-ms", "1000", "--log", log});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("recording\n", 0), 0u) << r.out;
    auto queued = read_lines(log);
    ASSERT_EQ(queued.size(), c.queued);
    EXPECT_EQ(queued.front(), 0);

    std::string format = probe(out, "format_tags=major_brand,compatible_brands");
    EXPECT_NE(format.find("major_brand=3gp5"), std::string::npos) << format;
    EXPECT_NE(format.find("compatible_brands=3gp53gp4"), std::string::npos) << format;
    std::string video = probe(out, "stream=codec_name,width,height:stream_side_data", "v");
    EXPECT_NE(video.find("codec_name=h264\nwidth=1920\nheight=1080"), std::string::npos) << video;
    EXPECT_NE(video.find("side_data_type=Spherical Mapping"), std::string::npos) << video;
    EXPECT_NE(video.find("projection=equirectangular"), std::string::npos) << video;
    auto counts = count_frames(out);
    EXPECT_EQ(counts.video, long(queued.size()));
    if (*c.sound_codec) {
        std::string sound = probe(out, "stream=codec_name,sample_rate", "a");
        EXPECT_NE(sound.find(std::string("codec_name=") + c.sound_codec), std::string::npos) << sound;
        EXPECT_NE(sound.find(std::string("sample_rate=") + c.sample_rate), std::string::npos) << sound;
        EXPECT_GT(counts.sound, 0);
    } else {
        EXPECT_EQ(counts.sound, -1);
    }

    auto decode = run({"ffmpeg", "-v", "error", "-xerror", "-i", out, "-f", "null", "-"});
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.err, "");
    EXPECT_EQ(decoded_indices(out), queued);

    // The fragmented layout: head, movie box, then fragments.
    auto top = recorder_sources::top_level_boxes(out);
    ASSERT_GE(top.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(top.begin(), top.begin() + 3), (std::vector<std::string>{"ftyp", "free", "moov"}));
    for (size_t i = 3; i < top.size(); ++i) EXPECT_EQ(top[i], (i - 3) % 2 == 0 ? "moof" : "mdat") << i;
    std::vector<std::string> movie = {"mvhd", "trak", "mvex"};
    if (*c.sound_codec) movie.insert(movie.begin() + 1, "trak");
    EXPECT_EQ(recorder_sources::movie_children(out), movie);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, DriverRecording,
    ::testing::Values(SourceCase{"aac_48k_stereo", &recorder_sources::Sources::aac48_stereo, "aac", "48000", 30},
                      SourceCase{"aac_22k_mono", &recorder_sources::Sources::aac22_mono, "aac", "22050", 25},
                      SourceCase{"pcm_in_mov", &recorder_sources::Sources::pcm_mov, "pcm_s16le", "48000", 30},
                      SourceCase{"no_sound", &recorder_sources::Sources::silent, "", "", 30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DriverRecording, SoundOnlySourceIsRefused)
{
    NEED_SOURCES();
    TempDir dir;
    auto r = run({"record-driver", src->sound_only, dir.file("rec.mp4")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("start failed: 3"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("rec.mp4")));
}

// Onsets (ms) of the beeps in a recording's sound, from 5 ms energy windows.
std::vector<double> beep_onsets(const std::string& path)
{
    auto r = run({"ffmpeg", "-v", "error", "-i", path, "-vn", "-ac", "1", "-ar", "48000", "-f", "s16le", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto* pcm = reinterpret_cast<const int16_t*>(r.out.data());
    const size_t samples = r.out.size() / 2, window = 240;
    std::vector<double> onsets;
    bool loud = false;
    for (size_t w = 0; w + window <= samples; w += window) {
        double energy = 0;
        for (size_t i = w; i < w + window; ++i) energy += double(pcm[i]) * pcm[i];
        bool now = std::sqrt(energy / window) > 3000;
        if (now && !loud) onsets.push_back(double(w) / 48.0);
        loud = now;
    }
    return onsets;
}

// The sound starts where SeekAudio put it: beeps at whole seconds of the
// source land 500 ms into each recorded second after a seek to 2.5 s.
TEST(DriverRecording, BeepsLandWhereTheSeekPutThem)
{
    NEED_SOURCES();
    TempDir dir;
    const std::string out = dir.file("rec.mp4");
    auto r = run({"record-driver", src->beeps, out, "--frames", "120", "--push-hz", "30", "--view", "320x180",
                  "--seek-ms", "2500"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto onsets = beep_onsets(out);
    ASSERT_EQ(onsets.size(), 4u) << "beeps at 3, 4, 5 and 6 s of the source";
    for (size_t k = 0; k < onsets.size(); ++k) {
        // One AAC frame (21 ms) of seek granularity and encoder priming.
        EXPECT_NEAR(onsets[k], 500.0 + 1000.0 * double(k), 45.0) << k;
    }
    // Each track's fragments last at most half a second, so that sound and
    // pictures interleave in the file: 4 s of both give at least 16.
    auto top = recorder_sources::top_level_boxes(out);
    EXPECT_GE(std::count(top.begin(), top.end(), "moof"), 16);
}

// The end of the last whole 'mdat' among a file's top-level boxes as it
// stands now: what a recording holds for good.
size_t whole_media_end(const std::vector<uint8_t>& bytes)
{
    size_t at = 0, end = 0;
    while (at + 8 <= bytes.size()) {
        const uint64_t size = uint64_t(bytes[at]) << 24 | uint64_t(bytes[at + 1]) << 16 | uint64_t(bytes[at + 2]) << 8 |
                              bytes[at + 3];
        if (size < 8 || at + size > bytes.size()) break;
        if (std::string(bytes.begin() + long(at) + 4, bytes.begin() + long(at) + 8) == "mdat") end = at + size;
        at += size;
    }
    return end;
}

// The seed of a test's random choices: PANOVIEW_TEST_SEED when set, so that a
// failing run can be repeated, else a new one; printed either way.
uint32_t test_seed()
{
    const char* given = std::getenv("PANOVIEW_TEST_SEED");
    const uint32_t seed = given && *given ? uint32_t(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("random choices from seed %u (PANOVIEW_TEST_SEED=%u repeats them)\n", seed, seed);
    return seed;
}

// SIGKILL in the middle of a recording: the file left behind decodes
// without error and holds everything the recording had written whole before
// the kill. The kill comes at a random moment after the first whole
// fragment, so that it falls anywhere in the writing of a later one.
TEST(DriverRecording, KilledRecordingKeepsWhatWasRecorded)
{
    NEED_SOURCES();
    const uint32_t seed = test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 pick(seed);
    for (int run_index = 0; run_index < 2; ++run_index) {
        TempDir dir, held_dir;
        const std::string out = dir.file("rec.mp4");
        int from_driver[2];
        ASSERT_EQ(pipe(from_driver), 0);
        const std::string driver = testing_support::bin("record-driver");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(from_driver[1], 1);
            close(from_driver[0]);
            close(from_driver[1]);
            execl(driver.c_str(), driver.c_str(), src->aac48_stereo.c_str(), out.c_str(), "--frames", "1000",
                  "--push-hz", "30", "--view", "640x360", "--clock", "steady", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(from_driver[1]);
        // Events, not times: the recording has started, then a first
        // fragment is whole in the file, however long a busy machine takes.
        std::string said;
        char c = 0;
        while (said.find("recording\n") == std::string::npos && read(from_driver[0], &c, 1) == 1) said += c;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (whole_media_end(testing_support::read_file(out)) == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int delay_ms = int(pick() % 1500);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        // What is whole now must be there after the kill.
        const std::vector<uint8_t> before = testing_support::read_file(out);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(from_driver[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the driver ended by itself before the kill, " << delay_ms << " ms after its first fragment: " << said;
        const size_t whole = whole_media_end(before);
        ASSERT_GT(whole, 0u) << "no whole fragment within a minute: " << said;
        const std::string held_then = held_dir.file("whole.mp4");
        testing_support::write_file(held_then, std::vector<uint8_t>(before.begin(), before.begin() + long(whole)));

        auto decode = run({"ffmpeg", "-v", "error", "-xerror", "-i", out, "-f", "null", "-"});
        EXPECT_EQ(decode.status, 0) << decode.err;
        EXPECT_EQ(decode.err, "");
        auto seconds = [&](const std::string& path) {
            const std::string duration = probe(path, "format=duration");
            return std::atof(duration.c_str() + duration.find('=') + 1);
        };
        EXPECT_GE(seconds(out), seconds(held_then)) << "killed " << delay_ms << " ms after the first fragment";
        EXPECT_GT(seconds(out), 0.0);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
                  1);
    }
}

}  // namespace
