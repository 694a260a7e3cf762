#include "app/viewer/view_controller.h"

#include "app/media/media_item.h"
#include "app/media/utils.h"
#include "app/widgets/bundle_image.h"
#include "platform/memory.h"
#include "platform/services.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Bar heights and button sizes, points.
constexpr int kBarHeight = 44;
constexpr int kButtonSize = 32;
constexpr int kIconSize = 24;
// Volume slider steps between silence and full volume.
constexpr int kVolumeSteps = 100;
// The volume when none (or 0) is stored, in single precision as it is kept.
constexpr float kDefaultVolume = 0.7f;

// Projection buttons: the mode each one selects (its tag) and its pictures.
struct ModeButton {
    const char* outlet;
    int64_t mode;
    const char* normal;
    const char* on;
};
constexpr ModeButton kModeButtons[] = {
    {"halfModelBtn", 1, "half_ball_normal", "half_ball_press"},
    {"domeModelBtn", 2, "indome_normal", "indome_checked"},
    {"layerModelBtn", 3, "layer_normal", "layer_press"},
    {"ballModelBtn", 4, "ball_normal", "ball_press"},
    {"ballDomeModelBtn", 5, "indome_normal", "indome_checked"},
    {"planetModelBtn", 6, "planet_normal", "planet_checked"},
};

// The open panel's file types: JPEG, PNG, JPEG 2000, the QuickTime image,
// QuickTime movies, MPEG-4 and M4V.
const char* const kOpenPatterns[] = {"jpg", "jpeg", "jpe", "png", "jp2", "j2k", "jpf", "jpx", "qtif", "qti",
                                     "mov", "qt", "mp4", "m4v"};

// Pictures of this many pixels and more need texture storage (tens of
// megabytes) that takes a software rasteriser a noticeable time to make.
constexpr qint64 kLargePicturePixels = 4'000'000;

// The size of the item's pictures as its file's header tells it (empty when
// it does not).
QSize picture_size(const CommonMedia& media) {
    if (media.mediaType == kMediaVideo) return media.mSize.toSize();
    QImageReader reader(media.mPath);
    return reader.size();
}

QPushButton* image_button(QWidget* parent, const char* outlet, const QString& image, bool checkable = false) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(outlet));
    button->setFlat(true);
    button->setCheckable(checkable);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setCursor(Qt::PointingHandCursor);
    // The picture is the whole button: no frame, and a checked button
    // shows its state by its picture, not by a sunken background.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"
                                         " QPushButton:pressed { background: rgba(255, 255, 255, 40);"
                                         " border-radius: 4px; }"));
    set_button_image(button, image);
    return button;
}

QLabel* time_label(QWidget* parent, const char* outlet) {
    auto* label = new QLabel(Utils::timeFormat(0), parent);
    label->setObjectName(QString::fromLatin1(outlet));
    label->setStyleSheet(QStringLiteral("color: #e0e2e6; font-family: monospace;"));
    return label;
}

// A bar of the window: a row of controls of the bar's height.
QHBoxLayout* make_bar(QWidget* bar, const char* outlet, int spacing) {
    bar->setObjectName(QString::fromLatin1(outlet));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(kBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(spacing);
    return row;
}

QString bar_style(const char* outlet, const char* image) {
    return QStringLiteral("#%1 { border-image: none; background-image: url(:/images/%2.png); }")
        .arg(QString::fromLatin1(outlet), QString::fromLatin1(image));
}

QString text_button_style(const char* colour) {
    return QStringLiteral(
               "QPushButton { color: %1; background: #2b2f36; border: 1px solid #4a505a; border-radius: 4px;"
               " padding: 3px 12px; } QPushButton:pressed { background: #3a404a; }")
        .arg(QString::fromLatin1(colour));
}

}  // namespace

ViewController::ViewController(QWidget* parent, std::unique_ptr<platform::DisplayLink> displayLink,
                               std::unique_ptr<platform::SoundEffect> shutter)
    : QWidget(parent), self_(this), calibrationQueue_(std::make_unique<platform::SerialQueue>()) {
    setObjectName(QStringLiteral("ViewController"));
    // Large panoramas exceed Qt's default image allocation limit.
    QImageReader::setAllocationLimit(std::max(QImageReader::allocationLimit(), 1024));
    glView_ = new GLRenderView(std::move(displayLink), std::move(shutter));
    glView_->setObjectName(QStringLiteral("glView"));
    buildBars();
    setAcceptDrops(true);
    viewDidLoad();
}

