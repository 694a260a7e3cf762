// Whole conversions through transcode_run with camera fixtures from
// make-camera-fixture: the geometry of a lossless two-lens conversion
// against our stitcher and against the scene, the low-light sequence, a
// stop during a long high-quality run, and (label slow, ADAPTER_MATRIX) the
// matrix of quality vectors x camera kinds x rotations judged by ffprobe,
// ffmpeg and exiftool.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calibration/block/calib_key.h"
#include "calibration/calib_record.h"
#include "calibration/calib_region.h"
#include "calibration/mp4_udta_reader.h"
#include "calibration/stitcher.h"
#include "engine/transcode.h"
#include "enhance/delight.h"
#include "tests/support/run_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::run;
using testing_support::TempDir;

constexpr char kKey[] = "TEST-KEY-0123456";

bool have_tools() {
    return testing_support::have_program("ffmpeg") && testing_support::have_program("ffprobe");
}

// One conversion in this process: "ffmpeg -v error -y -i IN ARGS OUT".
int convert(const std::string& in, const std::vector<std::string>& args, const std::string& out,
            int rotation = 0, int lowlight = 0) {
    // The argument list mirrors an ffmpeg command line, with "ffmpeg" as argv[0]. The caller's
    // args sit between the input and the output, so they apply to the output the way the tool
    // would read them.
    std::vector<std::string> a = {"ffmpeg", "-v", "error", "-y", "-i", in};
    a.insert(a.end(), args.begin(), args.end());
    a.push_back(out);
    std::vector<const char*> argv;
    for (const auto& s : a) argv.push_back(s.c_str());
    // Only rotation and lowlight vary between calls; every other argument of transcode_run is
    // passed as zero or null here. The return value is the engine's status: the tests expect 0 for
    // a finished run and TC_STOPPED for a stopped one.
    return transcode_run(int(argv.size()), argv.data(), rotation, 0, lowlight, nullptr, nullptr, 0,
                         0, 0);
}

// All frames of a video as raw I420.
std::vector<uint8_t> decode_all(const std::string& path, const std::string& raw) {
    // The external ffmpeg tool decodes to headerless yuv420p. Frame i then starts at i *
    // frame_bytes(w, h), which is how the tests slice the buffers.
    auto r = run({"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "rawvideo", "-pix_fmt",
                  "yuv420p", raw});
    // EXPECT rather than ASSERT because the helper returns a value. A failed decode surfaces later
    // as a size mismatch in the caller.
    EXPECT_EQ(r.status, 0) << r.err;
    return testing_support::read_file(raw);
}

// The two-lens record a fixture was made with, from its plaintext record.
bool dual_record_of(const std::string& record_path, DualLensRecord* out) {
    // Returns false on an empty or unreadable file, on a parse failure, or when no lens item is
    // long enough. Only the first qualifying lens item is copied.
    const auto bytes = testing_support::read_file(record_path);
    CalibRecord rec{};
    if (bytes.empty() || calib_parse(bytes.data(), uint32_t(bytes.size()), &rec) != CALIB_PARSE_OK)
        return false;
    for (int i = 0; i < rec.stored_count; ++i) {
        const CalibItem& item = rec.items[i];
        if (item.type == CALIB_ITEM_LENS && item.length >= kDualLensItemSize) {
            // Copies sizeof(DualLensRecord) bytes, which the length check above keeps inside the
            // item when kDualLensItemSize is at least that size.
            std::memcpy(out, item.payload, sizeof *out);
            return true;
        }
    }
    return false;
}

// A one-second two-lens camera clip drawn from a testsrc2 scene.
struct SceneFixture {
    TempDir dir;
    std::string scene, camera;
    DualLensRecord record{};
    bool ok = false;
};

constexpr int SW = 1920, SH = 960;

