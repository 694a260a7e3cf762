// The shader program with a current context of its own: attribute
// locations in the order added, uniform locations from OpenGL, shaders
// deleted after linking, and what a missing or broken shader leaves.
#include "app/shaders/sph_gl_program.h"
#include "platform/services.h"
#include "platform/system_log.h"
#include "tests/app/render/render_view_support.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives each test its own offscreen surface with a current context. It also installs a Services
// set whose log is a RecordingLog, so tests can read what the program logged.
class ShaderProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!render_testing::have_gl_display()) GTEST_SKIP() << "needs an X display with OpenGL (run under Xvfb)";
        // The surface must exist before the context can be made current on it.
        surface_.create();
        ASSERT_TRUE(context_.create());
        ASSERT_TRUE(context_.makeCurrent(&surface_));
        // Only the log is set in the fakes before the scope installs them.
        fakes_.log = &log_;
        scope_ = std::make_unique<platform::ScopedServices>(fakes_);
    }
    void TearDown() override {
        // The services scope ends before the context is released, reversing SetUp's order.
        scope_.reset();
        // When SetUp skipped before creating the context, it is invalid and doneCurrent is not
        // called.
        if (context_.isValid()) context_.doneCurrent();
    }
    // Returns 0 if OpenGL writes nothing for the queried parameter.
    GLint programInt(GLuint program, GLenum what) {
        GLint value = 0;
        context_.functions()->glGetProgramiv(program, what, &value);
        return value;
    }

    QOffscreenSurface surface_;
    QOpenGLContext context_;
    platform::RecordingLog log_;
    platform::Services fakes_;
    std::unique_ptr<platform::ScopedServices> scope_;
};

TEST_F(ShaderProgram, BuildsTheViewsShadersWithTheirNames) {
    SPHGLProgram program(QStringLiteral("VerterShader"), QStringLiteral("FragmentShader"));
    EXPECT_NE(program.program(), 0u);
    EXPECT_NE(program.vertShader(), 0u);
    EXPECT_NE(program.fragShader(), 0u);
    program.addAttribute(QStringLiteral("a_position"));
    program.addAttribute(QStringLiteral("a_UV"));
    // A repeated name is ignored, so b_UV takes index 2, not 3.
    program.addAttribute(QStringLiteral("a_UV"));   // once only
    program.addAttribute(QStringLiteral("b_UV"));
    EXPECT_EQ(program.attributes(), (QStringList{"a_position", "a_UV", "b_UV"}));
    EXPECT_EQ(program.attributeIndex(QStringLiteral("b_UV")), 2u);
    // The all-ones value marks a name that was never added.
    EXPECT_EQ(program.attributeIndex(QStringLiteral("nothing")), 0xFFFFFFFFu);
    ASSERT_TRUE(program.link()) << log_.lines().join('\n').toStdString();
    // After a successful link, both shader handles read 0.
    EXPECT_EQ(program.vertShader(), 0u);
    EXPECT_EQ(program.fragShader(), 0u);
    // OpenGL agrees with the locations the names were bound to.
    QOpenGLFunctions* gl = context_.functions();
    EXPECT_EQ(gl->glGetAttribLocation(program.program(), "a_position"), 0);
    EXPECT_EQ(gl->glGetAttribLocation(program.program(), "a_UV"), 1);
    EXPECT_EQ(gl->glGetAttribLocation(program.program(), "b_UV"), 2);
    for (const char* name : {"u_modelViewProjectionMatrix", "SamplerV", "isDoubleFishEye"})
        EXPECT_NE(program.uniformIndex(QString::fromLatin1(name)), 0xFFFFFFFFu) << name;
    EXPECT_EQ(program.uniformIndex(QStringLiteral("notDeclared")), 0xFFFFFFFFu);
    // Three active attributes means the linked shaders use every bound name.
    EXPECT_EQ(programInt(program.program(), GL_ACTIVE_ATTRIBUTES), 3);
    program.use();
    GLint current = 0;
    gl->glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), program.program());
    // A successful build and link logs nothing.
    EXPECT_TRUE(log_.lines().isEmpty()) << log_.lines().join('\n').toStdString();
}

TEST_F(ShaderProgram, AMissingShaderFileLeavesAProgramThatDoesNotLink) {
    struct Missing {
        const char* vertex;
        const char* fragment;
        const char* message;
    };
    for (const Missing& m : {Missing{"NoSuchShader", "FragmentShader", "Failed to compile vertex shader"},
                             Missing{"VerterShader", "NoSuchShader", "Failed to compile fragment shader"}}) {
        SCOPED_TRACE(m.message);
        SPHGLProgram program(QString::fromLatin1(m.vertex), QString::fromLatin1(m.fragment));
        // Exactly one compile-failure line is logged for the shader that could not be loaded.
        EXPECT_EQ(log_.count(QString::fromLatin1(m.message)), 1);
        // A nonzero sum means at least one shader handle is still held.
        EXPECT_NE(program.vertShader() + program.fragShader(), 0u);
        EXPECT_FALSE(program.link());
        EXPECT_NE(program.vertShader() + program.fragShader(), 0u);   // kept after a failed link
    }
}

TEST_F(ShaderProgram, ACompileErrorIsLoggedWithTheCompilersText) {
    SPHGLProgram program(QStringLiteral("VerterShader"), QStringLiteral("FragmentShader"));
    uint32_t shader = 0;
    // A failed compile returns false but still writes a shader handle, which the test deletes
    // itself.
    EXPECT_FALSE(program.compileShader(&shader, GL_FRAGMENT_SHADER, QStringLiteral("void main() { oops; }")));
    EXPECT_NE(shader, 0u);
    // Exactly one line is expected, so the constructor's own successful compiles logged nothing.
    ASSERT_EQ(log_.lines().size(), 1);
    EXPECT_TRUE(log_.lines()[0].startsWith(QStringLiteral("Shader compile log:\n"))) << log_.lines()[0].toStdString();
    context_.functions()->glDeleteShader(shader);
    uint32_t none = 0;
    // Empty source returns false without creating a shader, leaving the handle at 0.
    EXPECT_FALSE(program.compileShader(&none, GL_VERTEX_SHADER, QString()));
    EXPECT_EQ(none, 0u);
}

}  // namespace
