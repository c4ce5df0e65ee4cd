// GLSL_Shader, ShaderManager and the uniform handles UniformVector, UniformSampler and
// UniformMatrix: GLSL programs built from a vertex and a fragment source file of the data
// directory with the ARB shader-object entry points, shared by file-name pair.
//
// Layers and scene materials ask ShaderManager::instance()->get at load time and keep the
// pointer; the manager owns every program it hands out (the process-wide one keeps them until
// the process ends). Material passes call begin / end around their drawing and set uniforms in
// between. Everything runs on the thread with the GL context current.
//
// GL state left behind: GLSL_Shader::load leaves the current program unchanged; begin makes the
// program current and end makes program 0 current (each only when the flag says it is needed).
// The uniform setters act on whatever program is current, so callers set them after begin.
// A stage that fails to compile, a program that fails to link, and a source file that cannot be
// read, is empty or is refused (not a regular file, over 1 MiB) are reported once on stderr with
// the file names.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/gl.h"

// The data directory shader names are relative to, unless a manager is told otherwise.
inline constexpr const char* kDefaultShaderDirectory = "data";

class GLSL_Shader {
public:
    GLSL_Shader() = default;
    ~GLSL_Shader();
    GLSL_Shader(const GLSL_Shader&) = delete;
    GLSL_Shader& operator=(const GLSL_Shader&) = delete;

    // Reads dataDirectory + "/" + each name, compiles the stages that have a source and links
    // them. A file that cannot be read, is empty or is refused leaves its stage out, as one that
    // does not compile does (the fixed-function pipeline then does that stage's work). True, and valid from then on, when at least one stage compiled
    // and the program linked. False when already valid ("Shader already initialized"), when no
    // stage compiled (message: the program's info log) or when linking failed (message: the
    // link log). A stage that fails to compile leaves its info log as the message.
    bool load(const std::string& vertexName, const std::string& fragmentName,
              const std::string& dataDirectory = kDefaultShaderDirectory);

    // Makes the program current, unless it is invalid or already marked in use.
    void begin();
    // Makes program 0 current, unless the program is invalid or not marked in use.
    void end();

    bool isValid() const { return valid_; }
    bool isInUse() const { return inUse_; }
    const std::string& message() const { return message_; }
    // The ARB program object; 0 until load created one.
    GLhandleARB program() const { return program_; }

private:
    bool compileStage(const std::string& source, GLenum type, const std::string& path);

    bool valid_ = false;
    bool inUse_ = false;
    std::string message_ = "No Shader specified.";
    GLhandleARB program_ = 0;
};

class ShaderManager {
public:
    ShaderManager() = default;
    // Deletes every program the manager holds. The process-wide instance is never destroyed.
    ~ShaderManager();
    ShaderManager(const ShaderManager&) = delete;
    ShaderManager& operator=(const ShaderManager&) = delete;

    // The process-wide manager (data directory "data"), made on first call.
    static ShaderManager* instance();

    // The program of the pair, compiled on the first request and shared afterwards; null when
    // both names are "null" (no GL call at all) or when the pair gives no valid program, in
    // which case nothing is kept and the next request tries again. Names are relative to the
    // data directory ("dof/blur1.fp" is <data directory>/dof/blur1.fp).
    GLSL_Shader* get(const std::string& vertexName, const std::string& fragmentName);

    // The directory later loads read from; programs already held stay as they are.
    void setDataDirectory(const std::string& directory) { dataDirectory_ = directory; }
    const std::string& dataDirectory() const { return dataDirectory_; }

    // How many programs the manager holds.
    size_t size() const { return programs_.size(); }

private:
    std::map<std::string, std::unique_ptr<GLSL_Shader>> programs_;  // "vertex - fragment" -> program
    std::string dataDirectory_ = kDefaultShaderDirectory;
};

// A float (or integer) vector uniform of 1 to 4 components.
class UniformVector {
public:
    // Looks the location up once. A count outside 1..4, program 0, or a null or invalid shader
    // leaves the handle as it was. A name the program does not use gives location -1: the
    // handle is valid and setting it has no effect.
    void bind(GLhandleARB program, const char* name, int32_t componentCount);
    void bind(const GLSL_Shader* shader, const char* name, int32_t componentCount);
    // One vector of componentCount values into the current program. False when the handle is
    // invalid or values is null.
    bool set(const float* values) const;
    bool set(const int32_t* values) const;

    bool isValid() const { return valid_; }
    int32_t componentCount() const { return componentCount_; }
    GLint location() const { return location_; }

private:
    bool valid_ = false;
    int32_t componentCount_ = 0;
    GLint location_ = -1;
};

// A sampler uniform: the number of the texture unit it reads.
class UniformSampler {
public:
    // Program 0, or a null or invalid shader, leaves the handle as it was.
    void bind(GLhandleARB program, const char* name);
    void bind(const GLSL_Shader* shader, const char* name);
    // Sets the unit on the current program when the handle is valid.
    void set(GLint unit) const;

    bool isValid() const { return valid_; }
    GLint location() const { return location_; }

private:
    bool valid_ = false;
    GLint location_ = -1;
};

// A square float matrix uniform: size 2, 3 or 4 for a 2 x 2, 3 x 3 or 4 x 4 matrix.
class UniformMatrix {
public:
    // Any other size, program 0, or a null or invalid shader leaves the handle as it was.
    void bind(GLhandleARB program, const char* name, int32_t size);
    void bind(const GLSL_Shader* shader, const char* name, int32_t size);
    // size x size floats in column-major order, not transposed, into the current program.
    // False when the handle is invalid or values is null.
    bool set(const float* values) const;

    bool isValid() const { return valid_; }
    int32_t size() const { return size_; }
    GLint location() const { return location_; }

private:
    bool valid_ = false;
    int32_t size_ = 0;
    GLint location_ = -1;
};
