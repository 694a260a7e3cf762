// The run's video decoders write into pictures of the run's own making;
// what they decode must be what the ffmpeg tool decodes from the same file,
// picture for picture, whatever the size, layout or bit depth. A change of
// picture size in the middle of a stream fails the run cleanly.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/engine_log_capture.h"
#include "tests/support/run_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using namespace run_test;
using testing_support::TempDir;

struct PictureCase {
    const char* name;
    // ffmpeg arguments after the lavfi input that make the source, and its name.
    std::vector<std::string> encode;
    const char* file;
};

// The tool's checksum of each picture it decodes from the source.
std::string decoded_md5(const std::string& source) {
    return testing_support::run({"ffmpeg", "-v", "error", "-i", source, "-map", "0:v", "-f", "framemd5", "-"}).out;
}

// Our engine's checksums of the same (args as for the tool, output `out`),
// and its result.
int our_md5(std::vector<std::string> args, const std::string& out, std::string* md5) {
    args.insert(args.end(), {"-map", "0:v", "-f", "framemd5", out});
    const int result = run_engine(args);
    const auto bytes = testing_support::read_file(out);
    md5->assign(bytes.begin(), bytes.end());
    return result;
}

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class DecoderPictures : public ::testing::TestWithParam<PictureCase> {};

TEST_P(DecoderPictures, AreTheToolsBitForBit) {
    const PictureCase& c = GetParam();
    TempDir dir;
    const std::string source = dir.file(c.file);
    std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y"};
    make.insert(make.end(), c.encode.begin(), c.encode.end());
    make.push_back(source);
    ASSERT_EQ(testing_support::run(make).status, 0) << c.name;

    std::string got;
    ASSERT_EQ(our_md5({"-threads", "auto", "-i", source}, dir.file("ours.framemd5"), &got), 0);
    const std::string want = decoded_md5(source);
    ASSERT_NE(want.find("0,"), std::string::npos) << c.name;
    EXPECT_EQ(got, want) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DecoderPictures,
    ::testing::Values(
        // Rows that are not a multiple of the row alignment, frame-threaded H.264.
        PictureCase{"odd_h264",
                    {"-f", "lavfi", "-i", "testsrc2=s=642x362:r=25:d=2", "-c:v", "libx264", "-bf", "2"},
                    "odd.mp4"},
        // Chroma planes as wide as luma, ten bits a sample.
        PictureCase{"h264_444_10bit",
                    {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2", "-pix_fmt", "yuv444p10le",
                     "-c:v", "libx264", "-profile:v", "high444"},
                    "deep.mp4"},
        // Chroma halved across only, from another decoder.
        PictureCase{"mjpeg_422",
                    {"-f", "lavfi", "-i", "testsrc2=s=250x130:r=10:d=2", "-pix_fmt", "yuvj422p",
                     "-c:v", "mjpeg"},
                    "jpeg.avi"},
        // A picture size large enough for large pages.
        PictureCase{"h264_4k",
                    {"-f", "lavfi", "-i", "testsrc2=s=3840x1920:r=25:d=0.4", "-c:v", "libx264",
                     "-preset", "ultrafast"},
                    "big.mp4"}),
    [](const auto& info) { return std::string(info.param.name); });

// Encodes two lavfi sources (ffmpeg arguments after "-i SOURCE", the
// output format last) and writes the two streams back to back into `both`:
// one stream whose second half differs from its first. Returns `first`'s path.
std::string two_halves(const TempDir& dir, const char* ext, const std::string& first_source,
                       const std::vector<std::string>& first_args, const std::string& second_source,
                       const std::vector<std::string>& second_args, const std::string& both) {
    const std::string a = dir.file(std::string("a.") + ext), b = dir.file(std::string("b.") + ext);
    for (const auto& [file, source, args] :
         {std::tuple{a, first_source, first_args}, std::tuple{b, second_source, second_args}}) {
        std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source};
        make.insert(make.end(), args.begin(), args.end());
        make.push_back(file);
        EXPECT_EQ(testing_support::run(make).status, 0) << file;
    }
    auto bytes = testing_support::read_file(a);
    const auto second = testing_support::read_file(b);
    bytes.insert(bytes.end(), second.begin(), second.end());
    testing_support::write_file(both, bytes);
    return a;
}

// A transport stream whose pictures change size halfway. The engine builds
// no scaler, so its graph cannot follow: the run fails, and what it wrote
// before the change is what the tool decodes there. Neither the decoder's
// pictures of the old size nor the dropped graph are used after they went.
TEST(DecoderPictures, ASizeChangeTheGraphCannotFollowFailsTheRun) {
    TempDir dir;
    const std::string both = dir.file("both.ts");
    const std::vector<std::string> ts = {"-c:v", "libx264", "-f", "mpegts"};
    const std::string a = two_halves(dir, "ts", "testsrc2=s=320x240:r=25:d=1", ts,
                                     "testsrc2=s=176x144:r=25:d=1", ts, both);
    ASSERT_FALSE(::testing::Test::HasFailure());

    std::string got;
    EXPECT_NE(our_md5({"-i", both}, dir.file("ours.framemd5"), &got), 0);
    const std::string want = decoded_md5(a);
    ASSERT_NE(want.find("0,"), std::string::npos);
    EXPECT_EQ(got, want);
}

// A raw MPEG-4 stream that starts without B-frames and has them from its
// second half: the input announces no reorder delay, the decoder finds one.
// The run says so once, with both delays, and its pictures are the tool's.
TEST(DecoderPictures, ADecoderDelayAboveTheAnnouncedOneIsReportedOnce) {
    TempDir dir;
    const std::string both = dir.file("both.m4v");
    const std::string source = "testsrc2=s=160x120:r=25:d=1";
    two_halves(dir, "m4v", source, {"-c:v", "mpeg4", "-bf", "0", "-f", "m4v"}, source,
               {"-c:v", "mpeg4", "-bf", "2", "-f", "m4v"}, both);
    ASSERT_FALSE(::testing::Test::HasFailure());

    engine_test::LogCapture log;
    std::string got;
    ASSERT_EQ(our_md5({"-f", "m4v", "-i", both}, dir.file("ours.framemd5"), &got), 0);
    EXPECT_EQ(log.count("the decoder reorders 1 pictures, more than the 0 the input announced"), 1u)
        << log.str();
    EXPECT_EQ(got, testing_support::run({"ffmpeg", "-v", "error", "-f", "m4v", "-i", both, "-map", "0:v",
                                         "-f", "framemd5", "-"})
                       .out);
}

}  // namespace
