// Opening and showing media in the application's window: the title, the
// projection groups and modes each camera type gets, the tool buttons, the
// projection and view buttons, drops, the open panel and the alerts.
#include "tests/app/viewer/support/viewer_testing.h"

#include "tests/app/support/media_fixtures.h"

#include "app/media/media_item.h"
#include "app/render/projection.h"
#include "app/shell/storyboard.h"
#include "app/viewer/panel_entry.h"
#include "app/widgets/bundle_image.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace viewer_testing;

namespace {

// Builds on WindowTest and reaches the window, viewer and services through app_; the helpers turn
// button pictures, widget visibility and screen pixels into values that each test compares against
// what a person would see.
class ViewerShow : public WindowTest {
protected:
    // Drops files on the window and waits until the first usable one shows.
    void show(const QStringList& paths) {
        // Waiting until something is shown lets the checks that follow read the newly dropped item
        // rather than the one that was there before the drop.
        drop_files(app_->viewer, paths);
        ASSERT_TRUE(app_->waitShown());
    }
    // Returns the name of the picture the named button currently displays; marked() decides
    // whether a button is on purely from the suffix of this name.
    QString image(const char* button) const { return button_image(app_->find<QAbstractButton>(button)); }
    // Which buttons show their "on" picture.
    std::vector<std::string> marked() const {
        // Only the six projection buttons are examined, in a fixed order, so comparing the result
        // with a one-element vector also proves that no other projection button is on.
        std::vector<std::string> on;
        for (const char* b : {"halfModelBtn", "domeModelBtn", "layerModelBtn", "ballModelBtn", "ballDomeModelBtn",
                              "planetModelBtn"}) {
            const QString img = image(b);
            // A button counts as on when its picture name ends in "_press" or "_checked"; for
            // example, a name ending "_normal" leaves the button out of the list.
            if (img.endsWith(QLatin1String("_press")) || img.endsWith(QLatin1String("_checked"))) on.push_back(b);
        }
        return on;
    }
    bool toolsVisible() const {
        // toolsVisible and toolsHidden are not negations of each other: if only some of the four
        // buttons show, both return false, so each one asserts all four together.
        return visible("resetBtn") && visible("upsideDownBtn") && visible("screenShotBtn") && visible("screenRecordBtn");
    }
    bool toolsHidden() const {
        return !visible("resetBtn") && !visible("upsideDownBtn") && !visible("screenShotBtn") &&
               !visible("screenRecordBtn");
    }
    // The colour at the middle of the render view as the screen shows it.
    QColor middleColour() const {
        // The grab is in device pixels, while mapTo gives logical window coordinates, so the point
        // is scaled by the ratio before it is read: a centre at (400, 300) with ratio 2 reads
        // pixel (800, 600).
        const QImage shot = app_->grab();
        QWidget* container = app_->viewer->glViewContainer();
        const QPoint middle = container->mapTo(app_->window, container->rect().center());
        const qreal ratio = shot.devicePixelRatio();
        return shot.pixelColor(int(middle.x() * ratio), int(middle.y() * ratio));
    }
};

TEST_F(ViewerShow, StartsWithTheStartPictureFlatUnderTheApplicationsName) {
    EXPECT_EQ(app_->window->windowTitle(), QStringLiteral("panoview"));
    ASSERT_TRUE(app_->viewer->selectedMedia());
    EXPECT_TRUE(app_->viewer->selectedMedia()->isLogo);
    EXPECT_EQ(app_->viewer->selectedMedia()->mSize, QSizeF(1280, 720));
    // The model number is polled rather than read once, so the check still passes when the model
    // is set some time after the window appears.
    EXPECT_TRUE(wait_until([this] { return app_->viewer->lastModel() == 0; }));
    EXPECT_FALSE(visible("singleModelGroup"));
    EXPECT_FALSE(visible("doubleModelGroup"));
    EXPECT_TRUE(toolsHidden());
    EXPECT_TRUE(visible("topCoverView"));
    EXPECT_TRUE(visible("bottomCoverView"));
    EXPECT_FALSE(visible("editLayout"));
    EXPECT_EQ(image("playPauseButton"), QStringLiteral("playbg"));
    // The start picture's globe (blue) is drawn in the middle of the view.
    ASSERT_TRUE(app_->waitFrames(5));
    const QColor c = middleColour();
    // Blue must exceed red by more than 40: (30, 60, 200) passes, while a grey (128, 128, 128)
    // fails; the colour's name is printed when the check fails.
    EXPECT_GT(c.blue(), c.red() + 40) << c.name().toStdString();
    app_->saveShot("viewer_start");
}

TEST_F(ViewerShow, TheTitleIsTheNameOfEachFileChosenInTheOpenPanel) {
    make_picture(dir_, "first.jpg", 640, 480);
    make_picture(dir_, "second.png", 320, 200);
    // Both files are opened in turn in the same window, so the second pass also checks that the
    // title and name follow a later choice and do not stay on the first.
    for (const char* name : {"first.jpg", "second.png"}) {
        ASSERT_TRUE(choose_files(*app_, q(dir_.path().string()), {QString::fromLatin1(name)})) << name;
        ASSERT_TRUE(app_->waitShown()) << name;
        EXPECT_EQ(app_->window->windowTitle(), QString::fromLatin1(name));
        EXPECT_EQ(app_->viewer->selectedMedia()->mName, QString::fromLatin1(name));
    }
    // Only the last item opened is checked here: second.png, created at 320×200.
    EXPECT_EQ(app_->viewer->selectedMedia()->mSize, QSizeF(320, 200));   // decoded for the display
}

TEST_F(ViewerShow, SeveralFilesChosenTogetherShowTheFirst) {
    make_picture(dir_, "a.jpg", 320, 240);
    make_picture(dir_, "b.jpg", 320, 240);
    ASSERT_TRUE(choose_files(*app_, q(dir_.path().string()), {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    ASSERT_TRUE(app_->waitShown());
    EXPECT_EQ(app_->viewer->selectedMedia()->mName, QStringLiteral("a.jpg"));
}

// 4000×2000 is exactly two to one, which is what puts the picture in the two-to-one camera type,
// starts it at model 6 with the planet button on, and selects render type 3.
TEST_F(ViewerShow, ATwoToOnePictureShowsTheTwoLensGroupAsALittlePlanet) {
    show({q(make_picture(dir_, "wide.jpg", 4000, 2000))});
    EXPECT_EQ(app_->viewer->selectedMedia()->cameraType, kCameraTwoToOne);
    EXPECT_TRUE(wait_until([this] { return app_->viewer->lastModel() == 6; }));
    EXPECT_TRUE(visible("doubleModelGroup"));
    EXPECT_FALSE(visible("singleModelGroup"));
    EXPECT_TRUE(toolsVisible());
    EXPECT_EQ(marked(), std::vector<std::string>{"planetModelBtn"});
    EXPECT_EQ(app_->viewer->glView()->renderType(), 3u);
    app_->saveShot("viewer_two_to_one_planet");
}

// One pixel of height more than two to one (4000×2001) is enough to make the picture plain: model
// 0, neither projection group shown and the tool buttons hidden.
TEST_F(ViewerShow, APictureThatIsNotQuiteTwoToOneShowsFlatWithoutToolButtons) {
    show({q(make_picture(dir_, "almost.png", 4000, 2001))});
    EXPECT_EQ(app_->viewer->selectedMedia()->cameraType, kCameraPlain);
    EXPECT_EQ(app_->viewer->selectedMedia()->mSize, QSizeF(4000, 2001));
    EXPECT_TRUE(wait_until([this] { return app_->viewer->lastModel() == 0; }));
    EXPECT_FALSE(visible("doubleModelGroup"));
    EXPECT_FALSE(visible("singleModelGroup"));
    EXPECT_TRUE(toolsHidden());
    EXPECT_TRUE(marked().empty());
    app_->saveShot("viewer_flat");
}

TEST_F(ViewerShow, AOneLensPhotoShowsTheOneLensGroupAndItsButtonsSwitchTheModes) {
    show({q(make_camera_photo(dir_, "single", 1024, 1024))});
    EXPECT_EQ(app_->viewer->selectedMedia()->cameraType, kCameraSingleLens);
    EXPECT_TRUE(visible("singleModelGroup"));
    EXPECT_FALSE(visible("doubleModelGroup"));
    EXPECT_TRUE(toolsVisible());
    ASSERT_TRUE(wait_until([this] { return app_->viewer->lastModel() == 1; }));
    EXPECT_EQ(marked(), std::vector<std::string>{"halfModelBtn"});
    app_->saveShot("viewer_one_lens_half");
    // Pairs a button with the model number the view must report after it is clicked.
    struct Step {
        const char* button;
        int64_t mode;
    };
    // The steps end on the half-sphere button, so returning to the first mode is also checked, not
    // just leaving it.
    for (const Step s : {Step{"domeModelBtn", 2}, Step{"layerModelBtn", 3}, Step{"halfModelBtn", 1}}) {
        click(app_->find<QWidget>(s.button));
        ASSERT_TRUE(wait_until([&] { return app_->viewer->lastModel() == s.mode; })) << s.button;
        EXPECT_EQ(marked(), std::vector<std::string>{s.button});
        // The render view's own model must match the viewer's lastModel, so the two cannot drift
        // apart.
        EXPECT_EQ(app_->viewer->glView()->glModel(), s.mode);
        if (s.mode == 3) {
            // Frames are drawn before the layer-mode screenshot so that it shows the new
            // projection.
            app_->waitFrames(3);
            app_->saveShot("viewer_one_lens_layer");
        }
    }
}

TEST_F(ViewerShow, ATwoLensPhotoShowsTheTwoLensGroupAndItsButtonsSwitchTheModes) {
    show({q(make_camera_photo(dir_, "dual", 2048, 1024))});
    EXPECT_EQ(app_->viewer->selectedMedia()->cameraType, kCameraDualLens);
    EXPECT_TRUE(visible("doubleModelGroup"));
    EXPECT_FALSE(visible("singleModelGroup"));
    ASSERT_TRUE(wait_until([this] { return app_->viewer->lastModel() == 6; }));
    // A two-lens photo also starts at model 6, but with render type 2, where the two-to-one
    // picture used 3.
    EXPECT_EQ(app_->viewer->glView()->renderType(), 2u);
    struct Step {
        const char* button;
        int64_t mode;
    };
    for (const Step s : {Step{"ballModelBtn", 4}, Step{"ballDomeModelBtn", 5}, Step{"planetModelBtn", 6}}) {
        click(app_->find<QWidget>(s.button));
        ASSERT_TRUE(wait_until([&] { return app_->viewer->lastModel() == s.mode; })) << s.button;
        EXPECT_EQ(marked(), std::vector<std::string>{s.button});
        if (s.mode == 4) {
            app_->waitFrames(3);
            app_->saveShot("viewer_two_lens_sphere");
        }
    }
    // Pressing the button of the mode shown changes nothing.
    click(app_->find<QWidget>("planetModelBtn"));
    app_->waitFrames(3);
    EXPECT_EQ(app_->viewer->lastModel(), 6);
}

TEST_F(ViewerShow, DropsShowTheFirstUsableFileAndIgnoreTheRest) {
    const std::string a = make_picture(dir_, "one.jpg", 320, 240);
    const std::string b = make_picture(dir_, "two.jpg", 320, 240);
    const std::string c = make_picture(dir_, "three.png", 320, 240);
    const std::string text = dir_.file("notes.txt");
    testing_support::write_file(text, "not a picture");
    struct Case {
        const char* name;
        QStringList paths;
        QString shown;
    };
    // The cases run in order on one window, so the text-only drop expects three.png, which the
    // previous case left on screen; waitShown is satisfied by that picture still being shown.
    const Case cases[] = {
        {"three files", {q(a), q(b), q(c)}, QStringLiteral("one.jpg")},
        {"a text file and a photo", {q(text), q(c)}, QStringLiteral("three.png")},
        {"only a text file", {q(text)}, QStringLiteral("three.png")},   // nothing changes
    };
    for (const Case& k : cases) {
        show(k.paths);
        EXPECT_EQ(app_->viewer->selectedMedia()->mName, k.shown) << k.name;
        EXPECT_EQ(app_->window->windowTitle(), k.shown) << k.name;
    }
}

TEST_F(ViewerShow, APictureThatCannotBeDecodedIsReportedAndTheStartPictureReturns) {
    const std::string broken = dir_.file("broken.jpg");
    testing_support::write_file(broken, std::string("\xFF\xD8\xFF\xE0 this is not a JPEG", 21));
    show({q(broken)});
    // Exactly one alert must appear for one bad file; its informative text is the dropped path,
    // and its only button reads OK.
    ASSERT_EQ(app_->services.alerts.count(), 1);
    const platform::Alert alert = app_->services.alerts.alerts().front();
    EXPECT_EQ(alert.message, QStringLiteral("This file cannot be opened."));
    EXPECT_EQ(alert.informative, q(broken));
    EXPECT_EQ(alert.button, QStringLiteral("OK"));
    // After the failure the start picture returns, with its title, flat model 0 and hidden tools,
    // just as at start-up.
    EXPECT_TRUE(app_->viewer->selectedMedia()->isLogo);
    EXPECT_EQ(app_->window->windowTitle(), QStringLiteral("panoview"));
    EXPECT_TRUE(wait_until([this] { return app_->viewer->lastModel() == 0; }));
    EXPECT_TRUE(toolsHidden());
}

TEST_F(ViewerShow, AVideoThatCannotBeLoadedIsReportedAndTheStartPictureReturnsAsForAPicture) {
    // Something else is shown first: the start picture must come back over it.
    struct Case {
        const char* name;
        std::function<std::string()> make;
    };
    const Case cases[] = {
        {"not a movie at all", [&] {
             const std::string path = dir_.file("broken.mp4");
             testing_support::write_file(path, std::string("this is not a movie"));
             return path;
         }},
        {"a movie of neither pictures nor sound", [&] {
             const std::string srt = dir_.file("words.srt");
             testing_support::write_file(srt, std::string("1\n00:00:00,000 --> 00:00:02,000\nwords\n"));
             const std::string path = dir_.file("words.mp4");
             // The subtitle file is muxed as a mov_text stream, so the resulting mp4 holds text
             // only, with no picture or sound stream.
             EXPECT_TRUE(media_fixtures::ffmpeg_make({"-i", srt, "-c:s", "mov_text"}, path));
             return path;
         }},
    };
    // Counts the alerts expected so far across the cases; each case waits for one more than this
    // and then reads the newest alert with back().
    int alerts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first shows a 2:1 picture at model 6, so the start picture has to replace
        // something rather than simply remain.
        show({q(make_picture(dir_, "wide.jpg", 2000, 1000))});
        ASSERT_TRUE(wait_until([this] { return app_->viewer->lastModel() == 6; }));
        const std::string broken = c.make();
        drop_files(app_->viewer, {q(broken)});
        // A longer 20 s limit is used here, since the alert only comes after the video has failed
        // to load.
        ASSERT_TRUE(wait_until([&] { return app_->services.alerts.count() == alerts + 1; }, 20000));
        ++alerts;
        const platform::Alert alert = app_->services.alerts.alerts().back();
        EXPECT_EQ(alert.message, QStringLiteral("This file cannot be opened."));
        EXPECT_EQ(alert.informative, q(broken));
        EXPECT_EQ(alert.button, QStringLiteral("OK"));
        EXPECT_TRUE(app_->viewer->selectedMedia()->isLogo);
        // No video player may be left behind from the failed load.
        EXPECT_FALSE(app_->viewer->videoPlayer());
        EXPECT_EQ(app_->window->windowTitle(), QStringLiteral("panoview"));
        EXPECT_TRUE(wait_until([this] { return app_->viewer->lastModel() == 0; }));
        EXPECT_TRUE(toolsHidden());
        EXPECT_FALSE(visible("indicatorView"));
        // The view draws again, and what it shows is the start picture's
        // globe (blue), not the picture shown before.
        EXPECT_TRUE(app_->viewer->glView()->isRendering());
        ASSERT_TRUE(app_->waitFrames(5));
        const QColor middle = middleColour();
        EXPECT_GT(middle.blue(), middle.red() + 40) << middle.name().toStdString();
    }
    app_->saveShot("viewer_unreadable_video");
}

TEST_F(ViewerShow, OnlyTheLastOfQuickOpensIsShown) {
    const std::string one = make_camera_photo(dir_, "single", 1024, 1024);
    const std::string two = make_picture(dir_, "wide.jpg", 2000, 1000);
    const std::string three = make_picture(dir_, "flat.jpg", 300, 200);
    // The three drops follow each other without any wait, so the loads of the earlier files
    // overlap with the last one.
    for (const std::string& p : {one, two, three}) drop_files(app_->viewer, {q(p)});
    ASSERT_TRUE(app_->waitShown());
    EXPECT_EQ(app_->viewer->selectedMedia()->mName, QStringLiteral("flat.jpg"));
    EXPECT_TRUE(wait_until([this] { return app_->viewer->lastModel() == 0; }));
    // The extra frames give a late-finishing earlier load time to swap in its model or buttons
    // before the state is checked again.
    app_->waitFrames(5);
    // No older step's meshes or buttons replace the last item's.
    EXPECT_EQ(app_->viewer->lastModel(), 0);
    EXPECT_EQ(app_->viewer->glView()->renderType(), 0u);
    EXPECT_TRUE(toolsHidden());
    EXPECT_FALSE(visible("singleModelGroup"));
}

TEST_F(ViewerShow, DraggingTurnsTheViewResetTurnsItBackAndUpsideDownFlipsIt) {
    show({q(make_picture(dir_, "wide.jpg", 2000, 1000))});
    ASSERT_TRUE(wait_until([this] { return app_->viewer->lastModel() == 6; }));
    click(app_->find<QWidget>("ballModelBtn"));
    ASSERT_TRUE(wait_until([this] { return app_->viewer->lastModel() == 4; }));
    // The pointer is kept across the drag and the reset, so both checks read the same sphere model
    // object.
    ShapeModel* model = app_->viewer->glView()->currentModel();
    const float yaw = model->cameraX();
    // A drag across the view, held still before the release (no fling).
    // The events' times come from QTest's own mouse clock, which only the
    // delays given to the events move on: the release comes 150 ms after
    // the last move.
    QWindow* view = app_->viewer->glView();
    const QPoint from(view->width() / 2, view->height() / 2);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(view, from + QPoint(i * 15, 0), 10);
    // The ten moves of 15 px, each 10 ms apart, end 150 px to the right; the 150 ms hold before
    // the release is what makes the fling velocity null.
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, from + QPoint(150, 0), 150);
    ASSERT_TRUE(wait_until([&] { return model->cameraX() != yaw; }));
    EXPECT_TRUE(app_->viewer->glView()->flingVelocity().isNull());
    click(app_->find<QWidget>("resetBtn"));
    // The reset may animate, so the yaw is polled for up to 3 s until it equals the value recorded
    // before the drag.
    EXPECT_TRUE(wait_until([&] { return model->cameraX() == yaw; }, 3000)) << model->cameraX();
    // Nothing turns the view after the reset.
    wait_until([] { return false; }, 200);
    EXPECT_EQ(model->cameraX(), yaw);

    auto* upside = app_->find<QPushButton>("upsideDownBtn");
    click(upside);
    EXPECT_TRUE(app_->viewer->glView()->isUpsideDown());
    // The button's picture follows the switch, using the same "_checked" suffix that marked()
    // reads.
    EXPECT_EQ(button_image(upside), QStringLiteral("upside_down_checked"));
    app_->waitFrames(3);
    app_->saveShot("viewer_upside_down");
    click(upside);
    EXPECT_FALSE(app_->viewer->glView()->isUpsideDown());
}

// Two pictures of the view are the same (by every pixel).
::testing::AssertionResult same_picture(const QImage& a, const QImage& b) {
    // Both images are converted to RGB32 first, so a difference only in pixel format is not
    // counted as a difference.
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int64_t differing = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) differing += x.pixel(col, row) != y.pixel(col, row);
    if (differing == 0) return ::testing::AssertionSuccess();
    // The total is formed in int64_t, so the "N of M pixels differ" message cannot overflow for
    // large grabs.
    return ::testing::AssertionFailure() << differing << " of " << int64_t(x.width()) * x.height()
                                         << " pixels differ";
}

// The upside-down switch, the picture and the drag direction agree also
// after another kind of media was flipped and this one opened: what shows is
// what pressing the switch after opening this file shows, before and after a
// drag, and after pressing it off again.
TEST_F(ViewerShow, TheUpsideDownSwitchThePictureAndTheDragAgreeAcrossFiles) {
    const QString oneLens = q(make_camera_photo(dir_, "single", 1024, 1024));
    const QString wide = q(make_picture(dir_, "wide.jpg", 2000, 1000));
    auto* upside = app_->find<QPushButton>("upsideDownBtn");
    GLRenderView* view = app_->viewer->glView();
    // The view as the screen shows it, once it has drawn what there is.
    auto viewShot = [&] {
        app_->waitFrames(3);
        QTest::qWait(50);
        QWidget* container = app_->viewer->glViewContainer();
        const QRect area(container->mapTo(app_->window, QPoint(0, 0)), container->size());
        const QImage shot = app_->grab();
        const qreal ratio = shot.devicePixelRatio();
        return shot.copy(QRect(area.topLeft() * ratio, area.size() * ratio));
    };
    auto drag = [&] {
        // The pan is fed straight to the view: 40 px to the right, ending with zero velocity, so
        // that no fling follows it.
        view->handlePanGesture(GLRenderView::GestureState::Began, QPointF(100, 100));
        view->handlePanGesture(GLRenderView::GestureState::Changed, QPointF(140, 100));
        view->handlePanGesture(GLRenderView::GestureState::Ended, QPointF(140, 100), QPointF(0, 0));
    };
    auto agree = [&](bool on) {
        EXPECT_EQ(upside->isChecked(), on);
        EXPECT_EQ(view->isUpsideDown(), on);
        // The three one-lens modes each carry their own upside-down flag, and all three must agree
        // with the switch.
        for (int64_t m : {kModeHalfSphere, kModeHalfSphereBottom, kModeLayer})
            EXPECT_EQ(view->model(m)->isUpsideDown(), on) << m;
    };

    // The reference: the one-lens photo opened upright, then flipped, then dragged.
    show({oneLens});
    ASSERT_TRUE(wait_until([this] { return app_->viewer->lastModel() == 1; }));
    const QImage upright = viewShot();
    click(upside);
    agree(true);
    const QImage flipped = viewShot();
    // These inequalities prove that the flip and the drag change the pixels; without them, the
    // equalities later in the test would prove nothing.
    ASSERT_FALSE(same_picture(flipped, upright));
    drag();
    const QImage flippedDragged = viewShot();
    ASSERT_FALSE(same_picture(flippedDragged, flipped));
    click(upside);
    agree(false);
    const QImage backUpright = viewShot();

    // Another kind of media flipped, then the one-lens photo opened again.
    show({wide});
    ASSERT_TRUE(wait_until([this] { return app_->viewer->lastModel() == 6; }));
    // The flip is made while the two-to-one picture shows, so the one-lens photo opens with the
    // switch already on.
    click(upside);
    EXPECT_TRUE(view->isUpsideDown());
    show({oneLens});
    ASSERT_TRUE(wait_until([this] { return app_->viewer->lastModel() == 1; }));
    agree(true);
    // Reopened this way, the photo must look exactly like the reference that was flipped after
    // opening, and then like the reference after the same drag.
    EXPECT_TRUE(same_picture(viewShot(), flipped));
    drag();
    EXPECT_TRUE(same_picture(viewShot(), flippedDragged));
    app_->saveShot("viewer_upside_down_after_another_file");
    // Off again: upright, as the switch turns it back after such a drag.
    click(upside);
    agree(false);
    EXPECT_TRUE(same_picture(viewShot(), backUpright));
}

TEST_F(ViewerShow, TrimOnPicturesAlertsOrOpensTheConversionPanel) {
    ScopedConversionPanel conversion;
    QWidget* trim = app_->find<QWidget>("editButton");
    // The start picture, then a plain picture, then a 2:1 picture: alerts.
    click(trim);
    show({q(make_picture(dir_, "plain.jpg", 300, 200))});
    click(trim);
    show({q(make_picture(dir_, "wide.jpg", 600, 300))});
    click(trim);
    const auto alerts = app_->services.alerts.alerts();
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Please open a photo or video first."));
    for (size_t i : {1u, 2u}) {
        // Only the first 28 characters are compared, so any ending of the conversion refusal
        // message passes.
        EXPECT_EQ(alerts[i].message.left(28), QStringLiteral("This file cannot be converte")) << i;
        EXPECT_TRUE(alerts[i].informative.isEmpty());
    }
    // RecordingConversionPanel::made counts the panels created; zero here shows that none of the
    // three refusals opened one.
    EXPECT_EQ(RecordingConversionPanel::made, 0);
    // A two-lens photo goes to the conversion panel at once, with the trim
    // slider's range (never entered: its stored range).
    show({q(make_camera_photo(dir_, "dual", 2048, 1024))});
    click(trim);
    EXPECT_EQ(RecordingConversionPanel::made, 1);
    EXPECT_EQ(RecordingConversionPanel::media, app_->viewer->selectedMedia());
    // The panel receives the trim slider's current range, unchanged because the slider was never
    // entered.
    EXPECT_EQ(RecordingConversionPanel::start, app_->viewer->mEditSlider()->valueMinCurrent());
    EXPECT_EQ(RecordingConversionPanel::end, app_->viewer->mEditSlider()->valueMaxCurrent());
    auto* panel = app_->window->findChild<QWidget*>(QStringLiteral("conversionPanel"));
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowModality(), Qt::ApplicationModal);
    EXPECT_FALSE(app_->viewer->isEditModeOn());
    panel->close();
    // Closing is polled, since the panel may hide after close() returns.
    EXPECT_TRUE(wait_until([panel] { return !panel->isVisible(); }));
}

