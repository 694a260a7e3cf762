// The engine's H.264 adapter on its own, judged by ffprobe/ffmpeg: the
// application's quality vectors, lossless round trips of stitched,
// remapped and plain frames against the stitcher and remap run directly,
// the low-light sequence, and the refused frames and options.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "calibration/single_remap.h"
#include "calibration/stitcher.h"
#include "engine/h264/frame_lens_stage.h"
#include "enhance/delight.h"
#include "tests/engine/h264/adapter_encode.h"
#include "tests/support/stitch_records.h"
#include "tests/support/test_support.h"
#include "tools/make-camera-fixture/render/fisheye_render.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace {

using adapter_test::EncodeResult;
using adapter_test::EncodeSetup;
using adapter_test::InputFrame;
using adapter_test::RunSettings;
using testing_support::run;
using testing_support::TempDir;

// Chroma sizes round up for odd dimensions. For 321x241 that is 77361 + 2 * 161 * 121 = 116323
// bytes, where frame_bytes-style w*h*3/2 would be short.
size_t i420_size(int w, int h) { return size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2); }

// A textured I420 picture that moves with `t`.
std::vector<uint8_t> pattern(int w, int h, int t) {
    // Luma is a sinusoid that shifts 3 pixels to the right per unit of t, plus a 0–15 xor texture.
    // Values stay within 68..203, so the uint8_t conversion never wraps.
    std::vector<uint8_t> p(i420_size(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = uint8_t(128 + 60 * std::sin((x + 3 * t) * 0.05) *
                                                     std::cos(y * 0.07) + ((x ^ y) & 15));
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // U ramps along x and shifts with t; V ramps down with y. The planes are packed U then
            // V right after luma with stride cw.
            p[size_t(w) * h + size_t(y) * cw + x] = uint8_t(96 + (x + t) % 64);
            p[size_t(w) * h + size_t(cw) * ch + size_t(y) * cw + x] = uint8_t(160 - y % 64);
        }
    return p;
}

// Decodes a raw H.264 stream to I420 frames with ffmpeg.
std::vector<uint8_t> decode(const TempDir& dir, const std::vector<uint8_t>& stream) {
    testing_support::write_file(dir.file("out.h264"), stream);
    // "-f h264" makes ffmpeg read the file as a raw H.264 elementary stream, since it has no
    // container.
    auto r = run({"ffmpeg", "-v", "error", "-y", "-f", "h264", "-i", dir.file("out.h264"), "-f",
                  "rawvideo", "-pix_fmt", "yuv420p", dir.file("out.yuv")});
    EXPECT_EQ(r.status, 0) << r.err;
    return testing_support::read_file(dir.file("out.yuv"));
}

std::string probe(const TempDir& dir, const std::vector<uint8_t>& stream,
                  const std::vector<std::string>& what) {
    // The stream is written to probe.h264 in dir. The header trace in the vector test reads that
    // same file, so it must run after a probe call.
    testing_support::write_file(dir.file("probe.h264"), stream);
    std::vector<std::string> argv = {"ffprobe", "-v", "error", "-f", "h264"};
    argv.insert(argv.end(), what.begin(), what.end());
    argv.push_back(dir.file("probe.h264"));
    auto r = run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::vector<InputFrame> as_inputs(const std::vector<std::vector<uint8_t>>& frames, int w, int h) {
    std::vector<InputFrame> in;
    // Each InputFrame points into frames, which must stay alive until the encode that uses them
    // returns.
    for (const auto& f : frames) in.push_back({f.data(), w, h});
    return in;
}

bool have_peers() {
    return testing_support::have_program("ffmpeg") && testing_support::have_program("ffprobe");
}

// ---- lens geometry ----

struct CircleCase {
    int w, h, cx, cy, r, encode_w, encode_h;
};

TEST(AdapterLensGeometry, OneLensCircleAndEncodeSize) {
    // Fractional calibration values: the expected circles show them truncated (960.7 gives 960,
    // 600.9 gives 600). At 1280x720 everything scales by 2/3: 960.7 → 640, 540.2 → 360, 600.9 →
    // 400.
    SingleLensRecord rec{};
    rec.center_x = 960.7f;
    rec.center_y = 540.2f;
    rec.radius = 600.9f;
    const CircleCase cases[] = {
        {1920, 1080, 960, 540, 600, 1920, 960},   // 16:9
        {1440, 1080, 720, 540, 600, 1440, 720},   // 4:3 drops 240 columns
        {1080, 1080, 540, 540, 600, 1080, 540},   // square drops 420
        {1944, 1080, 972, 540, 600, 1944, 972},   // 9:5 pads 12 at each side
        {1280, 720, 640, 360, 400, 1280, 640},    // scaled by 2/3
    };
    for (const auto& c : cases) {
        LensCircle circle = lens_stage_single_circle(rec, c.w, c.h);
        EXPECT_EQ(circle.cx, c.cx) << c.w << "x" << c.h;
        EXPECT_EQ(circle.cy, c.cy) << c.w << "x" << c.h;
        EXPECT_EQ(circle.radius, c.r) << c.w << "x" << c.h;
        // The field of view stays 190 for every frame size.
        EXPECT_EQ(circle.fov, 190);
        int ew = 0, eh = 0;
        // Every case expects an encode size of w x w/2, whether that means dropping rows (16:9) or
        // adding them (9:5).
        lens_stage_encode_size(LensMode::Single, c.w, c.h, &ew, &eh);
        EXPECT_EQ(ew, c.encode_w);
        EXPECT_EQ(eh, c.encode_h);
    }
}

// The plain 321x241 case rounds down to the even 320x240. The one-lens 1922x1081 case gives
// 1920x960, not 1922x961. The portrait two-lens case turns 1088x2160 into 2160x1080.
TEST(AdapterLensGeometry, EncodeSizes) {
    struct Case {
        LensMode mode;
        int w, h, ew, eh;
    } cases[] = {
        {LensMode::Dual, 3840, 1920, 3840, 1920}, {LensMode::Dual, 1920, 960, 1920, 960},
        {LensMode::Dual, 1088, 2160, 2160, 1080}, {LensMode::Single, 1920, 1080, 1920, 960},
        {LensMode::Plain, 1920, 1080, 1920, 1080}, {LensMode::Plain, 321, 241, 320, 240},
        {LensMode::Single, 1922, 1081, 1920, 960},
    };
    for (const auto& c : cases) {
        int ew = 0, eh = 0;
        lens_stage_encode_size(c.mode, c.w, c.h, &ew, &eh);
        EXPECT_EQ(ew, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(eh, c.eh) << c.w << "x" << c.h;
    }
}

// ---- quality vectors ----

struct VectorCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> options;
    AVRational time_base;
    const char* profile;   // as ffprobe names it
    int refs, bframes, kbits;
    int sps_refs;   // the SPS count: one more with a B-pyramid
};

class AdapterQualityVector : public ::testing::TestWithParam<VectorCase> {};

// The settings line of x264's version SEI, carried by the first packet.
std::string sei_settings(const std::vector<uint8_t>& stream) {
    const std::string text(stream.begin(), stream.end());
    // Searches the raw stream bytes for the settings text and returns it up to the next NUL, or to
    // the end if none follows. Returns "" when the SEI is absent.
    const size_t at = text.find("options: ");
    return at == std::string::npos ? "" : text.substr(at, text.find('\0', at) - at);
}

TEST_P(AdapterQualityVector, StreamHasTheVectorsSettings) {
    if (!have_peers()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    const VectorCase& c = GetParam();
    // Default run settings, so that stitching or rotation applied by another test does not carry
    // over into this encode.
    adapter_test::apply_run_settings(RunSettings{});
    constexpr int W = 320, H = 160, N = 24;
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < N; ++i) frames.push_back(pattern(W, H, i));
    EncodeSetup setup{W, H, c.time_base, AV_PIX_FMT_YUV420P, c.options};
    EncodeResult r = adapter_test::encode_frames(setup, as_inputs(frames, W, H));
    ASSERT_EQ(r.open_result, 0);
    // One packet per frame, each carrying encoder statistics.
    EXPECT_EQ(r.packets, N);
    EXPECT_EQ(r.packets_with_stats, N);

    const std::string settings = sei_settings(r.stream);
    // The surrounding spaces keep a key like " ref=3 " from matching " ref=30 ".
    EXPECT_NE(settings.find(" ref=" + std::to_string(c.refs) + " "), std::string::npos) << settings;
    EXPECT_NE(settings.find(" bframes=" + std::to_string(c.bframes) + " "), std::string::npos)
        << settings;
    EXPECT_NE(settings.find(" bitrate=" + std::to_string(c.kbits) + " "), std::string::npos)
        << settings;

    TempDir dir;
    const std::string streams =
        probe(dir, r.stream, {"-show_entries", "stream=profile,width,height", "-of", "flat"});
    EXPECT_NE(streams.find(std::string("profile=\"") + c.profile + "\""), std::string::npos)
        << streams;
    EXPECT_NE(streams.find("width=320"), std::string::npos) << streams;
    EXPECT_NE(streams.find("height=160"), std::string::npos) << streams;
    // The reference count as ffmpeg's header trace reads it from the SPS.
    auto trace = run({"ffmpeg", "-hide_banner", "-f", "h264", "-i", dir.file("probe.h264"), "-c",
                      "copy", "-bsf:v", "trace_headers", "-f", "null", "-"});
    ASSERT_EQ(trace.status, 0) << trace.err;
    const size_t at = trace.err.find("max_num_ref_frames");
    ASSERT_NE(at, std::string::npos) << trace.err;
    const size_t eq = trace.err.find(" = ", at);
    EXPECT_EQ(std::stoi(trace.err.substr(eq + 3)), c.sps_refs);
    const std::string types = probe(dir, r.stream, {"-show_entries", "frame=pict_type", "-of", "csv"});
    // B-frames must show up in the frame types exactly when the vector allows them.
    EXPECT_EQ(types.find("frame,B") != std::string::npos, c.bframes > 0) << types;
}

INSTANTIATE_TEST_SUITE_P(
    Application, AdapterQualityVector,
    ::testing::Values(
        VectorCase{"high", {{"b", "20000k"}}, {1, 30}, "High", 3, 3, 20000, 4},
        VectorCase{"medium",
                   {{"b", "10000k"}, {"profile", "main"}, {"preset", "veryfast"}, {"refs", "2"},
                    {"bf", "1"}},
                   {1, 30}, "Main", 2, 1, 10000, 2},
        VectorCase{"low",
                   {{"b", "4096k"}, {"profile", "main"}, {"preset", "veryfast"}, {"refs", "1"},
                    {"bf", "0"}},
                   {1, 15}, "Main", 1, 0, 4096, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- lossless round trips ----

struct RoundTripCase {
    const char* name;
    int stitch_mode, w, h, rotation, encode_w, encode_h;
};

class AdapterRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

const DualLensRecord& dual_record() {
    // Built once, so every caller, including LensSettings.dual in the slot test, points at the
    // same object for the whole process.
    static const DualLensRecord rec = stitch_records::make_record(200.0f, 1301, 12, false);
    return rec;
}

SingleLensRecord single_record() {
    // The same values as the lens geometry test, whose expected circles the remap path depends on.
    SingleLensRecord rec{};
    rec.center_x = 960.7f;
    rec.center_y = 540.2f;
    rec.radius = 600.9f;
    return rec;
}

// Two-lens camera frames drawn by the fisheye renderer from moving scenes.
std::vector<std::vector<uint8_t>> camera_frames(int w, int h, int count) {
    // The scene is a 2:1 picture whose width is the larger side rounded down to a multiple of 4.
    // For 1088x2160 the scene is 2160x1080; for 640x320 it is 640x320.
    const int scene_w = std::max(w, h) & ~3;
    FisheyeRenderer renderer;
    EXPECT_EQ(renderer.init(dual_record(), scene_w, w, h), 0);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < count; ++i) {
        auto scene = pattern(scene_w, scene_w / 2, 4 * i);
        std::vector<uint8_t> frame(i420_size(w, h));
        renderer.render(scene.data(), frame.data());
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The contiguous even-sized source the lens stage hands on, cropped at
// the left when a portrait frame is wider than half its height.
std::vector<uint8_t> crop_source(const std::vector<uint8_t>& f, int w, int h, int sw, int sh) {
    // crop is how many even-width columns are dropped at the left. For portrait 1088x2160 with sw
    // 1080, crop is 8 luma columns and 4 chroma columns. For plain 321x241, crop is 0 and only the
    // last column and row go.
    const int crop = (w & ~1) - sw;
    std::vector<uint8_t> out(i420_size(sw, sh));
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int y = 0; y < sh; ++y) std::memcpy(&out[size_t(y) * sw], &f[size_t(y) * w + crop], sw);
    for (int p = 0; p < 2; ++p) {
        // Source chroma planes are read with stride cw, which matches i420_size's rounded-up
        // layout for odd frames.
        const uint8_t* plane = f.data() + size_t(w) * h + size_t(p) * cw * ch;
        uint8_t* dst = out.data() + size_t(sw) * sh + size_t(p) * (sw / 2) * (sh / 2);
        for (int y = 0; y < sh / 2; ++y)
            std::memcpy(dst + size_t(y) * (sw / 2), plane + size_t(y) * cw + crop / 2, sw / 2);
    }
    return out;
}

// What the adapter should hand x264, computed with the calibration library
// directly.
std::vector<uint8_t> expected_picture(const RoundTripCase& c, const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> out(i420_size(c.encode_w, c.encode_h));
    if (c.stitch_mode == 2) {
        // Landscape frames keep their even width. A portrait frame is cut to half its even height,
        // rounded to even: 1080 for a height of 2160.
        const int sh = c.h & ~1, sw = c.w > c.h ? c.w & ~1 : (sh / 2) & ~1;
        auto src = crop_source(frame, c.w, c.h, sw, sh);
        StitcherContext* s = stitcher_create(&dual_record(), sw, sh, c.encode_w, c.encode_h, 0, 0,
                                             0, c.rotation, 1, 0, nullptr, 0);
        EXPECT_NE(s, nullptr);
        stitcher_process(s, src.data(), out.data());
        stitcher_free(s);
    } else if (c.stitch_mode == 1) {
        auto src = crop_source(frame, c.w, c.h, c.w & ~1, c.h & ~1);
        const LensCircle circle = lens_stage_single_circle(single_record(), c.w, c.h);
        std::vector<SingleRemapEntry> table(size_t(c.encode_w) * c.encode_h);
        EXPECT_EQ(single_remap_build(c.w & ~1, c.h & ~1, circle.cx, circle.cy, table.data(),
                                     c.encode_w, 190.0f, float(circle.radius), c.encode_h,
                                     c.rotation),
                  SINGLE_REMAP_OK);
        // The picture starts with luma 0 and chroma 128. Any pixel that single_remap_apply does
        // not write still has a defined value to compare.
        std::memset(out.data(), 0, size_t(c.encode_w) * c.encode_h);
        std::memset(out.data() + size_t(c.encode_w) * c.encode_h, 128, out.size() - size_t(c.encode_w) * c.encode_h);
        single_remap_apply(src.data(), c.w & ~1, c.h & ~1, out.data(), c.encode_w, c.encode_h,
                           table.data());
    } else {
        // Covers stitch modes 0 and 3. The mode-3 case with rotation 90 therefore expects the
        // plain, unrotated picture.
        out = crop_source(frame, c.w, c.h, c.w & ~1, c.h & ~1);
    }
    return out;
}

// qp 0 makes the encode lossless, which the round trips need for byte equality after decoding.
const std::vector<std::pair<std::string, std::string>> kLossless = {{"qp", "0"},
                                                                     {"preset", "ultrafast"}};

TEST_P(AdapterRoundTrip, DecodedStreamEqualsTheLibrarysPictures) {
    if (!have_peers()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    const RoundTripCase& c = GetParam();
    constexpr int N = 5;   // more frames than the lens stage prepares at once
    std::vector<std::vector<uint8_t>> frames;
    // Two-lens cases need rendered fisheye frames for the stitcher to have real lenses to join;
    // the other modes use the plain pattern.
    if (c.stitch_mode == 2)
        frames = camera_frames(c.w, c.h, N);
    else
        for (int i = 0; i < N; ++i) frames.push_back(pattern(c.w, c.h, 5 * i));

    // Both calibration records are set before the settings are applied, so whichever mode the case
    // uses finds its record.
    dual_lens_calibration = dual_record();
    single_lens_calibration = single_record();
    adapter_test::apply_run_settings(RunSettings{c.stitch_mode, c.rotation, 0});
    EncodeResult r = adapter_test::encode_frames(EncodeSetup{c.w, c.h, {1, 30}, AV_PIX_FMT_YUV420P, kLossless},
                                                 as_inputs(frames, c.w, c.h));
    ASSERT_EQ(r.open_result, 0);
    ASSERT_EQ(r.first_send_error, 0);
    EXPECT_EQ(r.encode_width, c.encode_w);
    EXPECT_EQ(r.encode_height, c.encode_h);

    TempDir dir;
    const auto decoded = decode(dir, r.stream);
    const size_t picture = i420_size(c.encode_w, c.encode_h);
    ASSERT_EQ(decoded.size(), N * picture);
    for (int i = 0; i < N; ++i) {
        const auto want = expected_picture(c, frames[size_t(i)]);
        // Each decoded frame is compared against the library's result for the same input frame,
        // which also checks frame order.
        EXPECT_TRUE(std::equal(want.begin(), want.end(), decoded.begin() + ptrdiff_t(i * picture)))
            << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lenses, AdapterRoundTrip,
    ::testing::Values(RoundTripCase{"two_lens_1920x960", 2, 1920, 960, 0, 1920, 960},
                      RoundTripCase{"two_lens_turned_90", 2, 1920, 960, 90, 1920, 960},
                      RoundTripCase{"two_lens_portrait_1088x2160", 2, 1088, 2160, 270, 2160, 1080},
                      RoundTripCase{"one_lens_1920x1080", 1, 1920, 1080, 0, 1920, 960},
                      RoundTripCase{"one_lens_4_3_turned_180", 1, 1440, 1080, 180, 1440, 720},
                      RoundTripCase{"plain_odd_size", 0, 321, 241, 0, 320, 240},
                      RoundTripCase{"copy_run_mode_plain", 3, 640, 360, 90, 640, 360}),
    [](const auto& info) { return std::string(info.param.name); });

// With the low-light switch the encoded pictures are the stitched frames
// passed through the enhancer in order.
TEST(AdapterLowLight, StitchedFramesEnhancedInOrder) {
    if (!have_peers()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    constexpr int W = 640, H = 320, N = 4;
    const auto frames = camera_frames(W, H, N);
    dual_lens_calibration = dual_record();
    // Stitch mode 2, no rotation, low-light on.
    adapter_test::apply_run_settings(RunSettings{2, 0, 1});
    EncodeResult r = adapter_test::encode_frames(EncodeSetup{W, H, {1, 30}, AV_PIX_FMT_YUV420P, kLossless},
                                                 as_inputs(frames, W, H));
    ASSERT_EQ(r.open_result, 0);
    TempDir dir;
    const auto decoded = decode(dir, r.stream);
    const size_t picture = i420_size(W, H);
    ASSERT_EQ(decoded.size(), N * picture);

    const delight_params params{0, W, H, {8, 0, 0}};
    delight_context* d = delight_create(&params);
    ASSERT_NE(d, nullptr);
    // Describes the same unrotated two-lens picture, so expected_picture gives the stitched frame
    // before enhancement.
    const RoundTripCase c{"", 2, W, H, 0, W, H};
    bool changed_any = false;
    for (int i = 0; i < N; ++i) {
        auto want = expected_picture(c, frames[size_t(i)]);
        const auto stitched = want;
        delight_process(d, want.data(), 0);
        // Records whether the enhancer changed anything. If it left every frame as it was, an
        // adapter that skipped it would pass unnoticed.
        changed_any |= want != stitched;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), decoded.begin() + ptrdiff_t(i * picture)))
            << "frame " << i;
    }
    delight_free(d);
    EXPECT_TRUE(changed_any) << "the enhancer left every frame as it was";
}

// Frames prepared one at a time on the caller's thread and several at once
// on workers come out the same and in order, whether each is collected when
// the slots are full or as soon as the stage says it is ready.
TEST(AdapterLensStage, SlotsGiveTheSamePicturesInOrder) {
    constexpr int W = 640, H = 320, N = 7;
    const auto frames = camera_frames(W, H, N);
    LensSettings settings;
    settings.stitch_mode = 2;
    settings.dual = &dual_record();
    std::vector<std::vector<uint8_t>> results[3];
    // The three passes are: one slot collected when full, three slots collected when full, and
    // three slots collected as soon as each is ready.
    const int slot_counts[3] = {1, 3, 3};
    for (int k = 0; k < 3; ++k) {
        const bool when_ready = k == 2;
        FrameLensStage stage;
        ASSERT_EQ(stage.open(settings, W, H, nullptr, slot_counts[k]), LENS_STAGE_OK);
        ASSERT_EQ(stage.slots(), slot_counts[k]);
        // A single AVFrame is refilled for every input. Its linesize may exceed W, so rows are
        // copied one at a time.
        AVFrame* f = av_frame_alloc();
        f->width = W;
        f->height = H;
        f->format = AV_PIX_FMT_YUV420P;
        ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
        int submitted = 0, collected = 0;
        auto collect_one = [&] {
            PlanarPicture p;
            stage.collect(collected++ % stage.slots(), &p);
            // The picture is read as one contiguous I420 buffer starting at planes[0].
            results[k].emplace_back(p.planes[0], p.planes[0] + i420_size(W, H));
        };
        for (const auto& frame : frames) {
            // The stage may still hold the last frame: write into a frame of our own.
            ASSERT_EQ(av_frame_make_writable(f), 0);
            for (int y = 0; y < H; ++y) std::memcpy(f->data[0] + y * f->linesize[0], &frame[size_t(y) * W], W);
            for (int p = 0; p < 2; ++p)
                for (int y = 0; y < H / 2; ++y)
                    std::memcpy(f->data[p + 1] + y * f->linesize[p + 1],
                                &frame[size_t(W) * H + size_t(p) * (W / 2) * (H / 2) + size_t(y) * (W / 2)], W / 2);
            // Slots are used round robin. With 3 slots, frames 0–2 go to slots 0–2. Before frame
            // 3, submitted − collected is 3, so slot 0 is collected first, and frame 3 then reuses
            // slot 0.
            if (submitted - collected == stage.slots()) collect_one();
            ASSERT_EQ(stage.submit(submitted++ % stage.slots(), f), LENS_STAGE_OK);
            if (when_ready) {
                // The worker finishes the frame on its own: the stage reports
                // it ready, and no longer once it is collected.
                const int slot = collected % stage.slots();
                // The 30-second limit keeps a stuck worker from hanging the test; the ASSERT below
                // then reports it.
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!stage.ready(slot) && std::chrono::steady_clock::now() < give_up)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_TRUE(stage.ready(slot)) << "frame " << collected;
                collect_one();
                EXPECT_FALSE(stage.ready(slot));
            }
        }
        while (collected < submitted) collect_one();
        av_frame_free(&f);
    }
    ASSERT_EQ(results[0].size(), size_t(N));
    EXPECT_TRUE(results[0] == results[1]);
    EXPECT_TRUE(results[0] == results[2]);
    const RoundTripCase c{"", 2, W, H, 0, W, H};
    // The equality checks above only show the passes agree. This also checks the last frame
    // against the stitcher run directly.
    EXPECT_TRUE(results[0][N - 1] == expected_picture(c, frames[N - 1]));
}

// ---- refusals ----

TEST(AdapterRefusals, FrameOfAnotherSizeFails) {
    adapter_test::apply_run_settings(RunSettings{});
    auto a = pattern(320, 160, 0), b = pattern(320, 162, 1);
    EncodeResult r = adapter_test::encode_frames(
        EncodeSetup{320, 160, {1, 30}, AV_PIX_FMT_YUV420P, kLossless},
        {{a.data(), 320, 160}, {b.data(), 320, 162}, {a.data(), 320, 160}});
    ASSERT_EQ(r.open_result, 0);
    EXPECT_EQ(r.first_send_error, AVERROR(EINVAL));
    // A refused frame does not end the encode: the frames before and after it still produce
    // packets.
    EXPECT_EQ(r.packets, 2);   // the frames of the right size are encoded
}

TEST(AdapterRefusals, TwoLensFrameOfTheWrongSizeFails) {
    dual_lens_calibration = dual_record();
    adapter_test::apply_run_settings(RunSettings{2, 0, 0});
    auto frames = camera_frames(640, 320, 1);
    auto other = pattern(640, 324, 0);
    EncodeResult r = adapter_test::encode_frames(
        EncodeSetup{640, 320, {1, 30}, AV_PIX_FMT_YUV420P, kLossless},
        {{other.data(), 640, 324}, {frames[0].data(), 640, 320}});
    ASSERT_EQ(r.open_result, 0);
    EXPECT_EQ(r.first_send_error, AVERROR(EINVAL));
    EXPECT_EQ(r.packets, 1);
}

// A record the stitcher cannot build maps from fails every frame.
TEST(AdapterRefusals, RecordTheStitcherRefusesFailsEachFrame) {
    DualLensRecord bad = dual_record();
    // A zero field of view makes stitcher_create return null, as asserted next. Yet the encoder
    // still opens (open_result 0), and each frame is refused instead.
    bad.fov = 0.0f;
    ASSERT_EQ(stitcher_create(&bad, 640, 320, 640, 320, 0, 0, 0, 0, 1, 0, nullptr, 0), nullptr);
    dual_lens_calibration = bad;
    adapter_test::apply_run_settings(RunSettings{2, 0, 0});
    auto frame = pattern(640, 320, 0);
    EncodeResult r = adapter_test::encode_frames(
        EncodeSetup{640, 320, {1, 30}, AV_PIX_FMT_YUV420P, kLossless},
        {{frame.data(), 640, 320}, {frame.data(), 640, 320}});
    ASSERT_EQ(r.open_result, 0);
    EXPECT_EQ(r.first_send_error, AVERROR(EINVAL));
    EXPECT_EQ(r.packets, 0);
}

struct OpenCase {
    const char* name;
    int stitch_mode, w, h;
    enum AVPixelFormat fmt;
    std::vector<std::pair<std::string, std::string>> options;
    int want;
};

class AdapterOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(AdapterOpen, RefusesWithTheCode) {
    const OpenCase& c = GetParam();
    dual_lens_calibration = dual_record();
    single_lens_calibration = single_record();
    adapter_test::apply_run_settings(RunSettings{c.stitch_mode, 0, 0});
    // No frames are sent; only the result of opening the encoder is checked.
    EncodeResult r = adapter_test::encode_frames(EncodeSetup{c.w, c.h, {1, 30}, c.fmt, c.options}, {});
    EXPECT_EQ(r.open_result, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterOpen,
    ::testing::Values(
        OpenCase{"portrait_narrower_than_half_its_height", 2, 500, 1080, AV_PIX_FMT_YUV420P, {}, AVERROR(EINVAL)},
        OpenCase{"stitching_needs_4_2_0", 2, 640, 320, AV_PIX_FMT_YUV422P, {}, AVERROR(EINVAL)},
        OpenCase{"remapping_needs_4_2_0", 1, 640, 360, AV_PIX_FMT_NV12, {}, AVERROR(EINVAL)},
        OpenCase{"unknown_preset", 0, 64, 64, AV_PIX_FMT_YUV420P, {{"preset", "warp"}}, AVERROR(EINVAL)},
        OpenCase{"numbered_preset_and_joined_tunes", 0, 64, 64, AV_PIX_FMT_YUV420P, {{"preset", "3"}, {"tune", "film,fastdecode"}}, 0},
        OpenCase{"unknown_tune_in_a_list", 0, 64, 64, AV_PIX_FMT_YUV420P, {{"tune", "film+warp"}}, AVERROR(EINVAL)},
        OpenCase{"unknown_profile", 0, 64, 64, AV_PIX_FMT_YUV420P, {{"profile", "ultra"}}, AVERROR(EINVAL)},
        OpenCase{"bad_x264opts", 0, 64, 64, AV_PIX_FMT_YUV420P, {{"x264opts", "nosuchkey=1"}}, -1},
        OpenCase{"bad_x264_params_only_warn", 0, 64, 64, AV_PIX_FMT_YUV420P, {{"x264-params", "nosuchkey=1:ref=2"}}, 0},
        OpenCase{"unsupported_format", 0, 64, 64, AV_PIX_FMT_RGBA, {}, AVERROR(EINVAL)},
        OpenCase{"plain_4_2_2_is_fine", 0, 64, 64, AV_PIX_FMT_YUV422P, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
