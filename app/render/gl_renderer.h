// The OpenGL side of the render view, used only on its render thread with
// its context current and its context lock held: one vertex array, four
// buffers (positions, texture sets A and B, indices), the picture texture,
// the shader program with its attribute and uniform locations, and the
// frame's own framebuffers.
//
// A frame is drawn into a framebuffer of our own, multisampled (4 samples)
// on graphics hardware, and resolved into a single-sample one, from which the
// screenshot and the recording frames are read before the window's back
// buffer gets the picture and is presented. So the read-back never touches a
// multisampled buffer or a back buffer after the swap. Software rasterisers
// draw without samples by default: 4 samples cost them well over twice the
// frame time, and inside the projection mesh texture filtering, not
// multisampling, smooths the picture; without samples the frame is drawn
// straight into the window's back buffer and read from there before the
// swap.
#pragma once

#include "app/render/projection.h"

#include <QOpenGLExtraFunctions>

#include <cstdint>
#include <memory>

class QOpenGLContext;
class ShapeModel;
class SPHGLProgram;

class GLRenderer : protected QOpenGLExtraFunctions {
public:
    GLRenderer();
    ~GLRenderer();
    GLRenderer(const GLRenderer&) = delete;
    GLRenderer& operator=(const GLRenderer&) = delete;

    // GL state (blending, depth test, front faces culled), the vertex array,
    // the buffers, the texture and the program; frames of `samples` samples
    // (within what the driver offers), or of the renderer's default when
    // negative. False when the program did not link (frames are then
    // cleared but nothing is drawn).
    bool initialise(QOpenGLContext* context, int samples);
    // Deletes every object; the renderer is not used afterwards.
    void release();

    // Uploads the model's buffers and points the attributes at them.
    void bindBuffers(const ShapeModel& model);

    // Uploads a picture as the texture: 4 bytes a pixel, BGRA or RGBA in
    // memory (alpha premultiplied), rows `bytesPerRow` apart. Pictures larger
    // than the texture limit are downscaled first.
    void uploadTexture(const uint8_t* pixels, int width, int height, int bytesPerRow, bool bgra);
    // Makes the texture's storage for a picture of width x height (as the
    // upload would size it), its contents undefined until the upload, which
    // then only fills it. Nothing when it has that size already.
    void reserveTexture(int width, int height);
    // The largest texture side: the driver's, or a lower limit when set.
    int maxTextureSize() const;
    void setTextureLimit(int limit) { textureLimit_ = limit; }
    int textureWidth() const { return textureWidth_; }
    int textureHeight() const { return textureHeight_; }

    // Starts a frame of width x height device pixels for the window whose
    // framebuffer is `windowFramebuffer`: the frame's framebuffer bound,
    // cleared to (0, 0, 0, 0), the program in use.
    void beginFrame(int width, int height, uint32_t windowFramebuffer);
    // Draws the bound model's triangles with the matrix.
    void draw(const Viewport& viewport, const Mat4& matrix, bool doubleFishEye, int32_t indexCapacity);
    // A draw of the bound model (`indexCapacity` bytes of indices) into one
    // pixel of `framebuffer`, meant never to be shown: drivers that compile
    // their drawing code at the first draw (software rasterisers) do it now.
    void warmUp(uint32_t framebuffer, int32_t indexCapacity);
    // Resolves the frame into its single-sample framebuffer.
    void resolve();
    // Reads the resolved frame's (0, 0, width, height) as RGBA, bottom row
    // first, into `rgba` (width * height * 4 bytes). False on a GL error.
    bool readResolved(int width, int height, uint8_t* rgba);
    // Copies the resolved frame into the window's back buffer (drawn there
    // already without samples).
    void blitToWindow();

    bool hasProgram() const { return program_ != nullptr; }
    int samples() const { return samples_; }

private:
    void ensureFramebuffers(int width, int height);
    GLuint resolvedFramebuffer() const { return samples_ > 0 ? resolveFramebuffer_ : windowFramebuffer_; }
    void deleteFramebuffers();

    std::unique_ptr<SPHGLProgram> program_;
    GLuint vertexArray_ = 0;
    GLuint vertexBuffer_ = 0, texCoordBuffer_ = 0, texCoordBufferB_ = 0, indexBuffer_ = 0;
    GLuint texCoordAttribute_ = 0, texCoordAttributeB_ = 0;
    GLuint mainTexture_ = 0;
    // Uniform locations of this program: the matrix, the sampler, the
    // two-lens switch.
    GLint uniformMatrix_ = -1, uniformSampler_ = -1, uniformDoubleFishEye_ = -1;

    // With samples the frame is drawn into drawFramebuffer_ and resolved into
    // resolveFramebuffer_; without, it is drawn and read in the window's.
    GLuint windowFramebuffer_ = 0;
    GLuint drawFramebuffer_ = 0, drawColor_ = 0, drawDepth_ = 0;
    GLuint resolveFramebuffer_ = 0, resolveColor_ = 0;
    int frameWidth_ = 0, frameHeight_ = 0;
    int samples_ = 0;
    GLint driverTextureLimit_ = 0;
    int textureLimit_ = 0;
    int textureWidth_ = 0, textureHeight_ = 0;
};
