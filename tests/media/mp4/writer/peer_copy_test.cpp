// ffmpeg-made H.264/AAC movies copied into our writer (demuxed by
// libavformat), judged by ffprobe, ffmpeg and mediainfo: the same packets,
// sizes, key flags and times, clean decoding, the same decoded frames, and
// the same structure.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tests/media/mp4/writer/av_copy.h"
#include "tests/media/mp4/writer/box_walk.h"
#include "tests/media/mp4/writer/peer_probe.h"
#include "tests/media/mp4/writer/writer_fixture.h"
#include "tests/support/test_support.h"

using testing_support::have_program;
using testing_support::run;
using testing_support::TempDir;

namespace {

// A 4-second movie without B-frames (the writer keeps no composition
// offsets): 320x240 at 25 frames per second, a key frame every second, and
// 48 kHz stereo AAC.
std::string make_source(const TempDir& dir, const std::string& name, const std::string& size = "320x240")
{
    std::string path = dir.file(name);
    auto r = run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-f", "lavfi",
                  "-i", "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:v", "libx264", "-bf", "0", "-g", "25",
                  "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-y", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

void expect_same_packets(const std::string& source, const std::string& copy)
{
    auto want = peer_probe::packets(source);
    auto got = peer_probe::packets(copy);
    for (const char* type : {"video", "audio"}) {
        SCOPED_TRACE(type);
        const auto& w = want[type];
        const auto& g = got[type];
        ASSERT_FALSE(w.empty());
        ASSERT_EQ(g.size(), w.size());
        for (size_t i = 0; i < w.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(g[i].size, w[i].size);
            EXPECT_EQ(g[i].key, w[i].key);
            // The copy starts at 0; the source's sound may start earlier
            // by its priming samples (an edit the writer does not write).
            EXPECT_NEAR(g[i].pts - g[0].pts, w[i].pts - w[0].pts, 2.5e-6);  // printed to 1 us
        }
        if (std::string(type) == "video") {
            EXPECT_NEAR(g[0].pts, w[0].pts, 1e-6);
        }
    }
}

struct CopyCase {
    const char* name;
    bool movie_first;
    bool our_reader;  // mp4-remux (our reader into our writer), else libavformat into our writer
};

int copy_movie(const CopyCase& c, const std::string& source, const std::string& copy)
{
    if (!c.our_reader) {
        av_copy::Options options;
        options.movie_first = c.movie_first;
        return av_copy::copy_into_writer(source, copy, options);
    }
    std::vector<std::string> argv = {"mp4-remux"};
    if (c.movie_first) argv.push_back("--movie-first");
    argv.insert(argv.end(), {source, copy});
    auto r = run(argv);
    EXPECT_EQ(r.err, "");
    return r.status;
}

class PeerCopy : public ::testing::TestWithParam<CopyCase> {
protected:
    void SetUp() override
    {
        for (const char* p : {"ffmpeg", "ffprobe", "mediainfo"}) {
            if (!have_program(p)) GTEST_SKIP() << p << " is not installed";
        }
    }
};

TEST_P(PeerCopy, PeersSeeTheSourcesPacketsAndFrames)
{
    TempDir dir;
    std::string source = make_source(dir, "source.mp4");
    std::string copy = dir.file("copy.mp4");
    ASSERT_EQ(copy_movie(GetParam(), source, copy), 0);

    expect_same_packets(source, copy);
    EXPECT_EQ(peer_probe::decode_errors(copy), "");
    EXPECT_EQ(peer_probe::frame_md5(copy, "v"), peer_probe::frame_md5(source, "v"));
    // Without the source's edit the decoder keeps the priming frame.
    EXPECT_EQ(peer_probe::frame_md5(copy, "a"), peer_probe::frame_md5(source, "a", {"-ignore_editlist", "1"}));

    auto want = peer_probe::media_info(source);
    auto got = peer_probe::media_info(copy);
    EXPECT_EQ(got, want);

    auto f = testing_support::read_file(copy);
    auto top = box_walk::top_level(f);
    ASSERT_GE(top.size(), 3u);
    EXPECT_EQ(box_walk::name(top[0].type), "ftyp");
    if (GetParam().movie_first) {
        EXPECT_EQ(box_walk::name(top[2].type), "moov");
        EXPECT_EQ(box_walk::name(top[3].type), "mdat");
    } else {
        EXPECT_EQ(box_walk::name(top[2].type), "mdat");
        EXPECT_EQ(box_walk::name(top[3].type), "moov");
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PeerCopy,
                         ::testing::Values(CopyCase{"libav_movie_last", false, false},
                                           CopyCase{"libav_movie_first", true, false},
                                           CopyCase{"remux_movie_last", false, true},
                                           CopyCase{"remux_movie_first", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reordered frames cannot be written without composition offsets: the
// remux says so and leaves no output behind.
TEST(PeerCopyStream, RemuxRefusesReorderedFramesAndLeavesNoOutput)
{
    if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TempDir dir;
    std::string source = dir.file("bframes.mp4");
    auto made = run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "1", "-c:v",
                     "libx264", "-bf", "2", "-pix_fmt", "yuv420p", source});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string copy = dir.file("copy.mp4");
    auto r = run({"mp4-remux", source, copy});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("B-frames"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(copy));
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // the source alone: no spill file either
}

// A sound track that received no sample: empty tables that ffprobe reads
// without a warning.
TEST(PeerCopyStream, SoundTrackWithoutSamplesIsReadCleanly)
{
    if (!have_program("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    TempDir dir;
    std::string path = dir.file("empty.mp4");
    {
        writer_fixture::Writer w(path);
        w.add_sound();
        ASSERT_EQ(w.close(), 0);
    }
    auto r = run({"ffprobe", "-v", "warning", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "aac\n");
}

TEST(PeerCopyStream, SphericalVideoBoxIsReadAsEquirectangular)
{
    if (!have_program("ffmpeg") || !have_program("ffprobe")) GTEST_SKIP() << "ffmpeg or ffprobe missing";
    TempDir dir;
    std::string source = make_source(dir, "source.mp4", "256x128");
    std::string copy = dir.file("copy.mp4");
    ASSERT_EQ(av_copy::copy_into_writer(source, copy), 0);
    auto r = run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream_side_data", "-of",
                  "flat", copy});
    EXPECT_NE(r.out.find("Spherical Mapping"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("equirectangular"), std::string::npos) << r.out;
}

}  // namespace
