// The conversion panel on its own (no OpenGL), with a recording engine:
// what it shows when it loads, the choices that change the output name, the
// start that refuses while another engine run is active, the progress and
// finish it shows, and the folder and share buttons.
#include "app/convert/conversion_progress.h"
#include "app/convert/engine_activity.h"
#include "app/panels/result_view_controller.h"
#include "app/panels/synthetic_view_controller.h"
#include "app/shell/storyboard.h"
#include "app/widgets/bundle_image.h"
#include "platform/services.h"
#include "tests/app/convert/support/recording_transcode_engine.h"
#include "tests/platform/support/qt_test_support.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Converts the temp folder's std::string paths into the QString form that the panel's fields and
// the services compare against.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Each test gets a fresh temp folder holding Documents and out, recording platform services
// (alerts, defaults, workspace, log), and the recording engine in place of the real one, so every
// effect a click causes can be read back.
class ConversionPanel : public ::testing::Test {
protected:
    // Both folders are created before any panel exists, because loading a panel reads or stores
    // the output folder, and later tests write clashing names into them.
    void SetUp() override {
        std::filesystem::create_directories(dir_.file("Documents"));
        std::filesystem::create_directories(dir_.file("out"));
        folders_ = std::make_unique<platform::FixedFolders>(q(dir_.file("Documents")), q(dir_.file("tmp")));
        platform::Services s;
        s.alerts = &alerts_;
        s.defaults = &defaults_;
        s.folders = folders_.get();
        s.workspace = &workspace_;
        s.log = &log_;
        // The services struct only points at fixture members declared before scope_. Members are
        // destroyed in reverse order, so scope_ (and engineScope_ before it) are removed while
        // everything they point at still lives.
        scope_ = std::make_unique<platform::ScopedServices>(s);
        engineScope_ = std::make_unique<app::ScopedTranscodeEngine>(engine_);
    }

    // A panel as the viewer makes it, for a video item (not read: the
    // recording engine converts nothing).
    std::unique_ptr<SyntheticViewController> panel(const std::string& name = "VID_0012.MOV",
                                                   unsigned type = kMediaVideo) {
        auto p = std::make_unique<SyntheticViewController>();
        auto item = std::make_shared<CommonMedia>();
        item->mName = q(name);
        item->mPath = q(dir_.file(name));
        item->mediaType = type;
        item->cameraType = kCameraDualLens;
        // These times give the run's -ss and -t in the start test: 65.9 s is shown as 00:01:05,
        // and 125.2 - 65.9 = 59.3 s is shown as 00:00:59.
        p->setTransMedia(item);
        p->setStartTime(65.9);
        p->setEndTime(125.2);
        return p;
    }

    // Looks a child widget up by its object name; a wrong name yields null, and the test then
    // crashes on use rather than failing an expectation.
    template <typename T>
    static T* find(QWidget* w, const char* name) {
        return w->findChild<T*>(QString::fromLatin1(name));
    }

    // Pumps the event loop until the controller reports no run; callers assert the result, so a
    // run that never ends fails the test.
    static bool finished(SyntheticViewController& p) {
        return qt_testing::pump_until([&] { return !p.controller().isRunning(); });
    }

    testing_support::TempDir dir_;
    platform::RecordingAlerts alerts_;
    platform::MemoryDefaults defaults_;
    platform::RecordingWorkspace workspace_;
    platform::RecordingLog log_;
    std::unique_ptr<platform::FixedFolders> folders_;
    std::unique_ptr<platform::ScopedServices> scope_;
    convert_testing::RecordingTranscodeEngine engine_;
    std::unique_ptr<app::ScopedTranscodeEngine> engineScope_;
};

