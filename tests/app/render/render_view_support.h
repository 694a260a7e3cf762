// Shared pieces of the render view's window tests: a delegate that records
// what the view tells it, a shown view of a given size, and pictures.
#pragma once

#include "app/render/gl_render_view.h"

#include <QColor>
#include <QImage>

#include <atomic>
#include <ostream>
#include <memory>
#include <mutex>
#include <vector>

namespace render_testing {

// True when windows can be drawn with OpenGL here (Qt's xcb platform, as
// the Xvfb runner sets up).
bool have_gl_display();

class RecordingDelegate final : public OnGLRenderDelegate {
public:
    void dragInMediaFile(const std::vector<CommonMediaRef>& items) override;
    void onGLModelChange(int64_t model) override;
    void onRendering() override;
    void onSingleTouch() override;
    void onGrapFrame(const uint8_t* rgba, float width, float height) override;

    std::vector<int64_t> modelChanges() const;
    std::vector<std::vector<CommonMediaRef>> drops() const;
    int touches() const { return touches_.load(); }
    int renderings() const { return renderings_.load(); }
    int grabbed() const { return grabbed_.load(); }
    // The last grabbed frame as a picture (top row first).
    QImage lastFrame() const;

private:
    mutable std::mutex mutex_;
    std::vector<int64_t> modelChanges_;
    std::vector<std::vector<CommonMediaRef>> drops_;
    QImage lastFrame_;
    std::atomic<int> touches_{0}, renderings_{0}, grabbed_{0};
};

// A render view of width x height points, shown and exposed, with the
// delegate set. A null link means a thread paced at 60 Hz. Frames have 4
// samples, as on graphics hardware, unless asked otherwise (-1: the
// renderer's default).
struct ShownView {
    ShownView(int width, int height, std::unique_ptr<platform::DisplayLink> link = nullptr, int samples = 4);
    ~ShownView();
    RecordingDelegate delegate;
    platform::RecordingSoundEffect* shutter = nullptr;   // owned by the view
    std::unique_ptr<GLRenderView> view;
};

// Waits (processing events) until `count` more frames have been grabbed.
bool wait_for_frames(const RecordingDelegate& delegate, int count, int timeout_ms = 5000);

// The colour class of a pixel: each channel taken as off (< 64), half
// (64..191) or full (> 191).
struct ColourClass {
    int r, g, b;   // 0 off, 1 half, 2 full
    bool operator==(const ColourClass&) const = default;
};
ColourClass classify(QColor c);
std::ostream& operator<<(std::ostream& out, const ColourClass& c);

}  // namespace render_testing
