// One OpenGL program built from a vertex and a fragment shader whose source
// texts are application resources (":/shaders/NAME.vsh" and
// ":/shaders/NAME.fsh"). Attribute locations are the order in which the
// attributes were added; uniform locations are asked of OpenGL.
//
// Every call needs the render view's context current on the calling thread,
// the destructor included.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class SPHGLProgram {
public:
    // Reads both resources (a missing one gives no text), creates the
    // program, compiles both shaders and attaches them. Never fails: a
    // missing text or a compile error is written to the system log and
    // leaves a program that will not link.
    SPHGLProgram(const QString& vertexShaderFilename, const QString& fragmentShaderFilename);
    // Deletes the shaders still held and the program.
    ~SPHGLProgram();
    SPHGLProgram(const SPHGLProgram&) = delete;
    SPHGLProgram& operator=(const SPHGLProgram&) = delete;

    // Compiles `source` into a new shader whose name goes to *shader. A null
    // text creates no shader. The shader is kept on failure (the destructor
    // deletes it).
    bool compileShader(uint32_t* shader, uint32_t type, const QString& source);
    // Binds the name to the next free location; a name already added is
    // ignored. Before link().
    void addAttribute(const QString& name);
    // The name's position in the added attributes; all ones when absent.
    uint32_t attributeIndex(const QString& name) const;
    // OpenGL's location of the uniform; all ones when the program has none.
    uint32_t uniformIndex(const QString& name) const;
    // Links; on success the shaders are deleted (their names become 0), on
    // failure the program's log goes to standard error. A program whose
    // vertex or fragment shader did not compile never links (the legacy
    // profile would link it with the fixed-function stage in its place).
    bool link();
    void use() const;
    // Writes the program's info log to standard error.
    void programLog() const;
    // Validates the program and writes a non-empty log to the system log.
    void validate() const;

    uint32_t program() const { return program_; }
    uint32_t vertShader() const { return vertShader_; }
    uint32_t fragShader() const { return fragShader_; }
    const QStringList& attributes() const { return attributes_; }

private:
    QStringList attributes_;
    QStringList uniforms_;   // created empty; locations are asked of OpenGL
    uint32_t vertShader_ = 0;
    uint32_t fragShader_ = 0;
    uint32_t program_ = 0;
    bool vertexCompiled_ = false;
    bool fragmentCompiled_ = false;
};