ViewController::~ViewController() {
    // The window that listens may be half gone already: nothing is told of
    // the recording stopped here.
    disconnect(this, &ViewController::recordingChanged, nullptr, nullptr);
    // No frame calls this viewer any more; the queue ends before the view
    // and the buffers its step uses.
    glView_->setRenderDelegate(nullptr);
    if (hasMediaRecorder()) stopRecordingAtClose();
    calibrationQueue_.reset();
    clearPlayer();
}

// ---- the bars

void ViewController::buildBars() {
    glContainer_ = QWidget::createWindowContainer(glView_, this);
    glContainer_->setObjectName(QStringLiteral("glViewContainer"));
    glContainer_->setMinimumSize(160, 90);
    glContainer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    glContainer_->setAcceptDrops(true);

    topCoverView_ = buildTopBar();
    bottomCoverView_ = buildBottomBar();
    editLayout_ = buildEditBar();
    editLayout_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topCoverView_);
    layout->addWidget(glContainer_, 1);
    layout->addWidget(bottomCoverView_);
    layout->addWidget(editLayout_);
}

QWidget* ViewController::buildTopBar() {
    auto* bar = new QWidget(this);
    QHBoxLayout* row = make_bar(bar, "topCoverView", 4);

    openButton_ = image_button(bar, "openButton", QStringLiteral("open_normal"));
    connect(openButton_, &QPushButton::clicked, this, [this] { onOpenDirAction(); });
    mergeButton_ = image_button(bar, "mergeButton", QStringLiteral("merge_normal"));
    connect(mergeButton_, &QPushButton::clicked, this, [this] { toMergeAction(); });
    row->addWidget(openButton_);
    row->addWidget(mergeButton_);
    row->addStretch(1);

    // The projection groups: one lens, and two lenses or 2:1 pictures.
    singleModelGroup_ = new QWidget(bar);
    singleModelGroup_->setObjectName(QStringLiteral("singleModelGroup"));
    doubleModelGroup_ = new QWidget(bar);
    doubleModelGroup_->setObjectName(QStringLiteral("doubleModelGroup"));
    auto* singleRow = new QHBoxLayout(singleModelGroup_);
    auto* doubleRow = new QHBoxLayout(doubleModelGroup_);
    for (auto* groupRow : {singleRow, doubleRow}) {
        groupRow->setContentsMargins(0, 0, 0, 0);
        groupRow->setSpacing(4);
    }
    QPushButton** outlets[] = {&halfModelBtn_, &domeModelBtn_, &layerModelBtn_,
                               &ballModelBtn_, &ballDomeModelBtn_, &planetModelBtn_};
    for (size_t i = 0; i < std::size(kModeButtons); ++i) {
        const ModeButton& m = kModeButtons[i];
        const bool single = m.mode <= 3;
        QPushButton* button = image_button(single ? singleModelGroup_ : doubleModelGroup_, m.outlet,
                                           QString::fromLatin1(m.normal));
        button->setProperty("tag", qlonglong(m.mode));
        connect(button, &QPushButton::clicked, this, [this, button, single] {
            if (single)
                SingleFishModelChangeAction(button);
            else
                DoubleFishModelChangeAction(button);
        });
        (single ? singleRow : doubleRow)->addWidget(button);
        *outlets[i] = button;
    }
    row->addWidget(singleModelGroup_);
    row->addWidget(doubleModelGroup_);
    row->addStretch(1);

    indicatorView_ = new QProgressBar(bar);
    indicatorView_->setObjectName(QStringLiteral("indicatorView"));
    indicatorView_->setRange(0, 0);   // busy, no progress to show
    indicatorView_->setTextVisible(false);
    indicatorView_->setFixedSize(60, 8);
    indicatorView_->hide();
    row->addWidget(indicatorView_);

    upsideDownBtn_ = image_button(bar, "upsideDownBtn", QStringLiteral("upside_down_normal"), true);
    connect(upsideDownBtn_, &QPushButton::clicked, this, [this] {
        set_button_image(upsideDownBtn_, QString::fromLatin1(upsideDownBtn_->isChecked() ? "upside_down_checked"
                                                                                          : "upside_down_normal"));
        setUpsideDown();
    });
    resetBtn_ = image_button(bar, "resetBtn", QStringLiteral("reset_normal"));
    connect(resetBtn_, &QPushButton::clicked, this, [this] { onResetAction(); });
    screenShotBtn_ = image_button(bar, "screenShotBtn", QStringLiteral("screenshot_normal"));
    connect(screenShotBtn_, &QPushButton::clicked, this, [this] { screenShotAction(); });
    screenRecordBtn_ = image_button(bar, "screenRecordBtn", QStringLiteral("btn_record_pre"));
    connect(screenRecordBtn_, &QPushButton::clicked, this, [this] { screenRecordAction(); });
    auto* dot = new QLabel(bar);
    dot->setObjectName(QStringLiteral("redDot"));
    dot->setPixmap(bundle_image(QStringLiteral("red_dot")));
    dot->setFixedSize(10, 10);
    dot->setScaledContents(true);
    dot->hide();
    redDot_ = dot;
    for (QWidget* w : {static_cast<QWidget*>(upsideDownBtn_), static_cast<QWidget*>(resetBtn_),
                       static_cast<QWidget*>(screenShotBtn_), redDot_, static_cast<QWidget*>(screenRecordBtn_)})
        row->addWidget(w);
    bar->setStyleSheet(bar_style("topCoverView", "topbg"));
    return bar;
}

