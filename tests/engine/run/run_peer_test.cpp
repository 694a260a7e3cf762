// Runs of the engine judged against the ffmpeg tool on the same vectors:
// the application's three quality vectors, a stream-copy cut and the two
// merge runs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/transcode.h"
#include "tests/support/run_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using namespace run_test;
using testing_support::TempDir;

#ifdef RUN_FULL_SIZE
// Ten seconds at 30 fps: the quality vectors cut from second 2 for 5 seconds, so the clip must run
// past second 7.
constexpr ClipSpec kSource{1920, 1080, 10, 30, true};
#else
constexpr ClipSpec kSource{640, 360, 10, 30, true};
#endif

// One source clip for the whole program.
class Source : public ::testing::Environment {
public:
    // Valid only after SetUp has made dir_. Every test reads the source through this path, so all
    // tests share the one clip.
    static std::string path() { return dir_->file("source.mp4"); }
    void SetUp() override {
        // Made on the heap so the folder outlives each test and is removed only in TearDown.
        dir_ = new TempDir;
        ASSERT_TRUE(make_clip(path(), kSource));
    }
    void TearDown() override { delete dir_; }

private:
    static TempDir* dir_;
};
TempDir* Source::dir_ = nullptr;
// Registering at static initialisation puts the environment in place before any test runs; kEnv
// exists only so the call can sit at namespace scope.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Source);

// The x264 settings an encoder wrote into the stream ("ref=2", "bframes=1").
std::string x264_setting(const std::string& path, const std::string& key) {
    const auto bytes = testing_support::read_file(path);
    const std::string text(bytes.begin(), bytes.end());
    // The leading space keeps a key such as "ref" from matching the end of a longer key. Example:
    // in "... ref=2 deblock=..." p is the space, end is the next space, and the result is "ref=2".
    const size_t p = text.find(" " + key + "=");
    // Absent settings give an empty string, so two files without them compare equal; the test
    // checks for that separately.
    if (p == std::string::npos) return "";
    const size_t end = text.find(' ', p + 1);
    // If no space follows, end is npos and the substring runs to the end of the file.
    return text.substr(p + 1, end - p - 1);
}

// Runs the engine and the tool on the same arguments, each into its own
// file; true when both succeed.
bool run_both(const std::vector<std::string>& vec, const std::string& ours, const std::string& peer) {
    std::vector<std::string> args = vec;
    args.push_back(ours);
    // Only the tool gets "-v error"; the engine gets the vector exactly as given, with the output
    // path last on both sides.
    std::vector<std::string> peer_args = {"ffmpeg", "-v", "error"};
    peer_args.insert(peer_args.end(), vec.begin(), vec.end());
    peer_args.push_back(peer);
    // The tool runs only if the engine succeeded.
    return run_engine(args) == 0 && testing_support::run(peer_args).status == 0;
}

struct QualityCase {
    const char* name;
    std::vector<std::string> vector;  // the conversion part of the vector
    // Halving the rate changes which source frames the output matches, so the flag is handed to
    // the PSNR measurement.
    bool halved_rate = false;         // "-r 15" on the 30 fps source
};

class QualityVectors : public ::testing::TestWithParam<QualityCase> {};

TEST_P(QualityVectors, MatchTheToolOnTheSameVector) {
    TempDir dir;
    const std::string ours = dir.file("ours.mp4"), peer = dir.file("peer.mp4");
    // "-d" goes to the engine only; the tool's list below starts with "-v error" in its place.
    std::vector<std::string> args = {"-d", "-ss", "00:00:02", "-t", "00:00:05", "-i", Source::path()};
    args.insert(args.end(), GetParam().vector.begin(), GetParam().vector.end());
    args.push_back(ours);
    ASSERT_EQ(run_engine(args), 0);

    std::vector<std::string> peer_args = {"ffmpeg", "-v", "error", "-ss", "00:00:02", "-t", "00:00:05",
                                          "-i", Source::path()};
    peer_args.insert(peer_args.end(), GetParam().vector.begin(), GetParam().vector.end());
    peer_args.push_back(peer);
    ASSERT_EQ(testing_support::run(peer_args).status, 0);

    const std::string entries = "stream=codec_type,codec_name,profile,r_frame_rate,width,height,"
                                "sample_rate,channels,nb_read_frames";
    // Compared stream by stream, including frame counts, so a dropped or extra frame shows here.
    EXPECT_EQ(probe_streams(ours, entries), probe_streams(peer, entries));
    EXPECT_EQ(x264_setting(ours, "ref"), x264_setting(peer, "ref"));
    EXPECT_EQ(x264_setting(ours, "bframes"), x264_setting(peer, "bframes"));
    // Without this check, both outputs missing the x264 settings would pass the two comparisons
    // above.
    EXPECT_FALSE(x264_setting(ours, "ref").empty());
    // The same start (2) and span (5) as the cut, so the output is measured against the part of
    // the source it was made from; it must reach 35 dB.
    EXPECT_GE(psnr_against(ours, Source::path(), 2, 5, GetParam().halved_rate), 35.0);
}

