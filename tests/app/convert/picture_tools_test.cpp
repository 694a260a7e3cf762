// The conversion task's picture tools: the RGBA and I420 converters judged
// by ffmpeg's full-range BT.601 conversion, the JPEG writer's qualities
// judged by djpeg and by cjpeg's quantisation tables, the loader into I420,
// and the idle operation.
#include "app/convert/percent_task.h"
#include "app/convert/transcode_engine.h"
#include "app/convert/transcode_task.h"
#include "app/convert/yuv_rgba.h"
#include "tests/app/support/media_fixtures.h"
#include "tests/photo/converter/photo_test_util.h"
#include "tests/support/test_support.h"

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

using testing_support::TempDir;

constexpr int kBlock = 8;

// A w x h RGBA picture of flat 8 x 8 blocks of random colours.
std::vector<uint8_t> block_picture(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (int by = 0; by < h; by += kBlock)
        for (int bx = 0; bx < w; bx += kBlock) {
            const uint8_t r = uint8_t(rng()), g = uint8_t(rng()), b = uint8_t(rng());
            for (int y = by; y < std::min(h, by + kBlock); ++y)
                for (int x = bx; x < std::min(w, bx + kBlock); ++x) {
                    uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
                    p[0] = r, p[1] = g, p[2] = b, p[3] = uint8_t(rng());   // alpha is not read
                }
        }
    return rgba;
}

TEST(YuvRgba, FlatBlocksMatchFfmpegsFullRangeConversion) {
    if (!testing_support::have_program("ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
    TempDir dir;
    const int w = 64, h = 32;
    const std::vector<uint8_t> rgba = block_picture(w, h, 7);
    testing_support::write_file(dir.file("in.rgba"), rgba);
    const auto r = testing_support::run({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                                         std::to_string(w) + "x" + std::to_string(h), "-i", dir.file("in.rgba"),
                                         "-vf", "scale=out_color_matrix=bt601:out_range=full:flags=accurate_rnd",
                                         "-pix_fmt", "yuv420p", "-f", "rawvideo", "-y", dir.file("out.yuv")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> expected = testing_support::read_file(dir.file("out.yuv"));
    ASSERT_EQ(expected.size(), size_t(w) * h * 3 / 2);
    std::vector<uint8_t> got(expected.size());
    ASSERT_EQ(rgba_frame_to_i420(rgba.data(), got.data(), w, h), 0);
    // Luma everywhere; chroma away from block edges, where ffmpeg's chroma
    // filter mixes neighbouring blocks.
    int worst = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) worst = std::max(worst, std::abs(int(got[i]) - int(expected[i])));
    const int cw = w / 2, ch = h / 2, cb = kBlock / 2;
    for (int plane = 0; plane < 2; ++plane)
        for (int cy = 0; cy < ch; ++cy)
            for (int cx = 0; cx < cw; ++cx) {
                if (cx % cb == 0 || cx % cb == cb - 1 || cy % cb == 0 || cy % cb == cb - 1) continue;
                const size_t i = size_t(w) * h + size_t(plane) * cw * ch + size_t(cy) * cw + cx;
                worst = std::max(worst, std::abs(int(got[i]) - int(expected[i])));
            }
    // The converter truncates Y and floors the chroma products where ffmpeg
    // rounds: a truncated Y (up to 1) moves B - Y and R - Y with it.
    EXPECT_LE(worst, 3) << "largest difference from ffmpeg";

    // And back, from our own planes (flat chroma per block): the colours
    // return within rounding, the way back clamping what left the range.
    std::vector<uint8_t> back(rgba.size());
    ASSERT_EQ(i420_frame_to_rgba(got.data(), back.data(), w, h), 0);
    std::vector<uint8_t> again(got.size());
    ASSERT_EQ(rgba_frame_to_i420(back.data(), again.data(), w, h), 0);
    worst = 0;
    for (size_t i = 0; i < back.size(); i += 4) EXPECT_EQ(back[i + 3], 255);
    for (size_t i = 0; i < size_t(w) * h; ++i) worst = std::max(worst, std::abs(int(again[i]) - int(got[i])));
    EXPECT_LE(worst, 3) << "largest luma difference after the way back and forth";
}

TEST(YuvRgba, ChromaOfABlockComesFromItsTwoRows) {
    // Top row blue, bottom row red: U is blue's, V is red's.
    const uint8_t rgba[16] = {0, 0, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0};
    uint8_t yuv[6] = {};
    ASSERT_EQ(rgba_frame_to_i420(rgba, yuv, 2, 2), 0);
    EXPECT_EQ(yuv[0], 29);   // 0.114 x 255
    EXPECT_EQ(yuv[2], 76);   // 0.299 x 255
    EXPECT_EQ(yuv[4], 255);  // blue's U: 128 + 127.5, clamped
    EXPECT_EQ(yuv[5], 255);  // red's V
}

TEST(YuvRgba, NullPointersAndOddOrEmptySizesAreRefused) {
    std::vector<uint8_t> a(64 * 4, 0), b(64 * 4, 0xAB);
    struct Case {
        int w, h;
    } const sizes[] = {{3, 2}, {2, 3}, {0, 2}, {-2, 2}, {2, -2}};
    for (const Case& c : sizes) {
        EXPECT_EQ(rgba_frame_to_i420(a.data(), b.data(), c.w, c.h), -1) << c.w << "x" << c.h;
        EXPECT_EQ(i420_frame_to_rgba(a.data(), b.data(), c.w, c.h), -1) << c.w << "x" << c.h;
    }
    EXPECT_EQ(rgba_frame_to_i420(nullptr, b.data(), 2, 2), -1);
    EXPECT_EQ(rgba_frame_to_i420(a.data(), nullptr, 2, 2), -1);
    EXPECT_EQ(i420_frame_to_rgba(nullptr, b.data(), 2, 2), -1);
    EXPECT_EQ(i420_frame_to_rgba(a.data(), nullptr, 2, 2), -1);
    EXPECT_EQ(b, std::vector<uint8_t>(64 * 4, 0xAB)) << "a refused call wrote output";
}

TEST(PictureTools, TheJpegWriterUsesTheTasksQuality) {
    for (const char* tool : {"djpeg", "cjpeg"})
        if (!testing_support::have_program(tool)) GTEST_SKIP() << "needs " << tool;
    TempDir dir;
    QImage picture(64, 32, QImage::Format_ARGB32);
    std::mt19937 rng(3);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) picture.setPixel(x, y, rng() | 0xff000000u);
    const std::string ppm = dir.file("picture.ppm");
    ASSERT_TRUE(picture.convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(ppm), "PPM"));
    struct Selector {
        uint64_t quality;  // the task's quality index
        int jpeg;          // the JPEG quality it stands for
    };
    for (const Selector s : {Selector{2, 90}, Selector{1, 99}, Selector{0, 100}}) {
        app::TranscodeTask task(std::make_shared<app::ConversionState>(app::library_transcode_engine()), s.quality);
        const std::string path = dir.file("q" + std::to_string(s.quality) + ".jpg");
        ASSERT_TRUE(task.CGImageRefToFile(picture, QString::fromStdString(path)));
        const auto r = testing_support::run({"djpeg", "-pnm", "-outfile", dir.file("decoded.ppm"), path});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testing_support::read_file(dir.file("decoded.ppm")).size(), size_t(64 * 32 * 3 + 13));
        // The quality shows in the quantisation tables, which cjpeg writes
        // for the same quality.
        const std::string peer = dir.file("peer" + std::to_string(s.jpeg) + ".jpg");
        const auto made = testing_support::run({"cjpeg", "-quality", std::to_string(s.jpeg), "-outfile", peer, ppm});
        ASSERT_EQ(made.status, 0) << made.err;
        const auto ours = photo_test::quantisation_tables(path), theirs = photo_test::quantisation_tables(peer);
        ASSERT_EQ(ours.size(), 4u);
        ASSERT_EQ(theirs.size(), 4u);
        ASSERT_EQ(theirs[0].size(), 64u);
        EXPECT_EQ(ours[0], theirs[0]) << "luma table at quality " << s.jpeg;
        EXPECT_EQ(ours[1], theirs[1]) << "chroma table at quality " << s.jpeg;
    }
    app::TranscodeTask task(std::make_shared<app::ConversionState>(app::library_transcode_engine()), 1);
    EXPECT_FALSE(task.CGImageRefToFile(picture, QString::fromStdString(dir.file("missing/folder/x.jpg"))));
    EXPECT_FALSE(task.CGImageRefToFile(QImage(), QString::fromStdString(dir.file("null.jpg"))));
}

