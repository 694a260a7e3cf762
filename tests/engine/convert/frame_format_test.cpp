// The frame-format converter against ffmpeg's scale filter, and its refusals.
#include "engine/frame_format.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace ts = testing_support;

namespace {

// I420 and NV12 take 1.5 bytes per pixel (a full luma plane plus quarter-size chroma), RGB24 takes
// 3, and any other kind counts as 4. For example, 320 x 180 I420 is 86400 bytes.
size_t frame_bytes(int w, int h, int kind) {
    size_t px = static_cast<size_t>(w) * h;
    switch (kind) {
    case FRAME_KIND_I420:
    case FRAME_KIND_NV12: return px * 3 / 2;
    case FRAME_KIND_RGB24: return px * 3;
    default: return px * 4;
    }
}

// The ffmpeg pixel format names for the same layouts, so the raw files match byte for byte with
// ours.
const char* ffmpeg_format(int kind) {
    switch (kind) {
    case FRAME_KIND_I420: return "yuv420p";
    case FRAME_KIND_RGB24: return "rgb24";
    case FRAME_KIND_NV12: return "nv12";
    default: return "rgba";
    }
}

// A smooth picture with some texture, so scaling filters make a difference.
std::vector<uint8_t> make_picture(int w, int h, int kind) {
    // Deterministic from seed 7. The value is a ramp of i * 7 / 5, plus a step every 97 bytes,
    // plus noise of 0 to 8, wrapped to a byte.
    std::vector<uint8_t> bytes(frame_bytes(w, h, kind));
    std::mt19937 rng(7);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>((i * 7 / 5 + (i / 97) * 3 + rng() % 9) & 0xff);
    }
    return bytes;
}

struct PeerCase {
    const char* name;
    int src_w, src_h, src_kind, dst_w, dst_h, dst_kind;
    const char* flags;
};

class AgreesWithFfmpeg : public ::testing::TestWithParam<PeerCase> {};

// Our converter and ffmpeg's scale filter with the same flags must agree on every byte, chroma
// included, to within one level of rounding.
TEST_P(AgreesWithFfmpeg, WithinOneLevel) {
    const PeerCase& c = GetParam();
    ts::TempDir dir;
    auto src = make_picture(c.src_w, c.src_h, c.src_kind);
    ts::write_file(dir.file("in.raw"), src);

    std::vector<uint8_t> ours(frame_bytes(c.dst_w, c.dst_h, c.dst_kind), 0);
    ASSERT_EQ(convert_frame_format(src.data(), ours.data(), c.src_w, c.src_h, c.src_kind,
                                   c.dst_w, c.dst_h, c.dst_kind), 0);

    std::string scale = "scale=" + std::to_string(c.dst_w) + ":" + std::to_string(c.dst_h) +
                        ":flags=" + c.flags;
    // ffmpeg reads and writes headerless raw frames, so the file sizes depend only on the format
    // and dimensions.
    auto peer = ts::run({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", ffmpeg_format(c.src_kind),
                         "-s", std::to_string(c.src_w) + "x" + std::to_string(c.src_h),
                         "-i", dir.file("in.raw"), "-vf", scale, "-pix_fmt", ffmpeg_format(c.dst_kind),
                         "-f", "rawvideo", "-y", dir.file("out.raw")});
    ASSERT_EQ(peer.status, 0) << peer.err;
    auto theirs = ts::read_file(dir.file("out.raw"));
    // The size check comes first so the byte loop cannot read past the end of theirs.
    ASSERT_EQ(theirs.size(), ours.size());
    int worst = 0;
    // The difference is computed in int, so a negative gap gives its true magnitude.
    for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
    EXPECT_LE(worst, 1);
}