const SceneFixture& scene_fixture() {
    // Built once per process and shared by both tests that use it. A failed build leaves ok false
    // and is returned again on later calls without a retry, so each dependent test fails on its
    // own ASSERT.
    static std::unique_ptr<SceneFixture> f;
    if (f) return *f;
    f = std::make_unique<SceneFixture>();
    f->scene = f->dir.file("scene.mp4");
    f->camera = f->dir.file("camera.mp4");
    // One second of 1920x960 testsrc2 at 30 fps, encoded losslessly (qp 0), with a stereo 48 kHz
    // tone so the camera clip also carries audio. The PSNR check later compares against this exact
    // scene.
    auto r = run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                  "testsrc2=s=1920x960:r=30", "-f", "lavfi", "-i", "sine=f=440:sample_rate=48000",
                  "-t", "1", "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast", "-c:a", "aac",
                  "-ac", "2", "-shortest", f->scene});
    // Leaves ok false, so the tests report "fixture not made" instead of running on a missing
    // scene.
    if (r.status != 0) return *f;
    r = run({testing_support::bin("make-camera-fixture"), "--key", kKey, "--camera", "dual",
             "--scene", f->scene, "--out", f->camera, "--record-out", f->dir.file("record.bin")});
    // ok needs both the tool's success and a record that parses. The stitcher in the tests must
    // use the same record the clip was rendered with.
    f->ok = r.status == 0 && dual_record_of(f->dir.file("record.bin"), &f->record);
    return *f;
}

class AdapterRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test here runs the external tools, so a missing tool skips the test rather than
        // failing it.
        if (!have_tools()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
        // Must succeed before any conversion: the engine parses the fixture's calibration with
        // this key, the same one the fixtures were written with.
        ASSERT_EQ(calib_set_key(kKey), 0);
    }
};

// One luma plane plus two quarter-size chroma planes; this is exact only for even sizes. For
// 1920x960 that is 1843200 + 2 * 460800 = 2764800 bytes.
size_t frame_bytes(int w, int h) { return size_t(w) * h * 3 / 2; }

// Luma PSNR leaving out the polar eighths and columns near the two seams.
double masked_luma_psnr(const uint8_t* a, const uint8_t* b, int w, int h) {
    // Only the luma plane is compared. Rows in the top and bottom eighth are skipped: for h = 960
    // that is rows 0–119 and 840–959.
    double se = 0;
    size_t n = 0;
    for (int y = h / 8; y < h - h / 8; ++y)
        for (int x = 0; x < w; ++x) {
            // Drops 79 columns around each seam. With w = 1920 these are x = 441..519 and
            // 1401..1479, centred on 480 and 1440.
            if (std::abs(x - w / 4) < 40 || std::abs(x - 3 * w / 4) < 40) continue;
            const double d = double(a[size_t(y) * w + x]) - b[size_t(y) * w + x];
            se += d * d;
            ++n;
        }
    // The 1e-9 floor keeps identical inputs from dividing by zero; they yield a very large finite
    // value instead of infinity.
    return 10 * std::log10(255.0 * 255.0 * double(n) / std::max(se, 1e-9));
}