TEST_F(ConversionPanel, LoadingShowsTheItemTheStoredFolderOrDocumentsAndTheOutputName) {
    auto p = panel();
    EXPECT_EQ(p->windowTitle(), QStringLiteral("Convert"));
    EXPECT_EQ(find<QLineEdit>(p.get(), "tf_inputPath")->text(), q(dir_.file("VID_0012.MOV")));
    // The name is the input's stem, _QRVEX_, an index and .mp4; the index is 0 here because
    // nothing of that name exists yet in Documents.
    EXPECT_EQ(find<QLineEdit>(p.get(), "tf_outputName")->text(), QStringLiteral("VID_0012_QRVEX_0.mp4"));
    // No folder stored: Documents is shown and stored.
    EXPECT_EQ(find<QLineEdit>(p.get(), "tf_outputPath")->text(), q(dir_.file("Documents")));
    // Loading with no stored folder both shows Documents and writes it back under kOutputKey.
    EXPECT_EQ(defaults_.stringForKey(QString::fromLatin1(platform::kOutputKey)), q(dir_.file("Documents")));
    auto* quality = find<QComboBox>(p.get(), "popUp_quality");
    ASSERT_EQ(quality->count(), 3);
    EXPECT_EQ(quality->itemText(0), QStringLiteral("High"));
    EXPECT_EQ(quality->itemText(2), QStringLiteral("Low"));
    // Of the three qualities the middle one (index 1) is chosen on load; the start test's -b:v
    // 10000k and -profile:v main come from that choice.
    EXPECT_EQ(quality->currentIndex(), 1);
    EXPECT_EQ(find<QPushButton>(p.get(), "openBtn")->text(), QStringLiteral("Open"));
    EXPECT_EQ(find<QPushButton>(p.get(), "changeBtn")->text(), QStringLiteral("Change"));
    EXPECT_EQ(find<QLabel>(p.get(), "timeleftLabel")->text(), QStringLiteral("00:00:00"));
    // start_normal is the idle image; a running panel shows stop_normal instead.
    EXPECT_EQ(button_image(find<QPushButton>(p.get(), "b_controller")), QStringLiteral("start_normal"));

    // A stored folder is offered as it is.
    defaults_.setValue(QString::fromLatin1(platform::kOutputKey), q(dir_.file("out")));
    // The stored folder is read when a panel loads, so a second panel is needed to see the value
    // set just above.
    auto second = panel();
    EXPECT_EQ(find<QLineEdit>(second.get(), "tf_outputPath")->text(), q(dir_.file("out")));
    EXPECT_EQ(second->controller().outputDir(), q(dir_.file("out")));
}

TEST_F(ConversionPanel, RotationStaysOnWhenPressedAgainAndChoicesRecomputeTheName) {
    auto p = panel();
    auto* up = find<QPushButton>(p.get(), "rotationUp");
    auto* left = find<QPushButton>(p.get(), "rotationLeft");
    auto* right = find<QPushButton>(p.get(), "rotationRight");
    auto* name = find<QLineEdit>(p.get(), "tf_outputName");
    // The name taken meanwhile makes the next computation move on.
    testing_support::write_file(dir_.file("Documents/VID_0012_QRVEX_0.mp4"), "x");
    QTest::mouseClick(left, Qt::LeftButton);
    EXPECT_TRUE(left->isChecked());
    EXPECT_FALSE(up->isChecked());
    EXPECT_EQ(p->controller().transAngle(), 3u);
    EXPECT_EQ(name->text(), QStringLiteral("VID_0012_QRVEX_1.mp4"));
    // Pressing the checked rotation again leaves it checked and keeps the angle, so some rotation
    // is always chosen.
    QTest::mouseClick(left, Qt::LeftButton);
    EXPECT_TRUE(left->isChecked());
    EXPECT_EQ(p->controller().transAngle(), 3u);
    QTest::mouseClick(right, Qt::LeftButton);
    EXPECT_TRUE(right->isChecked());
    EXPECT_FALSE(left->isChecked());
    EXPECT_EQ(p->controller().transAngle(), 1u);
    // This takes index 1 as well, so the quality change below has to move the name on to index 2.
    testing_support::write_file(dir_.file("Documents/VID_0012_QRVEX_1.mp4"), "x");
    auto* quality = find<QComboBox>(p.get(), "popUp_quality");
    quality->setCurrentIndex(2);
    // setCurrentIndex alone does not emit activated, which Qt emits only for user choices, so the
    // signal is sent by hand to act like one.
    emit quality->activated(2);
    EXPECT_EQ(p->controller().transQuality(), 2u);
    EXPECT_EQ(name->text(), QStringLiteral("VID_0012_QRVEX_2.mp4"));
}