// Each test is named after its case; only "low" sets halved_rate.
INSTANTIATE_TEST_SUITE_P(
    Application, QualityVectors,
    ::testing::Values(
        QualityCase{"high", {"-b:v", "20000k"}},
        QualityCase{"medium",
                    {"-b:v", "10000k", "-profile:v", "main", "-preset", "veryfast", "-refs", "2", "-bf", "1"}},
        QualityCase{"low",
                    {"-b:v", "4096k", "-r", "15", "-profile:v", "main", "-preset", "veryfast", "-refs", "1",
                     "-bf", "0"},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame limit gives the frames asked for, also those x264 still holds in
// its lookahead when the limit is reached; fewer frames than that delay
// used to leave no video at all.
class FrameLimits : public ::testing::TestWithParam<int> {};

TEST_P(FrameLimits, GiveTheFramesAskedForAsTheToolDoes) {
    TempDir dir;
    const std::string ours = dir.file("ours.mp4"), peer = dir.file("peer.mp4");
    const std::string frames = std::to_string(GetParam());
    const std::vector<std::string> vec = {"-i", Source::path(), "-frames:v", frames, "-b:v", "10000k",
                                          "-profile:v", "main", "-preset", "veryfast", "-refs", "2", "-bf", "1"};
    // Both sides get the same vector, so the tool's frame count is the reference.
    ASSERT_TRUE(run_both(vec, ours, peer));
    const std::string entries = "stream=codec_type,nb_read_frames";
    const auto streams = probe_streams(ours, entries);
    // Guards front() below on an empty result.
    ASSERT_FALSE(streams.empty());
    // For example a limit of 5 must give "video,5".
    EXPECT_EQ(streams.front(), "video," + frames);
    EXPECT_EQ(streams, probe_streams(peer, entries));
}

INSTANTIATE_TEST_SUITE_P(Limits, FrameLimits, ::testing::Values(1, 5, 60));

TEST(StreamCopy, CutEqualsTheToolsCut) {
    TempDir dir;
    const std::string ours = dir.file("ours.mp4"), peer = dir.file("peer.mp4");
    ASSERT_EQ(run_engine({"-d", "-ss", "00:00:02", "-t", "00:00:05", "-i", Source::path(), "-c", "copy", ours}), 0);
    ASSERT_EQ(testing_support::run({"ffmpeg", "-v", "error", "-ss", "00:00:02", "-t", "00:00:05", "-i",
                                    Source::path(), "-c", "copy", peer})
                  .status,
              0);
    const std::string md5 = framemd5(ours);
    // Requires at least one stream-0 line, so two empty outputs cannot pass as equal.
    EXPECT_NE(md5.find("0,"), std::string::npos);
    EXPECT_EQ(md5, framemd5(peer));
}

#ifndef RUN_FULL_SIZE
// Two inputs are read by reader threads, one per file.
TEST(TwoInputs, VideoOfOneAndAudioOfTheOtherAsTheToolDoes) {
    TempDir dir;
    const std::string video = dir.file("video.mp4"), audio = dir.file("audio.mp4");
    // The two inputs differ in size and rate, so a swapped mapping changes width, height or frame
    // counts.
    ASSERT_TRUE(make_clip(video, {320, 240, 4, 25, false}));
    ASSERT_TRUE(make_clip(audio, {160, 120, 3, 30, true}));
    const std::string ours = dir.file("ours.mp4"), peer = dir.file("peer.mp4");
    const std::vector<std::string> vec = {"-i", video, "-i", audio, "-map", "0:v", "-map", "1:a", "-b:v", "500k"};
    ASSERT_TRUE(run_both(vec, ours, peer));
    const std::string entries = "stream=codec_type,codec_name,width,height,sample_rate,nb_read_frames";
    EXPECT_EQ(probe_streams(ours, entries), probe_streams(peer, entries));
}
#endif

#ifndef RUN_FULL_SIZE
// The merge list as the application writes it: "file '%s'\n", a quote
// inside the path written as '\''.
std::string list_line(const std::string& path) {
    std::string quoted;
    // Example: "it's" becomes "it'\''s": close the quote, an escaped quote, then reopen.
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "file '" + quoted + "'\n";
}

TEST(Merge, ThreeClipsThenTheFirstSecondDropped) {
    TempDir dir;
    // The quote in the folder name makes every list line go through the escaping above.
    const std::filesystem::path clips = dir.path() / "it's clips";
    std::filesystem::create_directory(clips);
    std::string list;
    double total = 0;
    const int seconds[] = {2, 3, 2};
    for (int i = 0; i < 3; i++) {
        const std::string clip = (clips / ("clip" + std::to_string(i) + ".mp4")).string();
        ASSERT_TRUE(make_clip(clip, {320, 240, seconds[i], 30, true}));
        // The total is summed from probed durations (about 2 + 3 + 2 = 7 s) rather than from the
        // nominal seconds.
        total += probe_duration(clip);
        list += list_line(clip);
    }
    const std::string list_path = dir.file("filelist.txt");
    testing_support::write_file(list_path, list);
    const std::string temp = dir.file("temp.mp4"), merged = dir.file("merged.mp4");

    ASSERT_EQ(run_engine({"-f", "concat", "-i", list_path, "-c", "copy", temp}), 0);
    EXPECT_NEAR(probe_duration(temp), total, 0.1);

    // A seek before the input with stream copy; the result must be about one second shorter,
    // within 0.05 s.
    ASSERT_EQ(run_engine({"-ss", "00:00:01", "-i", temp, "-c", "copy", merged}), 0);
    EXPECT_NEAR(probe_duration(merged), probe_duration(temp) - 1.0, 0.05);
}
#endif

}  // namespace
