// Read-back frames turned top-down and opaque, and screenshot files: names
// that never replace an earlier file, failures reported as failures, and
// JPEGs judged by djpeg and exiftool.
#include "app/render/frame_capture.h"

#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using testing_support::TempDir;

// Sizes 1x1, 3x2 and 7x5 cover a single row, an even row count and an odd one, where the middle
// row stays in place.
TEST(FrameCapture, FlipPutsTheLastRowFirst) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{7, 5}}) {
        std::vector<uint8_t> src(size_t(w) * h * 4), dst(src.size());
        // The seed comes from the size, for example 3x2 gives 95. Each size then gets its own
        // random bytes, the same on every run.
        std::mt19937 rng(uint32_t(w * 31 + h));
        for (uint8_t& b : src) b = uint8_t(rng());
        rgb32_flip_vertical(src.data(), dst.data(), w, h);
        // Row r of the source must be row h - 1 - r of the output. With h = 5, row 0 becomes row 4
        // and row 2 stays row 2.
        for (int r = 0; r < h; ++r)
            for (int b = 0; b < w * 4; ++b)
                ASSERT_EQ(dst[size_t(h - 1 - r) * w * 4 + b], src[size_t(r) * w * 4 + b]) << w << "x" << h;
    }
}

TEST(FrameCapture, AlphaBecomesOpaqueAndNothingElseChanges) {
    // There are three RGBA pixels with alpha 0, 77 and 255. The count passed is pixels, not bytes,
    // and only every fourth byte may change.
    std::vector<uint8_t> px = {1, 2, 3, 0, 4, 5, 6, 77, 8, 9, 10, 255};
    set_alpha_opaque(px.data(), 3);
    EXPECT_EQ(px, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 8, 9, 10, 255}));
}

// A 64 x 48 picture, red on top and blue below.
QImage two_band_picture() {
    // Rows 0 to 23 are red and rows 24 to 47 are blue.
    QImage image(64, 48, QImage::Format_RGBA8888);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) image.setPixelColor(x, y, y < 24 ? QColor(255, 0, 0) : QColor(0, 0, 255));
    return image;
}

TEST(ScreenShotFile, IsAJpegOfThePictureTopRowFirst) {
    if (!testing_support::have_program("djpeg") || !testing_support::have_program("exiftool"))
        GTEST_SKIP() << "djpeg and exiftool are needed to judge the file";
    TempDir dir;
    const ScreenShotFile file = write_screenshot(two_band_picture(), QString::fromStdString(dir.path().string()),
                                                 QStringLiteral("20240102_030405"));
    ASSERT_TRUE(file.ok);
    // The file name is screenshot_ plus the given time string plus .jpg, inside the given folder.
    EXPECT_EQ(file.path, QString::fromStdString(dir.file("screenshot_20240102_030405.jpg")));
    const auto info = testing_support::run({"exiftool", "-s3", "-FileType", "-ImageWidth", "-ImageHeight",
                                            file.path.toStdString()});
    EXPECT_EQ(info.out, "JPEG\n64\n48\n");
    const std::string ppm = dir.file("shot.ppm");
    ASSERT_EQ(testing_support::run({"djpeg", "-pnm", "-outfile", ppm, file.path.toStdString()}).status, 0);
    QImage decoded(QString::fromStdString(ppm));
    ASSERT_FALSE(decoded.isNull());
    // Rows 4 and 44 lie well away from the band edge at row 24. The 230 and 25 thresholds leave
    // room for JPEG's lossy colours.
    const QColor top = decoded.pixelColor(32, 4), bottom = decoded.pixelColor(32, 44);
    EXPECT_GT(top.red(), 230);
    EXPECT_LT(top.blue(), 25);
    EXPECT_GT(bottom.blue(), 230);
    EXPECT_LT(bottom.red(), 25);
}

TEST(ScreenShotFile, ASecondShotInTheSameSecondGetsASuffix) {
    TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    const QString time = QStringLiteral("20240102_030405");
    const ScreenShotFile first = write_screenshot(two_band_picture(), folder, time);
    // The size is kept so the test can show the later writes with the same time string did not
    // overwrite this file.
    const qint64 firstSize = QFile(first.path).size();
    const ScreenShotFile second = write_screenshot(QImage(8, 8, QImage::Format_RGBA8888), folder, time);
    const ScreenShotFile third = write_screenshot(QImage(8, 8, QImage::Format_RGBA8888), folder, time);
    ASSERT_TRUE(first.ok && second.ok && third.ok);
    // Later writes with the same time string get _1, then _2.
    EXPECT_TRUE(second.path.endsWith(QStringLiteral("screenshot_20240102_030405_1.jpg")));
    EXPECT_TRUE(third.path.endsWith(QStringLiteral("screenshot_20240102_030405_2.jpg")));
    EXPECT_EQ(QFile(first.path).size(), firstSize);   // not replaced
}

TEST(ScreenShotFile, AFolderThatCannotTakeTheFileIsAFailure) {
    TempDir dir;
    // A plain file takes the folder's place, so the write cannot create its file there.
    testing_support::write_file(dir.file("plain"), std::string("not a folder"));
    const ScreenShotFile file = write_screenshot(two_band_picture(), QString::fromStdString(dir.file("plain")),
                                                 QStringLiteral("20240102_030405"));
    EXPECT_FALSE(file.ok);
    // A path may be returned even on failure, but no file may exist at it.
    EXPECT_FALSE(QFile::exists(file.path));
    // A picture that cannot be encoded leaves no file either.
    const ScreenShotFile empty =
        write_screenshot(QImage(), QString::fromStdString(dir.path().string()), QStringLiteral("x"));
    EXPECT_FALSE(empty.ok);
    EXPECT_FALSE(QFile::exists(empty.path));
}

}  // namespace
