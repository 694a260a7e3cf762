// The pyramid detail boost against the NumPy reference
// tests/enhance/pyramid/pyramid_reference.py (the 25-tap rules applied
// directly), and detail-boost-run on clips made by ffmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "enhance/frame_io.h"
#include "enhance/pyramid_boost.h"
#include "tests/enhance/reference_script.h"

namespace {

namespace ts = testing_support;
using namespace enhance;
using enhance_test::exact;
using enhance_test::textured_plane;

// Every reference test shares this one instance; each call starts the script again with a
// subcommand ("boost", "levels" or "table") as its first argument.
const enhance_test::Reference reference("tests/enhance/pyramid/pyramid_reference.py");

// One plane size, the tone and gain passed to the boost, and the lo..hi level range of the
// textured source plane.
struct BoostCase {
    int w, h;
    float tone, gain;
    int lo, hi;
};

class BoostReference : public ::testing::TestWithParam<BoostCase> {};

TEST_P(BoostReference, MatchesNumpy) {
    const auto c = GetParam();
    ts::TempDir dir;
    // The seed comes from the size, e.g. 640x360 gives 640 * 3 + 360 = 2280, so each case has its
    // own texture; the script reads the same bytes from the file.
    const auto src = textured_plane(c.w, c.h, static_cast<uint32_t>(c.w * 3 + c.h), c.lo, c.hi);
    ts::write_file(dir.file("src"), src);
    // exact() prints nine significant digits, so the script works with the same single-precision
    // tone and gain as the C++ call below.
    const auto r = reference({"boost", dir.file("src"), std::to_string(c.w), std::to_string(c.h),
                              exact(c.tone), exact(c.gain), dir.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto want = ts::read_file(dir.file("out"));
    // The script writes rows packed at the plane width, w * h bytes with no padding, unlike the
    // library's destination.
    ASSERT_EQ(want.size(), src.size());
    // Destination rows are the width rounded up to 4, e.g. 333 gives 336, so the buffer is stride
    // * h while the source is passed with stride w.
    const int stride = pyramid_destination_stride(c.w);
    std::vector<uint8_t> out(static_cast<size_t>(stride) * c.h);
    pyramid_detail_boost(src.data(), out.data(), c.w, c.h, c.w, c.tone, c.gain);
    // Only the first w bytes of each destination row are compared; the padding past the width is
    // not checked here.
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            ASSERT_EQ(out[static_cast<size_t>(y) * stride + x], want[static_cast<size_t>(y) * c.w + x]) << x << "," << y;
}

// The cases cover odd widths, a 9-row plane, zero tone and gain, a negative gain, a gain above 1,
// and dark as well as full level ranges.
INSTANTIATE_TEST_SUITE_P(Planes, BoostReference,
                         ::testing::Values(BoostCase{640, 360, 1.0f, 1.0f, 0, 120},
                                           BoostCase{333, 251, 0.5f, 0.5f, 20, 230},
                                           BoostCase{258, 130, 2.0f, -0.5f, 0, 255},
                                           BoostCase{64, 32, 0.0f, 0.0f, 0, 255},
                                           BoostCase{31, 47, 1.0f, 2.0f, 0, 90},
                                           BoostCase{200, 9, 1.5f, 1.0f, 0, 60}));

// Every level of the pyramid, detail levels included.
TEST(PyramidReference, Levels) {
    // The script writes every level's int16 samples in native byte order, level after level and
    // row after row, width samples per row with no padding.
    ts::TempDir dir;
    // 101x67 is odd in both directions, so every level halving rounds down; 64x40 halves evenly
    // for longer.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{101, 67}, {64, 40}}) {
        const auto src = textured_plane(w, h, 31);
        ts::write_file(dir.file("src"), src);
        const auto r = reference({"levels", dir.file("src"), std::to_string(w), std::to_string(h), dir.file("out")});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto bytes = ts::read_file(dir.file("out"));
        // Five levels are asked for, but the loop walks p->levels, the count actually built, so
        // the script must stop at the same level.
        laplacian_pyramid* p = laplacian_pyramid_build(src.data(), w, h, w, 5);
        ASSERT_NE(p, nullptr);
        size_t at = 0;
        for (int k = 0; k < p->levels; ++k) {
            const pyramid_image& level = *p->level[k];
            for (int y = 0; y < level.height; ++y)
                for (int x = 0; x < level.width; ++x, at += 2) {
                    // Checked before the copy so a short file fails the test instead of reading
                    // past its end.
                    ASSERT_LT(at + 1, bytes.size());
                    int16_t want;
                    std::memcpy(&want, bytes.data() + at, 2);
                    ASSERT_EQ(level.samples[y * level.stride + x], want) << "level " << k << " " << x << "," << y;
                }
        }
        // Equality here means the file holds no samples beyond those of the built levels.
        EXPECT_EQ(at, bytes.size());
        laplacian_pyramid_free(&p);
    }
}

// Each variant is tried at means on both sides of 25 and of 90, at the ends of the range, and at
// three strengths.
TEST(PyramidReference, BaseToneTables) {
    ts::TempDir dir;
    for (int variant : {0, 1}) {
        for (int mean : {0, 24, 25, 57, 89, 90, 180}) {
            for (float strength : {0.3f, 1.0f, 2.5f}) {
                const auto r = reference({"table", std::to_string(variant), std::to_string(mean), exact(strength),
                                          dir.file("out")});
                ASSERT_EQ(r.status, 0) << r.err;
                // The file must list 256 integers, one for each 8-bit level, compared entry by
                // entry.
                const auto want = enhance_test::read_numbers(dir.file("out"));
                int32_t t[256];
                pyramid_base_tone_table(variant, mean, strength, t);
                ASSERT_EQ(want.size(), 256u);
                for (int i = 0; i < 256; ++i)
                    ASSERT_EQ(t[i], want[i]) << "variant " << variant << " mean " << mean << " strength " << strength << " at " << i;
            }
        }
    }
}

class DetailBoostRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp skips the whole test body, including make_clip.
        if (!ts::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    }
    // A dim clip of `frames` frames at the size, as raw I420.
    std::string make_clip(int w, int h, int frames) {
        // Raw I420 carries no header, so each run of the tool on this file has to be told the size
        // with --size.
        const std::string path = dir.file("clip.yuv");
        const auto r = ts::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25",
                                "-frames:v", std::to_string(frames), "-vf", "eq=brightness=-0.25", "-pix_fmt",
                                "yuv420p", "-f", "rawvideo", path});
        // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_EQ(r.status, 0) << r.err;
        return path;
    }
    ts::TempDir dir;
};

