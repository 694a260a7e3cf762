// The application's main window as the window tests use it: one document
// with its window and viewer, shown on the Xvfb screen, with recording
// alerts, in-memory defaults and a private Documents folder; pictures and
// clips made by ffmpeg and make-camera-fixture; and what a person does
// (clicks, drags, drops, the open panel).
#pragma once

#include "app/shell/document.h"
#include "app/shell/storyboard.h"
#include "app/viewer/panel_entry.h"
#include "app/shell/pv_window.h"
#include "app/shell/pv_window_controller.h"
#include "app/viewer/view_controller.h"
#include "platform/services.h"
#include "tests/support/test_support.h"

#include <QFileDialog>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace viewer_testing {

inline constexpr char kKey[] = "TEST-KEY-0123456";

// True when windows can be drawn with OpenGL here (Qt's xcb platform).
bool have_gl_display();

// Processes events until `done` holds; false after `timeout_ms`.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000);

// The application's services for a test: recording alerts and log,
// in-memory defaults, Documents and temporary folders in a private folder.
struct TestServices {
    TestServices();
    ~TestServices();
    testing_support::TempDir dir;
    platform::RecordingAlerts alerts;
    platform::RecordingLog log;
    platform::MemoryDefaults defaults;
    std::unique_ptr<platform::FixedFolders> folders;
    std::unique_ptr<platform::ScopedServices> scope;
};

// A document with its main window, shown and drawing.
class ShownApp {
public:
    // `prepare` runs before the window is made (to store defaults).
    explicit ShownApp(const std::function<void(TestServices&)>& prepare = {});
    ~ShownApp();

    TestServices services;
    std::unique_ptr<Document> document;
    PVWindowController* controller = nullptr;
    PVWindow* window = nullptr;
    ViewController* viewer = nullptr;

    template <typename T>
    T* find(const char* name) const {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    // Waits until the viewer has drawn `count` more frames.
    bool waitFrames(int count = 3, int timeout_ms = 10000) const;
    // Waits until the item chosen last is shown: its calibration step
    // delivered, and (pictures) the render view drawing again.
    bool waitShown(int timeout_ms = 20000) const;
    // The window as the screen shows it (the OpenGL view included), or the
    // whole screen (windows over it included).
    QImage grab(bool wholeScreen = false) const;
    // Saves grab() as NAME.png in $PANOVIEW_SHOTS (or the test's folder);
    // returns the path.
    std::string saveShot(const std::string& name, bool wholeScreen = false) const;
};

// A test of the shown window: skipped where no OpenGL window can be drawn.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { app_.reset(); }
    bool visible(const char* name) const { return app_->find<QWidget>(name)->isVisible(); }

    testing_support::TempDir dir_;
    std::unique_ptr<ShownApp> app_;
};

// A conversion panel that keeps what the viewer hands it.
class RecordingConversionPanel : public QWidget, public SyntheticEntry {
public:
    void setTransMedia(const CommonMediaRef& m) override { media = m; }
    void setStartTime(double s) override { start = s; }
    void setEndTime(double s) override { end = s; }
    static inline CommonMediaRef media;
    static inline double start = -1, end = -1;
    static inline int made = 0;
};

// Puts a factory under a storyboard identifier for the scope.
class ScopedController {
public:
    ScopedController(const QString& identifier, Storyboard::Factory factory);
    ~ScopedController();

private:
    QString identifier_;
    Storyboard::Factory previous_;
};

// The conversion panel of the storyboard is a RecordingConversionPanel
// (object name "conversionPanel") for the scope.
class ScopedConversionPanel : public ScopedController {
public:
    ScopedConversionPanel();
    ~ScopedConversionPanel();
};

// Clicks a button (or any widget) in its middle.
void click(QWidget* widget);

// Drops the files on the viewer as the desktop delivers a drop.
void drop_files(QWidget* target, const QStringList& paths);

// Chooses files with the open panel: clicks the open button, types the
// names into the panel (in `folder`) and confirms. False when the panel
// did not show.
bool choose_files(const ShownApp& app, const QString& folder, const QStringList& names);
// The same in a file panel already shown.
bool choose_in_panel(QFileDialog* panel, const QString& folder, const QStringList& names);

// Fixtures in `dir`.
std::string make_picture(const testing_support::TempDir& dir, const std::string& name, int w, int h);
// A camera photo ("single" or "dual") made from a w x h picture.
std::string make_camera_photo(const testing_support::TempDir& dir, const std::string& camera, int w, int h);
// A clip of `seconds` (64 x 32, 10 frames per second, with sound).
std::string make_clip(const testing_support::TempDir& dir, const std::string& name, double seconds);
// The same clip with the calibration block of a camera ("single", "dual").
std::string make_camera_clip(const testing_support::TempDir& dir, const std::string& camera, double seconds);
// A two-lens camera clip NAME.mp4 of a w x h test picture at `fps` with a
// tone, H.264 and AAC, a key frame every second; empty when it cannot be made.
std::string make_dual_clip(const testing_support::TempDir& dir, const std::string& name, int w, int h, int fps,
                           double seconds);

QString q(const std::string& s);

}  // namespace viewer_testing
