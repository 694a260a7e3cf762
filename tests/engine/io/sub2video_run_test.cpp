// Bitmap subtitles into a filter graph, end to end through panoview-transcode:
// a presentation-graphics subtitle stream (written by pgs_writer) beside a
// video or muxed with it is taken by a "-filter_complex" graph, and the
// canvas the graph puts out is stored losslessly. ffmpeg decodes the output
// and every stored picture must show exactly the bitmaps that the subtitle
// stream shows at that picture's time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/pgs_writer.h"
#include "tests/support/scratch.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::PgsBitmap;
using testing_support::PgsColor;
using testing_support::PgsDisplaySet;
using testing_support::run;
using testing_support::TempDir;

constexpr int kW = 320;
constexpr int kH = 240;

// Palette index -> the canvas word (native ARGB) that the decoder's colour
// gives: transparent, opaque white, half-transparent mid grey.
const std::vector<PgsColor> kPalette = {{0, 16, 128, 128, 0}, {1, 235, 128, 128, 255}, {2, 126, 128, 128, 128}};
constexpr uint32_t kWords[] = {0x00000000, 0xffffffff, 0x80808080};

PgsBitmap bitmap(int x, int y, int w, int h, uint8_t (*index)(int x, int y)) {
    PgsBitmap b;
    b.x = x;
    b.y = y;
    b.w = w;
    b.h = h;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) b.pixels.push_back(index(i, j));
    return b;
}

// 64 x 32: four transparent rows, then white on the left half and grey on
// the right, with a transparent notch at the top left that a flipped or
// mirrored drawing would move.
uint8_t pattern(int x, int y) {
    if (y < 4 || (x < 6 && y < 10)) return 0;
    return x < 32 ? 1 : 2;
}
uint8_t white(int, int) {
    return 1;
}

// Clear at the start, a two-tone bitmap, clear, a small white one, clear.
// Event times fall between the pictures of a 10 per second output.
std::vector<PgsDisplaySet> plain_events() {
    return {{0.0, {}, {}},
            {1.05, kPalette, {bitmap(40, 60, 64, 32, pattern)}},
            {2.55, {}, {}},
            {3.05, kPalette, {bitmap(200, 150, 32, 16, white)}},
            {3.55, {}, {}}};
}

// A bitmap, then one that runs past the right edge beside one that fits.
std::vector<PgsDisplaySet> overflow_events() {
    return {{0.0, {}, {}},
            {1.05, kPalette, {bitmap(40, 60, 64, 32, pattern)}},
            {2.05, kPalette, {bitmap(300, 10, 40, 8, white), bitmap(100, 100, 16, 16, white)}},
            {3.05, {}, {}}};
}

// What the canvas shows while a display set is on screen; bitmaps that do
// not fit the canvas are left out.
std::vector<uint32_t> expected_canvas(const PgsDisplaySet& set) {
    std::vector<uint32_t> px(size_t(kW) * kH, 0);
    for (const PgsBitmap& b : set.bitmaps) {
        if (b.x < 0 || b.y < 0 || b.x + b.w > kW || b.y + b.h > kH) continue;
        for (int j = 0; j < b.h; j++)
            for (int i = 0; i < b.w; i++)
                px[size_t(b.y + j) * kW + size_t(b.x + i)] = kWords[b.pixels[size_t(j) * b.w + i]];
    }
    return px;
}

struct Picture {
    double time;
    std::vector<uint32_t> pixels;
};

