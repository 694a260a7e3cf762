// The OpenGL view of the viewer's window: a QWindow (embedded with
// QWidget::createWindowContainer) whose frames are drawn on the render
// thread of a platform DisplayLink. It owns the seven projection models, the
// picture texture, the shader program, the camera gestures, screenshots, the
// frames of a screen recording and file drops.
//
// Frames are drawn on change. At each refresh the view draws a frame only
// when it would differ from the one drawn last: the drawn model, its buffers,
// camera or zoom, the texture, the flip, the view's size, the ready-to-draw
// switch changed, a fling turns the camera, the window was exposed, a
// screenshot waits, a recording runs (every refresh, as the recorder takes
// its frames at its own rhythm), or the delegate has a new picture
// (renderDemand()). When nothing changes and nothing is coming, the display
// link rests and the render thread sleeps until a change asks for a refresh.
// A frame that is drawn goes through every step of the frame in order.
//
// Threads. The "context lock" is one mutex. The render thread holds it for a
// whole frame and for every task posted to it; all OpenGL work happens there
// with the context current: set-up, switching the drawn model together with
// binding its buffers, texture uploads, read-back and release. Calls from
// other threads that change model meshes (the model updates, upside-down)
// hold the same lock briefly and never touch OpenGL. Gestures change the
// camera values of the current model, each read and written whole.
//
// Projection modes (model indices): 0 flat, 1 half sphere, 2 half sphere
// near the horizon (drawn into a viewport twice the view's height), 3 layer,
// 4 sphere, 5 sphere at a closer zoom range, 6 little planet.
#pragma once

#include "app/models/shape_model.h"
#include "app/player/pixel_buffer.h"
#include "app/render/pan_velocity.h"
#include "app/render/render_delegate.h"
#include "platform/audio_sink.h"
#include "platform/display_link.h"

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWindow>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class GLRenderer;
class QMimeData;
class QOffscreenSurface;
class QOpenGLContext;
class QScreen;
class QSurface;
class QSurfaceFormat;
class QThread;

class GLRenderView : public QWindow {
    Q_OBJECT

public:
    // Frames are driven by `displayLink` (the screen's refresh when none is
    // given); the shutter is `shutter` (the "shutter" wav resource when none
    // is given). Makes the seven models. Main thread.
    explicit GLRenderView(std::unique_ptr<platform::DisplayLink> displayLink = nullptr,
                          std::unique_ptr<platform::SoundEffect> shutter = nullptr, QWindow* parent = nullptr);
    // Releases what handleReleaseAction() has not, and stops the render thread.
    ~GLRenderView() override;

    // The delegate is not owned. After setRenderDelegate() returns, no
    // render-thread call goes to the previous delegate; main-thread calls
    // already queued go to the delegate set when they run.
    void setRenderDelegate(OnGLRenderDelegate* delegate);
    OnGLRenderDelegate* renderDelegate() const;

    // Makes the OpenGL context ahead of the window's first showing, on an
    // offscreen surface, so that texture storage, uploads and the shader
    // program asked for meanwhile are made while the window is shown rather
    // than after. Does nothing once the context is asked for. Main thread.
    void prepareContext();

    // Starts or stops the frames; before the view has been shown once, what
    // is asked last decides whether the frames start then; nothing after
    // release.
    void setRenderEnable(bool enable);
    bool isRendering() const;

    // Frames draw the model only while this is set; otherwise they show the
    // clear colour.
    bool isReadyToDraw() const { return isReadyToDraw_.load(); }
    void setIsReadyToDraw(bool ready);
    // Any thread: the next refresh draws a frame, changed or not.
    void setNeedsDisplay();
    // Any thread: the next refresh looks for something new to draw (the
    // view's state and the delegate's renderDemand()), also when the frames
    // rest. For changes the view cannot see coming, such as a player that
    // starts or seeks.
    void requestRefresh();
    // The frames run and have nothing to draw: the render thread sleeps.
    bool isResting() const;
    bool modelCreateSuccess() const { return modelCreateSuccess_; }
    // Aspect ratio of the current mode and view size.
    float faspect() const { return faspect_.load(); }
    // The mode asked for last (the one drawn from the next frame on).
    int64_t glModel() const { return glModel_.load(); }
    // 0 flat, 1 one lens, 2 two lenses, 3 2:1 picture without calibration.
    uint64_t renderType() const { return renderType_.load(); }

    // Uploads a still picture as the texture on the render thread; the view
    // keeps the picture until then. A picture larger than the largest
    // texture is downscaled first. Any thread.
    void setupTextureWithImage(QImage picture);
    // Makes the texture's storage for a picture of `size` ahead of its
    // upload (which then only fills it): making storage for tens of
    // megabytes takes a while, which can pass while the picture is decoded.
    // A picture or frame still waiting for its upload belongs to what was
    // shown before and is dropped. Any thread.
    void reserveTexture(QSize size);
    // Uploads a BGRA video frame as the texture and drops the reference.
    // Meant for onRendering() (render thread, inside the frame); from another
    // thread the upload is queued for the render thread.
    void displayPixelBuffer(PixelBufferRef frame);

