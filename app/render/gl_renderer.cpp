/*
 * Holds the OpenGL objects the view draws with and runs each step of a frame on them; every call
 * needs the view's context current. initialise() runs first and makes the vertex array, the four
 * mesh buffers, the texture and the shader program, and picks the sample count. bindBuffers()
 * loads a model's meshes, and uploadTexture() and reserveTexture() size or fill the texture within
 * maxTextureSize(). A frame calls beginFrame(), then draw() once per viewport, then resolve(),
 * optionally readResolved(), and finally blitToWindow(). When samples_ is above 0, frames are
 * drawn in a multisampled offscreen framebuffer and copied out; at 0 they are drawn straight into
 * the window's framebuffer.
 */
#include "app/render/gl_renderer.h"

#include "app/models/shape_model.h"
#include "app/shaders/sph_gl_program.h"

#include <QImage>
#include <QOpenGLContext>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Attribute locations: the order in which the program's attributes are added.
constexpr GLuint kPositionAttribute = 0;
// Fallback locations, used when the program fails to link so that bindBuffers() still has
// attribute slots to point at.
constexpr GLuint kTexCoordAttribute = 1;
constexpr GLuint kTexCoordAttributeB = 2;
// The samples asked for when the caller passes a negative count and the renderer is not a software
// one.
constexpr int kHardwareSamples = 4;

// Mesa's and others' renderers that rasterise on the processor.
bool is_software_renderer(const char* renderer) {
    // A missing renderer string counts as graphics hardware.
    if (!renderer) return false;
    for (const char* name : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
        if (std::strstr(renderer, name)) return true;
    return false;
}

// The size of a w x h picture scaled down to fit a square of `limit`.
QSize fit_within(int w, int h, int limit) {
    // Example: 4000 x 1000 with limit 2048 gives scale min(0.512, 2.048) = 0.512, so 2048 x 512.
    // With 10000 x 1 the height floors to 0, and the clamp raises it to 1.
    const double scale = std::min(double(limit) / w, double(limit) / h);
    return QSize(std::clamp(int(std::floor(w * scale)), 1, limit), std::clamp(int(std::floor(h * scale)), 1, limit));
}

}  // namespace

GLRenderer::GLRenderer() = default;

GLRenderer::~GLRenderer() = default;

bool GLRenderer::initialise(QOpenGLContext* context, int samples) {
    // Resolves the functions against the context current at the call, so the view's context must
    // be current here.
    initializeOpenGLFunctions();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
    // Stays bound from here on; the attribute pointers and the index buffer that bindBuffers()
    // sets are recorded in it.
    glGenVertexArrays(1, &vertexArray_);
    glBindVertexArray(vertexArray_);
    glGenBuffers(1, &vertexBuffer_);
    glGenBuffers(1, &texCoordBuffer_);
    glGenBuffers(1, &texCoordBufferB_);
    glGenBuffers(1, &indexBuffer_);
    glGenTextures(1, &mainTexture_);
    // Read once. maxTextureSize() falls back to 2048 when the driver reports no positive value.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &driverTextureLimit_);
    GLint maxSamples = 0;
    // Without GL 3 or the framebuffer-object extension, maxSamples stays 0, and the clamp below
    // then forces samples_ to 0.
    if (context->format().majorVersion() >= 3 || context->hasExtension("GL_ARB_framebuffer_object"))
        glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    if (samples < 0)
        samples = is_software_renderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER))) ? 0 : kHardwareSamples;
    // Example: a request of -1 on hardware reporting 8 samples at most gives 4; the same request
    // on llvmpipe gives 0; any request where maxSamples is 0 gives 0.
    samples_ = std::clamp(samples, 0, int(maxSamples));

    program_ = std::make_unique<SPHGLProgram>(QStringLiteral("VerterShader"), QStringLiteral("FragmentShader"));
    program_->addAttribute(QStringLiteral("a_position"));
    program_->addAttribute(QStringLiteral("a_UV"));
    program_->addAttribute(QStringLiteral("b_UV"));
    // On failure program_ is null, and beginFrame(), draw() and warmUp() then skip their program
    // work. The caller learns of it from the false return.
    if (!program_->link()) {
        program_.reset();
        texCoordAttribute_ = kTexCoordAttribute;
        texCoordAttributeB_ = kTexCoordAttributeB;
        return false;
    }
    // After linking, the coordinate locations come from the program. The position attribute keeps
    // location 0.
    texCoordAttribute_ = program_->attributeIndex(QStringLiteral("a_UV"));
    texCoordAttributeB_ = program_->attributeIndex(QStringLiteral("b_UV"));
    uniformMatrix_ = GLint(program_->uniformIndex(QStringLiteral("u_modelViewProjectionMatrix")));
    uniformDoubleFishEye_ = GLint(program_->uniformIndex(QStringLiteral("isDoubleFishEye")));
    uniformSampler_ = GLint(program_->uniformIndex(QStringLiteral("SamplerV")));
    return true;
}