// The pictures of one video stream of a file, as ffmpeg decodes them, with
// their times.
std::vector<Picture> pictures(const std::string& path, int video_index) {
    const std::string stream = "v:" + std::to_string(video_index);
    const auto times = run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "frame=pts_time",
                            "-of", "csv=p=0", path});
    const auto raw = run({"ffmpeg", "-v", "error", "-i", path, "-map", "0:" + stream, "-fps_mode", "passthrough",
                          "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    std::vector<Picture> out;
    if (times.status != 0 || raw.status != 0) return out;
    std::istringstream in(times.out);
    const size_t size = size_t(kW) * kH * 4;
    size_t offset = 0;
    for (std::string line; std::getline(in, line) && offset + size <= raw.out.size(); offset += size) {
        Picture p{atof(line.c_str()), std::vector<uint32_t>(size_t(kW) * kH)};
        memcpy(p.pixels.data(), raw.out.data() + offset, size);
        out.push_back(std::move(p));
    }
    EXPECT_EQ(offset, raw.out.size()) << "picture count differs between ffprobe and ffmpeg";
    return out;
}

// The display set on screen at time t (pictures are stored to the
// millisecond).
const PgsDisplaySet& on_screen(const std::vector<PgsDisplaySet>& sets, double t) {
    size_t k = 0;
    for (size_t i = 0; i < sets.size(); i++)
        if (sets[i].seconds <= t + 0.0005) k = i;
    return sets[k];
}

struct Comparison {
    int checked = 0;
    int wrong = 0;
    std::string first_wrong;
};

// Compares every picture with what the subtitle shows at its time, leaving
// out pictures closer than `slack` seconds to a change (a constant-rate
// output moves a change to the nearest picture).
Comparison compare(const std::vector<Picture>& pics, const std::vector<PgsDisplaySet>& sets, double slack) {
    Comparison c;
    for (const Picture& p : pics) {
        bool near_change = false;
        for (const auto& s : sets)
            if (s.seconds > 0 && std::abs(p.time - s.seconds) < slack) near_change = true;
        if (near_change) continue;
        c.checked++;
        if (p.pixels != expected_canvas(on_screen(sets, p.time))) {
            if (!c.wrong) c.first_wrong = "picture at " + std::to_string(p.time) + " s";
            c.wrong++;
        }
    }
    return c;
}

// Pictures that show something, between two times.
int shown_between(const std::vector<Picture>& pics, double from, double to) {
    int n = 0;
    for (const Picture& p : pics) {
        if (p.time < from || p.time > to) continue;
        for (uint32_t v : p.pixels)
            if (v) {
                n++;
                break;
            }
    }
    return n;
}

// The end of a run's log, for failure messages.
std::string tail(const std::string& log) {
    return log.size() > 1500 ? log.substr(log.size() - 1500) : log;
}

struct Outcome {
    int status;
    std::string result;  // the driver's last line
    std::string log;
};

Outcome transcode(std::vector<std::string> args) {
    args.insert(args.begin(), {testing_support::bin("panoview-transcode"), "--", "-y"});
    const auto r = run(args);
    const size_t p = r.out.rfind("result ");
    std::string result = p == std::string::npos ? r.out : r.out.substr(p);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
    return {r.status, result, r.err};
}

// Runs ffmpeg, whose last argument is the file it makes: "" when it made
// it, else what it said.
std::string ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
    const auto r = run(args);
    if (r.status == 0) return {};
    return "ffmpeg could not make " + args.back() + " (status " + std::to_string(r.status) + "): " + tail(r.err);
}

std::string fx(const std::string& name) {
    return testing_support::scratch(name);
}

// Fixtures made once per program: a 4 s, 10 per second 320 x 240 video,
// the subtitle streams, and Matroska files holding the video with a
// subtitle stream. Returns what went wrong, "" when all were made.
std::string make_fixtures() {
    testing_support::write_file(fx("text.srt"), std::string("1\n00:00:01,000 --> 00:00:02,000\nHello\n\n"
                                                            "2\n00:00:02,500 --> 00:00:03,000\nWorld\n"));
    if (!testing_support::write_pgs_file(fx("plain.sup"), kW, kH, plain_events()) ||
        !testing_support::write_pgs_file(fx("overflow.sup"), kW, kH, overflow_events()))
        return "the subtitle streams could not be written";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=4", "-c:v", "libx264", "-bf", "0",
              "-pix_fmt", "yuv420p", fx("video.mp4")},
             {"-i", fx("video.mp4"), "-i", fx("plain.sup"), "-map", "0", "-map", "1", "-c", "copy", fx("plain.mkv")},
             {"-i", fx("video.mp4"), "-i", fx("text.srt"), "-map", "0", "-map", "1", "-c:v", "copy", "-c:s", "srt",
              fx("text.mkv")}}) {
        if (std::string error = ffmpeg(args); !error.empty()) return error;
    }
    return {};
}

class Sub2VideoRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Only a missing peer is a reason to skip; a fixture that ffmpeg
        // refuses (our PGS stream among them) is a failure.
        if (!testing_support::have_program("ffmpeg") || !testing_support::have_program("ffprobe"))
            GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
        static const std::string error = make_fixtures();
        ASSERT_EQ(error, "") << "the fixtures could not be made";
    }
    TempDir out_;
};

TEST_F(Sub2VideoRun, BitmapsBesideAVideoShowWhereAndWhenTheySay) {
    const std::string out = out_.file("out.nut");
    const Outcome r = transcode({"-i", fx("video.mp4"), "-i", fx("plain.sup"), "-filter_complex",
                             "[1:s]format=bgra[canvas]", "-map", "0:v", "-map", "[canvas]", "-c:v", "copy",
                             "-c:v:1", "rawvideo", "-vsync", "cfr", "-r:v:1", "10", out});
    ASSERT_EQ(r.result, "result 0") << tail(r.log);
    const auto pics = pictures(out, 1);
    // One picture every 0.1 s up to the last change.
    ASSERT_GE(pics.size(), 35u);
    const Comparison c = compare(pics, plain_events(), 0.1);
    EXPECT_GE(c.checked, 20);
    EXPECT_EQ(c.wrong, 0) << "first: " << c.first_wrong;
    EXPECT_GE(shown_between(pics, 1.2, 2.4), 13);
    EXPECT_GE(shown_between(pics, 3.2, 3.4), 3);
    EXPECT_EQ(shown_between(pics, 0.0, 0.9), 0);
}