    // New meshes for the media shown. Each resets the camera of the mode it
    // picks and may be called on a background thread. Grids stay owned by
    // the caller and are read during the call only.
    // One lens (181 x 49 pairs): models 1 to 3; the mode stays when it is
    // one of them, else 1.
    void updateSingleFishModel(const float* mark, int32_t width, int32_t height);
    // Two lenses (181 x 52 pairs each), or both null for a 2:1 picture
    // without calibration: models 4 to 6; the mode stays when it is one of
    // them, else 6.
    void updateDoubleFishModel(const float* leftMark, const float* rightMark, int32_t width, int32_t height);
    // Any other picture: model 0.
    void updateNormalModel(int32_t width, int32_t height);

    // Switches the mode: glModel() changes at once; on the render thread the
    // drawn model and its buffers change together, then onGLModelChange()
    // goes to the delegate. Indices outside 0..6 and calls after release are
    // ignored. Any thread.
    void setGLMode(int64_t index);
    // The model of a mode, or null outside 0..6.
    ShapeModel* model(int64_t index) const;
    // The model of glModel().
    ShapeModel* currentModel() const { return model(glModel()); }
    // Camera and zoom of the current model back to its reset values.
    void resetModel();
    // Turns the picture upside down: the models of the media shown follow;
    // for flat media only the view's flag changes (frames then negate the yaw).
    void setUpsideDown(bool upsideDown);
    bool isUpsideDown() const { return isUpsideDown_.load(); }

    // At window close: frames stopped, OpenGL objects, model buffers and the
    // shutter released. Later binds and uploads are ignored. Main thread.
    // Also done when the view's surface is about to be destroyed.
    void handleReleaseAction();
    // Logs the call; with no new parent the frames stop for good.
    void viewWillMoveToSuperview(bool hasNewSuperview);

    // Screenshot of the next drawn frame, as a JPEG in the Documents folder
    // ("screenshot_<yyyyMMdd_HHmmss>.jpg", "_1", "_2"... when the name is
    // taken). `done` runs on the main thread with the file's path and whether
    // the whole file was written; the shutter sounds only then. Requests
    // before the same frame share one screenshot. Always true. Main thread.
    using ScreenShotDone = std::function<void(const QString& path, bool ok)>;
    bool takeScreenShot(ScreenShotDone done = {});
    // The path of the last screenshot; empty from a request until its file
    // has been written or tried.
    QString getScreenShotFilePath() const;

    // While recording, every drawn frame is read back (its size in device
    // pixels fixed at the start) and handed to onGrapFrame(). A view of no
    // size does not start. Main thread.
    void startRecord();
    void stopRecord();
    bool isRecording() const { return isRecording_.load(); }

    // The gestures, as the window's input events drive them (callable
    // directly by a container that receives the events itself).
    enum class GestureState { Began, Changed, Ended, Cancelled };
    // A click: onSingleTouch() to the delegate.
    void handleClickGesture();
    // A drag at `location` in view points with y growing upward; `velocity`
    // (points per second, y upward) is read when it ends.
    void handlePanGesture(GestureState state, QPointF location, QPointF velocity = {});
    // A pinch; `magnificationDelta` is the change since the previous event.
    void handleMagnificationGesture(GestureState state, double magnificationDelta);
    // The scroll wheel's vertical delta in wheel steps.
    void scrollWheel(double verticalDelta);
    // File drops: the operation offered for a drag, and the drop itself
    // (false when the drag carries no local files).
    Qt::DropAction draggingEntered(const QMimeData* mime, Qt::DropActions possible, Qt::DropAction proposed) const;
    bool performDragOperation(const QMimeData* mime);

    // The fling velocity in points per second (y upward).
    QPointF flingVelocity() const;

    // A limit below the driver's largest texture side (0: none).
    void setTextureLimit(int limit);
    // The size of the texture last uploaded (render thread's view; waits for
    // the render thread).
    QSize textureSize();
    // Samples of the frame's multisampled framebuffer: 4 on graphics
    // hardware, none on software rasterisers unless asked for here. Before
    // the view is first shown; negative for the default.
    void setFrameSamples(int samples) { wantedSamples_ = samples; }
    // The samples the frames have (0 before set-up or without).
    int frameSamples();

protected:
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Render thread, context lock held: makes the view's context current on
    // its surface; false when there is none yet or the driver refuses. A
    // view that stands in for a driver refusing it overrides this.
    virtual bool makeCurrent();

private:
    class ContextLock;
    friend class ContextLock;

