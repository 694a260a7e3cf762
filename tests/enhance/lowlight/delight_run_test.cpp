// delight-run on clips made by ffmpeg, judged by ffmpeg's signalstats; and the
// clip reader's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enhance/frame_io.h"
#include "tests/support/memory_check.h"
#include "tests/support/test_support.h"

namespace {

namespace ts = testing_support;

// Average of one signalstats key over all frames of a Y4M clip.
double signal_average(const std::string& path, const std::string& key) {
    // Reads the values from stderr, where the metadata filter prints one
    // "lavfi.signalstats.KEY=value" tag per frame; each tag found adds one frame's value, and
    // std::stod takes the number that follows it.
    const auto r = ts::run({"ffmpeg", "-hide_banner", "-i", path, "-vf",
                            "signalstats,metadata=mode=print:key=lavfi.signalstats." + key, "-f", "null", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    double sum = 0;
    int count = 0;
    const std::string tag = "lavfi.signalstats." + key + "=";
    // Searching again from at + 1 moves past the tag just read, so each frame is counted once.
    for (size_t at = r.err.find(tag); at != std::string::npos; at = r.err.find(tag, at + 1)) {
        sum += std::stod(r.err.substr(at + tag.size()));
        ++count;
    }
    // A clip with no tags fails here and returns 0 instead of dividing by zero.
    EXPECT_GT(count, 0);
    return count ? sum / count : 0;
}

// Every test in the fixture is skipped when ffmpeg is not installed, and each test gets its own
// temporary directory for its clips.
class DelightRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ts::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    }
    ts::TempDir dir;
};

TEST_F(DelightRun, BrightensADarkenedClip) {
    const std::string in = dir.file("dark.y4m"), out = dir.file("out.y4m");
    // Makes eight 640x480 frames, then lowers brightness and contrast with the eq filter so the
    // input is darker than the test pattern.
    auto r = ts::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25", "-frames:v",
                      "8", "-vf", "eq=brightness=-0.3:contrast=0.8", "-pix_fmt", "yuv420p", in});
    ASSERT_EQ(r.status, 0) << r.err;
    r = ts::run({ts::bin("delight-run"), in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The output's average luma must rise by more than 2 levels over the darkened input.
    EXPECT_GT(signal_average(out, "YAVG"), signal_average(in, "YAVG") + 2.0);
}

TEST_F(DelightRun, KeepsGreyNeutralInBothModes) {
    const std::string in = dir.file("grey.y4m");
    // A flat grey clip with temporal noise on component 0 only, so the input's chroma planes are
    // exactly 128 everywhere.
    auto r = ts::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=0x303030:size=320x240:rate=25",
                      "-frames:v", "5", "-vf", "noise=c0s=8:c0f=t", "-pix_fmt", "yuv420p", in});
    ASSERT_EQ(r.status, 0) << r.err;
    for (bool any : {false, true}) {
        const std::string out = dir.file(any ? "any.y4m" : "seq.y4m");
        std::vector<std::string> argv{ts::bin("delight-run"), in, out};
        if (any) argv.push_back("--any");
        r = ts::run(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        // The averages of per-frame minimum and maximum can only be exactly 128.0 if every chroma
        // sample of every frame stayed 128, in both the default and the --any run.
        for (const char* key : {"UMIN", "UMAX", "VMIN", "VMAX"}) EXPECT_EQ(signal_average(out, key), 128.0) << key;
    }
}

TEST_F(DelightRun, RawClipsNeedTheirSize) {
    const std::string in = dir.file("in.yuv"), out = dir.file("out.yuv");
    auto r = ts::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v",
                      "3", "-pix_fmt", "yuv420p", "-f", "rawvideo", in});
    ASSERT_EQ(r.status, 0) << r.err;
    // With no size given, the raw clip is refused with status 2; a size whose width is odd is
    // refused with status 1.
    EXPECT_EQ(ts::run({ts::bin("delight-run"), in, out}).status, 2);
    EXPECT_EQ(ts::run({ts::bin("delight-run"), in, out, "--size", "321x240"}).status, 1);
    r = ts::run({ts::bin("delight-run"), in, out, "--size", "320x240"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Three 4:2:0 frames of 320x240 take 1.5 bytes per pixel: 3 * 115200 = 345600 bytes.
    EXPECT_EQ(ts::read_file(out).size(), 3u * 320 * 240 * 3 / 2);
    // A raw clip that ends inside a frame is an error.
    auto bytes = ts::read_file(in);
    // Cutting 100 bytes leaves the third frame incomplete.
    bytes.resize(bytes.size() - 100);
    ts::write_file(in, bytes);
    EXPECT_EQ(ts::run({ts::bin("delight-run"), in, out, "--size", "320x240"}).status, 1);
}

TEST_F(DelightRun, CleanUnderAMemoryChecker) {
    // An empty reason means a memory checker can run the program; any other text is the reason to
    // skip.
    const std::string why = ts::memory_check_unavailable({ts::bin("delight-run")});
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string in = dir.file("in.y4m");
    auto r = ts::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v",
                      "3", "-pix_fmt", "yuv420p", in});
    ASSERT_EQ(r.status, 0) << r.err;
    for (bool any : {false, true}) {
        std::vector<std::string> argv{ts::bin("delight-run"), in, dir.file("out.y4m")};
        if (any) argv.push_back("--any");
        const auto checked = ts::run_memory_checked(argv);
        EXPECT_EQ(checked.run.status, 0) << checked.run.err;
        EXPECT_TRUE(checked.clean) << checked.report;
    }
}

