#include "app/render/gl_render_view.h"

#include "app/media/media_item.h"
#include "app/media/utils.h"
#include "app/models/ball_model.h"
#include "app/models/column_shift_model.h"
#include "app/models/half_ball_model.h"
#include "app/models/rectangle_model.h"
#include "app/render/camera_gestures.h"
#include "app/render/frame_capture.h"
#include "app/render/gl_renderer.h"
#include "app/render/projection.h"
#include "platform/audio_sink.h"
#include "platform/display_link.h"
#include "platform/frame_stats.h"
#include "platform/services.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QExposeEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPlatformSurfaceEvent>
#include <QResizeEvent>
#include <QThread>
#include <QUrl>
#include <QWheelEvent>

#include <cmath>
#include <cstring>

namespace {

// The view whose context lock the current thread holds, so that a call made
// under the lock (a delegate's call from inside the frame) does not lock again.
thread_local const GLRenderView* t_lockedView = nullptr;

// A press turns into a drag once the pointer has moved this far (points).
constexpr double kPanStartDistance = 2.0;
// Wheel steps: Qt's angle delta is in eighths of a degree, 120 a step.
constexpr double kAngleDeltaPerStep = 120.0;
// The models of one-lens media, and of two-lens and 2:1 media.
constexpr int64_t kSingleLensModes[3] = {kModeHalfSphere, kModeHalfSphereBottom, kModeLayer};
constexpr int64_t kDualLensModes[3] = {kModeSphere, kModeSphereClose, kModePlanet};
// Model 5 is the sphere held in a close zoom range.
constexpr float kCloseSphereMinScale = 1.6f;
constexpr float kCloseSphereScale = 1.7f;

QSurfaceFormat view_format() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    // An opaque window: the frame's clear colour has alpha 0, which must not
    // make the window see-through.
    format.setAlphaBufferSize(0);
    // Frames without samples are drawn in the window's own buffers.
    format.setDepthBufferSize(24);
    // Pacing comes from the display link; the frame is multisampled in its
    // own framebuffer.
    format.setSwapInterval(0);
    return format;
}

QStringList local_files(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    return paths;
}

int device_pixels(int points, double ratio) { return int(std::lround(points * ratio)); }

// A context of `format` for `screen`; null (logged) when the driver has none.
std::unique_ptr<QOpenGLContext> make_context(const QSurfaceFormat& format, QScreen* screen) {
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(format);
    context->setScreen(screen);
    if (context->create()) return context;
    platform::system_log(QStringLiteral("Failed to create pixel format."));
    return nullptr;
}

}  // namespace

class GLRenderView::ContextLock {
public:
    explicit ContextLock(GLRenderView& view) : view_(view), previous_(t_lockedView) {
        owns_ = t_lockedView != &view;
        if (owns_) {
            view_.contextMutex_.lock();
            t_lockedView = &view;
        }
    }
    ~ContextLock() {
        if (owns_) {
            t_lockedView = previous_;
            view_.contextMutex_.unlock();
        }
    }
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;

private:
    GLRenderView& view_;
    const GLRenderView* previous_;
    bool owns_ = false;
};

GLRenderView::GLRenderView(std::unique_ptr<platform::DisplayLink> displayLink,
                           std::unique_ptr<platform::SoundEffect> shutter, QWindow* parent)
    : QWindow(parent), displayLink_(std::move(displayLink)), captureSound_(std::move(shutter)) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(view_format());
    self_ = this;
    mainThread_ = thread();
    if (!displayLink_) displayLink_ = platform::make_screen_display_link(screen());
    displayLink_->setFrame([this] { return refresh(); });
    createAllModels();
    if (!captureSound_) captureSound_ = platform::make_sound_effect(QUrl(QStringLiteral("qrc:/sounds/shutter.wav")));
}

GLRenderView::~GLRenderView() {
    handleReleaseAction();
    displayLink_.reset();   // ends the render thread
    context_.reset();
    offscreen_.reset();
}

void GLRenderView::createAllModels() {
    modelsArray_[kModeFlat] = std::make_unique<RectangleModel>();
    modelsArray_[kModeHalfSphere] = std::make_unique<HalfBallModel>();
    modelsArray_[kModeHalfSphereBottom] = std::make_unique<HalfBallModelBottom>();
    modelsArray_[kModeLayer] = std::make_unique<LayerModel>();
    modelsArray_[kModeSphere] = std::make_unique<BallModel>();
    auto close = std::make_unique<BallModel>();
    close->setMinScale(kCloseSphereMinScale);
    close->setNormalScale(kCloseSphereScale);
    close->setScaleValue(kCloseSphereScale);
    modelsArray_[kModeSphereClose] = std::move(close);
    modelsArray_[kModePlanet] = std::make_unique<PlanetModel>();
    modelCreateSuccess_ = true;
}

