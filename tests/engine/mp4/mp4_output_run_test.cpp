// Whole conversions whose MP4 outputs carry the 360-degree additions, with
// camera fixtures from make-camera-fixture: a two-lens clip converted with
// every fragment layout the muxer offers, fragmented stream copies of a
// calibrated camera file, and the track-size warning of a square one-lens
// conversion. ffprobe, ffmpeg and panoview-calib judge the outputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "calibration/block/calib_key.h"
#include "engine/transcode.h"
#include "tests/support/engine_log_capture.h"
#include "tests/support/test_support.h"

namespace {

namespace ts = testing_support;

constexpr char kKey[] = "TEST-KEY-0123456";

bool have_tools() { return ts::have_program("ffmpeg") && ts::have_program("ffprobe"); }

// Camera files made once per program: a short two-lens clip with sound
// (320 x 160, eight frames) and a square one-lens clip (1440 x 1440, three
// frames), both with a key frame every three frames and a calibration block
// enciphered with the test key.
struct Cameras {
    ts::TempDir dir;
    std::string dual, single;
    bool ok = false;
};

bool camera_from_scene(const std::string& scene_args, const char* camera, const std::string& scene,
                       const std::string& out) {
    ts::CommandResult r = ts::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", scene_args, "-f",
                                   "lavfi", "-i", "sine=f=440:sample_rate=48000", "-frames:v",
                                   "8", "-c:v", "libx264", "-preset", "ultrafast", "-g", "3",
                                   "-c:a", "aac", "-shortest", scene});
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return false;
    // make-camera-fixture is a tool of this build: a fixture it fails to make is a failure.
    r = ts::run({ts::bin("make-camera-fixture"), "--key", kKey, "--camera", camera, "--from", scene,
                 "--out", out});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
}

const Cameras& cameras() {
    static std::unique_ptr<Cameras> c;
    if (c) return *c;
    c = std::make_unique<Cameras>();
    c->dual = c->dir.file("dual.mp4");
    c->single = c->dir.file("single.mp4");
    c->ok = camera_from_scene("testsrc2=s=320x160:r=25", "dual", c->dir.file("scene2.mp4"), c->dual) &&
            camera_from_scene("testsrc2=s=1440x1440:r=25:d=0.12", "single", c->dir.file("scene1.mp4"),
                              c->single);
    return *c;
}

// One conversion in this process: "ffmpeg [-v error] -y -i IN ARGS OUT".
int convert(const std::string& in, const std::vector<std::string>& args, const std::string& out,
            bool quiet = true) {
    std::vector<std::string> a = {"ffmpeg", "-y", "-i", in};
    if (quiet) a.insert(a.begin() + 1, {"-v", "error"});
    a.insert(a.end(), args.begin(), args.end());
    a.push_back(out);
    std::vector<const char*> argv;
    for (const auto& s : a) argv.push_back(s.c_str());
    return transcode_run(int(argv.size()), argv.data(), 0, 0, 0, nullptr, nullptr, 0, 0, 0);
}