    void createAllModels();
    // Turns the models of `modes` upside down or back, each only when it is
    // the other way up. Context lock held.
    void turnModels(const int64_t (&modes)[3], bool upsideDown);
    void prepareOpenGL();
    // Render thread, context lock held: makes the context when there is none.
    void createContext(const QSurfaceFormat& format, QScreen* screen);
    // Render thread.
    void initialGLContext();
    // Render thread, context lock not held: the texture's storage for size,
    // then the warm-up draw when it is due.
    void makeTextureStorage(QSize size);
    // Once, on the window before its first frame: a draw the frame replaces,
    // so that the first frame does not wait for the driver to compile its
    // drawing code. Context lock held.
    void warmUpDrawing();
    // The display link's frame: draws when something changed; true while
    // more is expected at the next refresh.
    bool refresh();
    void drawView();
    // After a mesh update: switches to `index` and resets that model's camera.
    void showUpdatedModel(int64_t index);
    void applyPendingBind();
    void applyPendingTexture();
    void setAdditionalMovement(ShapeModel& model);
    void screenShot(int width, int height);
    void grabRenderFrame();
    void releaseOnRenderThread();
    // Any thread.
    void updateViewSize();
    QPointF toViewPoint(QPointF windowPosition) const;
    void finishScreenShots(const QString& path, bool ok);

    // What a frame shows, besides the texture's pixels and the meshes'
    // contents (both counted by generation): equal states draw equal frames.
    struct FrameState {
        const ShapeModel* model = nullptr;
        int64_t index = -1;
        uint32_t cameraX = 0, cameraY = 0, cameraZ = 0, scale = 0;   // bits of the floats
        bool layerChanged = false;
        bool upsideDown = false, ready = false;
        uint64_t renderType = 0;
        int widthPoints = 0, heightPoints = 0;
        double ratio = 1.0;
        uint64_t texture = 0, buffers = 0;
        bool operator==(const FrameState&) const = default;
    };
    // Render thread, context lock held: the state the next frame would draw.
    FrameState currentFrameState() const;
    bool flinging() const;
    bool screenShotWaiting() const;

    std::unique_ptr<platform::DisplayLink> displayLink_;
    std::unique_ptr<platform::SoundEffect> captureSound_;
    std::array<std::unique_ptr<ShapeModel>, 7> modelsArray_;
    bool modelCreateSuccess_ = false;
    QPointer<QObject> self_;
    QThread* mainThread_ = nullptr;

    // The context lock and what it guards (render-thread state).
    std::mutex contextMutex_;
    std::unique_ptr<QOpenGLContext> context_;
    // What the context draws on: the offscreen surface until the window has
    // been shown, then the window.
    QSurface* surface_ = nullptr;
    std::unique_ptr<GLRenderer> renderer_;
    bool glReady_ = false;
    bool warmedUp_ = false;
    ShapeModel* drawnModel_ = nullptr;   // the model whose buffers are bound
    int64_t drawnIndex_ = -1;
    bool pendingBind_ = false;
    QImage pendingPicture_;
    PixelBufferRef pendingFrame_;
    bool inFrame_ = false;
    int textureLimit_ = 0;
    QSize reservedSize_;   // texture storage asked for before the context was ready
    // Uploads and bindings so far, and the state of the frame drawn last.
    uint64_t textureGeneration_ = 0, bufferGeneration_ = 0;
    FrameState drawnState_;
    std::atomic<bool> needsDisplay_{false};
    std::atomic<int> wantedSamples_{-1};
    std::vector<uint8_t> renderFrame_, flipRenderFrame_;
    int screenWidth_ = 0, screenHeight_ = 0;

    // Main thread: the context was asked for ahead of the window, and the
    // window's own set-up was done.
    bool contextStarted_ = false;
    bool windowPrepared_ = false;
    std::unique_ptr<QOffscreenSurface> offscreen_;

    std::atomic<bool> released_{false};
    std::atomic<bool> displayLinkHeld_{false};
    std::atomic<bool> renderWanted_{true};
    std::atomic<OnGLRenderDelegate*> renderDelegate_{nullptr};
    std::atomic<bool> isReadyToDraw_{false};
    std::atomic<float> faspect_{4.0f / 3.0f};
    std::atomic<int64_t> glModel_{-1};
    std::atomic<uint64_t> renderType_{0};
    std::atomic<bool> isUpsideDown_{false};
    std::atomic<bool> isRecording_{false};
    std::atomic<bool> exposed_{false};
    std::atomic<int> widthPoints_{0}, heightPoints_{0};
    std::atomic<double> pixelRatio_{1.0};

    // Gesture state.
    mutable std::mutex gestureMutex_;
    QPointF velocityValue_;
    QPointF prevTouchPoint_;
    std::atomic<bool> isTouching_{false};
    std::atomic<bool> isZooming_{false};
    double magnification_ = 1.0;
    // Mouse: a press becomes a drag after a few points, else a click.
    bool pressed_ = false;
    bool panning_ = false;
    QPointF pressPoint_;
    PanVelocity panVelocity_;

    // Screenshots asked for and not yet read back; the last path.
    mutable std::mutex captureMutex_;
    std::vector<ScreenShotDone> pendingShots_;
    QString screenShotPath_;
};