// A lossless conversion gives our stitcher's pictures of the decoded camera
// frames bit for bit, and the scene outside the seams and poles.
TEST_F(AdapterRun, LosslessTwoLensConversionIsTheStitchersPicture) {
    const SceneFixture& f = scene_fixture();
    ASSERT_TRUE(f.ok) << "fixture not made";
    TempDir dir;
    const std::string out = dir.file("out.mp4");
    // qp 0 makes the encode lossless, so the decoded output can be compared byte for byte. -an
    // leaves the audio out.
    ASSERT_EQ(convert(f.camera, {"-qp", "0", "-preset", "ultrafast", "-an"}, out), 0);

    const auto camera = decode_all(f.camera, dir.file("camera.yuv"));
    const auto stitched = decode_all(out, dir.file("out.yuv"));
    const auto scene = decode_all(f.scene, dir.file("scene.yuv"));
    const size_t fb = frame_bytes(SW, SH);
    ASSERT_EQ(camera.size() % fb, 0u);
    const size_t n = camera.size() / fb;
    ASSERT_EQ(stitched.size(), n * fb);
    // The scene may hold more frames than the camera clip; only the first n are compared.
    ASSERT_GE(scene.size(), n * fb);

    // Same record and same 1920x960 size in and out, with no rotation. This is the picture the
    // engine should have produced for each camera frame.
    StitcherContext* s = stitcher_create(&f.record, SW, SH, SW, SH, 0, 0, 0, 0, 1, 0, nullptr, 0);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> want(fb);
    for (size_t i = 0; i < n; ++i) {
        stitcher_process(s, camera.data() + i * fb, want.data());
        // Exact equality relies on the lossless encode. The PSNR bound below checks the geometry
        // against the original scene instead, away from the seams and poles.
        EXPECT_EQ(std::memcmp(want.data(), stitched.data() + i * fb, fb), 0) << "frame " << i;
        const double psnr = masked_luma_psnr(stitched.data() + i * fb, scene.data() + i * fb, SW, SH);
        EXPECT_GE(psnr, 35.0) << "frame " << i;
    }
    stitcher_free(s);
}

// With the low-light switch the conversion holds the stitched frames passed
// through the enhancer in order.
TEST_F(AdapterRun, LowLightConversionIsTheEnhancedSequence) {
    const SceneFixture& f = scene_fixture();
    ASSERT_TRUE(f.ok) << "fixture not made";
    TempDir dir;
    const std::string out = dir.file("out.mp4");
    ASSERT_EQ(convert(f.camera, {"-qp", "0", "-preset", "ultrafast", "-an"}, out, 0, 1), 0);
    const auto camera = decode_all(f.camera, dir.file("camera.yuv"));
    const auto enhanced = decode_all(out, dir.file("out.yuv"));
    const size_t fb = frame_bytes(SW, SH);
    const size_t n = camera.size() / fb;
    // More than two frames, so that the order of frames through the enhancer is exercised, not
    // just a single picture.
    ASSERT_GT(n, 2u);
    ASSERT_EQ(enhanced.size(), n * fb);

    StitcherContext* s = stitcher_create(&f.record, SW, SH, SW, SH, 0, 0, 0, 0, 1, 0, nullptr, 0);
    // delight_process works in place, and one context is fed every frame in order. For the frames
    // to match bit for bit, these parameters must give what the engine's low-light path gives.
    const delight_params params{0, SW, SH, {8, 0, 0}};
    delight_context* d = delight_create(&params);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> want(fb);
    for (size_t i = 0; i < n; ++i) {
        stitcher_process(s, camera.data() + i * fb, want.data());
        delight_process(d, want.data(), 0);
        EXPECT_EQ(std::memcmp(want.data(), enhanced.data() + i * fb, fb), 0) << "frame " << i;
    }
    delight_free(d);
    stitcher_free(s);
}

// Signature of the progress callback; both arguments are ignored. The first report asks the
// running conversion to stop.
void stop_on_report(void*, float) { transcode_stop(); }

// A stop asked for at the first progress report of a long stitched run at
// the highest quality ends it promptly with 2000 and a readable file.
TEST_F(AdapterRun, StopDuringAStitchedRun) {
    TempDir dir;
    const std::string clip = dir.file("clip.mp4"), camera = dir.file("camera.mp4");
    run_test::ClipSpec spec;
    spec.width = 1920;
    spec.height = 960;
    // Twenty seconds at 1920x960, so a full run lasts well beyond the 6 s bound checked below.
    spec.seconds = 20;
    ASSERT_TRUE(run_test::make_clip(clip, spec));
    auto made = run({testing_support::bin("make-camera-fixture"), "--key", kKey, "--camera", "dual",
                     "--from", clip, "--out", camera});
    ASSERT_EQ(made.status, 0) << made.err;
    // The callback is cleared right after the run so that later tests in the same process are not
    // stopped by it.
    transcode_set_progress_callback(stop_on_report, nullptr);
    const auto start = std::chrono::steady_clock::now();
    // The "high" vector: the highest quality the matrix uses.
    const int got = convert(camera, {"-b:v", "20000k"}, dir.file("out.mp4"));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    transcode_set_progress_callback(nullptr, nullptr);
    EXPECT_EQ(got, TC_STOPPED);
    // Stored as a test property in gtest's XML output so the stop latency can be watched across
    // runs.
    RecordProperty("seconds_to_stop", std::to_string(took));
    EXPECT_LT(took, 6.0);   // the whole run takes several times longer
    // Even after a stop the output must be a file ffprobe can read.
    EXPECT_TRUE(run_test::probe_ok(dir.file("out.mp4")));
}