TEST_F(ConversionPanel, StartRunsTheMediumVectorAndSuccessEndsAtAHundredPercent) {
    auto p = panel();
    QTest::mouseClick(find<QPushButton>(p.get(), "rotationDown"), Qt::LeftButton);
    // A reported 42.46 is shown rounded to one decimal, 42.5%, and the bar gets tenths of a
    // percent, 425; a full bar is 1000.
    engine_.setProgress({42.46f});
    // Holding keeps the run active, so the busy state of the panel can be checked before it ends.
    engine_.setHoldUntilStopped(true);
    auto* start = find<QPushButton>(p.get(), "b_controller");
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(engine_.waitForCall());
    EXPECT_EQ(engine_.callback(), &app::post_conversion_progress);
    EXPECT_EQ(button_image(start), QStringLiteral("stop_normal"));
    EXPECT_TRUE(start->isChecked());
    EXPECT_FALSE(find<QWidget>(p.get(), "openBtn")->isEnabled());
    EXPECT_FALSE(find<QWidget>(p.get(), "popUp_quality")->isEnabled());
    auto* label = find<QLabel>(p.get(), "progressLabel");
    // Progress reaches the label through the event loop, hence the pumping wait rather than a
    // direct check.
    ASSERT_TRUE(qt_testing::pump_until([&] { return label->text() == QStringLiteral("42.5%"); }));
    EXPECT_EQ(find<QProgressBar>(p.get(), "progressBar")->value(), 425);
    // Choices are refused while converting.
    QTest::mouseClick(find<QPushButton>(p.get(), "rotationUp"), Qt::LeftButton);
    // Angle 2 is still the one from rotationDown above, and the panel refuses the new choice while
    // converting.
    EXPECT_EQ(p->controller().transAngle(), 2u);
    EXPECT_TRUE(find<QPushButton>(p.get(), "rotationDown")->isChecked());

    // Hold is cleared before stop so that the held run returns, and the later start in this test
    // runs straight through.
    engine_.setHoldUntilStopped(false);
    engine_.stop();   // lets the held run return (as a stopped run)
    ASSERT_TRUE(finished(*p));
    const auto run = engine_.runs().front();
    // The path ends in index 0 because no file of that name existed when the name was computed.
    EXPECT_EQ(run.args, (std::vector<std::string>{"ffmpeg", "-d", "-ss", "00:01:05", "-t", "00:00:59", "-i",
                                                  dir_.file("VID_0012.MOV"), "-b:v", "10000k", "-profile:v", "main",
                                                  "-preset", "veryfast", "-refs", "2", "-bf", "1",
                                                  dir_.file("Documents") + "/VID_0012_QRVEX_0.mp4"}));
    EXPECT_EQ(run.rotation, 180);
    EXPECT_EQ(run.lowLight, 0);
    EXPECT_EQ(button_image(start), QStringLiteral("start_normal"));
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(start->isChecked());

    // A second start that succeeds ends at 100.0 %.
    engine_.setProgress({12.0f});
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(finished(*p));
    ASSERT_TRUE(qt_testing::pump_until([&] { return label->text() == QStringLiteral("100.0%"); }));
    EXPECT_EQ(find<QProgressBar>(p.get(), "progressBar")->value(), 1000);
    // Neither the stopped first run nor the successful second one raises an alert.
    EXPECT_EQ(alerts_.count(), 0);
    EXPECT_EQ(find<QLabel>(p.get(), "timeleftLabel")->text(), QStringLiteral("00:00:00"));
}

