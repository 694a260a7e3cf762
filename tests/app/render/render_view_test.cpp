// The render view drawing with Mesa's software OpenGL under Xvfb: what the
// camera shows is read back from the framebuffer (recording frames), for the
// equirectangular sphere, the two-lens sphere, the flat picture and video
// frames.
#include "app/models/shape_model.h"
#include "app/render/projection.h"
#include "tests/app/render/render_view_support.h"
#include "tests/platform/support/qt_test_support.h"
#include "tests/support/test_support.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace render_testing;
using testing_support::TempDir;

// Saves what a person would see of the view, for looking at later, when
// PANOVIEW_SHOTS names a folder.
void save_window_picture(GLRenderView& view, const QString& name) {
    const char* folder = std::getenv("PANOVIEW_SHOTS");
    if (!folder || !*folder) return;
    QScreen* screen = view.screen();
    if (!screen) return;
    screen->grabWindow(view.winId()).save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + ".png");
}

// Four azimuth stripes centred at u = 0, 0.25, 0.5 and 0.75 (yellow, red,
// green, blue), at full brightness above the equator and half below, made
// by ffmpeg.
QImage stripes_picture(const TempDir& dir) {
    const std::string path = dir.file("stripes.png");
    const char* filter =
        "geq="
        "r='if(lt(Y,H/2),255,128)*lt(mod(X+W/8,W),W/2)':"
        "g='if(lt(Y,H/2),255,128)*lt(mod(X+W/8,W/2),W/4)':"
        "b='if(lt(Y,H/2),255,128)*gte(mod(X+W/8,W),W/2)*gte(mod(X+W/8,W/2),W/4)'";
    const auto result = testing_support::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                              "color=s=512x256", "-vf", filter, "-frames:v", "1", "-pix_fmt",
                                              "rgb24", path});
    if (result.status != 0) return QImage();
    return QImage(QString::fromStdString(path));
}

struct YawCase {
    const char* name;
    float yaw;
    bool upsideDown;
    ColourClass hue;   // the stripe's channels that are on
};

// Which channels of a pixel are on.
ColourClass hue_of(QColor c) { return {c.red() > 64, c.green() > 64, c.blue() > 64}; }

// The brightest channel's level: 2 full (the picture's upper half), 1 half.
int level_of(QColor c) {
    const ColourClass k = classify(c);
    return std::max({k.r, k.g, k.b});
}

TEST(SphereOrientation, CentreShowsTheStripeFacingTheCameraSkyAbove) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    if (!testing_support::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg makes the stripes picture";
    TempDir dir;
    const QImage picture = stripes_picture(dir);
    ASSERT_FALSE(picture.isNull());
    ShownView shown(480, 270);
    GLRenderView& view = *shown.view;
    view.updateDoubleFishModel(nullptr, nullptr, picture.width(), picture.height());
    EXPECT_EQ(view.renderType(), 3u);
    view.setGLMode(kModeSphere);
    view.setupTextureWithImage(picture);
    view.setIsReadyToDraw(true);
    view.startRecord();
    ShapeModel* sphere = view.model(kModeSphere);
    const YawCase cases[] = {
        {"yaw0", 0, false, {1, 1, 0}},         // yellow, u = 0
        {"yaw90", 90, false, {1, 0, 0}},       // red, u = 0.25
        {"yaw180", 180, false, {0, 1, 0}},     // green, u = 0.5
        {"yawMinus90", -90, false, {0, 0, 1}}, // blue, u = 0.75
        {"upsideDownYaw90", 90, true, {1, 0, 0}},
    };
    for (const YawCase& c : cases) {
        SCOPED_TRACE(c.name);
        view.setUpsideDown(c.upsideDown);
        sphere->setCameraX(c.yaw);
        sphere->setCameraY(c.upsideDown ? 180.0f : 0.0f);
        ASSERT_TRUE(wait_for_frames(shown.delegate, 3));
        const QImage frame = shown.delegate.lastFrame();
        ASSERT_EQ(frame.size(), QSize(480, 270));
        const QColor centre = frame.pixelColor(240, 135);
        EXPECT_EQ(hue_of(centre), c.hue) << centre.name().toStdString();
        // Above the centre the sky (the picture's upper half, bright) shows;
        // below it the ground; upside down the other way round.
        const QColor up = frame.pixelColor(240, 100), down = frame.pixelColor(240, 170);
        EXPECT_EQ(hue_of(up), c.hue) << up.name().toStdString();
        EXPECT_EQ(level_of(up), c.upsideDown ? 1 : 2) << up.name().toStdString();
        EXPECT_EQ(level_of(down), c.upsideDown ? 2 : 1) << down.name().toStdString();
        EXPECT_EQ(qAlpha(frame.pixel(0, 0)), 255);
        save_window_picture(view, QStringLiteral("sphere_%1").arg(QLatin1String(c.name)));
    }
}