QWidget* ViewController::buildBottomBar() {
    auto* bar = new QWidget(this);
    QHBoxLayout* row = make_bar(bar, "bottomCoverView", 6);

    playPauseButton_ = image_button(bar, "playPauseButton", QStringLiteral("playbg"));
    connect(playPauseButton_, &QPushButton::clicked, this, [this] { onPlayPauseAction(); });
    stopButton_ = image_button(bar, "stopButton", QStringLiteral("stopbg"));
    connect(stopButton_, &QPushButton::clicked, this, [this] { onPlayStopAction(); });
    currentTimeLabel_ = time_label(bar, "currentTimeLabel");
    playSlider_ = new TouchFeedbackSlider(bar);
    playSlider_->setObjectName(QStringLiteral("playSlider"));
    totalTimeLabel_ = time_label(bar, "totalTimeLabel");
    editButton_ = image_button(bar, "editButton", QStringLiteral("trim_normal"));
    connect(editButton_, &QPushButton::clicked, this, [this] { startEdit(); });
    volumeButton_ = image_button(bar, "volumeButton", QStringLiteral("volume_on"), true);
    volumeButton_->setChecked(true);
    connect(volumeButton_, &QPushButton::clicked, this, [this] { volumeMuteToggle(); });
    volumeSlider_ = new QSlider(Qt::Horizontal, bar);
    volumeSlider_->setObjectName(QStringLiteral("volumeSlider"));
    volumeSlider_->setRange(0, kVolumeSteps);
    volumeSlider_->setFixedWidth(90);
    volumeSlider_->setFocusPolicy(Qt::NoFocus);
    // Every change the person makes (drag, click, keys); the viewer's own
    // changes are made with the signals blocked.
    connect(volumeSlider_, &QSlider::valueChanged, this, [this] { volumeSliderChange(); });

    row->addWidget(playPauseButton_);
    row->addWidget(stopButton_);
    row->addWidget(currentTimeLabel_);
    row->addWidget(playSlider_, 1);
    row->addWidget(totalTimeLabel_);
    row->addSpacing(8);
    row->addWidget(editButton_);
    row->addWidget(volumeButton_);
    row->addWidget(volumeSlider_);
    bar->setStyleSheet(bar_style("bottomCoverView", "bottombg"));
    return bar;
}