TEST_F(ConversionPanel, ANegativePercentageIsShownWithItsSignAndAFailureAlerts) {
    auto p = panel();
    // A negative report is shown with its sign (-2.0%) while the bar stays at 0. The non-zero
    // result -1013 makes the run fail, which gives one alert with no informative text.
    engine_.setProgress({-2.0f});
    engine_.setResult(-1013);
    QTest::mouseClick(find<QPushButton>(p.get(), "b_controller"), Qt::LeftButton);
    ASSERT_TRUE(finished(*p));
    ASSERT_TRUE(qt_testing::pump_until([&] { return find<QLabel>(p.get(), "progressLabel")->text() == "-2.0%"; }));
    EXPECT_EQ(find<QProgressBar>(p.get(), "progressBar")->value(), 0);
    ASSERT_EQ(alerts_.count(), 1);
    EXPECT_EQ(alerts_.alerts()[0].message, QStringLiteral("Convert failed!"));
    EXPECT_EQ(alerts_.alerts()[0].informative, QString());
}

TEST_F(ConversionPanel, AStartWhileAnotherRunIsActiveIsRefusedWithAnAlert) {
    auto p = panel();
    // Holding this claim for the whole test stands in for another run, for example a merge, that
    // already owns the engine.
    app::EngineRunClaim merge;
    ASSERT_TRUE(merge.owns());
    auto* start = find<QPushButton>(p.get(), "b_controller");
    QTest::mouseClick(start, Qt::LeftButton);
    // Pumping gives any queued start time to reach the engine, which must stay untouched.
    qt_testing::pump_for(100);
    EXPECT_TRUE(engine_.runs().empty());
    // The refused start must not have registered its own progress callback over the other run's.
    EXPECT_EQ(engine_.callback(), nullptr) << "the other run's progress callback was replaced";
    ASSERT_EQ(alerts_.count(), 1);
    EXPECT_EQ(alerts_.alerts()[0].message, platform::localized(QStringLiteral("engine_busy_tip")));
    EXPECT_FALSE(p->controller().isRunning());
    EXPECT_EQ(button_image(start), QStringLiteral("start_normal"));
    EXPECT_FALSE(start->isChecked());
}

TEST_F(ConversionPanel, APanelClosedWhileConvertingStopsTheRunAndGivesTheEngineBack) {
    engine_.setHoldUntilStopped(true);
    auto p = panel();
    QTest::mouseClick(find<QPushButton>(p.get(), "b_controller"), Qt::LeftButton);
    ASSERT_TRUE(engine_.waitForCall());
    const std::string output = dir_.file("Documents/VID_0012_QRVEX_0.mp4");
    // This stands in for the partial output a run leaves; closing the panel must delete it.
    testing_support::write_file(output, "partial");
    // Destroying the panel mid-run must stop the engine exactly once, release the engine claim and
    // remove the output.
    p.reset();
    EXPECT_EQ(engine_.stops(), 1);
    EXPECT_FALSE(app::EngineActivity::isActive());
    EXPECT_FALSE(std::filesystem::exists(output));
    // Progress reported now reaches no panel.
    app::post_conversion_progress(nullptr, 50.0f);
    qt_testing::pump_for(100);
}

TEST_F(ConversionPanel, ShowFolderOnlyForAnExistingFolder) {
    auto p = panel();
    auto* folder = find<QPushButton>(p.get(), "showFolderBtn");
    QTest::mouseClick(folder, Qt::LeftButton);
    EXPECT_EQ(workspace_.folders(), QStringList{q(dir_.file("Documents"))});
    auto* path = find<QLineEdit>(p.get(), "tf_outputPath");
    testing_support::write_file(dir_.file("a_file"), "x");
    // A plain file, a missing path and an empty field each make the button do nothing, so only the
    // first folder is ever opened.
    for (const std::string& bad : {dir_.file("a_file"), dir_.file("missing"), std::string()}) {
        path->setText(q(bad));
        QTest::mouseClick(folder, Qt::LeftButton);
    }
    EXPECT_EQ(workspace_.folders().size(), 1);
}

