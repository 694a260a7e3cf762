/*
 * Implements the main window. It passes close, minimise, full-screen and resize events to an
 * optional delegate, and it moves itself when its background is dragged. Every ordinary resize
 * runs through the delegate's rule; applyingRule_ keeps the window's own corrective resize from
 * calling the rule again, and accepted_ records the size it last took. exitAnnounced_ makes sure
 * leaving full screen is told once, whether the menu or something else started it.
 */
#include "app/shell/pv_window.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWindow>

#include <cmath>

PVWindow::PVWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("PVWindow"));
    setMovableByWindowBackground(true);
}

void PVWindow::closeEvent(QCloseEvent* event) {
    if (delegate_) delegate_->windowWillClose();
    QMainWindow::closeEvent(event);
}

void PVWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && delegate_) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Transitions are found by comparing the old and new state bits, so a state change that
        // keeps the minimised bit tells the delegate nothing.
        const Qt::WindowStates before = change->oldState(), now = windowState();
        if (!(before & Qt::WindowMinimized) && (now & Qt::WindowMinimized)) delegate_->windowWillMiniaturize();
        if ((before & Qt::WindowMinimized) && !(now & Qt::WindowMinimized)) delegate_->windowDidDeminiaturize();
        if (!(before & Qt::WindowFullScreen) && (now & Qt::WindowFullScreen)) {
            exitAnnounced_ = false;
            delegate_->windowDidEnterFullScreen();
        }
        // Leaving full screen by other means than the menu: told now.
        if ((before & Qt::WindowFullScreen) && !(now & Qt::WindowFullScreen) && !exitAnnounced_)
            delegate_->windowWillExitFullScreen();
        // Cleared whenever full screen is off, so the next exit is announced again.
        if (!(now & Qt::WindowFullScreen)) exitAnnounced_ = false;
    }
    QMainWindow::changeEvent(event);
}

void PVWindow::toggleFullScreen() {
    if (isFullScreen()) {
        // The viewer is told at the start of leaving, not at its end.
        exitAnnounced_ = true;
        if (delegate_) delegate_->windowWillExitFullScreen();
        showNormal();
    } else {
        showFullScreen();
    }
}

void PVWindow::setSizeLocked(bool locked) {
    if (locked) {
        setFixedSize(size());
    } else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void PVWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Full-screen, maximised and minimised sizes, and the resize issued below, are taken as they
    // are, without the rule.
    if (applyingRule_ || !delegate_ || (windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized |
                                                          Qt::WindowMinimized))) {
        accepted_ = size();
        return;
    }
    const QSizeF wanted = delegate_->windowWillResize(QSizeF(event->size()));
    const QSize size(int(std::lround(wanted.width())), int(std::lround(wanted.height())));
    // Example: at ratio 16:9 a proposed 800 x 600 comes back as 1066.67 x 600, rounded to 1067 x
    // 600, so resize() runs once more; that nested call skips the rule.
    if (size != event->size() && !size.isEmpty()) {
        applyingRule_ = true;
        resize(size);
        applyingRule_ = false;
    }
    accepted_ = this->size();
}

void PVWindow::mousePressEvent(QMouseEvent* event) {
    // A press on the background (nothing under it took it) moves the window.
    if (movable_ && event->button() == Qt::LeftButton && windowHandle()) {
        if (windowHandle()->startSystemMove()) {
            event->accept();
            return;
        }
    }
    QMainWindow::mousePressEvent(event);
}
