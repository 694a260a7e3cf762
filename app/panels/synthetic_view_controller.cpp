/*
 * Runs the conversion panel: picking the input file, rotation, quality and output folder, starting
 * or stopping one conversion, and showing its progress and time left. The settings live in the
 * owned ControlCenter; the widgets mirror them, and refreshOutputName recomputes the name after
 * each change. A start registers a progress observer, starts the transcode and a time-left ticker.
 * Reports arrive on the posting thread and are forwarded to the main thread. The observer is
 * removed again when the start fails, when the run finishes through updateUI(false), or when the
 * panel is destroyed. While a run is active, the file, folder and rotation actions do nothing, or
 * restore the controller's value.
 */
#include "app/panels/synthetic_view_controller.h"

#include "app/convert/conversion_progress.h"
#include "app/convert/engine_activity.h"
#include "app/media/media_item.h"
#include "app/media/utils.h"
#include "app/panels/result_view_controller.h"
#include "app/shell/app_delegate.h"
#include "app/shell/application.h"
#include "app/shell/storyboard.h"
#include "app/widgets/bundle_image.h"
#include "platform/services.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Looks up the localized string for a Latin-1 key.
QString text(const char* key) { return platform::localized(QString::fromLatin1(key)); }

// A caption: text vertically centred in its row.
QLabel* caption(QWidget* parent, const char* objectName, const char* key) {
    auto* label = new QLabel(text(key), parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QLineEdit* value_field(QWidget* parent, const char* objectName) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(objectName));
    // The fields are read-only: their text changes only through the panel's buttons and dialogs.
    field->setReadOnly(true);
    return field;
}

// The rotation buttons: the arrow of the direction the picture's top will
// face, and the rotation in degrees; the tag is the number of quarter turns.
QPushButton* rotation_button(QWidget* parent, const char* objectName, const QString& title, int tag) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setCheckable(true);
    // The tag is compared as an unsigned number by checkRotation and read back by rotationChange.
    button->setProperty("tag", tag);
    button->setMinimumWidth(64);
    return button;
}

// For example, 37.25 percent gives 372.5 steps, which rounds to 373.
constexpr int kBarSteps = 1000;   // the bar's range: tenths of a percent

}  // namespace