// The cases cover same size, downscales, upscales and uneven ratios such as 300 x 200 to 451 x
// 301, for RGBA, RGB24 and NV12 sources.
INSTANTIATE_TEST_SUITE_P(
    Pairs, AgreesWithFfmpeg,
    ::testing::Values(
        PeerCase{"rgba_to_i420_same_size", 320, 180, FRAME_KIND_RGBA, 320, 180, FRAME_KIND_I420, "bilinear"},
        PeerCase{"rgba_to_i420_scaled", 642, 362, FRAME_KIND_RGBA, 384, 216, FRAME_KIND_I420, "bilinear"},
        PeerCase{"rgb24_to_i420_scaled", 400, 300, FRAME_KIND_RGB24, 640, 480, FRAME_KIND_I420, "bilinear"},
        PeerCase{"rgb24_to_rgb24_scaled", 400, 300, FRAME_KIND_RGB24, 200, 150, FRAME_KIND_RGB24, "bilinear"},
        PeerCase{"rgba_to_rgba_scaled", 300, 200, FRAME_KIND_RGBA, 451, 301, FRAME_KIND_RGBA, "bilinear"},
        PeerCase{"nv12_to_rgba_scaled", 320, 240, FRAME_KIND_NV12, 480, 360, FRAME_KIND_RGBA, "bicubic"}),
    [](const auto& info) { return std::string(info.param.name); });

// For 1920 x 1080 I420, the Y plane takes 2073600 bytes, U ends at 2592000 and V at 3110400. The
// test checks that the planes come in Y, U, V order with no padding.
TEST(FrameFormat, I420PlanesLieWhereTheRecorderExpectsThem) {
    const int w = 1920, h = 1080;
    // R and alpha are set to 255; G and B stay at the vector's zero.
    std::vector<uint8_t> red(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i] = 255;
        red[i + 3] = 255;
    }
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3 / 2, 0);
    ASSERT_EQ(convert_frame_format(red.data(), out.data(), w, h, FRAME_KIND_RGBA, w, h, FRAME_KIND_I420), 0);
    // Limited-range BT.601 red: Y 81, U 90, V 240 (give or take rounding).
    auto all_near = [&](size_t from, size_t to, int want) {
        return std::all_of(out.begin() + from, out.begin() + to,
                           [&](uint8_t v) { return std::abs(v - want) <= 1; });
    };
    EXPECT_TRUE(all_near(0, 2073600, 81));
    EXPECT_TRUE(all_near(2073600, 2592000, 90));
    EXPECT_TRUE(all_near(2592000, 3110400, 240));
}

struct RefusedCase {
    const char* name;
    int src_w, src_h, src_kind, dst_w, dst_h, dst_kind;
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// The destination is pre-filled with 0xA5 and checked whole, so a refused call must write nothing.
// The 64 x 64 x 4 buffers are large enough for every case's sizes.
TEST_P(Refused, ReturnsMinusOneAndLeavesTheDestination) {
    const RefusedCase& c = GetParam();
    std::vector<uint8_t> src(64 * 64 * 4, 100);
    std::vector<uint8_t> dst(64 * 64 * 4, 0xA5);
    EXPECT_EQ(convert_frame_format(src.data(), dst.data(), c.src_w, c.src_h, c.src_kind,
                                   c.dst_w, c.dst_h, c.dst_kind), -1);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 0xA5; }));
}

// Refused cases: I420 as a source, NV12 as a destination, RGBA to RGB24, an unknown kind, odd
// sizes on chroma-subsampled layouts, and zero or negative sizes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        RefusedCase{"i420_source", 16, 16, FRAME_KIND_I420, 16, 16, FRAME_KIND_RGBA},
        RefusedCase{"nv12_destination", 16, 16, FRAME_KIND_RGBA, 16, 16, FRAME_KIND_NV12},
        RefusedCase{"rgba_to_rgb24", 16, 16, FRAME_KIND_RGBA, 16, 16, FRAME_KIND_RGB24},
        RefusedCase{"unknown_kind", 16, 16, 7, 16, 16, FRAME_KIND_I420},
        RefusedCase{"odd_i420_width", 16, 16, FRAME_KIND_RGBA, 15, 16, FRAME_KIND_I420},
        RefusedCase{"odd_i420_height", 16, 16, FRAME_KIND_RGBA, 16, 15, FRAME_KIND_I420},
        RefusedCase{"odd_nv12_source", 15, 16, FRAME_KIND_NV12, 16, 16, FRAME_KIND_RGBA},
        RefusedCase{"zero_source", 0, 16, FRAME_KIND_RGBA, 16, 16, FRAME_KIND_RGBA},
        RefusedCase{"negative_destination", 16, 16, FRAME_KIND_RGBA, -16, 16, FRAME_KIND_RGBA}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