void GLRenderer::release() {
    deleteFramebuffers();
    // glDeleteBuffers ignores names of 0, so a second release() deletes nothing.
    const GLuint buffers[4] = {vertexBuffer_, texCoordBuffer_, texCoordBufferB_, indexBuffer_};
    glDeleteBuffers(4, buffers);
    vertexBuffer_ = texCoordBuffer_ = texCoordBufferB_ = indexBuffer_ = 0;
    if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
    vertexArray_ = 0;
    program_.reset();
    if (mainTexture_) glDeleteTextures(1, &mainTexture_);
    mainTexture_ = 0;
}

void GLRenderer::bindBuffers(const ShapeModel& model) {
    // A model lacking vertices, coordinates or indices leaves the buffers loaded before it in
    // place.
    if (!model.modelVertexData() || !model.modelTexcoordData() || !model.indexData()) return;
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(model.vertexCapacity()), model.modelVertexData(), GL_STATIC_DRAW);
    // Stride 12 is three floats per vertex; the coordinate strides of 8 are two floats.
    glVertexAttribPointer(kPositionAttribute, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glEnableVertexAttribArray(kPositionAttribute);

    // Storage without contents when the model has no second lens.
    glBindBuffer(GL_ARRAY_BUFFER, texCoordBufferB_);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(model.coordCapacity()), model.modelTexcoordDataB(), GL_STATIC_DRAW);
    glVertexAttribPointer(texCoordAttributeB_, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glEnableVertexAttribArray(texCoordAttributeB_);

    glBindBuffer(GL_ARRAY_BUFFER, texCoordBuffer_);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(model.coordCapacity()), model.modelTexcoordData(), GL_STATIC_DRAW);
    glVertexAttribPointer(texCoordAttribute_, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glEnableVertexAttribArray(texCoordAttribute_);

    // draw() reads this buffer as 32-bit indices, indexCapacity / 4 of them.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(model.indexCapacity()), model.indexData(), GL_STATIC_DRAW);
}

int GLRenderer::maxTextureSize() const {
    // Example: a driver limit of 16384 with textureLimit_ 4096 gives 4096; a driver limit of 0
    // with no textureLimit_ gives 2048.
    int limit = driverTextureLimit_ > 0 ? int(driverTextureLimit_) : 2048;
    if (textureLimit_ > 0) limit = std::min(limit, textureLimit_);
    return limit;
}