// ---- delegate and rendering switches

void GLRenderView::setRenderDelegate(OnGLRenderDelegate* delegate) {
    {
        ContextLock lock(*this);   // no frame is calling the previous delegate
        renderDelegate_.store(delegate);
    }
    requestRefresh();
}

OnGLRenderDelegate* GLRenderView::renderDelegate() const { return renderDelegate_.load(); }

void GLRenderView::setRenderEnable(bool enable) {
    // Asked before the frames first start (a file opened while the window
    // is being made): the frames start then only when wanted.
    renderWanted_.store(enable);
    if (!displayLinkHeld_.load()) return;
    if (enable && !displayLink_->isRunning())
        displayLink_->start();
    else if (!enable && displayLink_->isRunning())
        displayLink_->stop();
}

bool GLRenderView::isRendering() const { return displayLinkHeld_.load() && displayLink_->isRunning(); }

bool GLRenderView::isResting() const { return displayLinkHeld_.load() && displayLink_->isIdle(); }

void GLRenderView::setIsReadyToDraw(bool ready) {
    if (isReadyToDraw_.exchange(ready) != ready) requestRefresh();
}

void GLRenderView::setNeedsDisplay() {
    needsDisplay_.store(true);
    displayLink_->requestFrame();
}

void GLRenderView::requestRefresh() { displayLink_->requestFrame(); }

// ---- set-up on the render thread

void GLRenderView::exposeEvent(QExposeEvent* event) {
    exposed_.store(isExposed());
    updateViewSize();
    if (isExposed()) {
        prepareOpenGL();
        // What the window showed may be gone: the frame is drawn again.
        setNeedsDisplay();
    }
    QWindow::exposeEvent(event);
}

void GLRenderView::resizeEvent(QResizeEvent* event) {
    updateViewSize();
    requestRefresh();
    QWindow::resizeEvent(event);
}

void GLRenderView::updateViewSize() {
    widthPoints_.store(width());
    heightPoints_.store(height());
    pixelRatio_.store(devicePixelRatio());
    faspect_.store(aspect_for_model(glModel_.load(), width(), height()));
}

void GLRenderView::prepareContext() {
    if (contextStarted_ || windowPrepared_ || released_.load()) return;
    // The context is made on the render thread, which the platform must allow.
    if (!QOpenGLContext::supportsThreadedOpenGL()) return;
    auto offscreen = std::make_unique<QOffscreenSurface>(screen());
    offscreen->setFormat(requestedFormat());
    offscreen->create();
    if (!offscreen->isValid()) return;   // the window's first showing makes the context
    contextStarted_ = true;
    {
        ContextLock lock(*this);
        surface_ = offscreen.get();
    }
    offscreen_ = std::move(offscreen);
    // Made on the render thread, where it is used: making it loads the
    // driver, which takes a while the main thread spends showing the window.
    displayLink_->post([this, format = requestedFormat(), screen = screen()] {
        {
            ContextLock lock(*this);
            if (released_.load()) return;
            createContext(format, screen);
        }
        initialGLContext();
    });
}

void GLRenderView::createContext(const QSurfaceFormat& format, QScreen* screen) {
    if (!context_) context_ = make_context(format, screen);
}

void GLRenderView::prepareOpenGL() {
    if (windowPrepared_ || released_.load()) return;
    if (contextStarted_) {
        // The context exists (or is being made) on the render thread: from
        // now on it draws on the window.
        windowPrepared_ = true;
        displayLink_->post([this, format = requestedFormat(), screen = screen()] {
            {
                ContextLock lock(*this);
                if (released_.load()) return;
                surface_ = this;
                createContext(format, screen);
            }
            initialGLContext();
            ContextLock lock(*this);
            if (!released_.load()) warmUpDrawing();
        });
    } else {
        std::unique_ptr<QOpenGLContext> context = make_context(requestedFormat(), screen());
        if (!context) return;
        windowPrepared_ = true;
        // The context lives on the render thread from now on.
        QThread* renderThread = nullptr;
        displayLink_->runSync([&renderThread] { renderThread = QThread::currentThread(); });
        if (renderThread && renderThread != context->thread()) context->moveToThread(renderThread);
        {
            ContextLock lock(*this);
            context_ = std::move(context);
            surface_ = this;
        }
        displayLink_->post([this] { initialGLContext(); });
    }
    displayLinkHeld_.store(true);
    if (renderWanted_.load()) displayLink_->start();
}