// A 200 x 100 picture, red on the left half and blue on the right.
QImage red_blue_picture() {
    QImage image(200, 100, QImage::Format_RGBA8888);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) image.setPixelColor(x, y, x < 100 ? QColor(255, 0, 0) : QColor(0, 0, 255));
    return image;
}

TEST(TwoLensSphere, TakesLensAOnItsSideLensBOnTheOtherAndMixesAtTheSeam) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    ShownView shown(320, 240);
    GLRenderView& view = *shown.view;
    // Every pair of grid A points into the red half, of grid B into the blue.
    std::vector<float> gridA(181 * 52 * 2), gridB(181 * 52 * 2);
    for (size_t n = 0; n < gridA.size(); n += 2) {
        gridA[n] = 50.0f;
        gridB[n] = 150.0f;
        gridA[n + 1] = gridB[n + 1] = 50.0f;
    }
    view.updateDoubleFishModel(gridA.data(), gridB.data(), 200, 100);
    EXPECT_EQ(view.renderType(), 2u);
    view.setGLMode(kModeSphere);
    view.setupTextureWithImage(red_blue_picture());
    view.setIsReadyToDraw(true);
    view.startRecord();
    struct Look {
        float yaw;
        ColourClass want;
    };
    // Lens A's axis is +x: a yaw of 90 looks along it, -90 along lens B's;
    // yaw 0 looks at the seam, 90 degrees from both.
    for (const Look& look : {Look{90, {2, 0, 0}}, Look{-90, {0, 0, 2}}, Look{0, {1, 0, 1}}}) {
        view.model(kModeSphere)->setCameraX(look.yaw);
        view.model(kModeSphere)->setCameraY(0.0f);
        ASSERT_TRUE(wait_for_frames(shown.delegate, 3));
        const QColor centre = shown.delegate.lastFrame().pixelColor(160, 120);
        EXPECT_EQ(classify(centre), look.want) << look.yaw << " " << centre.name().toStdString();
    }
}

// A picture red on its top half and blue below.
QImage top_red_picture(int w, int h) {
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixelColor(x, y, y < h / 2 ? QColor(255, 0, 0) : QColor(0, 0, 255));
    return image;
}

TEST(FlatPicture, IsUprightInTheRecordingFramesAndTheyStopWithTheRecording) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    ShownView shown(320, 200);
    GLRenderView& view = *shown.view;
    view.updateNormalModel(640, 360);
    EXPECT_EQ(view.glModel(), kModeFlat);
    view.setupTextureWithImage(top_red_picture(640, 360));
    view.setIsReadyToDraw(true);
    view.startRecord();
    ASSERT_TRUE(view.isRecording());
    ASSERT_TRUE(wait_for_frames(shown.delegate, 3));
    const QImage frame = shown.delegate.lastFrame();
    ASSERT_EQ(frame.size(), QSize(320, 200));
    EXPECT_EQ(classify(frame.pixelColor(160, 75)), (ColourClass{2, 0, 0}));
    EXPECT_EQ(classify(frame.pixelColor(160, 125)), (ColourClass{0, 0, 2}));
    // The picture's 16:9 quad leaves the clear colour, made opaque, above it.
    EXPECT_EQ(frame.pixel(160, 2), qRgba(0, 0, 0, 255));
    save_window_picture(view, QStringLiteral("flat"));
    view.stopRecord();
    const int grabbed = shown.delegate.grabbed();
    // Frames drawn after the stop are not grabbed.
    const int drawn = shown.delegate.renderings();
    view.setNeedsDisplay();
    ASSERT_TRUE(qt_testing::pump_until([&] { return shown.delegate.renderings() > drawn; }, 5000));
    qt_testing::pump_for(100);
    EXPECT_EQ(shown.delegate.grabbed(), grabbed);
}

