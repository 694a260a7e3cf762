/*
 * Shared helpers for the viewer's window tests. TestServices makes temporary Documents and tmp
 * folders, installs the test alerts, log, defaults and folders as the application's services for
 * its lifetime, and exports the calibration key. ShownApp builds the document and its first window
 * controller, shows the window and waits for the GL view to render; WindowTest makes one per test.
 * ScopedController and ScopedConversionPanel swap a storyboard factory and put the old one back.
 * The free functions act as a person would (click, drop, pick in the open panel) or make media
 * fixtures with ffmpeg and make-camera-fixture.
 */
#include "tests/app/viewer/support/viewer_testing.h"

#include "tests/app/support/media_fixtures.h"
#include "tests/platform/support/qt_test_support.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <cstdlib>

namespace viewer_testing {

QString q(const std::string& s) { return QString::fromStdString(s); }

// OpenGL rendering is expected only on the xcb platform; any other platform name makes WindowTest
// skip.
bool have_gl_display() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

bool wait_until(const std::function<bool()>& done, int timeout_ms) { return qt_testing::pump_until(done, timeout_ms); }

// The folders must exist before FixedFolders gets their paths. s holds addresses of this object's
// members, and the ScopedServices built last installs them.
TestServices::TestServices() {
    std::filesystem::create_directories(dir.path() / "Documents");
    std::filesystem::create_directories(dir.path() / "tmp");
    folders = std::make_unique<platform::FixedFolders>(q(dir.file("Documents")), q(dir.file("tmp")));
    platform::Services s;
    s.alerts = &alerts;
    s.log = &log;
    s.defaults = &defaults;
    s.folders = folders.get();
    scope = std::make_unique<platform::ScopedServices>(s);
    // Overwrites any key already in the environment, so the viewer and make-camera-fixture both
    // use kKey.
    setenv("PANOVIEW_CALIB_KEY", kKey, 1);
}

TestServices::~TestServices() = default;

ShownApp::ShownApp(const std::function<void(TestServices&)>& prepare) {
    // prepare runs before the Document is made, so whatever it changes in the services is in place
    // while the window is built.
    if (prepare) prepare(services);
    document = std::make_unique<Document>();
    document->makeWindowControllers();
    // The first window controller is the one the tests drive.
    controller = document->windowControllers().front().get();
    window = controller->window();
    viewer = controller->mainContent();
    document->showWindows();
    // The result is not checked; a view that never renders leaves the later waits to fail.
    wait_until([this] { return viewer->glView()->isExposed() && viewer->glView()->isRendering(); });
    // Two more frames so the first picture is on screen.
    waitFrames(2);
}

// The window is closed first if still shown, as a person would close it, and only then is the
// document released.
ShownApp::~ShownApp() {
    // The window closes as a person closes it; the view is released then.
    if (window && window->isVisible()) window->close();
    document.reset();
}

bool ShownApp::waitFrames(int count, int timeout_ms) const {
    // The target is relative: with 40 frames drawn and count 3 it waits for 43.
    const int target = viewer->renderedFrames() + count;
    return wait_until([&] { return viewer->renderedFrames() >= target; }, timeout_ms);
}

bool ShownApp::waitShown(int timeout_ms) const {
    // The calibration queue must drain first. A video then counts as shown at once, while a
    // picture, or no selection, also needs rendering and three new frames.
    if (!wait_until([this] { return viewer->pendingCalibrationSteps() == 0; }, timeout_ms)) return false;
    const CommonMediaRef& item = viewer->selectedMedia();
    if (item && item->mediaType == kMediaVideo) return true;
    if (!wait_until([this] { return viewer->glView()->isRendering(); }, timeout_ms)) return false;
    return waitFrames(3, timeout_ms);
}

QImage ShownApp::grab(bool wholeScreen) const {
    QScreen* screen = window->screen();
    // No screen gives a null image, which saves nothing.
    if (!screen) return QImage();
    // grabWindow(0) grabs the whole screen, which is needed for windows other than the main one.
    if (wholeScreen) return screen->grabWindow(0).toImage();
    return screen->grabWindow(window->winId()).toImage();
}

std::string ShownApp::saveShot(const std::string& name, bool wholeScreen) const {
    const char* folder = std::getenv("PANOVIEW_SHOTS");
    // PANOVIEW_SHOTS is used only when set and non-empty; otherwise shots go to the services'
    // temporary folder. The path is returned even if saving failed.
    const std::string path = (folder && *folder ? std::string(folder) : services.dir.path().string()) + "/" + name + ".png";
    grab(wholeScreen).save(q(path));
    return path;
}

void WindowTest::SetUp() {
    if (!have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
    app_ = std::make_unique<ShownApp>();
}

ScopedController::ScopedController(const QString& identifier, Storyboard::Factory factory)
    : identifier_(identifier), previous_(Storyboard::setController(identifier, std::move(factory))) {}

// Puts the previous factory back under the same identifier.
ScopedController::~ScopedController() { Storyboard::setController(identifier_, previous_); }

ScopedConversionPanel::ScopedConversionPanel()
    : ScopedController(QStringLiteral("SyntheticController"), [](QWidget* parent) -> QObject* {
          ++RecordingConversionPanel::made;
          auto* panel = new RecordingConversionPanel;
          panel->setParent(parent, Qt::Dialog);
          panel->setObjectName(QStringLiteral("conversionPanel"));
          return panel;
      }) {
    // The shared records are reset so each use starts from zero, no media and -1 for start and
    // end.
    RecordingConversionPanel::made = 0;
    RecordingConversionPanel::media.reset();
    RecordingConversionPanel::start = RecordingConversionPanel::end = -1;
}

// The body runs before the base destructor, so the recorded media is released before the previous
// factory comes back.
ScopedConversionPanel::~ScopedConversionPanel() { RecordingConversionPanel::media.reset(); }

void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

void drop_files(QWidget* target, const QStringList& paths) {
    // The mime data lives on the stack; sendEvent delivers both events synchronously while it
    // still exists.
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    const QPointF at = target->rect().center();
    // The drag-enter precedes the drop as in a real drag, both at the widget's centre and both
    // offering copy and link.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

bool choose_files(const ShownApp& app, const QString& folder, const QStringList& names) {
    // Clicks the viewer's open button, waits up to 5 s for the open panel to show, then picks the
    // names in it.
    click(app.find<QAbstractButton>("openButton"));
    QFileDialog* panel = nullptr;
    if (!wait_until([&] {
            panel = app.window->findChild<QFileDialog*>(QStringLiteral("openPanel"));
            return panel && panel->isVisible();
        }, 5000))
        return false;
    return choose_in_panel(panel, folder, names);
}

bool choose_in_panel(QFileDialog* panel, const QString& folder, const QStringList& names) {
    // The person goes to the folder, clicks the first name and Ctrl-clicks
    // the others in the list, then presses Open.
    panel->setDirectory(folder);
    QAbstractItemView* list = nullptr;
    // Of the two views, the later one that is visible wins; without a visible view nothing can be
    // clicked.
    for (const char* name : {"treeView", "listView"}) {
        auto* view = panel->findChild<QAbstractItemView*>(QString::fromLatin1(name));
        if (view && view->isVisible()) list = view;
    }
    if (!list) return false;
    for (int i = 0; i < names.size(); ++i) {
        QModelIndex item;
        // The file model fills in the background, so each name is polled for up to 3 s. The match
        // starts at the first row under the list's root and takes the first exact hit.
        wait_until([&] {
            const QModelIndexList found = list->model()->match(list->rootIndex().isValid()
                                                                   ? list->model()->index(0, 0, list->rootIndex())
                                                                   : list->model()->index(0, 0),
                                                               Qt::DisplayRole, names[i], 1, Qt::MatchExactly);
            if (!found.isEmpty()) item = found.front();
            return item.isValid();
        }, 3000);
        if (!item.isValid()) return false;
        list->scrollTo(item);
        // The first name is plain-clicked and the rest Ctrl-clicked, adding each to the selection.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                          list->visualRect(item).center());
    }
    auto* buttons = panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!buttons || !buttons->button(QDialogButtonBox::Open)) return false;
    click(buttons->button(QDialogButtonBox::Open));
    // The panel may be deleted once it accepts, so a QPointer guards it; the pick succeeds when
    // the panel is gone or hidden within 5 s.
    QPointer<QFileDialog> guard(panel);
    bool ok = wait_until([&] { return !guard || !guard->isVisible(); }, 5000);
    return ok;
}

std::string make_picture(const testing_support::TempDir& dir, const std::string& name, int w, int h) {
    const std::string out = dir.file(name);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    // Failures are not reported; the path is returned either way.
    media_fixtures::ffmpeg_make({"-f", "lavfi", "-i", "testsrc=s=" + size, "-frames:v", "1"}, out);
    return out;
}

std::string make_camera_photo(const testing_support::TempDir& dir, const std::string& camera, int w, int h) {
    // The plain picture is saved as CAMERA_plain.jpg and the tool writes CAMERA.jpg; the tool's
    // status is ignored.
    const std::string plain = make_picture(dir, camera + "_plain.jpg", w, h);
    const std::string out = dir.file(camera + ".jpg");
    testing_support::run({"make-camera-fixture", "--key", kKey, "--camera", camera, "--from", plain, "--out", out});
    return out;
}

std::string make_clip(const testing_support::TempDir& dir, const std::string& name, double seconds) {
    const std::string out = dir.file(name);
    // Always with the sine track, so the clip has sound.
    media_fixtures::make_colour_clip(out, seconds, true);
    return out;
}

std::string make_camera_clip(const testing_support::TempDir& dir, const std::string& camera, double seconds) {
    const std::string plain = make_clip(dir, camera + "_plain.mp4", seconds);
    const std::string out = dir.file(camera + ".mp4");
    testing_support::run({"make-camera-fixture", "--key", kKey, "--camera", camera, "--from", plain, "--out", out});
    return out;
}

std::string make_dual_clip(const testing_support::TempDir& dir, const std::string& name, int w, int h, int fps,
                           double seconds) {
    const std::string plain = dir.file(name + "_plain.mp4");
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string len = std::to_string(seconds);
    // -g equal to fps puts a key frame each second, and -shortest stops at the shorter stream; for
    // 30 fps and 2 s that is 60 frames.
    if (!media_fixtures::ffmpeg_make({"-f", "lavfi", "-i", "testsrc=s=" + size + ":r=" + std::to_string(fps) + ":d=" + len,
                                      "-f", "lavfi", "-i", "sine=f=1000:d=" + len, "-c:v", "libx264", "-preset",
                                      "ultrafast", "-g", std::to_string(fps), "-c:a", "aac", "-shortest"},
                                     plain))
        return {};
    const std::string out = dir.file(name + ".mp4");
    const auto r = testing_support::run(
        {"make-camera-fixture", "--key", kKey, "--camera", "dual", "--from", plain, "--out", out});
    // Empty when either ffmpeg or the fixture tool fails.
    return r.status == 0 ? out : std::string();
}

}  // namespace viewer_testing