void GLRenderView::initialGLContext() {
    QSize storage;
    {
        ContextLock lock(*this);
        if (released_.load() || !context_ || glReady_) return;
        if (!surface_ || !context_->makeCurrent(surface_)) {
            platform::system_log(QStringLiteral("OpenGL context cannot be made current"));
            return;
        }
        renderer_ = std::make_unique<GLRenderer>();
        renderer_->setTextureLimit(textureLimit_);
        renderer_->initialise(context_.get(), wantedSamples_.load());
        glReady_ = true;
        // A picture waiting now makes the storage as it goes up.
        if (pendingPicture_.isNull() && !pendingFrame_) storage = reservedSize_;
        reservedSize_ = QSize();
        applyPendingBind();
        applyPendingTexture();
        warmUpDrawing();
    }
    if (!storage.isEmpty()) makeTextureStorage(storage);
}

void GLRenderView::makeTextureStorage(QSize size) {
    // Without the context lock: only this thread calls OpenGL and only a
    // task of this thread releases the renderer, while the model updates of
    // other threads, which never touch OpenGL, need not wait the time the
    // driver takes to make tens of megabytes of storage.
    if (released_.load() || !glReady_ || !context_ || !surface_ || !context_->makeCurrent(surface_)) return;
    renderer_->reserveTexture(size.width(), size.height());
    // The warm-up draw waits for a texture of the item's size.
    ContextLock lock(*this);
    if (!released_.load()) warmUpDrawing();
}

void GLRenderView::warmUpDrawing() {
    if (warmedUp_ || surface_ != this || !makeCurrent() || !drawnModel_ || pendingBind_ ||
        renderer_->textureWidth() <= 0)
        return;
    warmedUp_ = true;
    renderer_->warmUp(context_->defaultFramebufferObject(), drawnModel_->indexCapacity());
}

bool GLRenderView::makeCurrent() { return glReady_ && context_ && surface_ && context_->makeCurrent(surface_); }

void GLRenderView::applyPendingBind() {
    if (!pendingBind_ || !drawnModel_ || !makeCurrent()) return;
    renderer_->bindBuffers(*drawnModel_);
    pendingBind_ = false;
    ++bufferGeneration_;
    requestRefresh();
}

void GLRenderView::applyPendingTexture() {
    if (!makeCurrent()) return;   // kept until the context is ready
    if (pendingFrame_) {
        renderer_->uploadTexture(pendingFrame_->data(), pendingFrame_->width(), pendingFrame_->height(),
                                 pendingFrame_->bytesPerRow(), true);
        pendingFrame_.reset();
        ++textureGeneration_;
        requestRefresh();
    }
    if (!pendingPicture_.isNull()) {
        renderer_->uploadTexture(pendingPicture_.constBits(), pendingPicture_.width(), pendingPicture_.height(),
                                 int(pendingPicture_.bytesPerLine()), true);
        pendingPicture_ = QImage();
        ++textureGeneration_;
        requestRefresh();
    }
}

// ---- textures

void GLRenderView::setupTextureWithImage(QImage picture) {
    if (picture.isNull() || released_.load()) return;
    displayLink_->post([this, picture = std::move(picture)] {
        // Uploaded with premultiplied alpha in the 32-bit layout of the video
        // frames (BGRA in memory), converted outside the lock; a decoded
        // JPEG is in that layout already, so it goes up as it is.
        const QImage::Format format = picture.format();
        QImage bgra = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied
                          ? picture
                          : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ContextLock lock(*this);
        if (released_.load()) return;
        pendingFrame_.reset();
        pendingPicture_ = std::move(bgra);
        applyPendingTexture();
    });
}

void GLRenderView::reserveTexture(QSize size) {
    if (size.isEmpty() || released_.load()) return;
    displayLink_->post([this, size] {
        {
            ContextLock lock(*this);
            if (released_.load()) return;
            // Storage is made for the next item's pictures: a picture of the
            // item before that still waits for the context (the start picture
            // while a file opens) would only be uploaded to be replaced, and it
            // would take the storage made here for its own size.
            pendingPicture_ = QImage();
            pendingFrame_.reset();
            if (!glReady_) {
                reservedSize_ = size;   // once the context is ready
                return;
            }
        }
        makeTextureStorage(size);
    });
}