// A delegate whose every grab takes a while, as on a slow or loaded machine:
// frames then follow each other without a pause, each holding the view's
// context from its start to its end. Counts the grabs that begin once a stop
// has been asked for.
class SlowGrabDelegate final : public OnGLRenderDelegate {
public:
    std::atomic<bool> stopping{false};
    std::atomic<int> grabs{0}, after_stop{0};
    void dragInMediaFile(const std::vector<CommonMediaRef>&) override {}
    void onGLModelChange(int64_t) override {}
    void onSingleTouch() override {}
    void onRendering() override {}
    void onGrapFrame(const uint8_t*, float, float) override {
        if (stopping.load()) ++after_stop;
        ++grabs;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
};

TEST(FlatPicture, AStopWhileFramesComeBackToBackEndsTheRecordingAtOnce) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    SlowGrabDelegate slow;   // outlives the view, also when an assertion returns early
    ShownView shown(320, 200);
    GLRenderView& view = *shown.view;
    view.setRenderDelegate(&slow);
    view.updateNormalModel(640, 360);
    view.setupTextureWithImage(top_red_picture(640, 360));
    view.setIsReadyToDraw(true);
    view.startRecord();
    ASSERT_TRUE(qt_testing::pump_until([&] { return slow.grabs.load() >= 3; }, 5000));
    slow.stopping.store(true);
    view.stopRecord();
    EXPECT_FALSE(view.isRecording());
    // Only the frame already past its check when the stop came may still
    // have been grabbed; none after the stop returned.
    const int late = slow.after_stop.load();
    EXPECT_LE(late, 1);
    qt_testing::pump_for(200);
    EXPECT_EQ(slow.after_stop.load(), late);
    view.setRenderDelegate(&shown.delegate);
}

TEST(DevicePixels, FramesAreDrawnAndReadBackAtTheScreensScale) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    ShownView shown(200, 150);
    GLRenderView& view = *shown.view;
    if (view.devicePixelRatio() < 1.5) GTEST_SKIP() << "runs on a scaled screen (QT_SCALE_FACTOR=2)";
    view.updateNormalModel(640, 360);
    view.setupTextureWithImage(top_red_picture(640, 360));
    view.setIsReadyToDraw(true);
    view.startRecord();
    ASSERT_TRUE(wait_for_frames(shown.delegate, 3));
    const QImage frame = shown.delegate.lastFrame();
    ASSERT_EQ(frame.size(), QSize(400, 300));
    // The whole frame is drawn, not its lower-left quarter.
    EXPECT_EQ(classify(frame.pixelColor(200, 110)), (ColourClass{2, 0, 0}));
    EXPECT_EQ(classify(frame.pixelColor(200, 190)), (ColourClass{0, 0, 2}));
    EXPECT_EQ(classify(frame.pixelColor(40, 110)), (ColourClass{2, 0, 0}));
    EXPECT_EQ(classify(frame.pixelColor(360, 190)), (ColourClass{0, 0, 2}));
}

// Uploads one BGRA video frame of a given colour every frame, as the viewer
// does from onRendering().
class VideoDelegate final : public OnGLRenderDelegate {
public:
    GLRenderView* view = nullptr;
    PixelBufferPool pool;
    RecordingDelegate recorder;
    void dragInMediaFile(const std::vector<CommonMediaRef>&) override {}
    void onGLModelChange(int64_t) override {}
    void onSingleTouch() override {}
    void onRendering() override {
        PixelBufferRef frame = pool.take(64, 36);
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 64; ++x) {
                uint8_t* px = frame->data() + y * frame->bytesPerRow() + 4 * x;
                px[0] = 255;   // blue
                px[1] = 0;
                px[2] = y < 18 ? 255 : 0;   // red on the top half: magenta
                px[3] = 255;
            }
        view->displayPixelBuffer(std::move(frame));
        view->setIsReadyToDraw(true);
    }
    void onGrapFrame(const uint8_t* rgba, float width, float height) override {
        recorder.onGrapFrame(rgba, width, height);
    }
};

