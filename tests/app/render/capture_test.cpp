// Screenshots of the drawn view: a 1280 x 720 JPEG in the Documents folder,
// top row on top (judged by djpeg and exiftool), the shutter only on
// success, a failing write reported as failure, names never reused.
#include "app/render/projection.h"
#include "platform/folders.h"
#include "platform/services.h"
#include "tests/app/render/render_view_support.h"
#include "tests/platform/support/qt_test_support.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using namespace render_testing;
using testing_support::TempDir;

// The callback fills this in; the pump loops wait on done, and path and ok mean something only
// once done is true.
struct ShotResult {
    bool done = false;
    QString path;
    bool ok = false;
};

// The callback holds the ShotResult by reference, so each test keeps it alive until pump_until has
// seen done.
GLRenderView::ScreenShotDone recorder(ShotResult& result) {
    return [&result](const QString& path, bool ok) {
        result.done = true;
        result.path = path;
        result.ok = ok;
    };
}

// A flat picture red on its top half and blue below, drawn and ready.
void show_two_bands(GLRenderView& view, const RecordingDelegate& delegate) {
    // The picture is 16:9: rows 0 to 179 are red and rows 180 to 359 are blue.
    QImage picture(640, 360, QImage::Format_RGBA8888);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x) picture.setPixelColor(x, y, y < 180 ? QColor(255, 0, 0) : QColor(0, 0, 255));
    view.updateNormalModel(640, 360);
    view.setupTextureWithImage(picture);
    view.setIsReadyToDraw(true);
    // The screenshot is asked for only after more than two further renderings. That way the bands
    // have been drawn with the texture set up here, not an earlier frame without it.
    const int start = delegate.renderings();
    qt_testing::pump_until([&] { return delegate.renderings() > start + 2; });
}

QString documents_of(const TempDir& dir) { return QString::fromStdString(dir.path().string()); }

TEST(ScreenShot, OfA1280x720ViewIsAJpegTopRowFirstAndTheShutterSounds) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    if (!testing_support::have_program("djpeg") || !testing_support::have_program("exiftool"))
        GTEST_SKIP() << "djpeg and exiftool judge the file";
    TempDir docs;
    // The first folder is where screenshots go (the failing test points it at a plain file). The
    // fakes answer for the Documents folder while the scope lives.
    platform::FixedFolders folders(documents_of(docs), documents_of(docs));
    platform::Services fakes;
    fakes.folders = &folders;
    platform::ScopedServices scope(fakes);

    ShownView shown(1280, 720);
    GLRenderView& view = *shown.view;
    show_two_bands(view, shown.delegate);
    ShotResult first;
    // True means the request was taken. The result comes later through the event loop, so the path
    // is still empty and the test pumps until the callback runs.
    EXPECT_TRUE(view.takeScreenShot(recorder(first)));
    EXPECT_TRUE(view.getScreenShotFilePath().isEmpty());   // no earlier file can answer for this one
    ASSERT_TRUE(qt_testing::pump_until([&] { return first.done; }));
    ASSERT_TRUE(first.ok);
    // Both sides are made absolute, so the temp folder's spelling does not matter.
    EXPECT_EQ(QFileInfo(first.path).absolutePath(), QFileInfo(documents_of(docs)).absoluteFilePath());
    // The pattern is screenshot_, eight digits, an underscore, six digits, an optional _N suffix,
    // then .jpg.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^screenshot_\\d{8}_\\d{6}(_\\d+)?\\.jpg$"))
                    .match(QFileInfo(first.path).fileName())
                    .hasMatch())
        << first.path.toStdString();
    EXPECT_EQ(view.getScreenShotFilePath(), first.path);
    // The shutter counts one play per successful screenshot.
    EXPECT_EQ(shown.shutter->plays(), 1);

    const auto info = testing_support::run({"exiftool", "-s3", "-FileType", "-ImageWidth", "-ImageHeight",
                                            first.path.toStdString()});
    // With -s3, exiftool prints the bare values one per line, in the order the tags were asked.
    EXPECT_EQ(info.out, "JPEG\n1280\n720\n");
    const std::string ppm = docs.file("shot.ppm");
    // djpeg decodes the file to a PPM, which QImage then loads for the pixel checks.
    ASSERT_EQ(testing_support::run({"djpeg", "-pnm", "-outfile", ppm, first.path.toStdString()}).status, 0);
    const QImage decoded(QString::fromStdString(ppm));
    ASSERT_EQ(decoded.size(), QSize(1280, 720));
    // The 16:9 picture fills 65% of the height around the middle.
    EXPECT_EQ(classify(decoded.pixelColor(640, 250)), (ColourClass{2, 0, 0}));
    // Sixty-five percent of 720 is 468 rows, centred on row 360: rows 126 to 594. So row 250 is in
    // the red half, row 470 in the blue half, and row 10 in the empty area above the picture.
    EXPECT_EQ(classify(decoded.pixelColor(640, 470)), (ColourClass{0, 0, 2}));
    EXPECT_EQ(classify(decoded.pixelColor(640, 10)), (ColourClass{0, 0, 0}));

    // A second screenshot never replaces the first, even within one second.
    ShotResult second;
    view.takeScreenShot(recorder(second));
    ASSERT_TRUE(qt_testing::pump_until([&] { return second.done; }));
    ASSERT_TRUE(second.ok);
    // Different paths, with both files still present, show the second write made its own name
    // instead of overwriting.
    EXPECT_NE(second.path, first.path);
    EXPECT_TRUE(QFile::exists(first.path));
    EXPECT_TRUE(QFile::exists(second.path));
    EXPECT_EQ(shown.shutter->plays(), 2);

    // Requests before one frame share one screenshot.
    view.setRenderEnable(false);
    // With rendering off, no frame runs between the two requests, so both wait on the same frame.
    ShotResult third, fourth;
    view.takeScreenShot(recorder(third));
    view.takeScreenShot(recorder(fourth));
    view.setRenderEnable(true);
    ASSERT_TRUE(qt_testing::pump_until([&] { return third.done && fourth.done; }));
    // One frame answers both requests with one file, and the shutter count rises by just one, to
    // 3.
    EXPECT_EQ(third.path, fourth.path);
    EXPECT_TRUE(third.ok);
    EXPECT_EQ(shown.shutter->plays(), 3);
}