void GLRenderView::displayPixelBuffer(PixelBufferRef frame) {
    if (!frame || released_.load()) return;
    if (t_lockedView == this && inFrame_) {
        renderer_->uploadTexture(frame->data(), frame->width(), frame->height(), frame->bytesPerRow(), true);
        ++textureGeneration_;
        platform::frame_stats::count_shown();
        return;
    }
    displayLink_->post([this, frame = std::move(frame)]() mutable {
        ContextLock lock(*this);
        if (released_.load()) return;
        pendingPicture_ = QImage();
        pendingFrame_ = std::move(frame);
        applyPendingTexture();
    });
}

void GLRenderView::setTextureLimit(int limit) {
    displayLink_->post([this, limit] {
        ContextLock lock(*this);
        textureLimit_ = limit;
        if (renderer_) renderer_->setTextureLimit(limit);
    });
}

QSize GLRenderView::textureSize() {
    QSize size;
    displayLink_->runSync([this, &size] {
        ContextLock lock(*this);
        if (renderer_) size = QSize(renderer_->textureWidth(), renderer_->textureHeight());
    });
    return size;
}

int GLRenderView::frameSamples() {
    int samples = 0;
    displayLink_->runSync([this, &samples] {
        ContextLock lock(*this);
        if (renderer_) samples = renderer_->samples();
    });
    return samples;
}

// ---- models

ShapeModel* GLRenderView::model(int64_t index) const {
    if (index < 0 || index >= kModeCount) return nullptr;
    return modelsArray_[size_t(index)].get();
}

void GLRenderView::setGLMode(int64_t index) {
    if (index < 0 || index >= kModeCount || released_.load()) return;
    glModel_.store(index);
    faspect_.store(aspect_for_model(index, widthPoints_.load(), heightPoints_.load()));
    displayLink_->post([this] {
        // The mode asked for last: when two threads switch at once, their
        // tasks may arrive in the other order than their requests.
        const int64_t index = glModel_.load();
        {
            ContextLock lock(*this);
            if (released_.load()) return;
            // The drawn model and its buffers change in one step.
            drawnIndex_ = index;
            drawnModel_ = modelsArray_[size_t(index)].get();
            pendingBind_ = true;
            applyPendingBind();
        }
        platform::dispatch_main(self_, [this, index] {
            if (OnGLRenderDelegate* delegate = renderDelegate()) delegate->onGLModelChange(index);
        });
    });
}

void GLRenderView::resetModel() {
    {
        ContextLock lock(*this);
        if (ShapeModel* m = currentModel()) m->resetModel();
    }
    requestRefresh();
}

void GLRenderView::turnModels(const int64_t (&modes)[3], bool upsideDown) {
    for (int64_t i : modes) {
        ShapeModel& m = *modelsArray_[size_t(i)];
        // A model's own turn is a step (a half turn of its camera, a mirrored
        // mesh), so it is taken only towards the other way up.
        if (m.isUpsideDown() != upsideDown) m.setUpsideDown(upsideDown);
    }
}

// The model updates run on the viewer's background queue while the main
// thread may switch modes: each works on the model index it chose, never on
// whatever glModel() says a moment later, and each looks at the release
// under the context lock, so that no mesh is made again after release.

void GLRenderView::updateSingleFishModel(const float* mark, int32_t width, int32_t height) {
    if (!modelCreateSuccess_) return;
    ContextLock lock(*this);
    if (released_.load()) return;
    // The new meshes are made upright and then turned the way the view's
    // switch stands, as if it had been pressed after they were shown.
    turnModels(kSingleLensModes, false);
    for (int64_t i : kSingleLensModes) modelsArray_[size_t(i)]->update(width, height, mark, nullptr);
    const int64_t current = glModel_.load();
    showUpdatedModel(current >= kModeHalfSphere && current <= kModeLayer ? current : kModeHalfSphere);
    turnModels(kSingleLensModes, isUpsideDown_.load());
    renderType_.store(1);
}

void GLRenderView::updateDoubleFishModel(const float* leftMark, const float* rightMark, int32_t width,
                                         int32_t height) {
    if (!modelCreateSuccess_) return;
    ContextLock lock(*this);
    if (released_.load()) return;
    turnModels(kDualLensModes, false);
    for (int64_t i : kDualLensModes) modelsArray_[size_t(i)]->update(width, height, leftMark, rightMark);
    const int64_t current = glModel_.load();
    const int64_t index = current >= kModeSphere && current <= kModePlanet ? current : kModePlanet;
    showUpdatedModel(index);
    turnModels(kDualLensModes, isUpsideDown_.load());
    // Models 4 to 6 are spheres.
    const auto* sphere = static_cast<const BallModel*>(modelsArray_[size_t(index)].get());
    renderType_.store(sphere->isSynthetic() ? 3 : 2);
}