TEST(VideoFrames, AreUploadedAsBgraFromOnRendering) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    ShownView shown(320, 200);
    VideoDelegate video;
    video.view = shown.view.get();
    shown.view->setRenderDelegate(&video);
    shown.view->updateNormalModel(64, 36);
    shown.view->startRecord();
    ASSERT_TRUE(wait_for_frames(video.recorder, 3));
    const QImage frame = video.recorder.lastFrame();
    EXPECT_EQ(classify(frame.pixelColor(160, 75)), (ColourClass{2, 0, 2}));
    EXPECT_EQ(classify(frame.pixelColor(160, 125)), (ColourClass{0, 0, 2}));
    shown.view->setRenderDelegate(&shown.delegate);
}

// Four stripes across a 360 x 100 picture: yellow, red, green, blue.
QImage hue_stripes() {
    QImage image(360, 100, QImage::Format_RGBA8888);
    const QColor colours[4] = {QColor(255, 255, 0), QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 360; ++x) image.setPixelColor(x, y, colours[x / 90]);
    return image;
}

// A one-lens grid (181 x 49 pairs) whose column k points at x = 2k: columns
// 0-44 yellow, 45-89 red, 90-134 green, 135-180 blue.
std::vector<float> column_grid() {
    std::vector<float> grid(181 * 49 * 2);
    for (int i = 0; i < 49; ++i)
        for (int k = 0; k < 181; ++k) {
            grid[2 * (i * 181 + k)] = std::min(2.0f * float(k) + 0.5f, 359.5f);
            grid[2 * (i * 181 + k) + 1] = 50.0f;
        }
    return grid;
}

TEST(OneLensModels, AreDrawnAndTheLayerPansByWholeColumns) {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    ShownView shown(320, 240);
    GLRenderView& view = *shown.view;
    std::vector<float> grid = column_grid();
    view.updateSingleFishModel(grid.data(), 360, 100);
    EXPECT_EQ(view.renderType(), 1u);
    view.setupTextureWithImage(hue_stripes());
    view.setIsReadyToDraw(true);
    view.startRecord();
    const auto drawn_fraction = [](const QImage& frame, int top, int bottom) {
        int drawn = 0, all = 0;
        for (int y = top; y < bottom; y += 4)
            for (int x = 0; x < frame.width(); x += 4, ++all) drawn += (frame.pixel(x, y) & 0xffffff) != 0;
        return double(drawn) / all;
    };
    for (int64_t mode : {kModeHalfSphere, kModeHalfSphereBottom}) {
        SCOPED_TRACE(mode);
        view.setGLMode(mode);
        ASSERT_TRUE(wait_for_frames(shown.delegate, 3));
        EXPECT_GT(drawn_fraction(shown.delegate.lastFrame(), 0, 240), 0.2);
        save_window_picture(view, QStringLiteral("one_lens_%1").arg(mode));
    }

    view.setGLMode(kModeLayer);
    ASSERT_TRUE(wait_for_frames(shown.delegate, 3));
    QImage frame = shown.delegate.lastFrame();
    save_window_picture(view, QStringLiteral("layer"));
    // The strips are mirrored into place: column 0 of the top strip on the
    // left; the bottom strip goes on from column 90.
    EXPECT_EQ(hue_of(frame.pixelColor(96, 72)), (ColourClass{1, 1, 0}));
    EXPECT_EQ(hue_of(frame.pixelColor(96, 168)), (ColourClass{0, 1, 0}));
    EXPECT_EQ(hue_of(frame.pixelColor(224, 72)), (ColourClass{1, 0, 0}));
    // A pan of 90 columns brings the bottom strip's columns into the top one.
    view.model(kModeLayer)->setCameraX(90.0f);
    ASSERT_TRUE(wait_for_frames(shown.delegate, 3));
    frame = shown.delegate.lastFrame();
    EXPECT_EQ(hue_of(frame.pixelColor(96, 72)), (ColourClass{0, 1, 0}));
    EXPECT_EQ(view.model(kModeLayer)->cameraX(), 0.0f);
}

}  // namespace