SyntheticViewController::SyntheticViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("syntheticController"));
    setWindowTitle(text("convert_panel_title"));

    tf_inputPath_ = value_field(this, "tf_inputPath");
    openBtn_ = new QPushButton(text("open_str"), this);
    openBtn_->setObjectName(QStringLiteral("openBtn"));

    auto* angleSelectLabel = caption(this, "angleSelectLabel", "angle_selection_tip");
    // Tags 0 to 3 are the quarter-turn counts that the controller's transAngle uses.
    rotationUp_ = rotation_button(this, "rotationUp", QStringLiteral("\u2191 0\u00b0"), 0);
    rotationRight_ = rotation_button(this, "rotationRight", QStringLiteral("\u2192 90\u00b0"), 1);
    rotationDown_ = rotation_button(this, "rotationDown", QStringLiteral("\u2193 180\u00b0"), 2);
    rotationLeft_ = rotation_button(this, "rotationLeft", QStringLiteral("\u2190 270\u00b0"), 3);

    auto* outQualityLabel = caption(this, "outQualityLabel", "output_quality");
    popUp_quality_ = new QComboBox(this);
    popUp_quality_->setObjectName(QStringLiteral("popUp_quality"));

    auto* outPathLabel = caption(this, "outPathLabel", "output_path");
    tf_outputPath_ = value_field(this, "tf_outputPath");
    changeBtn_ = new QPushButton(text("change_str"), this);
    changeBtn_->setObjectName(QStringLiteral("changeBtn"));
    auto* showFolderBtn = new QPushButton(this);
    showFolderBtn->setObjectName(QStringLiteral("showFolderBtn"));
    set_button_image(showFolderBtn, QStringLiteral("show_folder_normal"));

    auto* outNameLabel = caption(this, "outNameLabel", "output_name");
    tf_outputName_ = value_field(this, "tf_outputName");

    auto* progressTitle = caption(this, "progressTitle", "prgress_str");
    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setRange(0, kBarSteps);
    progressBar_->setTextVisible(false);
    progressLabel_ = new QLabel(QStringLiteral("0.0%"), this);
    progressLabel_->setObjectName(QStringLiteral("progressLabel"));
    progressLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    progressLabel_->setMinimumWidth(56);
    auto* timeLeftTitle = caption(this, "timeLeftTitle", "timeleft_str");
    timeleftLabel_ = new QLabel(Utils::timeFormat(0), this);
    timeleftLabel_->setObjectName(QStringLiteral("timeleftLabel"));
    timeleftLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    b_controller_ = new QPushButton(this);
    b_controller_->setObjectName(QStringLiteral("b_controller"));
    // The button is checkable so that its checked state can show whether a run is active.
    b_controller_->setCheckable(true);
    b_controller_->setFlat(true);
    // The picture alone tells start from stop; no pressed frame around it.
    b_controller_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    b_controller_->setIconSize(QSize(40, 40));
    b_controller_->setFixedSize(48, 48);
    set_button_image(b_controller_, QStringLiteral("start_normal"));
    auto* shareBtn = new QPushButton(this);
    shareBtn->setObjectName(QStringLiteral("shareBtn"));
    set_button_image(shareBtn, QStringLiteral("share_normal"));

    // Layout: a caption column and a value column.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    // Rows 0 to 6: input, rotation, quality, folder, name, progress and time left.
    int row = 0;
    auto* input = new QHBoxLayout;
    input->addWidget(tf_inputPath_, 1);
    input->addWidget(openBtn_);
    // The input row has no caption and spans both columns.
    grid->addLayout(input, row++, 0, 1, 2);
    auto* rotations = new QHBoxLayout;
    for (QPushButton* b : {rotationUp_, rotationRight_, rotationDown_, rotationLeft_}) rotations->addWidget(b);
    rotations->addStretch();
    grid->addWidget(angleSelectLabel, row, 0);
    grid->addLayout(rotations, row++, 1);
    auto* quality = new QHBoxLayout;
    quality->addWidget(popUp_quality_);
    quality->addStretch();
    grid->addWidget(outQualityLabel, row, 0);
    grid->addLayout(quality, row++, 1);
    auto* folder = new QHBoxLayout;
    folder->addWidget(tf_outputPath_, 1);
    folder->addWidget(changeBtn_);
    folder->addWidget(showFolderBtn);
    grid->addWidget(outPathLabel, row, 0);
    grid->addLayout(folder, row++, 1);
    grid->addWidget(outNameLabel, row, 0);
    grid->addWidget(tf_outputName_, row++, 1);
    auto* progress = new QHBoxLayout;
    progress->addWidget(progressBar_, 1);
    progress->addWidget(progressLabel_);
    grid->addWidget(progressTitle, row, 0);
    grid->addLayout(progress, row++, 1);
    grid->addWidget(timeLeftTitle, row, 0);
    grid->addWidget(timeleftLabel_, row++, 1);
    // Only the value column widens with the panel.
    grid->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(b_controller_);
    buttons->addSpacing(16);
    buttons->addWidget(shareBtn);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setMinimumWidth(600);

    // What the panel does when it loads.
    popUp_quality_->addItems({text("high_str"), text("medium_str"), text("low_str")});
    // Buttons are matched by tag, so the order of this array does not affect checking or
    // connecting.
    rotationButtonArray_ = {rotationLeft_, rotationUp_, rotationDown_, rotationRight_};
    // The controller is owned here and is reset explicitly at the end of the destructor.
    mController_ = std::make_unique<app::ControlCenter>();
    // The application's end waits until no conversion runs (once per run of
    // the application).
    static AppDelegate* registered = nullptr;
    // A second panel with the same delegate adds no step; a different delegate object gets its own
    // step.
    if (AppDelegate* delegate = app_delegate(); delegate && delegate != registered) {
        registered = delegate;
        delegate->addTerminationStep([] { app::ControlCenter::stopAll(); });
    }
    const platform::Services& s = platform::services();
    const QString outputKey = QString::fromLatin1(platform::kOutputKey);
    QString outputDir = s.defaults->stringForKey(outputKey);
    // Only a null string falls back to the Documents folder, and that folder is then stored. An
    // empty stored string is used as it is.
    if (outputDir.isNull()) {
        outputDir = s.folders->documents();
        s.defaults->setValue(outputKey, outputDir);
    }
    tf_outputPath_->setText(outputDir);
    mController_->setOutputDir(outputDir);
    // QComboBox::activated fires only on user choice, so setting the index here does not call
    // qualityChangeAction.
    popUp_quality_->setCurrentIndex(int(mController_->transQuality()));
    checkRotation(mController_->transAngle());

    connect(b_controller_, &QPushButton::clicked, this, [this] { controllerAction(); });
    connect(openBtn_, &QPushButton::clicked, this, [this] { changeFileAction(); });
    // Each lambda captures its own button, so rotationChange knows which one was clicked.
    for (QPushButton* b : rotationButtonArray_)
        connect(b, &QPushButton::clicked, this, [this, b] { rotationChange(b); });
    connect(popUp_quality_, &QComboBox::activated, this, [this] { qualityChangeAction(); });
    connect(changeBtn_, &QPushButton::clicked, this, [this] { changeOutDirAction(); });
    connect(showFolderBtn, &QPushButton::clicked, this, [this] { showInFinderAction(); });
    connect(shareBtn, &QPushButton::clicked, this, [this] { shareToAction(); });
}