void GLRenderView::updateNormalModel(int32_t width, int32_t height) {
    if (!modelCreateSuccess_) return;
    {
        ContextLock lock(*this);
        if (released_.load()) return;
        modelsArray_[kModeFlat]->update(width, height, nullptr, nullptr);
    }
    showUpdatedModel(kModeFlat);
    renderType_.store(0);
}

void GLRenderView::showUpdatedModel(int64_t index) {
    setGLMode(index);
    {
        ContextLock lock(*this);
        modelsArray_[size_t(index)]->resetModel();
    }
    requestRefresh();
}

void GLRenderView::setUpsideDown(bool upsideDown) {
    {
        ContextLock lock(*this);
        isUpsideDown_.store(upsideDown);
        const uint64_t type = renderType_.load();
        if (type == 2 || type == 3)
            turnModels(kDualLensModes, upsideDown);
        else if (type == 1)
            turnModels(kSingleLensModes, upsideDown);
    }
    requestRefresh();
}

// ---- the frame

namespace {

uint32_t float_bits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

}  // namespace

GLRenderView::FrameState GLRenderView::currentFrameState() const {
    FrameState s;
    s.model = drawnModel_;
    s.index = drawnIndex_;
    if (drawnModel_) {
        s.cameraX = float_bits(drawnModel_->cameraX());
        s.cameraY = float_bits(drawnModel_->cameraY());
        s.cameraZ = float_bits(drawnModel_->cameraZ());
        s.scale = float_bits(drawnModel_->scaleValue());
        s.layerChanged = drawnIndex_ == kModeLayer && drawnModel_->hasChanged();
    }
    s.upsideDown = isUpsideDown_.load();
    s.ready = isReadyToDraw_.load();
    s.renderType = renderType_.load();
    s.widthPoints = widthPoints_.load();
    s.heightPoints = heightPoints_.load();
    s.ratio = pixelRatio_.load();
    s.texture = textureGeneration_;
    s.buffers = bufferGeneration_;
    return s;
}

bool GLRenderView::flinging() const {
    if (isTouching_.load()) return false;
    std::lock_guard gesture(gestureMutex_);
    return !velocityValue_.isNull();
}

bool GLRenderView::screenShotWaiting() const {
    std::lock_guard lock(captureMutex_);
    return !pendingShots_.empty();
}

bool GLRenderView::refresh() {
    ContextLock lock(*this);
    if (released_.load()) return false;
    bool draw = needsDisplay_.exchange(false) || isRecording_.load() || flinging() || screenShotWaiting() ||
                !(currentFrameState() == drawnState_);
    bool waiting = false;
    if (!draw) {
        OnGLRenderDelegate* delegate = renderDelegate_.load();
        switch (delegate ? delegate->renderDemand() : RenderDemand::Nothing) {
        case RenderDemand::NewPicture:
            draw = true;
            break;
        case RenderDemand::Waiting:
            waiting = true;
            break;
        case RenderDemand::Nothing:
            break;
        }
    }
    if (draw) drawView();
    // After a frame the next refresh looks again: the frame itself may have
    // started something (a fling step, a picture of a playing video).
    return draw || waiting;
}