QWidget* ViewController::buildEditBar() {
    auto* bar = new QWidget(this);
    QHBoxLayout* row = make_bar(bar, "editLayout", 8);
    bar->setStyleSheet(QStringLiteral("#editLayout { background: black; }"));
    startTimeLabel_ = time_label(bar, "startTimeLabel");
    mEditSlider_ = new PVCustomSlider(bar);
    mEditSlider_->setObjectName(QStringLiteral("mEditSlider"));
    mEditSlider_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    endTimeLabel_ = time_label(bar, "endTimeLabel");
    editCancelBtn_ = new QPushButton(bar);
    editCancelBtn_->setObjectName(QStringLiteral("editCancelBtn"));
    toConvertBtn_ = new QPushButton(bar);
    toConvertBtn_->setObjectName(QStringLiteral("toConvertBtn"));
    editPreviewBtn_ = new QPushButton(bar);
    editPreviewBtn_->setObjectName(QStringLiteral("editPreviewBtn"));
    connect(editCancelBtn_, &QPushButton::clicked, this, [this] { cancelEdit(); });
    connect(toConvertBtn_, &QPushButton::clicked, this, [this] { onSyntheticAction(); });
    connect(editPreviewBtn_, &QPushButton::clicked, this, [this] { onPreviewAction(); });
    row->addWidget(startTimeLabel_);
    row->addWidget(mEditSlider_, 1);
    row->addWidget(endTimeLabel_);
    row->addWidget(editCancelBtn_);
    row->addWidget(editPreviewBtn_);
    row->addWidget(toConvertBtn_);
    return bar;
}

// ---- start-up

void ViewController::viewDidLoad() {
    glView_->setRenderDelegate(this);
    // The view's background is black; the bars' patterns are set with them.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);

    mEditSlider_->initialParams();
    mEditSlider_->setDelegate(this);
    playSlider_->setTouchDelegate(this);

    // The trim bar's buttons; cancel is drawn in red.
    editCancelBtn_->setText(platform::localized(QStringLiteral("cancel_str")));
    editCancelBtn_->setStyleSheet(text_button_style("#ff4b42"));
    toConvertBtn_->setText(platform::localized(QStringLiteral("confirm_str")));
    toConvertBtn_->setStyleSheet(text_button_style("#e0e2e6"));
    editPreviewBtn_->setText(platform::localized(QStringLiteral("preview_str")));
    editPreviewBtn_->setStyleSheet(text_button_style("#e0e2e6"));

    // The stored volume is only read; none or 0 plays at 0.7.
    lastVolume_ = platform::services().defaults->floatForKey(QString::fromLatin1(platform::kVolumeKey));
    if (lastVolume_ == 0.0) lastVolume_ = kDefaultVolume;
    {
        const QSignalBlocker quiet(volumeSlider_);
        volumeSlider_->setValue(int(std::lround(lastVolume_ * kVolumeSteps)));
    }

    showDefaultLogo();
}

void ViewController::showDefaultLogo() {
    if (!defaultLogo_) {
        defaultLogo_ = std::make_shared<CommonMedia>();
        defaultLogo_->mediaType = kMediaImage;
        defaultLogo_->cameraType = kCameraPlain;
        defaultLogo_->isLogo = true;
        QImageReader reader(QStringLiteral(":/images/mainbg.png"));
        defaultLogoImage_ = reader.read();
        defaultLogo_->mSize = QSizeF(defaultLogoImage_.width(), defaultLogoImage_.height());
    }
    selectedMedia_ = defaultLogo_;
    glView_->updateNormalModel(int(defaultLogo_->mSize.width()), int(defaultLogo_->mSize.height()));
    // The upload waits on the render thread until the view's context and
    // texture exist.
    glView_->setupTextureWithImage(defaultLogoImage_);
    glView_->setIsReadyToDraw(true);
    showBarToolsButton(defaultLogo_->cameraType);
}

// ---- choosing and receiving files

void ViewController::onOpenDirAction() {
    if (isRecordingOn_) return;
    if (videoPlayer_ && videoPlayer_->isPlaying()) {
        videoPlayer_->pause();
        set_button_image(playPauseButton_, QStringLiteral("playbg"));
    }
    auto* panel = new QFileDialog(window(), platform::localized(QStringLiteral("choose_file_tip")));
    panel->setObjectName(QStringLiteral("openPanel"));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    QStringList patterns;
    for (const char* ext : kOpenPatterns) {
        patterns << QStringLiteral("*.%1").arg(QString::fromLatin1(ext));
        patterns << QStringLiteral("*.%1").arg(QString::fromLatin1(ext).toUpper());
    }
    panel->setNameFilter(QStringLiteral("%1 (%2)").arg(platform::localized(QStringLiteral("choose_file_tip")),
                                                       patterns.join(QLatin1Char(' '))));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    QPointer<ViewController> guard(this);
    connect(panel, &QFileDialog::finished, this, [guard, panel](int result) {
        if (!guard || result != QDialog::Accepted) return;
        guard->dragInMediaFile(media_items_from_files(panel->selectedFiles()));
    });
    panel->open();
}

