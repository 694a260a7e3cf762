// Modal alerts with a message, an informative text and one button.
#pragma once

#include <QString>

#include <functional>
#include <mutex>
#include <vector>

namespace platform {

struct Alert {
    QString message;
    QString informative;
    QString button;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows the alert and returns when the user has dismissed it. Main thread.
    virtual void present(const Alert& alert) = 0;
};

// A QMessageBox over the active window.
AlertPresenter& dialog_alerts();

// Records every alert and returns at once, for tests. An optional hook runs
// inside present(), as a person would read the alert before dismissing it.
class RecordingAlerts final : public AlertPresenter {
public:
    void present(const Alert& alert) override;
    std::vector<Alert> alerts() const;
    int count() const;
    void setOnPresent(std::function<void(const Alert&)> hook);

private:
    mutable std::mutex mutex_;
    std::vector<Alert> alerts_;
    std::function<void(const Alert&)> hook_;
};

}  // namespace platform