void GLRenderView::drawView() {
    ContextLock lock(*this);
    if (released_.load()) return;
    ShapeModel* model = drawnModel_;
    const int64_t index = drawnIndex_;
    const bool upsideDown = isUpsideDown_.load();

    CameraPose pose;
    float cameraX = 0.0f;
    if (model) {
        if (!isTouching_.load()) {
            std::lock_guard gesture(gestureMutex_);
            if (!velocityValue_.isNull()) {
                setAdditionalMovement(*model);
            } else {
                model->setFlingX(0.0f);
                model->setFlingY(0.0f);
            }
        }
        pose.cameraZ = model->cameraZ();
        pose.scaleValue = model->scaleValue();
        model->checkParams(upsideDown);
        cameraX = model->cameraX();
        pose.yawDegrees = upsideDown ? -cameraX : cameraX;
        pose.pitchDegrees = model->cameraY();
    }
    // What this frame shows, as read for it (a gesture that lands while it is
    // drawn differs from it and brings the next frame).
    FrameState drawn;
    drawn.model = model;
    drawn.index = index;
    if (model) {
        drawn.cameraX = float_bits(cameraX);
        drawn.cameraY = float_bits(pose.pitchDegrees);
        drawn.cameraZ = float_bits(pose.cameraZ);
        drawn.scale = float_bits(pose.scaleValue);
    }
    drawn.upsideDown = upsideDown;
    const int widthPoints = widthPoints_.load(), heightPoints = heightPoints_.load();
    const double ratio = pixelRatio_.load();
    drawn.widthPoints = widthPoints;
    drawn.heightPoints = heightPoints;
    drawn.ratio = ratio;

    if (!makeCurrent()) {
        // Nothing can be drawn. The whole state counts as drawn, also what
        // a drawn frame reads after the delegate's call, so that the view
        // rests and tries again only when something changes.
        drawnState_ = currentFrameState();
        screenShot(0, 0);   // screenshots waiting for a frame fail
        return;
    }
    const int width = device_pixels(widthPoints, ratio), height = device_pixels(heightPoints, ratio);

    inFrame_ = true;
    renderer_->beginFrame(width, height, context_->defaultFramebufferObject());
    if (OnGLRenderDelegate* delegate = renderDelegate_.load()) delegate->onRendering();
    const bool ready = isReadyToDraw_.load();
    const uint64_t renderType = renderType_.load();
    if (model) {
        if (index == kModeLayer && model->hasChanged()) {
            renderer_->bindBuffers(*model);
            model->setHasChanged(false);
            ++bufferGeneration_;
        }
        const Mat4 matrix = model_view_projection(index, pose, aspect_for_model(index, widthPoints, heightPoints));
        if (ready)
            renderer_->draw(viewport_for_model(index, width, height, upsideDown), matrix, renderType == 2,
                            model->indexCapacity());
    }
    drawn.ready = ready;
    drawn.renderType = renderType;
    drawn.texture = textureGeneration_;
    drawn.buffers = bufferGeneration_;
    drawnState_ = drawn;
    renderer_->resolve();
    // Read back before the frame is presented: the back buffer is undefined
    // after the swap.
    screenShot(width, height);
    if (isRecording_.load()) grabRenderFrame();
    renderer_->blitToWindow();
    if (exposed_.load()) context_->swapBuffers(this);
    inFrame_ = false;
    platform::frame_stats::count_drawn();
}

void GLRenderView::setAdditionalMovement(ShapeModel& model) {
    prevTouchPoint_ = QPointF(0, 0);
    fling_step(velocityValue_, model);
}

// ---- capture

bool GLRenderView::takeScreenShot(ScreenShotDone done) {
    std::lock_guard lock(captureMutex_);
    pendingShots_.push_back(done ? std::move(done) : ScreenShotDone([](const QString&, bool) {}));
    screenShotPath_.clear();
    requestRefresh();
    return true;
}

QString GLRenderView::getScreenShotFilePath() const {
    std::lock_guard lock(captureMutex_);
    return screenShotPath_;
}

void GLRenderView::screenShot(int width, int height) {
    std::vector<ScreenShotDone> shots;
    {
        std::lock_guard lock(captureMutex_);
        if (pendingShots_.empty()) return;
        shots.swap(pendingShots_);
    }
    auto deliver = [guard = self_, this, shots = std::move(shots)](const QString& path, bool ok) mutable {
        platform::dispatch_main(guard, [this, shots = std::move(shots), path, ok] {
            {
                std::lock_guard lock(captureMutex_);
                screenShotPath_ = path;
            }
            if (ok && captureSound_) captureSound_->play();
            for (const ScreenShotDone& done : shots) done(path, ok);
        });
    };
    if (width <= 0 || height <= 0) {   // no frame, or one of no size
        deliver(QString(), false);
        return;
    }
    std::vector<uint8_t> bottomUp(size_t(width) * size_t(height) * 4);
    QImage image(width, height, QImage::Format_RGBA8888);
    if (image.isNull() || !renderer_->readResolved(width, height, bottomUp.data())) {
        deliver(QString(), false);
        return;
    }
    set_alpha_opaque(bottomUp.data(), size_t(width) * size_t(height));
    rgb32_flip_vertical(bottomUp.data(), image.bits(), width, height);
    // The JPEG is written off the render thread; the result comes back to
    // the main thread.
    const QString time = Utils::getCurrentTimeString();
    platform::dispatch_global([image = std::move(image), time, deliver = std::move(deliver)]() mutable {
        const ScreenShotFile file = write_screenshot(image, platform::services().folders->documents(), time);
        deliver(file.path, file.ok);
    });
}

