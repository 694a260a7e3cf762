// What the render view tells its delegate (the viewer).
#pragma once

#include "app/media/common_media.h"

#include <cstdint>
#include <vector>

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
};