TEST(ScreenShot, AFailingWriteIsAFailureWithoutShutter) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    TempDir dir;
    // A file stands where the Documents folder should be, so writing the screenshot into it fails.
    testing_support::write_file(dir.file("plain"), std::string("a file where the folder should be"));
    platform::FixedFolders folders(QString::fromStdString(dir.file("plain")), documents_of(dir));
    platform::Services fakes;
    fakes.folders = &folders;
    platform::ScopedServices scope(fakes);

    ShownView shown(320, 200);
    show_two_bands(*shown.view, shown.delegate);
    ShotResult shot;
    shown.view->takeScreenShot(recorder(shot));
    ASSERT_TRUE(qt_testing::pump_until([&] { return shot.done; }));
    EXPECT_FALSE(shot.ok);
    // A path may still be reported on failure, but no file may exist there.
    EXPECT_FALSE(QFile::exists(shot.path));
    EXPECT_EQ(shown.shutter->plays(), 0);
}

// The release happens inside the window's close: the failure is reported
// from the event loop afterwards, never inside the release.
TEST(ScreenShot, AskedForAfterReleaseFailsFromTheEventLoop) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    ShownView shown(320, 200);
    ShotResult pending;
    // With rendering off, the request stays pending until the release.
    shown.view->setRenderEnable(false);
    shown.view->takeScreenShot(recorder(pending));
    // The callback must not run inside this call, as the check below asserts.
    shown.view->handleReleaseAction();
    EXPECT_FALSE(pending.done) << "reported inside the release";
    ASSERT_TRUE(qt_testing::pump_until([&] { return pending.done; }));
    EXPECT_FALSE(pending.ok);
    // After the release, starting a recording is refused.
    EXPECT_FALSE(shown.view->isRecording());
    shown.view->startRecord();
    EXPECT_FALSE(shown.view->isRecording());
}

}  // namespace