TEST_F(Sub2VideoRun, CanvasOfAFileFollowsItsOtherPackets) {
    // The subtitles are muxed with the video: while the video's packets are
    // read, the canvas is sent again just before each of them, so the
    // stored canvas (timed to the millisecond) has a picture beside every
    // video picture, to the end of the video.
    const std::string out = out_.file("out.nut");
    const Outcome r = transcode({"-i", fx("plain.mkv"), "-filter_complex", "[0:s]format=bgra[canvas]", "-map", "0:v",
                             "-map", "[canvas]", "-c:v", "copy", "-c:v:1", "rawvideo", "-r:v:1", "1000", out});
    ASSERT_EQ(r.result, "result 0") << tail(r.log);
    const auto pics = pictures(out, 1);
    ASSERT_GE(pics.size(), 40u);
    // To the end of the video and no further: the last subtitle has no end
    // of its own to be cleared at.
    EXPECT_GE(pics.back().time, 3.8);
    EXPECT_LT(pics.back().time, 4.0);
    const Comparison c = compare(pics, plain_events(), 0);
    EXPECT_EQ(c.checked, int(pics.size()));
    EXPECT_EQ(c.wrong, 0) << "first: " << c.first_wrong;
    EXPECT_GE(shown_between(pics, 1.06, 2.54), 14);
}

TEST_F(Sub2VideoRun, OverflowingBitmapIsLeftOut) {
    const std::string out = out_.file("out.nut");
    const Outcome r = transcode({"-i", fx("video.mp4"), "-i", fx("overflow.sup"), "-filter_complex",
                             "[1:s]format=bgra[canvas]", "-map", "[canvas]", "-c:v", "rawvideo", "-vsync", "cfr",
                             "-r", "10", out});
    ASSERT_EQ(r.result, "result 0") << tail(r.log);
    EXPECT_NE(r.log.find("sub2video: rectangle (300 10 40 8) overflowing 320 240\n"), std::string::npos) << tail(r.log);
    const auto pics = pictures(out, 0);
    const Comparison c = compare(pics, overflow_events(), 0.1);
    EXPECT_GE(c.checked, 20);
    EXPECT_EQ(c.wrong, 0) << "first: " << c.first_wrong;
    EXPECT_GE(shown_between(pics, 2.2, 2.9), 7);  // the bitmap that fits
}

TEST_F(Sub2VideoRun, TextSubtitlesGiveABlankCanvas) {
    const std::string out = out_.file("out.nut");
    const Outcome r = transcode({"-i", fx("text.mkv"), "-filter_complex", "[0:s]format=bgra[canvas]", "-map", "0:v",
                             "-map", "[canvas]", "-c:v", "copy", "-c:v:1", "rawvideo", "-r:v:1", "1000", out});
    ASSERT_EQ(r.result, "result 0") << tail(r.log);
    // Text streams carry no size: the canvas takes the file's video size.
    EXPECT_NE(r.log.find("sub2video: using 320x240 canvas\n"), std::string::npos) << tail(r.log);
    EXPECT_NE(r.log.find("sub2video: non-bitmap subtitle\n"), std::string::npos) << tail(r.log);
    const auto pics = pictures(out, 1);
    ASSERT_GE(pics.size(), 40u);
    EXPECT_EQ(shown_between(pics, 0, 10), 0);
}

TEST_F(Sub2VideoRun, CanvasThatCannotBeAllocatedLeavesTheRunGoing) {
    // A canvas larger than the largest allocation allowed; the graph crops
    // it to the video's size.
    std::vector<std::string> args = {"-i", fx("video.mp4"), "-canvas_size", "4000x3000", "-i", fx("plain.sup"),
                                     "-filter_complex", "[1:s]crop=320:240:0:0,format=bgra[canvas]", "-map",
                                     "[canvas]", "-c:v", "rawvideo", "-vsync", "cfr", "-r", "10"};
    {
        // Without the limit the large canvas is drawn as usual.
        const std::string out = out_.file("drawn.nut");
        auto drawn = args;
        drawn.push_back(out);
        const Outcome r = transcode(drawn);
        ASSERT_EQ(r.result, "result 0") << tail(r.log);
        const auto pics = pictures(out, 0);
        const Comparison c = compare(pics, plain_events(), 0.1);
        EXPECT_GE(c.checked, 20);
        EXPECT_EQ(c.wrong, 0) << "first: " << c.first_wrong;
        EXPECT_GE(shown_between(pics, 1.2, 2.4), 13);
    }
    args.insert(args.begin(), {"-max_alloc", "20000000"});
    args.push_back(out_.file("limited.nut"));
    const Outcome r = transcode(args);
    EXPECT_EQ(r.result, "result 0") << tail(r.log);
    EXPECT_NE(r.log.find("Impossible to get a blank canvas.\n"), std::string::npos) << tail(r.log);
}

}  // namespace