// Accepts the chooser of that name with a path, or cancels it (empty path).
bool choose(SyntheticViewController& p, const char* name, const std::string& path) {
    // Waits up to 2000 ms for the named file dialog to appear as a child of the panel; false if it
    // never does.
    QFileDialog* chooser = nullptr;
    // The assignment inside the lambda keeps the found dialog for the code below.
    if (!qt_testing::pump_until([&] { return (chooser = p.findChild<QFileDialog*>(QString::fromLatin1(name))); }, 2000))
        return false;
    if (path.empty()) {
        chooser->reject();
    } else {
        // A folder is chosen by moving the dialog into it, a file by selecting it.
        if (QFileInfo(QString::fromStdString(path)).isDir())
            chooser->setDirectory(QString::fromStdString(path));
        else
            chooser->selectFile(QString::fromStdString(path));
        QMetaObject::invokeMethod(chooser, "accept");
    }
    // The QPointer turns null once the dialog is deleted, so true means the panel has closed and
    // destroyed its chooser.
    QPointer<QFileDialog> guard(chooser);
    return qt_testing::pump_until([&] { return !guard; }, 2000);
}

TEST_F(ConversionPanel, AnotherInputFromTheChooserReplacesTheItemAndItsName) {
    auto p = panel();
    p->show();
    testing_support::write_file(dir_.file("notes.txt"), "not media");
    const std::string photo = dir_.file("IMG_0001.JPG");
    // A real JPEG is needed so that the chosen file is read as an image; notes.txt is not media.
    QImage picture(64, 32, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    ASSERT_TRUE(picture.save(q(photo), "JPEG"));
    auto* input = find<QLineEdit>(p.get(), "tf_inputPath");
    const CommonMediaRef before = p->transMedia();
    // Cancelling and choosing a non-media file both leave the very same item, compared by pointer.
    for (const std::string& ignored : {std::string(), dir_.file("notes.txt")}) {
        QTest::mouseClick(find<QPushButton>(p.get(), "openBtn"), Qt::LeftButton);
        ASSERT_TRUE(choose(*p, "inputPanel", ignored));
        EXPECT_EQ(p->transMedia(), before);
    }
    QTest::mouseClick(find<QPushButton>(p.get(), "openBtn"), Qt::LeftButton);
    ASSERT_TRUE(choose(*p, "inputPanel", photo));
    ASSERT_NE(p->transMedia(), before);
    EXPECT_EQ(p->transMedia()->mediaType, kMediaImage);
    EXPECT_EQ(p->transMedia()->mName, QStringLiteral("IMG_0001.JPG"));
    EXPECT_EQ(p->transMedia()->cameraType, kCameraPlain);
    EXPECT_EQ(input->text(), q(photo));
    // The new name keeps the input's own extension as it is (.JPG) and starts again at index 0.
    EXPECT_EQ(find<QLineEdit>(p.get(), "tf_outputName")->text(), QStringLiteral("IMG_0001_QRVEX_0.JPG"));
}

TEST_F(ConversionPanel, AnotherOutputFolderIsStoredAndRenamesAndNeitherChooserOpensWhileConverting) {
    auto p = panel();
    p->show();
    // With _0 taken in out, choosing that folder must rename the output to index 1.
    testing_support::write_file(dir_.file("out/VID_0012_QRVEX_0.mp4"), "x");
    QTest::mouseClick(find<QPushButton>(p.get(), "changeBtn"), Qt::LeftButton);
    ASSERT_TRUE(choose(*p, "outputPanel", dir_.file("out")));
    EXPECT_EQ(find<QLineEdit>(p.get(), "tf_outputPath")->text(), q(dir_.file("out")));
    EXPECT_EQ(defaults_.stringForKey(QString::fromLatin1(platform::kOutputKey)), q(dir_.file("out")));
    EXPECT_EQ(p->controller().outputDir(), q(dir_.file("out")));
    EXPECT_EQ(find<QLineEdit>(p.get(), "tf_outputName")->text(), QStringLiteral("VID_0012_QRVEX_1.mp4"));

    engine_.setHoldUntilStopped(true);
    QTest::mouseClick(find<QPushButton>(p.get(), "b_controller"), Qt::LeftButton);
    ASSERT_TRUE(engine_.waitForCall());
    // Both actions are called directly: while converting neither may open a dialog.
    p->changeOutDirAction();
    p->changeFileAction();
    qt_testing::pump_for(50);
    EXPECT_FALSE(p->findChild<QFileDialog*>());
    // The second click on the same button stops the held run.
    QTest::mouseClick(find<QPushButton>(p.get(), "b_controller"), Qt::LeftButton);   // stop
    ASSERT_TRUE(finished(*p));
}

// ---- the share sheet

TEST_F(ConversionPanel, ShareOpensTheSheetWithTheItemsMediaType) {
    auto p = panel();
    p->show();
    QTest::mouseClick(find<QPushButton>(p.get(), "shareBtn"), Qt::LeftButton);
    auto* sheet = p->findChild<ResultViewController*>(QStringLiteral("resultController"));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->mediaType(), kMediaVideo);
    EXPECT_TRUE(sheet->isVisible());
    // The sheet is window-modal over the panel, so it blocks the panel alone and not the whole
    // application.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->close();
}

