// The conversion panel: converts the item chosen in the viewer (a camera
// video into a 2:1 equirectangular MP4, a file of another calibrated camera
// kind into a trimmed copy, a camera photo into a 2:1 JPEG). It shows the
// input, the output folder and name, offers three quality levels and four
// rotations, starts and stops the conversion, shows the progress and the
// time left, shows the output folder and opens the share sheet.
#pragma once

#include "app/convert/control_center.h"
#include "app/panels/time_left_ticker.h"
#include "app/viewer/panel_entry.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class SyntheticViewController final : public QWidget, public SyntheticEntry {
public:
    explicit SyntheticViewController(QWidget* parent = nullptr);
    // A conversion still running is stopped and its output removed.
    ~SyntheticViewController() override;

    void setTransMedia(const CommonMediaRef& media) override;
    void setStartTime(double seconds) override { startTime_ = seconds; }
    void setEndTime(double seconds) override { endTime_ = seconds; }
    const CommonMediaRef& transMedia() const { return transMedia_; }

    // Actions of the panel's controls.
    void controllerAction();
    void changeFileAction();
    void rotationChange(QAbstractButton* button);
    void qualityChangeAction();
    void changeOutDirAction();
    void showInFinderAction();
    void shareToAction();

    app::ControlCenter& controller() { return *mController_; }

private:
    void updateProgress(float percent);
    void showResultPanel();
    void updateUI(bool busy);
    void finishHook();
    void showInput();
    void refreshOutputName();
    void checkRotation(uint64_t quarterTurns);

    QComboBox* popUp_quality_;
    QLineEdit* tf_inputPath_;
    QLineEdit* tf_outputName_;
    QLineEdit* tf_outputPath_;
    QPushButton* b_controller_;
    QPushButton* openBtn_;
    QProgressBar* progressBar_;
    QLabel* timeleftLabel_;
    QLabel* progressLabel_;
    QPushButton* rotationUp_;
    QPushButton* rotationDown_;
    QPushButton* rotationLeft_;
    QPushButton* rotationRight_;
    QPushButton* changeBtn_;
    // Left, up, down, right.
    std::array<QPushButton*, 4> rotationButtonArray_{};

    std::unique_ptr<app::ControlCenter> mController_;
    std::shared_ptr<app::ConversionRun> run_;
    CommonMediaRef transMedia_;
    double startTime_ = 0.0;
    double endTime_ = 0.0;
};