// ffprobe's view of the video stream: size, frames counted, spherical side
// data.
std::string probe(const std::string& path) {
    ts::CommandResult r = ts::run({"ffprobe", "-v", "error", "-select_streams", "v", "-count_frames",
                                   "-show_entries",
                                   "stream=index,codec_type,width,height,nb_read_frames:"
                                   "stream_side_data=side_data_type,projection",
                                   "-of", "default=nw=1", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << path;
    return r.out;
}

// What ffmpeg says while decoding every frame with -xerror: nothing, for a
// sound file.
std::string decode_words(const std::string& path) {
    ts::CommandResult r = ts::run({"ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(r.status, 0) << path;
    return r.out + r.err;
}

bool holds_box(const std::string& path, const char* type) {
    const std::vector<uint8_t> d = ts::read_file(path);
    return std::search(d.begin(), d.end(), type, type + 4) != d.end();
}

class OutputRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_tools()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
        ASSERT_TRUE(cameras().ok) << "camera fixtures not made";
        ASSERT_EQ(calib_set_key(kKey), 0);
    }
};

// The two-lens conversion every fragmented one is compared with: key frames
// every three frames, so that the fragmented outputs hold several fragments.
const std::vector<std::string> kEncode = {"-g", "3", "-preset", "ultrafast"};

const std::string& reference_probe() {
    static const std::string text = [] {
        ts::TempDir dir;
        const std::string out = dir.file("plain.mp4");
        EXPECT_EQ(convert(cameras().dual, kEncode, out), 0);
        return probe(out);
    }();
    return text;
}

struct FragmentFlags {
    const char* name;
    std::vector<std::string> args;
};

const FragmentFlags kFragmentFlags[] = {
    {"frag_keyframe", {"-movflags", "frag_keyframe"}},
    {"empty_moov", {"-movflags", "frag_keyframe+empty_moov"}},
    {"frag_duration", {"-frag_duration", "120000"}},
    {"default_base_moof", {"-movflags", "frag_keyframe+empty_moov+default_base_moof"}},
    {"faststart", {"-movflags", "frag_keyframe+faststart"}},
    {"separate_moof", {"-movflags", "frag_keyframe+empty_moov+separate_moof"}},
    {"global_sidx", {"-movflags", "frag_keyframe+global_sidx+omit_tfhd_offset"}},
    {"global_sidx_base_moof", {"-movflags", "frag_keyframe+empty_moov+default_base_moof+global_sidx"}},
    {"dash", {"-movflags", "dash"}},
    {"frag_custom", {"-movflags", "frag_custom"}},
    {"omit_tfhd_offset", {"-movflags", "frag_keyframe+omit_tfhd_offset"}},
};

class FragmentedOutput : public OutputRun, public ::testing::WithParamInterface<FragmentFlags> {};

// A fragmented output holds the same video as the plain one, marked as an
// equirectangular video, its track declaring the encoded 320 x 160, and it
// decodes to the end without a word. (Its sound keeps the encoder's first
// packet, which a plain file's edit list leaves out: the muxer's fragments
// carry no edit list.)
TEST_P(FragmentedOutput, IsMarkedAs360AndDecodesLikeThePlainOutput) {
    const std::string& want = reference_probe();
    ASSERT_NE(want.find("codec_type=video\nwidth=320\nheight=160\n"), std::string::npos) << want;
    ASSERT_NE(want.find("side_data_type=Spherical Mapping\nprojection=equirectangular\n"),
              std::string::npos) << want;
    ts::TempDir dir;
    const std::string out = dir.file("out.mp4");
    std::vector<std::string> args = kEncode;
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    ASSERT_EQ(convert(cameras().dual, args, out), 0);
    ASSERT_TRUE(holds_box(out, "mvex")) << "not a fragmented file";
    EXPECT_EQ(probe(out), want);
    EXPECT_EQ(decode_words(out), "");
}

INSTANTIATE_TEST_SUITE_P(Flags, FragmentedOutput, ::testing::ValuesIn(kFragmentFlags),
                         [](const auto& info) { return std::string(info.param.name); });

// panoview-calib's reading of a file (record, lenses, seams), which must be
// a calibrated camera file.
std::string calibration_of(const std::string& path) {
    ts::CommandResult r = ts::run({ts::bin("panoview-calib"), path}, {std::string("PANOVIEW_CALIB_KEY=") + kKey});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("calibration=ok"), std::string::npos) << path << "\n" << r.out;
    return r.out;
}

// A fragmented stream copy of a camera file stays a calibrated camera file:
// the same record is read from it as from the camera's own file, and it is
// not marked as a 360 video.
TEST_F(OutputRun, FragmentedStreamCopyKeepsTheCalibration) {
    const std::string want = calibration_of(cameras().dual);
    for (const char* flags : {"frag_keyframe+empty_moov", "frag_keyframe"}) {
        SCOPED_TRACE(flags);
        ts::TempDir dir;
        const std::string out = dir.file("copy.mp4");
        ASSERT_EQ(convert(cameras().dual, {"-c", "copy", "-movflags", flags}, out), 0);
        ASSERT_TRUE(holds_box(out, "moof"));
        EXPECT_EQ(calibration_of(out), want);
        EXPECT_EQ(probe(out).find("Spherical"), std::string::npos);
        EXPECT_EQ(decode_words(out), "");
    }
}

// The square one-lens conversion declares 1440 x 720 and says so in the
// warning "track->width = 1440, 720"; a "-d" run, whose log drops every
// message, says nothing and declares the same.
TEST_F(OutputRun, SquareOneLensConversionReportsItsTrackSize) {
    ts::TempDir dir;
    const std::string out = dir.file("square.mp4");
    const std::vector<std::string> env = {std::string("PANOVIEW_CALIB_KEY=") + kKey};
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "-d" : "logged");
        std::vector<std::string> argv = {ts::bin("panoview-transcode"), "--"};
        if (quiet) argv.push_back("-d");
        for (const char* a : {"-i", cameras().single.c_str(), "-preset", "ultrafast", "-y", out.c_str()})
            argv.push_back(a);
        ts::CommandResult r = ts::run(argv, env);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string said = r.out + r.err;
        if (quiet) EXPECT_EQ(said.find("track->width"), std::string::npos) << said;
        else EXPECT_NE(said.find("track->width = 1440, 720"), std::string::npos) << said;
        EXPECT_NE(probe(out).find("width=1440\nheight=720\n"), std::string::npos);
    }
}

// A landscape two-lens conversion keeps its width, and its video says
// nothing; its sound track (0 x 0) takes the same rule as every stream of a
// lens run and reports 0, 0.
TEST_F(OutputRun, LandscapeConversionReportsOnlyTheSoundTrack) {
    ts::TempDir dir;
    engine_test::LogCapture log;
    ASSERT_EQ(convert(cameras().dual, kEncode, dir.file("wide.mp4"), false), 0);
    EXPECT_EQ(log.count("track->width = "), 1u) << log.str();
    EXPECT_TRUE(log.contains("track->width = 0, 0")) << log.str();
}

}  // namespace