void GLRenderView::startRecord() {
    ContextLock lock(*this);
    std::vector<uint8_t>().swap(renderFrame_);
    std::vector<uint8_t>().swap(flipRenderFrame_);
    const double ratio = pixelRatio_.load();
    screenWidth_ = device_pixels(widthPoints_.load(), ratio);
    screenHeight_ = device_pixels(heightPoints_.load(), ratio);
    if (screenWidth_ <= 0 || screenHeight_ <= 0 || released_.load()) {
        isRecording_.store(false);
        return;
    }
    const size_t bytes = size_t(screenWidth_) * size_t(screenHeight_) * 4;
    renderFrame_.resize(bytes);
    flipRenderFrame_.resize(bytes);
    isRecording_.store(true);
    requestRefresh();
}

void GLRenderView::stopRecord() {
    // No frame begun after this store grabs; the lock then waits for a frame
    // that grabbed before it. Storing first matters when frames come back to
    // back (a slow or loaded machine): the render thread may take the lock
    // again and again before this thread gets it, and each of those frames
    // would still be recorded after the stop.
    isRecording_.store(false);
    ContextLock lock(*this);
}

void GLRenderView::grabRenderFrame() {
    if (renderFrame_.empty() || !renderer_->readResolved(screenWidth_, screenHeight_, renderFrame_.data())) return;
    set_alpha_opaque(renderFrame_.data(), size_t(screenWidth_) * size_t(screenHeight_));
    rgb32_flip_vertical(renderFrame_.data(), flipRenderFrame_.data(), screenWidth_, screenHeight_);
    if (OnGLRenderDelegate* delegate = renderDelegate_.load())
        delegate->onGrapFrame(flipRenderFrame_.data(), float(screenWidth_), float(screenHeight_));
}

// ---- release

void GLRenderView::handleReleaseAction() {
    if (released_.exchange(true)) return;
    if (displayLinkHeld_.exchange(false)) displayLink_->stop();
    displayLink_->runSync([this] { releaseOnRenderThread(); });
    {
        ContextLock lock(*this);
        for (auto& m : modelsArray_) m->releaseCapacity();
        drawnModel_ = nullptr;
        pendingPicture_ = QImage();
        pendingFrame_.reset();
        isRecording_.store(false);
        std::vector<uint8_t>().swap(renderFrame_);
        std::vector<uint8_t>().swap(flipRenderFrame_);
    }
    captureSound_.reset();
    // Screenshots that no frame will take any more fail, reported from the
    // event loop as every screenshot is: not inside the window's close.
    std::vector<ScreenShotDone> shots;
    {
        std::lock_guard lock(captureMutex_);
        shots.swap(pendingShots_);
    }
    if (shots.empty()) return;
    platform::dispatch_main(self_, [shots = std::move(shots)] {
        for (const ScreenShotDone& done : shots) done(QString(), false);
    });
}

void GLRenderView::releaseOnRenderThread() {
    ContextLock lock(*this);
    if (renderer_ && context_ && surface_ && context_->makeCurrent(surface_)) {
        renderer_->release();
        context_->doneCurrent();
    }
    renderer_.reset();
    glReady_ = false;
    if (context_ && context_->thread() != mainThread_) context_->moveToThread(mainThread_);
}

void GLRenderView::viewWillMoveToSuperview(bool hasNewSuperview) {
    platform::system_log(QStringLiteral("viewWillMoveToSuperView"));
    if (!hasNewSuperview && displayLinkHeld_.exchange(false)) displayLink_->stop();
}

// ---- gestures

QPointF GLRenderView::flingVelocity() const {
    std::lock_guard lock(gestureMutex_);
    return velocityValue_;
}

void GLRenderView::handleClickGesture() {
    if (OnGLRenderDelegate* delegate = renderDelegate()) delegate->onSingleTouch();
}

void GLRenderView::handlePanGesture(GestureState state, QPointF location, QPointF velocity) {
    ShapeModel* m = currentModel();
    std::lock_guard lock(gestureMutex_);
    switch (state) {
    case GestureState::Began:
        isTouching_.store(true);
        prevTouchPoint_ = location;
        velocityValue_ = QPointF(0, 0);
        break;
    case GestureState::Changed:
        if (m) pan_turn(*m, prevTouchPoint_, location);
        prevTouchPoint_ = location;
        break;
    case GestureState::Ended:
        velocityValue_ = velocity;
        isTouching_.store(false);
        break;
    case GestureState::Cancelled:
        break;
    }
    requestRefresh();
}