void ViewController::dragInMediaFile(const std::vector<CommonMediaRef>& items) {
    if (isRecordingOn_ || items.empty()) return;
    playFinished();
    glView_->setIsReadyToDraw(false);
    updateRenderMedia(items.front());
}

void ViewController::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void ViewController::dragMoveEvent(QDragMoveEvent* event) {
    const Qt::DropAction action =
        glView_->draggingEntered(event->mimeData(), event->possibleActions(), event->proposedAction());
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void ViewController::dropEvent(QDropEvent* event) {
    // Drops reach the top-level window on X11; the render view takes them.
    if (glView_->performDragOperation(event->mimeData()))
        event->accept();
    else
        event->ignore();
}

// ---- showing an item

void ViewController::updateRenderMedia(const CommonMediaRef& media) {
    if (!media) return;
    glView_->setRenderEnable(false);
    selectedMedia_ = media;
    openingAsset_.reset();
    if (media->mediaType == kMediaVideo) {
        auto asset = std::make_shared<MediaAsset>(media->mPath);
        platform::dispatch_global([asset] { asset->loadTracks(); });
        openingAsset_ = std::move(asset);
    }
    if (isEditModeOn_) cancelEdit();
    if (changeDelegate_) changeDelegate_->mediaNameChange(media->mName);
    fetchMarkDataOnBackground(media);
    // A large picture opened before the window has been shown (the command
    // line's): the view's context is made now, so that the picture's texture
    // storage is made while the window is shown. For a small one that would
    // only add an offscreen surface.
    if (!isVisible()) {
        const QSize size = picture_size(*media);
        if (qint64(size.width()) * size.height() >= kLargePicturePixels) glView_->prepareContext();
    }
}

void ViewController::fetchMarkDataOnBackground(const CommonMediaRef& media) {
    const uint64_t generation = ++generation_;
    ++pendingSteps_;
    CalibrationRequest request{media->mPath, media->mediaType, media->cameraType, media->mSize};
    QPointer<QObject> guard = self_.data();
    ViewController* self = this;
    GLRenderView* view = glView_;
    MarkBuffers* marks = &marks_;
    std::atomic<uint64_t>* current = &generation_;
    auto step = [guard, self, view, marks, current, generation, request](platform::Operation&) {
        // An older item's step that has not started yet is not worth running.
        if (current->load() != generation) {
            platform::dispatch_main(guard, [self, generation] {
                CalibrationResult stale;
                stale.stale = true;
                self->fetchDataFeedBack(generation, stale);
            });
            return;
        }
        MeshTarget target{
            [view](int w, int h) { view->updateNormalModel(w, h); },
            [view](const float* mark, int w, int h) { view->updateSingleFishModel(mark, w, h); },
            [view](const float* a, const float* b, int w, int h) { view->updateDoubleFishModel(a, b, w, h); },
            [view](QSize size) { view->reserveTexture(size); }};
        CalibrationResult result = run_calibration_step(request, *marks, target,
                                                        [current, generation] { return current->load() == generation; });
        platform::dispatch_main(guard, [self, generation, result = std::move(result)] {
            self->fetchDataFeedBack(generation, result);
        });
    };
    calibrationQueue_->add(std::make_shared<platform::FunctionOperation>(std::move(step)));
}

void ViewController::fetchDataFeedBack(uint64_t generation, const CalibrationResult& result) {
    --pendingSteps_;
    // A newer item has been chosen since this step started: its own step
    // shows it.
    if (result.stale || generation != generation_.load()) return;
    // The previous item's pictures, decoders and threads are gone by now:
    // what they held goes back to the system, so that a long session does
    // not grow.
    platform::dispatch_global([] { platform::release_free_memory(); });
    CommonMediaRef m = selectedMedia_;
    if (!m) return;
    if (result.undecodable) {
        showUnreadable(m->mPath);
        return;
    }
    m->mSize = result.size;
    m->cameraType = result.cameraType;
    showBarToolsButton(m->cameraType);
    if (m->mediaType == kMediaVideo) {
        setUpVideoPlayer();
    } else {
        glView_->setupTextureWithImage(result.picture);
        glView_->setRenderEnable(true);
        glView_->setIsReadyToDraw(true);
    }
    indicatorView_->hide();
}

void ViewController::showUnreadable(const QString& path) {
    if (isEditModeOn_) cancelEdit();
    Utils::showALert(platform::localized(QStringLiteral("file_unreadable")), path);
    if (changeDelegate_) changeDelegate_->mediaNameChange(QString());
    showDefaultLogo();
    glView_->setRenderEnable(true);
    indicatorView_->hide();
}

void ViewController::showBarToolsButton(unsigned cameraType) {
    singleModelGroup_->setVisible(cameraType == kCameraSingleLens);
    doubleModelGroup_->setVisible(cameraType == kCameraDualLens || cameraType == kCameraTwoToOne ||
                                  cameraType == kCameraOtherKind);
    const bool tools = cameraType != kCameraPlain;
    for (QWidget* w : {upsideDownBtn_, resetBtn_, screenShotBtn_, screenRecordBtn_}) w->setVisible(tools);
}

// ---- projection buttons and view controls

// While a calibration step builds the next item's meshes (and picks its
// mode), the buttons still show the previous item's modes: a click then
// would put a mode of the wrong lens count over the new picture.
void ViewController::DoubleFishModelChangeAction(QAbstractButton* sender) {
    const int64_t mode = sender->property("tag").toLongLong();
    if (mode != lastModel_ && pendingSteps_ == 0) glView_->setGLMode(mode);
}

void ViewController::SingleFishModelChangeAction(QAbstractButton* sender) {
    const int64_t mode = sender->property("tag").toLongLong();
    if (mode != lastModel_ && pendingSteps_ == 0) glView_->setGLMode(mode);
}

void ViewController::onGLModelChange(int64_t model) {
    lastModel_ = model;
    QPushButton* buttons[] = {halfModelBtn_, domeModelBtn_, layerModelBtn_,
                              ballModelBtn_, ballDomeModelBtn_, planetModelBtn_};
    for (size_t i = 0; i < std::size(kModeButtons); ++i)
        set_button_image(buttons[i], QString::fromLatin1(kModeButtons[i].normal));
    for (size_t i = 0; i < std::size(kModeButtons); ++i)
        if (kModeButtons[i].mode == model) set_button_image(buttons[i], QString::fromLatin1(kModeButtons[i].on));
}

void ViewController::onResetAction() { glView_->resetModel(); }

void ViewController::setUpsideDown() { glView_->setUpsideDown(upsideDownBtn_->isChecked()); }

void ViewController::onSingleTouch() {
    if (isFullScreen_) {
        const bool hide = !topCoverView_->isHidden();
        topCoverView_->setHidden(hide);
        (isEditModeOn_ ? editLayout_ : bottomCoverView_)->setHidden(hide);
    } else if (topCoverView_->isHidden()) {
        topCoverView_->show();
        (isEditModeOn_ ? editLayout_ : bottomCoverView_)->show();
    }
}

// ---- window events

void ViewController::windowEnterFull() { isFullScreen_ = true; }

void ViewController::windowExitFull() {
    isFullScreen_ = false;
    topCoverView_->show();
    (isEditModeOn_ ? editLayout_ : bottomCoverView_)->show();
}

void ViewController::windowWillMiniaturize() { platform::system_log(QStringLiteral("windowWillMiniaturize")); }

void ViewController::windowDidDeminiaturize() { platform::system_log(QStringLiteral("windowDidDeminiaturize")); }

void ViewController::windowWillClose() {
    // A calibration step still running or waiting delivers nothing now (a
    // waiting one does not even run): no player or alert for a window that
    // has gone.
    ++generation_;
    clearPlayer();
    glView_->handleReleaseAction();
    if (isRecordingOn_) stopRecordingAtClose();
}

void ViewController::setRecordingOn(bool on) {
    if (isRecordingOn_ == on) return;
    isRecordingOn_ = on;
    emit recordingChanged(on);
}
