/*
 * Shows an alert as a modal message box over the active window, or records it for tests.
 * dialog_alerts hands every caller the same static presenter. RecordingAlerts guards its list and
 * its hook with one mutex.
 */
#include "platform/alerts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace platform {

namespace {

class DialogAlerts final : public AlertPresenter {
public:
    void present(const Alert& alert) override {
        QMessageBox box(QApplication::activeWindow());
        box.setObjectName(QStringLiteral("alert"));
        box.setIcon(QMessageBox::NoIcon);
        box.setText(alert.message);
        box.setInformativeText(alert.informative);
        QPushButton* button = box.addButton(alert.button, QMessageBox::AcceptRole);
        box.setDefaultButton(button);
        // The one button is both default and escape, so Enter, Escape or a click all close the box
        // the same way.
        box.setEscapeButton(button);
        box.exec();
    }
};

}  // namespace

AlertPresenter& dialog_alerts() {
    static DialogAlerts alerts;
    return alerts;
}

void RecordingAlerts::present(const Alert& alert) {
    std::function<void(const Alert&)> hook;
    {
        std::lock_guard lock(mutex_);
        alerts_.push_back(alert);
        hook = hook_;
    }
    // The hook is copied under the lock but run after it is released, so a hook may call alerts()
    // or count() without deadlocking on the non-recursive mutex.
    if (hook) hook(alert);
}

std::vector<Alert> RecordingAlerts::alerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
}

int RecordingAlerts::count() const {
    std::lock_guard lock(mutex_);
    return int(alerts_.size());
}

void RecordingAlerts::setOnPresent(std::function<void(const Alert&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

}  // namespace platform