SyntheticViewController::~SyntheticViewController() {
    // No progress observer runs after this, and the ticker ends; the
    // controller stops a running conversion (its output is removed).
    platform::services().notifications->removeObservers(this);
    // finish is called only when a run was actually started, because run_ is set only after a
    // successful start.
    if (run_) run_->finish();
    mController_.reset();
}

void SyntheticViewController::setTransMedia(const CommonMediaRef& media) {
    transMedia_ = media;
    showInput();
}

void SyntheticViewController::showInput() {
    // With no media, both the path and the output name are cleared.
    tf_inputPath_->setText(transMedia_ ? transMedia_->mPath : QString());
    refreshOutputName();
}

void SyntheticViewController::refreshOutputName() {
    // The name depends on the media name and the controller's settings, so it is refreshed after
    // each change of input, rotation, quality or folder.
    tf_outputName_->setText(transMedia_ ? mController_->getOutputFileName(transMedia_->mName) : QString());
}

void SyntheticViewController::checkRotation(uint64_t quarterTurns) {
    // Exactly one button ends up checked for values 0 to 3; any other value unchecks all four.
    for (QPushButton* b : rotationButtonArray_) b->setChecked(b->property("tag").toULongLong() == quarterTurns);
}

void SyntheticViewController::controllerAction() {
    // A click toggles the button, so it is checked again here and disabled until updateUI(false)
    // re-enables it when the run ends.
    if (mController_->isRunning()) {
        mController_->stop();
        b_controller_->setEnabled(false);
        b_controller_->setChecked(true);
        return;
    }
    // Without input, the click's toggle is undone and nothing starts.
    if (!transMedia_) {
        b_controller_->setChecked(false);
        return;
    }
    // The engine belongs to one run in the application: with a merge or
    // another conversion active, nothing is started (not even the progress
    // callback, which the other run reports through).
    const auto refuse = [this] {
        b_controller_->setChecked(false);
        Utils::showALert(text("engine_busy_tip"), QString());
    };
    // refuse returns void, so return refuse() both reports and leaves.
    if (app::EngineActivity::isActive()) return refuse();
    // The finish block is set before the start, so a run that ends quickly still reaches
    // finishHook.
    mController_->setFinishBlock([this] { finishHook(); });
    mController_->setStartTime(startTime_);
    mController_->setEndTime(endTime_);
    mController_->setProgressCallback(&app::post_conversion_progress);
    // The run may report progress as soon as it is queued, on the queue's
    // thread: the observer is there before the start, or the first reports
    // would be lost.
    auto run = std::make_shared<app::ConversionRun>();
    const QPointer<QObject> guard(this);
    // The percent is copied into run on the posting thread and captured by value for the
    // main-thread update.
    platform::services().notifications->addObserver(
        this, QString::fromLatin1(app::kConversionProgressNotification), [run, guard, this](const QVariant& value) {
            // On the posting thread: keep the value, show it on the main thread.
            const float percent = value.toFloat();
            run->convertProgress = percent;
            platform::dispatch_main(guard, [this, percent] { updateProgress(percent); });
        });
    // If the start fails, the observer just added is removed again, the button is unchecked and
    // the busy alert appears.
    if (!mController_->startTranscode({transMedia_})) {
        platform::services().notifications->removeObservers(this);
        return refuse();
    }
    // run_ is set only after a successful start, so finishHook and the destructor finish only a
    // started run.
    run_ = run;
    updateUI(true);
    progressBar_->setValue(0);
    progressLabel_->setText(QString::asprintf("%.1f%%", 0.0));
    app::start_time_left_ticker(run, guard, [this](int64_t left) {
        // The seconds left are narrowed to int32 for formatting.
        timeleftLabel_->setText(Utils::timeFormat(int32_t(left)));
    });
}

void SyntheticViewController::updateProgress(float percent) {
    const double p = percent;
    // NaN becomes 0 and 150 becomes 1000 steps, but the label below shows the raw value,
    // unclamped.
    progressBar_->setValue(int(std::lround(std::clamp(std::isfinite(p) ? p : 0.0, 0.0, 100.0) * kBarSteps / 100.0)));
    progressLabel_->setText(QString::asprintf("%.1f%%", p));
}

void SyntheticViewController::finishHook() {
    // The state is read before the run is finished.
    const uint64_t state = mController_->transState();
    if (run_) run_->finish();
    if (state == app::kTransSucceeded) {
        // The final 100 is posted while the observer is still registered, because updateUI(false)
        // below removes it.
        app::post_conversion_progress(nullptr, 100.0f);
    } else if (state == app::kTransFailed) {
        // Any state other than success or failure, such as a stop, shows no message.
        Utils::showALert(QStringLiteral("Convert failed!"), QString());
    }
    updateUI(false);
}