TEST_F(ConversionPanel, TheSheetShowsTheSitesOfTheMediaTypeAndOpensOnlyHttpsPages) {
    struct Case {
        unsigned type;
        const char* button;
        const char* page;
    } const cases[] = {
        {kMediaVideo, "youtubeBtn", "https://www.youtube.com/upload"},
        {kMediaVideo, "youkuBtn", "https://mp.youku.com/new/upload"},
        {kMediaVideo, "facebookBtn", "https://www.facebook.com/?ref=panoview"},
        {kMediaImage, "facebookBtn", "https://www.facebook.com/?ref=panoview"},
    };
    // Counts pages expected so far; every site button click must add exactly one.
    size_t opened = 0;
    for (const Case& c : cases) {
        auto* sheet = static_cast<ResultViewController*>(Storyboard::instantiate(QStringLiteral("ResultController")));
        ASSERT_TRUE(sheet);
        sheet->setMediaType(c.type);
        present_as_sheet(sheet);
        QPointer<QWidget> guard(sheet);
        // YouTube and Youku are offered only for video; Facebook is offered for both types.
        const bool video = c.type == kMediaVideo;
        EXPECT_EQ(find<QWidget>(sheet, "youtubeBtn")->isVisible(), video);
        EXPECT_EQ(find<QWidget>(sheet, "youkuBtn")->isVisible(), video);
        EXPECT_TRUE(find<QWidget>(sheet, "facebookBtn")->isVisible());
        EXPECT_EQ(find<QLabel>(sheet, "shareLabel")->text(), QStringLiteral("Share to"));
        QTest::mouseClick(find<QPushButton>(sheet, c.button), Qt::LeftButton);
        ASSERT_EQ(workspace_.pages().size(), ++opened);
        const QUrl page = workspace_.pages().back();
        EXPECT_EQ(page.toString().toStdString(), c.page);
        EXPECT_EQ(page.scheme(), QStringLiteral("https"));
        EXPECT_TRUE(platform::is_web_page_address(page));
        // Each site button must also close the sheet, or the next case would start with it still
        // open.
        ASSERT_TRUE(qt_testing::pump_until([&] { return !guard; })) << "the sheet stays open after " << c.button;
    }
    // Closing opens nothing.
    auto* sheet = static_cast<ResultViewController*>(Storyboard::instantiate(QStringLiteral("ResultController")));
    present_as_sheet(sheet);
    QPointer<QWidget> guard(sheet);
    // Closing is the one button that must leave the page count unchanged.
    QTest::mouseClick(find<QPushButton>(sheet, "closeBtn"), Qt::LeftButton);
    EXPECT_TRUE(qt_testing::pump_until([&] { return !guard; }));
    EXPECT_EQ(workspace_.pages().size(), opened);
}

}  // namespace