// The engine's help and encoder listing show the adapter in libx264's place.
TEST_F(AdapterRun, HelpAndListingShowTheAdapter) {
    // Runs the engine binary with ffmpeg-style arguments after "--". The input does not exist;
    // only the printed help text is inspected, not the exit status.
    auto help = run({testing_support::bin("panoview-transcode"), "--", "-hide_banner", "-h",
                     "encoder=libx264", "-i", "/nonexistent/in.mp4"});
    EXPECT_NE(help.out.find("Encoder libx264 [libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10]:"),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("libx264 AVOptions:"), std::string::npos);
    // Each option ends with a space so that a longer option sharing the prefix cannot satisfy the
    // check.
    for (const char* option : {"-crf_max ", "-x264-params ", "-forced-idr ", "-sc_threshold "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    auto list = run({testing_support::bin("panoview-transcode"), "--", "-hide_banner", "-encoders",
                     "-i", "/nonexistent/in.mp4"});
    // In ffmpeg's encoder listing the six characters are capability flags. " V..... " requires a
    // video encoder with none of the other flags set. The second check rules out the D flag
    // (direct rendering) in particular.
    EXPECT_NE(list.out.find(" V..... libx264 "), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find(" V....D libx264 "), std::string::npos);
}

// ---- the matrix (label slow) ----

#ifdef ADAPTER_MATRIX

enum class Kind { DualLandscape, DualPortrait, Single, OtherCamera, Plain };

// Describes one input kind: the size of the clip made for it, the make-camera-fixture camera, the
// output size expected whatever the rotation, and whether spherical metadata is expected.
struct KindSpec {
    const char* name;
    int w, h;
    const char* camera;   // make-camera-fixture --camera, or null for a plain clip
    int out_w, out_h;
    bool spherical;
};

// The portrait two-lens clip 1088x2160 is expected to come out landscape at 2160x1080. The
// one-lens 1920x1080 clip comes out at 1920x960. The other camera's clip is stream-copied at its
// own size.
const KindSpec kKinds[] = {
    {"two_lens_3840x1920", 3840, 1920, "dual", 3840, 1920, true},
    {"two_lens_1088x2160", 1088, 2160, "dual", 2160, 1080, true},
    {"one_lens_1920x1080", 1920, 1080, "single", 1920, 960, true},
    {"other_camera_copy", 1280, 720, "other", 1280, 720, false},
    {"plain_1280x720", 1280, 720, nullptr, 1280, 720, false},
};

// fps is the frame rate the output should have, so one second of it holds about fps frames; "low"
// sets -r 15.
struct Vector {
    const char* name;
    std::vector<std::string> args;
    int fps;
};

const Vector kVectors[] = {
    {"high", {"-b:v", "20000k"}, 30},
    {"medium", {"-b:v", "10000k", "-profile:v", "main", "-preset", "veryfast", "-refs", "2", "-bf", "1"}, 30},
    {"low", {"-b:v", "4096k", "-r", "15", "-profile:v", "main", "-preset", "veryfast", "-refs", "1", "-bf", "0"}, 15},
};

struct MatrixCase {
    // kind and vector index kKinds and kVectors; rotation is in degrees.
    int kind, vector, rotation;
};

// gtest calls this to print a case in failure messages.
void PrintTo(const MatrixCase& c, std::ostream* os) {
    *os << kKinds[c.kind].name << "/" << kVectors[c.vector].name << "/" << c.rotation;
}

// Two-second camera clips, made once.
const std::string& kind_fixture(int kind) {
    // Both statics live for the whole process, so each kind's clip is built once and shared by
    // every rotation and vector. A failed build is cached as an empty path and not retried.
    static TempDir dir;
    static std::map<int, std::string> made;
    auto it = made.find(kind);
    if (it != made.end()) return it->second;
    const KindSpec& k = kKinds[kind];
    // Naming files after the kind keeps the kinds from overwriting one another in the shared
    // directory.
    const std::string clip = dir.file(std::string(k.name) + "_clip.mp4");
    const std::string out = dir.file(std::string(k.name) + ".mp4");
    run_test::ClipSpec spec;
    spec.width = k.w;
    spec.height = k.h;
    spec.seconds = 2;
    std::string path;
    if (run_test::make_clip(clip, spec)) {
        // A plain kind has no camera, so the generated clip is the input itself.
        if (!k.camera) {
            path = clip;
        } else if (run({testing_support::bin("make-camera-fixture"), "--key", kKey, "--camera",
                        k.camera, "--from", clip, "--out", out})
                       .status == 0) {
            path = out;
        }
    }
    // std::map references stay valid across later insertions, so the returned reference remains
    // good for the rest of the process.
    return made.emplace(kind, path).first->second;
}

class AdapterMatrix : public AdapterRun, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(AdapterMatrix, OutputHasThePrescribedShape) {
    const MatrixCase& c = GetParam();
    const KindSpec& k = kKinds[c.kind];
    const Vector& v = kVectors[c.vector];
    const std::string& in = kind_fixture(c.kind);
    ASSERT_FALSE(in.empty()) << "fixture not made";
    TempDir dir;
    const std::string out = dir.file("out.mp4");
    // Converts only the first second of the two-second clip, which the frame-count and duration
    // checks rely on.
    std::vector<std::string> args = {"-t", "00:00:01"};
    // The other camera's clip is stream-copied, so the vector's encoder settings would not apply
    // to it.
    if (Kind(c.kind) == Kind::OtherCamera)
        args.insert(args.end(), {"-c", "copy"});
    else
        args.insert(args.end(), v.args.begin(), v.args.end());
    ASSERT_EQ(convert(in, args, out, c.rotation), 0);

    // One output line per stream. Video is expected as stream 0 and audio as stream 1, so video[0]
    // and audio[1] are the lines that matter.
    const auto video = run_test::probe_streams(out, "stream=codec_type,width,height,nb_read_frames");
    const auto audio = run_test::probe_streams(out, "stream=codec_name,sample_rate,channels");
    ASSERT_EQ(video.size(), 2u);
    // "video,W,H,FRAMES" (side data may add empty fields after it).
    std::vector<std::string> fields;
    // The loop runs to size() inclusive, so a trailing comma yields a final empty field.
    // "video,2160,1080,30," splits into 5 fields, the last one empty.
    for (size_t at = 0; at <= video[0].size();) {
        const size_t comma = std::min(video[0].find(',', at), video[0].size());
        fields.push_back(video[0].substr(at, comma - at));
        at = comma + 1;
    }
    ASSERT_GE(fields.size(), 4u) << video[0];
    EXPECT_EQ(fields[0], "video");
    EXPECT_EQ(fields[1], std::to_string(k.out_w)) << video[0];
    EXPECT_EQ(fields[2], std::to_string(k.out_h)) << video[0];
    if (Kind(c.kind) != Kind::OtherCamera) {
        // A window of fps-1 to fps+2 frames: 29–32 for the 30 fps vectors and 14–17 for "low". The
        // copy run is exempt.
        const int frames = atoi(fields[3].c_str());
        EXPECT_GE(frames, v.fps - 1);
        EXPECT_LE(frames, v.fps + 2);
    }
    EXPECT_EQ(audio[1], "aac,48000,2");
    // A copy cuts at packet boundaries: the ffmpeg tool's copy of these clips
    // also lasts 1.1 s.
    EXPECT_NEAR(run_test::probe_duration(out), 1.0, Kind(c.kind) == Kind::OtherCamera ? 0.15 : 0.1);

    auto side = run({"ffprobe", "-v", "error", "-show_streams", out});
    // Both the side-data type and the projection must appear for the stream to count as spherical.
    const bool spherical = side.out.find("side_data_type=Spherical Mapping") != std::string::npos &&
                           side.out.find("projection=equirectangular") != std::string::npos;
    EXPECT_EQ(spherical, k.spherical) << side.out;
    // A full decode to the null muxer. At -v error, an empty stderr means ffmpeg found no decode
    // errors.
    auto decode = run({"ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"});
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.err, "");
    if (Kind(c.kind) == Kind::OtherCamera) {
        // The copy carries the input's calibration block in 'moov/udta'
        // ("ZQLK"), byte for byte, as our region reader finds it.
        const auto bytes = testing_support::read_file(out);
        // Searches the whole output file as raw bytes for the block's tag.
        EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("ZQLK"), std::string::npos);
        CalibRegion a{}, b{};
        ASSERT_EQ(mp4_read_udta(in.c_str(), &a), CALIB_READ_OK);
        ASSERT_EQ(mp4_read_udta(out.c_str(), &b), CALIB_READ_OK);
        int rest_a = 0, rest_b = 0;
        // calib_find_tag must find the tag in both regions and reports through rest_* how many
        // bytes follow. Only those trailing bytes are compared: with size 100 and rest 60, bytes
        // 40..99 of each region.
        EXPECT_EQ(calib_find_tag(a.data, a.size, &rest_a), 1);
        EXPECT_EQ(calib_find_tag(b.data, b.size, &rest_b), 1);
        EXPECT_EQ(std::vector<uint8_t>(a.data + a.size - rest_a, a.data + a.size),
                  std::vector<uint8_t>(b.data + b.size - rest_b, b.data + b.size));
        calib_region_free(&a);
        calib_region_free(&b);
    }
    // Runs once per spherical kind (rotation 0, "high") and only when exiftool is installed, to
    // keep the matrix's run time down.
    if (k.spherical && c.rotation == 0 && c.vector == 0 && testing_support::have_program("exiftool")) {
        auto exif = run({"exiftool", "-G1", "-a", out});
        EXPECT_NE(exif.out.find("[XMP-GSpherical] Projection Type                : equirectangular"),
                  std::string::npos)
            << exif.out;
    }
}

std::vector<MatrixCase> matrix_cases() {
    std::vector<MatrixCase> cases;
    // Five kinds x three vectors x four rotations is 60 cases. The copy kind keeps only vector 0,
    // which drops 8 and leaves 52.
    for (int k = 0; k < int(std::size(kKinds)); ++k)
        for (int v = 0; v < int(std::size(kVectors)); ++v)
            for (int r : {0, 90, 180, 270})
                // A copy run takes no quality settings: one vector is enough.
                if (Kind(k) != Kind::OtherCamera || v == 0) cases.push_back({k, v, r});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Conversions, AdapterMatrix, ::testing::ValuesIn(matrix_cases()),
                         [](const auto& info) {
                             const MatrixCase& c = info.param;
                             // gtest test names may hold only letters, digits and underscores, so
                             // the parts are joined with "_" here, while PrintTo uses "/" for
                             // messages.
                             return std::string(kKinds[c.kind].name) + "_" + kVectors[c.vector].name +
                                    "_" + std::to_string(c.rotation);
                         });

#endif  // ADAPTER_MATRIX

}  // namespace