// Each frame's luma is the library's boost of it; chroma is copied. A width
// of 2 modulo 4 makes the boost's rows wider than the frame's.
TEST_F(DetailBoostRun, BoostsLumaAndCopiesChroma) {
    // 322 is 2 modulo 4, so the boost's rows are 324 bytes wide while each luma row in the file is
    // 322.
    const int w = 322, h = 180, frames = 3;
    const std::string in = make_clip(w, h, frames), out = dir.file("out.yuv");
    const auto r = ts::run({ts::bin("detail-boost-run"), "--tone", "1", "--gain", "0.5", in, out,
                            "--size", "322x180"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto a = ts::read_file(in), b = ts::read_file(out);
    ASSERT_EQ(a.size(), b.size());
    // An I420 frame is the w * h luma plane plus two quarter-size chroma planes: 322 * 180 * 3 / 2
    // = 86940 bytes, 57960 of them luma.
    const size_t frame = static_cast<size_t>(w) * h * 3 / 2, luma = static_cast<size_t>(w) * h;
    const int stride = pyramid_destination_stride(w);
    std::vector<uint8_t> boosted(static_cast<size_t>(stride) * h);
    for (int f = 0; f < frames; ++f) {
        const uint8_t* src = a.data() + f * frame;
        const uint8_t* got = b.data() + f * frame;
        // The clip's luma is packed, so the source stride is w; the result lands in rows of the
        // wider destination stride.
        pyramid_detail_boost(src, boosted.data(), w, h, w, 1.0f, 0.5f);
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(0, std::memcmp(got + y * w, boosted.data() + y * stride, w)) << "frame " << f << " row " << y;
        // Everything after the luma plane, both chroma planes, must come through byte for byte.
        ASSERT_EQ(0, std::memcmp(got + luma, src + luma, frame - luma)) << "frame " << f;
    }
}

// With Y4M the size comes from the file header, so no --size is passed; ffprobe then decodes the
// output to count its frames.
TEST_F(DetailBoostRun, Y4mInAndOut) {
    const std::string in = dir.file("in.y4m"), out = dir.file("out.y4m");
    auto r = ts::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25", "-frames:v", "2",
                      "-pix_fmt", "yuv420p", in});
    ASSERT_EQ(r.status, 0) << r.err;
    r = ts::run({ts::bin("detail-boost-run"), "--tone", "0.8", "--gain", "1", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    r = ts::run({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=width,height,nb_read_frames",
                 "-of", "csv=p=0", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // csv=p=0 prints width, height and the decoded frame count on one line.
    EXPECT_EQ(r.out, "160,96,2\n");
}

// Argument errors exit with 2, failures while running with 1, success with 0.
TEST_F(DetailBoostRun, RefusesBadArguments) {
    const std::string in = make_clip(64, 48, 2), out = dir.file("out.yuv");
    const std::string tool = ts::bin("detail-boost-run");
    struct Case { std::vector<std::string> args; int status; };
    // The last case differs from each earlier one by one change and exits 0, so each earlier
    // status comes from that change alone.
    const Case cases[] = {
        {{"--gain", "1", in, out, "--size", "64x48"}, 2},                 // no tone
        {{"--tone", "x", "--gain", "1", in, out, "--size", "64x48"}, 2},  // not a number
        {{"--tone", "1", "--gain", "nan", in, out, "--size", "64x48"}, 2},
        {{"--tone", "1", "--gain", "1", in, out}, 2},                     // raw without a size
        {{"--tone", "1", "--gain", "1", in, "--size", "64x48"}, 2},       // no output
        {{"--tone", "1", "--gain", "1", in, out, "--size", "65x48"}, 1},  // odd size
        {{"--tone", "1", "--gain", "1", dir.file("missing.yuv"), out, "--size", "64x48"}, 1},
        {{"--tone", "1", "--gain", "1", in, out, "--size", "64x48"}, 0}};
    for (const auto& c : cases) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(ts::run(argv).status, c.status) << ::testing::PrintToString(c.args);
    }
    // A clip that ends inside a frame is an error.
    auto bytes = ts::read_file(in);
    // A 64x48 frame is 4608 bytes, so dropping 10 bytes leaves the second frame incomplete.
    bytes.resize(bytes.size() - 10);
    ts::write_file(in, bytes);
    EXPECT_EQ(ts::run({tool, "--tone", "1", "--gain", "1", in, out, "--size", "64x48"}).status, 1);
}

}  // namespace