void SyntheticViewController::updateUI(bool busy) {
    // Only the open button and the quality menu are disabled. The rotation and folder actions
    // check isRunning themselves.
    openBtn_->setEnabled(!busy);
    popUp_quality_->setEnabled(!busy);
    if (busy) {
        set_button_image(b_controller_, QStringLiteral("stop_normal"));
        b_controller_->setChecked(true);
    } else {
        set_button_image(b_controller_, QStringLiteral("start_normal"));
        // Re-enables the button that a stop disabled.
        b_controller_->setEnabled(true);
        b_controller_->setChecked(false);
        platform::services().notifications->removeObservers(this);
        timeleftLabel_->setText(Utils::timeFormat(0));
    }
}

void SyntheticViewController::changeFileAction() {
    if (mController_->isRunning()) return;
    auto* panel = new QFileDialog(this, text("choose_fullview_tip"));
    panel->setObjectName(QStringLiteral("inputPanel"));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    // JPEG, PNG, JPEG 2000 and QuickTime pictures, QuickTime, MPEG-4 and M4V movies.
    QStringList patterns;
    // Each extension is listed in lower and upper case, for example *.jpg and *.JPG.
    for (const char* ext : {"jpg", "jpeg", "png", "jp2", "j2k", "qti", "qtif", "mov", "qt", "mp4", "m4v"})
        patterns << QStringLiteral("*.%1").arg(QString::fromLatin1(ext))
                 << QStringLiteral("*.%1").arg(QString::fromLatin1(ext).toUpper());
    panel->setNameFilter(QStringLiteral("%1 (%2)").arg(text("choose_fullview_tip"), patterns.join(QLatin1Char(' '))));
    // The dialog is window-modal, deletes itself when it closes, and is opened without blocking.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    QPointer<SyntheticViewController> guard(this);
    connect(panel, &QFileDialog::finished, this, [guard, panel](int result) {
        if (!guard || result != QDialog::Accepted || panel->selectedFiles().isEmpty()) return;
        // A conversion may have started while the dialog was open, so the running check is
        // repeated.
        if (guard->mController_->isRunning()) return;
        // A file that is neither a video nor a picture gives no item.
        const CommonMediaRef item = media_item_from_file(panel->selectedFiles().front());
        if (!item) return;
        guard->transMedia_ = item;
        guard->showInput();
    });
    panel->open();
}

void SyntheticViewController::rotationChange(QAbstractButton* button) {
    if (mController_->isRunning()) {
        checkRotation(mController_->transAngle());
        return;
    }
    const uint64_t tag = button->property("tag").toULongLong();
    checkRotation(tag);
    mController_->setTransAngle(tag);
    refreshOutputName();
}

void SyntheticViewController::qualityChangeAction() {
    // currentIndex is -1 when the menu is empty; it is then treated as 0.
    mController_->setTransQuality(uint64_t(std::max(0, popUp_quality_->currentIndex())));
    refreshOutputName();
}

void SyntheticViewController::changeOutDirAction() {
    if (mController_->isRunning()) return;
    auto* panel = new QFileDialog(this, text("choose_output_path"));
    panel->setObjectName(QStringLiteral("outputPanel"));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setFileMode(QFileDialog::Directory);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    // The dialog starts in the controller's current output folder.
    panel->setDirectory(mController_->outputDir());
    QPointer<SyntheticViewController> guard(this);
    connect(panel, &QFileDialog::finished, this, [guard, panel](int result) {
        if (!guard || result != QDialog::Accepted || panel->selectedFiles().isEmpty()) return;
        if (guard->mController_->isRunning()) return;
        const QString dir = panel->selectedFiles().front();
        guard->mController_->setOutputDir(dir);
        // It is stored under the same key the constructor reads, so later panels start in this
        // folder.
        platform::services().defaults->setValue(QString::fromLatin1(platform::kOutputKey), dir);
        guard->tf_outputPath_->setText(dir);
        guard->refreshOutputName();
    });
    panel->open();
}

void SyntheticViewController::showInFinderAction() {
    const QString path = tf_outputPath_->text();
    // An empty path, or one that is not an existing folder, opens nothing.
    if (path.isEmpty() || !QFileInfo(path).isDir()) return;
    platform::services().workspace->showFolder(path);
}

void SyntheticViewController::shareToAction() { showResultPanel(); }

void SyntheticViewController::showResultPanel() {
    // instantiate may return null or a different widget type. Without media, the sheet keeps its
    // default media type.
    QWidget* sheet = Storyboard::instantiate(QStringLiteral("ResultController"), this);
    if (!sheet) return;
    if (auto* result = dynamic_cast<ResultViewController*>(sheet); result && transMedia_)
        result->setMediaType(transMedia_->mediaType);
    // The sheet is parented to this panel, so present_as_sheet centres it on the panel's window.
    present_as_sheet(sheet);
}
