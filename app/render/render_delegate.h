// What the render view tells its delegate (the viewer).
#pragma once

#include "app/media/common_media.h"

#include <cstdint>
#include <vector>

// What the delegate has to show at a refresh (see renderDemand()).
enum class RenderDemand {
    Nothing,      // nothing new, and nothing is coming: the view may rest
    Waiting,      // nothing new yet, but something is coming (a video plays
                  // or seeks): look again at the next refresh
    NewPicture,   // something new to show: draw a frame (onRendering()
                  // hands it over)
};

class OnGLRenderDelegate {
public:
    virtual ~OnGLRenderDelegate() = default;
    // Files were dropped on the view; items of neither kind are left out, so
    // the list may be empty. Main thread.
    virtual void dragInMediaFile(const std::vector<CommonMediaRef>& items) = 0;
    // A projection mode took effect: its buffers are bound and the next frame
    // draws it. Main thread.
    virtual void onGLModelChange(int64_t model) = 0;
    // Once a frame, after the clear and before the matrices; the place to
    // hand the newest video frame to displayPixelBuffer(). Render thread,
    // context lock held.
    virtual void onRendering() = 0;
    // A click on the view. Main thread.
    virtual void onSingleTouch() = 0;
    // Every drawn frame while recording: RGBA, rows top-down, alpha 255,
    // width x height x 4 bytes, valid until the call returns. Render thread,
    // context lock held.
    virtual void onGrapFrame(const uint8_t* rgba, float width, float height) = 0;
    // Asked at a refresh where nothing of the view's own has changed, before
    // any frame is drawn. Render thread, context lock held.
    virtual RenderDemand renderDemand() { return RenderDemand::Nothing; }
};