// Each parameter pairs the value stored under key_volume (invalid means not stored) with the
// slider position expected at start-up.
class StoredVolume : public ::testing::TestWithParam<std::pair<QVariant, int>> {};

TEST_P(StoredVolume, SetsTheVolumeSliderAtStartUp) {
    // The whole window starts for each parameter, which needs an OpenGL display; without one, the
    // case is skipped rather than failed.
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    const QVariant stored = GetParam().first;
    const int slider = GetParam().second;
    // The callback seeds the defaults before the app starts, so start-up reads the seeded value.
    ShownApp app([&](TestServices& s) {
        if (stored.isValid()) s.defaults.setValue(QStringLiteral("key_volume"), stored);
    });
    EXPECT_EQ(app.find<QSlider>("volumeSlider")->value(), slider);
    // The viewer's volume is the slider position divided by 100: a slider of 40 gives 0.4.
    EXPECT_NEAR(app.viewer->lastVolume(), slider / 100.0, 1e-6);
    // Read, never written.
    EXPECT_EQ(app.services.defaults.value(QStringLiteral("key_volume")), stored);
}

// An unset value and a stored 0.0 both give 70, while 0.4 and 1.0 give 40 and 100.
INSTANTIATE_TEST_SUITE_P(Defaults, StoredVolume,
                         ::testing::Values(std::make_pair(QVariant(), 70), std::make_pair(QVariant(0.0), 70),
                                           std::make_pair(QVariant(0.4), 40), std::make_pair(QVariant(1.0), 100)));

}  // namespace
