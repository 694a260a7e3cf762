/*
 * Builds the main window, puts a new viewer in it as its central widget, and links the two. The
 * controller is the window's delegate and the viewer's change listener. It sizes the window by the
 * resize rule at the screen's ratio and titles it with the viewer's title. Window events reach the
 * viewer only when a viewer was found, and a running recording locks the window's size.
 */
#include "app/shell/pv_window_controller.h"

#include "app/shell/main_menu.h"
#include "app/shell/window_resize_rule.h"
#include "app/viewer/view_controller.h"
#include "app/widgets/bundle_image.h"
#include "platform/strings.h"

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>

#include <cmath>

namespace {

// The window's first height, points; its width follows from the rule.
constexpr double kInitialHeight = 600.0;

}  // namespace

PVWindowController::PVWindowController() {
    auto* window = new PVWindow();
    // The window is not deleted on close: the controller owns it and deletes it in its destructor,
    // and the document checks its visibility after it closes.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowIcon(QIcon(bundle_image(QStringLiteral("app_icon"))));
    window_ = window;
    auto* content = new ViewController(window);
    window->setCentralWidget(content);
    windowDidLoad();
    install_main_menu(window, content);
    // First size: with a 16:9 screen the width is 600 x 16/9 = 1066.67, rounded to 1067 x 600.
    // `allowed` is true, so the empty current size is never used.
    const QSizeF first = window_resize_rule(QSizeF(kInitialHeight * whRatio_, kInitialHeight), whRatio_, true, {});
    window->resize(int(std::lround(first.width())), int(std::lround(first.height())));
    synchronizeWindowTitleWithDocumentName();
}

PVWindowController::~PVWindowController() {
    if (window_) {
        // The delegate is cleared first, so the window calls no method of this controller while it
        // is being deleted.
        window_->setDelegate(nullptr);
        delete window_.data();
    }
}

void PVWindowController::windowDidLoad() {
    window_->setDelegate(this);
    // Without a primary screen the ratio stays at its 16:9 default.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) whRatio_ = screen_ratio(screen->geometry().size());
    mainContent_ = qobject_cast<ViewController*>(window_->centralWidget());
    if (mainContent_) {
        mainContent_->setChangeDelegate(this);
        // Sizes are held while a recording runs.
        connect(mainContent_, &ViewController::recordingChanged, this, [this](bool on) {
            if (window_) window_->setSizeLocked(on);
        });
    }
}

void PVWindowController::showWindow() {
    if (window_) window_->show();
}

QString PVWindowController::windowTitleForDocumentDisplayName(const QString&) const {
    if (mainContent_ && !mainContent_->title().isEmpty()) return mainContent_->title();
    return platform::localized(QStringLiteral("app_name"));
}

void PVWindowController::synchronizeWindowTitleWithDocumentName() {
    if (window_) window_->setWindowTitle(windowTitleForDocumentDisplayName(QString()));
}

void PVWindowController::mediaNameChange(const QString& name) {
    if (mainContent_) mainContent_->setTitle(name);
    synchronizeWindowTitleWithDocumentName();
}

QSizeF PVWindowController::windowWillResize(const QSizeF& proposed) {
    // Without a viewer, resizing is allowed. While it is not allowed, the rule returns the
    // window's last accepted size.
    const bool allowed = !mainContent_ || mainContent_->resizeEnable();
    return window_resize_rule(proposed, whRatio_, allowed, QSizeF(window_->acceptedSize()));
}

void PVWindowController::windowWillClose() {
    if (mainContent_) mainContent_->windowWillClose();
    // Told once the window is hidden, from the event loop.
    QMetaObject::invokeMethod(this, [this] { emit windowClosed(); }, Qt::QueuedConnection);
}

void PVWindowController::windowWillMiniaturize() {
    if (mainContent_) mainContent_->windowWillMiniaturize();
}

void PVWindowController::windowDidDeminiaturize() {
    if (mainContent_) mainContent_->windowDidDeminiaturize();
}

void PVWindowController::windowDidEnterFullScreen() {
    if (mainContent_) mainContent_->windowEnterFull();
}

void PVWindowController::windowWillExitFullScreen() {
    if (mainContent_) mainContent_->windowExitFull();
}