void GLRenderer::uploadTexture(const uint8_t* pixels, int width, int height, int bytesPerRow, bool bgra) {
    // Rows must hold at least 4 bytes per pixel; otherwise nothing is uploaded.
    if (!mainTexture_ || !pixels || width <= 0 || height <= 0 || bytesPerRow < width * 4) return;
    QImage scaled;
    const int limit = maxTextureSize();
    if (width > limit || height > limit) {
        // Wraps the caller's pixels without copying. `scaled` is declared outside this block
        // because `pixels` points into it until the upload.
        const QImage whole(pixels, width, height, bytesPerRow,
                           bgra ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGBA8888_Premultiplied);
        scaled = whole.scaled(fit_within(width, height, limit), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        pixels = scaled.constBits();
        width = scaled.width();
        height = scaled.height();
        bytesPerRow = int(scaled.bytesPerLine());
    }
    glBindTexture(GL_TEXTURE_2D, mainTexture_);
    // The row length is given in pixels, so padding at the end of each row is skipped. It is reset
    // to 0 afterwards so that later uploads do not inherit it.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, bytesPerRow / 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const GLenum format = bgra ? GL_BGRA : GL_RGBA;
    // A picture of the texture's size replaces its contents; another size
    // makes a new level-0 image.
    if (width == textureWidth_ && height == textureHeight_) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, format, GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
        textureWidth_ = width;
        textureHeight_ = height;
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Leaves texture unit 0 active with the texture bound, which is the unit draw() gives the
    // sampler.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, mainTexture_);
}

void GLRenderer::reserveTexture(int width, int height) {
    // Applies the same scale-down as uploadTexture(). Example: 8000 x 4000 with limit 4096 becomes
    // 4096 x 2048, so the later upload finds that size and only fills it.
    if (!mainTexture_ || width <= 0 || height <= 0) return;
    const int limit = maxTextureSize();
    if (width > limit || height > limit) {
        const QSize fit = fit_within(width, height, limit);
        width = fit.width();
        height = fit.height();
    }
    // Records the size so that the next upload of this size takes the glTexSubImage2D path.
    if (width == textureWidth_ && height == textureHeight_) return;
    glBindTexture(GL_TEXTURE_2D, mainTexture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    textureWidth_ = width;
    textureHeight_ = height;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, mainTexture_);
}

void GLRenderer::ensureFramebuffers(int width, int height) {
    // Kept while the size is unchanged; a new size deletes and remakes every framebuffer object.
    if (drawFramebuffer_ && width == frameWidth_ && height == frameHeight_) return;
    deleteFramebuffers();
    glGenRenderbuffers(1, &drawColor_);
    glBindRenderbuffer(GL_RENDERBUFFER, drawColor_);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples_, GL_RGBA8, width, height);
    glGenRenderbuffers(1, &drawDepth_);
    glBindRenderbuffer(GL_RENDERBUFFER, drawDepth_);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples_, GL_DEPTH_COMPONENT24, width, height);
    glGenFramebuffers(1, &drawFramebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, drawColor_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, drawDepth_);
    // After a failure samples_ stays 0, so beginFrame() no longer calls this, and every later
    // frame draws in the window's framebuffer.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        // No multisampled framebuffer of this kind: draw without samples.
        deleteFramebuffers();
        samples_ = 0;
        return;
    }
    // The resolve target has colour only, as only colour is blitted into it.
    glGenRenderbuffers(1, &resolveColor_);
    glBindRenderbuffer(GL_RENDERBUFFER, resolveColor_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glGenFramebuffers(1, &resolveFramebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, resolveFramebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolveColor_);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

void GLRenderer::deleteFramebuffers() {
    if (drawFramebuffer_) glDeleteFramebuffers(1, &drawFramebuffer_);
    if (resolveFramebuffer_) glDeleteFramebuffers(1, &resolveFramebuffer_);
    const GLuint renderbuffers[3] = {drawColor_, drawDepth_, resolveColor_};
    glDeleteRenderbuffers(3, renderbuffers);
    drawFramebuffer_ = resolveFramebuffer_ = drawColor_ = drawDepth_ = resolveColor_ = 0;
}

void GLRenderer::beginFrame(int width, int height, uint32_t windowFramebuffer) {
    windowFramebuffer_ = windowFramebuffer;
    // A zero size is raised to 1 so that renderbuffer storage and the viewport get a valid size.
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (samples_ > 0) ensureFramebuffers(width, height);
    // Set after ensureFramebuffers(), which compares against the previous frame's size.
    frameWidth_ = width;
    frameHeight_ = height;
    glBindFramebuffer(GL_FRAMEBUFFER, samples_ > 0 ? drawFramebuffer_ : windowFramebuffer_);
    glViewport(0, 0, frameWidth_, frameHeight_);
    if (program_) program_->use();
    // Transparent black: what a frame shows where nothing is drawn.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void GLRenderer::draw(const Viewport& viewport, const Mat4& matrix, bool doubleFishEye, int32_t indexCapacity) {
    if (!program_) return;
    glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    glUniformMatrix4fv(uniformMatrix_, 1, GL_FALSE, matrix.data());
    glUniform1f(uniformDoubleFishEye_, doubleFishEye ? 1.0f : 0.0f);
    glUniform1i(uniformSampler_, 0);
    // indexCapacity counts bytes. Example: 4800 bytes gives 1200 indices, which is 400 triangles.
    glDrawElements(GL_TRIANGLES, indexCapacity / 4, GL_UNSIGNED_INT, nullptr);
}

void GLRenderer::warmUp(uint32_t framebuffer, int32_t indexCapacity) {
    if (!program_ || indexCapacity <= 0) return;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // A 1 x 1 viewport keeps this draw's pixel work to a minimum.
    glViewport(0, 0, 1, 1);
    program_->use();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Mat4 identity{};
    // Elements 0, 5, 10 and 15 are the diagonal of the 4 x 4 matrix.
    for (int i = 0; i < 4; ++i) identity[size_t(i) * 5] = 1.0f;
    glUniformMatrix4fv(uniformMatrix_, 1, GL_FALSE, identity.data());
    glUniform1f(uniformDoubleFishEye_, 0.0f);
    glUniform1i(uniformSampler_, 0);
    glDrawElements(GL_TRIANGLES, indexCapacity / 4, GL_UNSIGNED_INT, nullptr);
    // Sends the commands to the driver without waiting for them to finish.
    glFlush();
}

void GLRenderer::resolve() {
    if (samples_ == 0) return;   // drawn in the window's framebuffer
    glBindFramebuffer(GL_READ_FRAMEBUFFER, drawFramebuffer_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFramebuffer_);
    // Source and destination have the same size, so GL_NEAREST copies the pixels one to one.
    glBlitFramebuffer(0, 0, frameWidth_, frameHeight_, 0, 0, frameWidth_, frameHeight_, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
}

bool GLRenderer::readResolved(int width, int height, uint8_t* rgba) {
    // Drains earlier errors so that the check after glReadPixels reports only errors from the
    // read.
    while (glGetError() != GL_NO_ERROR) {
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, resolvedFramebuffer());
    // With 4-byte pixels and an alignment of 4, rows are packed tight, so `rgba` needs width *
    // height * 4 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return glGetError() == GL_NO_ERROR;
}

void GLRenderer::blitToWindow() {
    // With samples, the resolved image is copied into the window. Without them, the frame is
    // already there.
    if (samples_ > 0) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, resolveFramebuffer_);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, windowFramebuffer_);
        glBlitFramebuffer(0, 0, frameWidth_, frameHeight_, 0, 0, frameWidth_, frameHeight_, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    }
    // Leaves the window's framebuffer bound for both reading and drawing.
    glBindFramebuffer(GL_FRAMEBUFFER, windowFramebuffer_);
}