// One header line and whether parse_y4m_header should accept it; on rejection the error text is
// shown with the failure.
struct HeaderCase { const char* line; bool accepted; };
class Y4mHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Y4mHeaders, AcceptOnlyEvenBounded420) {
    enhance::Y4mHeader h;
    std::string error;
    EXPECT_EQ(enhance::parse_y4m_header(GetParam().line, h, &error), GetParam().accepted) << error;
}

// Rejected lines cover an odd width, 4:4:4 and 10-bit chroma, a missing height, an oversized or
// negative width, a rate with no denominator, the wrong magic word, an empty line and an unknown Q
// tag.
INSTANTIATE_TEST_SUITE_P(
    Lines, Y4mHeaders,
    ::testing::Values(HeaderCase{"YUV4MPEG2 W640 H480 F25:1 Ip A1:1 C420jpeg", true},
                      HeaderCase{"YUV4MPEG2 W640 H480", true},
                      HeaderCase{"YUV4MPEG2 W640 H480 C420mpeg2 XYSCSS=420MPEG2", true},
                      HeaderCase{"YUV4MPEG2 W641 H480", false}, HeaderCase{"YUV4MPEG2 W640 H480 C444", false},
                      HeaderCase{"YUV4MPEG2 W640 H480 C420p10", false}, HeaderCase{"YUV4MPEG2 W640", false},
                      HeaderCase{"YUV4MPEG2 W99999999 H480", false}, HeaderCase{"YUV4MPEG2 W16386 H480", false},
                      HeaderCase{"YUV4MPEG2 W-64 H480", false}, HeaderCase{"YUV4MPEG2 W640 H480 F25", false},
                      HeaderCase{"YUV4MPEG W640 H480", false}, HeaderCase{"", false},
                      HeaderCase{"YUV4MPEG2 W640 H480 Q1", false}));

TEST(FrameIo, Y4mRoundTrip) {
    ts::TempDir dir;
    enhance::Y4mHeader h;
    ASSERT_TRUE(enhance::parse_y4m_header("YUV4MPEG2 W16 H8 F30000:1001 It A1:1", h, nullptr));
    enhance::FrameWriter w;
    ASSERT_TRUE(w.open_y4m(dir.file("a.y4m"), h, nullptr));
    // A 16x8 frame in 4:2:0 holds 192 bytes, filled with their own indices so any shifted or lost
    // byte shows up.
    std::vector<uint8_t> frame(16 * 8 * 3 / 2);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(w.write(frame, nullptr));
    ASSERT_TRUE(w.write(frame, nullptr));
    ASSERT_TRUE(w.close(nullptr));
    enhance::FrameReader r;
    ASSERT_TRUE(r.open_y4m(dir.file("a.y4m"), nullptr));
    EXPECT_EQ(r.header().rate, "30000:1001");
    EXPECT_EQ(r.header().interlace, 't');
    std::vector<uint8_t> back(r.frame_bytes());
    EXPECT_EQ(r.read(back, nullptr), enhance::FrameReader::Result::kFrame);
    EXPECT_EQ(back, frame);
    EXPECT_EQ(r.read(back, nullptr), enhance::FrameReader::Result::kFrame);
    // After the two frames written, a third read reports the end of the clip rather than an error.
    EXPECT_EQ(r.read(back, nullptr), enhance::FrameReader::Result::kEnd);
    // A broken frame marker is an error.
    auto bytes = ts::read_file(dir.file("a.y4m"));
    const std::string text(bytes.begin(), bytes.end());
    // The byte after the first "F" of the first frame marker is replaced, so the header still
    // parses but the first frame read fails.
    bytes[text.find("FRAME") + 1] = 'X';
    ts::write_file(dir.file("b.y4m"), bytes);
    ASSERT_TRUE(r.open_y4m(dir.file("b.y4m"), nullptr));
    EXPECT_EQ(r.read(back, nullptr), enhance::FrameReader::Result::kError);
}

}  // namespace