void GLRenderView::handleMagnificationGesture(GestureState state, double magnificationDelta) {
    ShapeModel* m = currentModel();
    if (!m) return;
    switch (state) {
    case GestureState::Began:
        isZooming_.store(true);
        magnification_ = m->scaleValue();   // the pinch goes on from the present zoom
        break;
    case GestureState::Changed:
        magnification_ += magnificationDelta;
        m->setScaleValue(float(clamp_scale(*m, magnification_)));
        requestRefresh();
        break;
    case GestureState::Ended:
        isZooming_.store(false);
        break;
    case GestureState::Cancelled:
        break;
    }
}

void GLRenderView::scrollWheel(double verticalDelta) {
    if (ShapeModel* m = currentModel()) wheel_zoom(*m, verticalDelta);
    requestRefresh();
}

Qt::DropAction GLRenderView::draggingEntered(const QMimeData* mime, Qt::DropActions possible,
                                             Qt::DropAction proposed) const {
    if (local_files(mime).isEmpty()) return Qt::IgnoreAction;
    if (possible & Qt::LinkAction) return Qt::LinkAction;
    if (possible & Qt::CopyAction) return Qt::CopyAction;
    return proposed;
}

bool GLRenderView::performDragOperation(const QMimeData* mime) {
    const QStringList paths = local_files(mime);
    if (paths.isEmpty()) return false;
    const std::vector<CommonMediaRef> items = media_items_from_files(paths);
    if (OnGLRenderDelegate* delegate = renderDelegate()) delegate->dragInMediaFile(items);
    return true;
}

QPointF GLRenderView::toViewPoint(QPointF windowPosition) const {
    return QPointF(windowPosition.x(), height() - windowPosition.y());
}

void GLRenderView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWindow::mousePressEvent(event);
    pressed_ = true;
    panning_ = false;
    pressPoint_ = toViewPoint(event->position());
    panVelocity_.reset();
    panVelocity_.add(event->timestamp(), pressPoint_);
    event->accept();
}

void GLRenderView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return QWindow::mouseMoveEvent(event);
    const QPointF point = toViewPoint(event->position());
    if (!panning_) {
        const QPointF moved = point - pressPoint_;
        if (std::max(std::abs(moved.x()), std::abs(moved.y())) < kPanStartDistance) return;
        panning_ = true;
        handlePanGesture(GestureState::Began, pressPoint_);
    }
    panVelocity_.add(event->timestamp(), point);
    handlePanGesture(GestureState::Changed, point);
    event->accept();
}

void GLRenderView::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_ || event->button() != Qt::LeftButton) return QWindow::mouseReleaseEvent(event);
    pressed_ = false;
    const QPointF point = toViewPoint(event->position());
    if (panning_) {
        panning_ = false;
        handlePanGesture(GestureState::Changed, point);
        handlePanGesture(GestureState::Ended, point, panVelocity_.velocity(event->timestamp()));
    } else {
        handleClickGesture();
    }
    event->accept();
}

void GLRenderView::wheelEvent(QWheelEvent* event) {
    scrollWheel(event->angleDelta().y() / kAngleDeltaPerStep);
    event->accept();
}

bool GLRenderView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        const Qt::DropAction action = draggingEntered(drag->mimeData(), drag->possibleActions(), drag->proposedAction());
        if (action == Qt::IgnoreAction) {
            drag->ignore();
        } else {
            drag->setDropAction(action);
            drag->accept();
        }
        return true;
    }
    case QEvent::DragLeave:
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (performDragOperation(drop->mimeData()))
            drop->accept();
        else
            drop->ignore();
        return true;
    }
    case QEvent::PlatformSurface:
        // The window's surface goes (the window is destroyed, maybe without
        // having been closed): the frames stop and the OpenGL objects go
        // while the surface can still be made current.
        if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
            handleReleaseAction();
        return QWindow::event(event);
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::ZoomNativeGesture:
            if (!isZooming_.load()) handleMagnificationGesture(GestureState::Began, 0.0);
            handleMagnificationGesture(GestureState::Changed, gesture->value());
            break;
        case Qt::EndNativeGesture:
            if (isZooming_.load()) handleMagnificationGesture(GestureState::Ended, 0.0);
            break;
        default:   // rotation and the rest do nothing
            break;
        }
        gesture->accept();
        return true;
    }
    default:
        return QWindow::event(event);
    }
}
