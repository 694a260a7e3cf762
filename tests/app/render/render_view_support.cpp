/*
 * Implements the shared helpers of the render view's window tests. RecordingDelegate keeps the
 * lists and the last frame behind one mutex and counts touches, renderings and grabs in atomics,
 * so a test can read them while the view calls in. ShownView builds a GLRenderView from a display
 * link and a recording sound effect, then shows it and processes events until it is exposed.
 * wait_for_frames and classify turn grabbed frames into conditions a test can assert.
 */
#include "tests/app/render/render_view_support.h"

#include "platform/audio_sink.h"
#include "platform/display_link.h"
#include "tests/platform/support/qt_test_support.h"

#include <QGuiApplication>

namespace render_testing {

// Checks only the Qt platform name; no OpenGL context is created to probe support.
bool have_gl_display() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

void RecordingDelegate::dragInMediaFile(const std::vector<CommonMediaRef>& items) {
    std::lock_guard lock(mutex_);
    drops_.push_back(items);
}

void RecordingDelegate::onGLModelChange(int64_t model) {
    std::lock_guard lock(mutex_);
    modelChanges_.push_back(model);
}

void RecordingDelegate::onRendering() { ++renderings_; }

void RecordingDelegate::onSingleTouch() { ++touches_; }

// The float sizes are truncated by int(), and each row is taken as width * 4 bytes with no
// padding.
void RecordingDelegate::onGrapFrame(const uint8_t* rgba, float width, float height) {
    const QImage frame(rgba, int(width), int(height), int(width) * 4, QImage::Format_RGBA8888);
    std::lock_guard lock(mutex_);
    // The wrapping QImage does not own rgba, so copy() gives lastFrame_ pixels of its own before
    // the call returns.
    lastFrame_ = frame.copy();
    ++grabbed_;
}

std::vector<int64_t> RecordingDelegate::modelChanges() const {
    std::lock_guard lock(mutex_);
    return modelChanges_;
}

std::vector<std::vector<CommonMediaRef>> RecordingDelegate::drops() const {
    std::lock_guard lock(mutex_);
    return drops_;
}

QImage RecordingDelegate::lastFrame() const {
    std::lock_guard lock(mutex_);
    return lastFrame_;
}

ShownView::ShownView(int width, int height, std::unique_ptr<platform::DisplayLink> link, int samples) {
    // A null link is replaced by a thread-paced link at 60 Hz.
    if (!link) link = platform::make_thread_display_link(60.0);
    auto sound = std::make_unique<platform::RecordingSoundEffect>();
    // The raw pointer is taken before ownership of the sound moves into the view.
    shutter = sound.get();
    view = std::make_unique<GLRenderView>(std::move(link), std::move(sound));
    view->setRenderDelegate(&delegate);
    view->setFrameSamples(samples);
    view->resize(width, height);
    view->show();
    qt_testing::pump_until([this] { return view->isExposed(); });
}

ShownView::~ShownView() {
    // Detaches the delegate first, then destroys the view while the delegate member still exists.
    view->setRenderDelegate(nullptr);
    view.reset();
}

bool wait_for_frames(const RecordingDelegate& delegate, int count, int timeout_ms) {
    // The target counts from the grabs made so far: with 5 already grabbed and count 3, it waits
    // for 8.
    const int target = delegate.grabbed() + count;
    return qt_testing::pump_until([&] { return delegate.grabbed() >= target; }, timeout_ms);
}

ColourClass classify(QColor c) {
    // 63 maps to 0, 64 and 191 to 1, and 192 to 2; for example, 128 is half.
    const auto level = [](int v) { return v < 64 ? 0 : (v > 191 ? 2 : 1); };
    return {level(c.red()), level(c.green()), level(c.blue())};
}

std::ostream& operator<<(std::ostream& out, const ColourClass& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

}  // namespace render_testing