TEST(PictureTools, APictureFileLoadsAsI420) {
    TempDir dir;
    QImage flat(6, 4, QImage::Format_RGB32);
    flat.fill(QColor(255, 0, 0));
    ASSERT_TRUE(flat.save(QString::fromStdString(dir.file("red.png"))));
    int w = 0, h = 0;
    const auto yuv = app::TranscodeTask::localImageToYUV(QString::fromStdString(dir.file("red.png")), &w, &h);
    ASSERT_TRUE(yuv);
    ASSERT_EQ(w, 6);
    ASSERT_EQ(h, 4);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(yuv[i], 76);
    for (int i = 24; i < 30; ++i) EXPECT_EQ(yuv[i], 85);    // U of red
    for (int i = 30; i < 36; ++i) EXPECT_EQ(yuv[i], 255);   // V of red
    QImage odd(5, 4, QImage::Format_RGB32);
    odd.fill(Qt::white);
    ASSERT_TRUE(odd.save(QString::fromStdString(dir.file("odd.png"))));
    EXPECT_FALSE(app::TranscodeTask::localImageToYUV(QString::fromStdString(dir.file("odd.png"))));
    EXPECT_FALSE(app::TranscodeTask::localImageToYUV(QString::fromStdString(dir.file("none.png"))));
}

TEST(PercentTask, WaitsUntilCancelled) {
    platform::SerialQueue queue;
    auto task = std::make_shared<app::PercentTask>(nullptr);
    queue.add(task);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(task->isFinished());
    queue.cancelAll();
    queue.waitUntilAllFinished();
    EXPECT_TRUE(task->isFinished());
}

}  // namespace
