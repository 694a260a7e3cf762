/*
 * Wraps one OpenGL program built from shader resources, going through the functions of whichever
 * context is current. The constructor reads both texts, compiles each shader and attaches those it
 * created. The caller then adds attributes, which are bound in the order they were added, and
 * calls link(), which deletes the shaders only when the link and both compiles succeeded. Failures
 * go to the system log or to standard error and are not thrown. The destructor deletes objects
 * only while a context is current.
 */
#include "app/shaders/sph_gl_program.h"

#include "platform/system_log.h"

#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <cstdio>
#include <vector>

namespace {

// Every helper and method below goes through this, so each needs a context current on the calling
// thread.
QOpenGLFunctions* gl() { return QOpenGLContext::currentContext()->functions(); }

// The text of a resource as UTF-8, or a null string when it cannot be read.
QString resource_text(const QString& name, const char* extension) {
    QFile file(QStringLiteral(":/shaders/%1.%2").arg(name, QLatin1String(extension)));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

// A program's or shader's info log.
QByteArray info_log(GLuint object, bool isProgram) {
    GLint length = 0;
    if (isProgram)
        gl()->glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        gl()->glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) return QByteArray();
    // One extra zero byte keeps the text terminated even when the driver's count leaves out the
    // terminator, so QByteArray can read it as a C string.
    std::vector<char> text(size_t(length) + 1, '\0');
    if (isProgram)
        gl()->glGetProgramInfoLog(object, length, &length, text.data());
    else
        gl()->glGetShaderInfoLog(object, length, &length, text.data());
    return QByteArray(text.data());
}

}  // namespace

SPHGLProgram::SPHGLProgram(const QString& vertexShaderFilename, const QString& fragmentShaderFilename) {
    const QString vertexText = resource_text(vertexShaderFilename, "vsh");
    const QString fragmentText = resource_text(fragmentShaderFilename, "fsh");
    // The program is created before either compile, whatever their outcome, so a failed build
    // still leaves a program name for the destructor.
    program_ = gl()->glCreateProgram();
    vertexCompiled_ = compileShader(&vertShader_, GL_VERTEX_SHADER, vertexText);
    if (!vertexCompiled_) platform::system_log(QStringLiteral("Failed to compile vertex shader"));
    fragmentCompiled_ = compileShader(&fragShader_, GL_FRAGMENT_SHADER, fragmentText);
    if (!fragmentCompiled_) platform::system_log(QStringLiteral("Failed to compile fragment shader"));
    // Only shaders that were created are attached; a missing text leaves its name 0, and nothing
    // is attached for it.
    if (vertShader_) gl()->glAttachShader(program_, vertShader_);
    if (fragShader_) gl()->glAttachShader(program_, fragShader_);
}

SPHGLProgram::~SPHGLProgram() {
    if (!QOpenGLContext::currentContext()) return;   // nothing can be deleted without the context
    if (vertShader_) gl()->glDeleteShader(vertShader_);
    if (fragShader_) gl()->glDeleteShader(fragShader_);
    if (program_) gl()->glDeleteProgram(program_);
    vertShader_ = fragShader_ = program_ = 0;
}

bool SPHGLProgram::compileShader(uint32_t* shader, uint32_t type, const QString& source) {
    // A null text means the resource could not be read; no shader is created and *shader keeps its
    // value.
    if (source.isNull()) return false;
    const QByteArray text = source.toUtf8();
    *shader = gl()->glCreateShader(type);
    const char* sources[1] = {text.constData()};
    // With an explicit length, OpenGL does not need a terminating zero at the end of the text.
    const GLint lengths[1] = {GLint(text.size())};
    gl()->glShaderSource(*shader, 1, sources, lengths);
    gl()->glCompileShader(*shader);
    GLint status = 0;
    gl()->glGetShaderiv(*shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) return true;
    const QByteArray log = info_log(*shader, false);
    if (!log.isEmpty())
        platform::system_log(QStringLiteral("Shader compile log:\n%1").arg(QString::fromUtf8(log)));
    return false;
}

void SPHGLProgram::addAttribute(const QString& name) {
    if (attributes_.contains(name)) return;
    attributes_.append(name);
    // The location is the index just appended, so the first attribute gets 0, the second 1, and so
    // on; it takes effect at the next glLinkProgram.
    gl()->glBindAttribLocation(program_, GLuint(attributes_.size() - 1), name.toUtf8().constData());
}

uint32_t SPHGLProgram::attributeIndex(const QString& name) const { return uint32_t(attributes_.indexOf(name)); }

uint32_t SPHGLProgram::uniformIndex(const QString& name) const {
    return uint32_t(gl()->glGetUniformLocation(program_, name.toUtf8().constData()));
}

bool SPHGLProgram::link() {
    gl()->glLinkProgram(program_);
    GLint status = 0;
    gl()->glGetProgramiv(program_, GL_LINK_STATUS, &status);
    // The link status alone is not enough: a program that lacks a compiled stage can still report
    // a successful link.
    if (status == GL_TRUE && vertexCompiled_ && fragmentCompiled_) {
        if (vertShader_) gl()->glDeleteShader(vertShader_);
        if (fragShader_) gl()->glDeleteShader(fragShader_);
        vertShader_ = fragShader_ = 0;
        return true;
    }
    programLog();
    return false;
}

void SPHGLProgram::use() const { gl()->glUseProgram(program_); }

void SPHGLProgram::programLog() const {
    std::fprintf(stderr, "Prog Info Log: %s\n", info_log(program_, true).constData());
}

void SPHGLProgram::validate() const {
    gl()->glValidateProgram(program_);
    const QByteArray log = info_log(program_, true);
    if (!log.isEmpty())
        platform::system_log(QStringLiteral("Program validate log:\n%1").arg(QString::fromUtf8(log)));
}
