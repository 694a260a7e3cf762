// The converter's output format and its edge cases: the quality selector
// (judged by cjpeg's quantisation tables), photos of every sampling and of
// odd sizes (judged by ffmpeg), truncated photos, and the failures, none of
// which leaves an output behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "photo/jpeg_codec.h"
#include "photo/panorama_photo.h"
#include "tests/photo/converter/photo_test_util.h"
#include "tests/support/test_support.h"

namespace {

namespace ts = testing_support;
namespace pt = photo_test;
namespace fs = std::filesystem;

class ConvertFormat : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "cjpeg"})
            if (!ts::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    }

    // A test picture as PPM, for cjpeg. It is blurred so that its colours
    // change smoothly: then any sound way of bringing chroma to 4:2:0 gives
    // nearly the same planes, and ffmpeg's conversion can judge ours.
    std::string ppm(int w, int h) {
        const std::string out = dir.file("scene_" + std::to_string(w) + "x" + std::to_string(h) + ".ppm");
        // The source draws even sizes: odd ones are cut from the next even one.
        const std::string size = std::to_string(w + (w & 1)) + "x" + std::to_string(h + (h & 1));
        const std::string crop = "gblur=sigma=6,format=rgb24,crop=" + std::to_string(w) + ":" + std::to_string(h) + ":0:0";
        if (!fs::exists(out)) {
            EXPECT_TRUE(pt::lavfi_picture("testsrc2=s=" + size, out, {"-vf", crop}));
        }
        return out;
    }

    std::string cjpeg(const std::vector<std::string>& options, int w, int h, const std::string& name) {
        const std::string out = dir.file(name);
        std::vector<std::string> argv = {"cjpeg"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-outfile", out, ppm(w, h)});
        const auto r = ts::run(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    int convert(const std::string& in, const std::string& out, int quality = 2) {
        return convert_panorama_photo(in.c_str(), out.c_str(), 0, 0, quality, nullptr, 0, 0, 0);
    }

    // No file the conversion made is left in the folder: neither an output
    // nor the file it is written into first.
    void expect_nothing_left(const std::string& but = "") {
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
            if (!but.empty()) {
                EXPECT_NE(name, fs::path(but).filename().string());
            }
        }
    }

    ts::TempDir dir;
};

struct QualityCase {
    int selector;
    int quality;
};

class QualitySelector : public ConvertFormat, public ::testing::WithParamInterface<QualityCase> {};

TEST_P(QualitySelector, WritesTheTablesOfItsQuality) {
    const std::string photo = cjpeg({"-quality", "75"}, 320, 160, "photo.jpg");
    const std::string out = dir.file("out.jpg");
    ASSERT_EQ(convert(photo, out, GetParam().selector), 0);
    const std::string peer = cjpeg({"-quality", std::to_string(GetParam().quality)}, 320, 160, "peer.jpg");
    const auto ours = pt::quantisation_tables(out), theirs = pt::quantisation_tables(peer);
    ASSERT_EQ(ours.size(), 4u);
    ASSERT_EQ(theirs.size(), 4u);
    ASSERT_EQ(theirs[0].size(), 64u);
    EXPECT_EQ(ours[0], theirs[0]) << "luma table";
    EXPECT_EQ(ours[1], theirs[1]) << "chroma table";
}

INSTANTIATE_TEST_SUITE_P(Selectors, QualitySelector,
                         ::testing::Values(QualityCase{2, 100}, QualityCase{1, 99}, QualityCase{0, 90},
                                           QualityCase{-1, 100}),
                         [](const auto& info) {
                             const int s = info.param.selector;
                             return s < 0 ? "minus_" + std::to_string(-s) : std::to_string(s);
                         });

// Photos of every sampling the converter takes and sizes that are odd, or
// whose even width is 2 mod 4 (an odd output height): the output is the
// even-rounded width by half of it, holding the photo.
struct ShapeCase {
    const char* name;
    std::vector<std::string> cjpeg;
    int w, h;
};

class PhotoShape : public ConvertFormat, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(PhotoShape, ConvertsIntoTheTwoToOnePicture) {
    const ShapeCase& c = GetParam();
    const std::string photo = cjpeg(c.cjpeg, c.w, c.h, "photo.jpg");
    const std::string out = dir.file("out.jpg");
    ASSERT_EQ(convert(photo, out), 0);

    const pt::Decoded got = pt::decode(out);
    const int w = c.w + (c.w & 1);
    ASSERT_EQ(got.width, w);
    ASSERT_EQ(got.height, w / 2);
    ASSERT_EQ(got.pix_fmt, "yuvj420p");
    // The photo as ffmpeg brings it to 4:2:0.
    const std::string want_raw = dir.file("want.yuv");
    ASSERT_TRUE(pt::ffmpeg({"-i", photo, "-pix_fmt", "yuvj420p", "-f", "rawvideo", want_raw}));
    const auto want = ts::read_file(want_raw);

    const int rows = std::min(c.h, w / 2), cw = (c.w + 1) / 2, crows = (rows + 1) / 2;
    const size_t got_luma = size_t(w) * (w / 2), want_luma = size_t(c.w) * c.h;
    ASSERT_EQ(got.bytes.size(), got_luma + 2 * size_t(w / 2) * ((w / 2 + 1) / 2));
    ASSERT_EQ(want.size(), want_luma + 2 * size_t(cw) * ((c.h + 1) / 2));
    double se_y = 0, se_c = 0;
    size_t n_y = 0, n_c = 0;
    // A grey photo gets one chroma value: 128, or next to it where the
    // encoder's DC class mark (in the low bit of each quantised DC) shows
    // through another decoder.
    bool grey = true;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < c.w; ++x, ++n_y) {
            const double d = double(got.bytes[size_t(y) * w + x]) - want[size_t(y) * c.w + x];
            se_y += d * d;
        }
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < crows; ++y)
            for (int x = 0; x < cw; ++x, ++n_c) {
                const uint8_t g = got.bytes[got_luma + p * size_t(w / 2) * ((w / 2 + 1) / 2) + size_t(y) * (w / 2) + x];
                const double d = double(g) - want[want_luma + p * size_t(cw) * ((c.h + 1) / 2) + size_t(y) * cw + x];
                se_c += d * d;
                grey = grey && std::abs(g - 128) <= 1 && g == got.bytes[got_luma + size_t(y) * (w / 2) + x];
            }
    auto psnr = [](double se, size_t n) { return se == 0 ? 100.0 : 10 * std::log10(255.0 * 255.0 * double(n) / se); };
    EXPECT_GE(psnr(se_y, n_y), 45.0);
    EXPECT_GE(psnr(se_c, n_c), 42.0);
    if (c.cjpeg.front() == "-grayscale") {
        EXPECT_TRUE(grey) << "a grey photo stays grey";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Photos, PhotoShape,
    ::testing::Values(ShapeCase{"s420_even", {"-sample", "2x2", "-quality", "95"}, 640, 320},
                      ShapeCase{"s420_odd", {"-sample", "2x2", "-quality", "95"}, 641, 321},
                      ShapeCase{"s422_odd_rows", {"-sample", "2x1", "-quality", "95"}, 644, 323},
                      ShapeCase{"s440_odd_columns", {"-sample", "1x2", "-quality", "95"}, 643, 320},
                      ShapeCase{"s444_width_2_mod_4", {"-sample", "1x1", "-quality", "95"}, 642, 321},
                      ShapeCase{"grey", {"-grayscale", "-quality", "95"}, 641, 320},
                      ShapeCase{"progressive_taller", {"-progressive", "-quality", "95"}, 480, 360},
                      ShapeCase{"restarts_flatter", {"-restart", "2", "-quality", "95"}, 600, 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertFormat, OtherSamplingIsRefused) {
    const std::string photo = cjpeg({"-sample", "4x1"}, 320, 160, "photo.jpg");
    const std::string out = dir.file("out.jpg");
    EXPECT_EQ(convert(photo, out), JPEG_ERR_UNSUPPORTED);
    expect_nothing_left(out);
}

TEST_F(ConvertFormat, TruncatedPhotoConvertsWithGreyWhereDataIsMissing) {
    const std::string whole = cjpeg({"-quality", "90"}, 640, 320, "whole.jpg");
    auto bytes = ts::read_file(whole);
    bytes.resize(bytes.size() / 2);
    const std::string photo = dir.file("cut.jpg"), out = dir.file("out.jpg");
    ts::write_file(photo, bytes);
    ASSERT_EQ(convert(photo, out), 0);
    const pt::Decoded got = pt::decode(out), want = pt::decode(whole);
    ASSERT_EQ(got.width, 640);
    ASSERT_EQ(got.height, 320);
    // The top rows are there; the bottom ones are mid-grey.
    EXPECT_GE(pt::psnr_rows(got.bytes.data(), want.bytes.data(), 640, 0, 64), 40.0);
    double sum = 0;
    for (size_t i = size_t{640} * 288; i < size_t{640} * 320; ++i) sum += got.bytes[i];
    EXPECT_NEAR(sum / (640.0 * 32), 128.0, 2.0);
}

// Frame headers may claim up to 65535 x 65535 pixels: a photo, or a
// panorama of its width, beyond the converter's pixel cap is refused before
// anything of its size is allocated.
TEST_F(ConvertFormat, PicturesBeyondThePixelCapAreRefused) {
    const auto small = ts::read_file(cjpeg({}, 64, 32, "small.jpg"));
    for (const auto& [w, h] : {std::pair{16384, 8192}, std::pair{16384, 16}}) {
        auto bytes = small;
        size_t at = 2;
        while (at + 9 < bytes.size() && !(bytes[at] == 0xFF && bytes[at + 1] == 0xC0))
            at += 2 + (size_t(bytes[at + 2]) << 8 | bytes[at + 3]);
        ASSERT_LT(at + 9, bytes.size()) << "no frame header";
        bytes[at + 5] = uint8_t(h >> 8);
        bytes[at + 6] = uint8_t(h);
        bytes[at + 7] = uint8_t(w >> 8);
        bytes[at + 8] = uint8_t(w);
        const std::string photo = dir.file("huge.jpg"), out = dir.file("out.jpg");
        ts::write_file(photo, bytes);
        EXPECT_EQ(convert(photo, out), PHOTO_ERR_NO_MEMORY) << w << " x " << h;
        expect_nothing_left(out);
    }
}

struct FailureCase {
    const char* name;
    const char* input;    // in the folder; "" for a picture made by cjpeg
    const char* output;   // in the folder
    int result;
};

class Failure : public ConvertFormat, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failure, ReturnsItsCodeAndLeavesNoOutput) {
    const FailureCase& c = GetParam();
    std::string in = dir.file(c.input);
    if (*c.input == '\0') in = cjpeg({}, 320, 160, "photo.jpg");
    ts::write_file(dir.file("text.jpg"), std::string("not a picture\n"));
    fs::create_directory(dir.file("folder.jpg"));
    const std::string out = dir.file(c.output);
    EXPECT_EQ(convert(in, out), c.result);
    EXPECT_FALSE(fs::is_regular_file(out));
    expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(
    Photos, Failure,
    ::testing::Values(FailureCase{"missing_input", "absent.jpg", "out.jpg", PHOTO_ERR_NO_INPUT},
                      FailureCase{"not_a_jpeg", "text.jpg", "out.jpg", JPEG_ERR_DATA},
                      FailureCase{"folder_as_input", "folder.jpg", "out.jpg", JPEG_ERR_DATA},
                      FailureCase{"missing_output_folder", "", "absent/out.jpg", PHOTO_ERR_NO_MEMORY},
                      FailureCase{"output_is_a_folder", "", "folder.jpg", PHOTO_ERR_NO_MEMORY}),
    [](const auto& info) { return std::string(info.param.name); });

// A write that fails (here: past the file-size limit) reports a short write
// and leaves the previous output as it was.
TEST_F(ConvertFormat, FailedWriteKeepsThePreviousOutput) {
    const std::string photo = cjpeg({"-quality", "95"}, 640, 320, "photo.jpg");
    const std::string out = dir.file("out.jpg");
    ts::write_file(out, std::string("the previous picture"));
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int result = convert(photo, out);
        if (write(pipe_fd[1], &result, sizeof result) != sizeof result) _exit(2);
        _exit(0);
    }
    close(pipe_fd[1]);
    int result = -1;
    ASSERT_EQ(read(pipe_fd[0], &result, sizeof result), ssize_t(sizeof result));
    close(pipe_fd[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(result, JPEG_ERR_WRITE);
    EXPECT_EQ(ts::read_file(out), std::vector<uint8_t>(std::begin("the previous picture"),
                                                       std::end("the previous picture") - 1));
    expect_nothing_left();

    // Without the limit the same conversion replaces it.
    ASSERT_EQ(convert(photo, out), 0);
    EXPECT_EQ(pt::decode(out).width, 640);
}

}  // namespace
