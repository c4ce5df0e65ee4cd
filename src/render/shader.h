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
//
// Live reload (engine/live_reload.h) rebuilds a held program in place from its files
// (GLSL_Shader::rebuild): the object, and so every pointer to it, stays; the GL program object
// behind it is a new one. Uniform handles bound through a GLSL_Shader follow it: each remembers
// the program's generation and looks its location up again in the first set after a rebuild.
// A pair that does not build is held all the same, not valid (its begin does nothing, so the
// fixed-function pipeline draws in its place): fixed and saved, it is rebuilt under the
// pointers its users kept, and their handles take their locations then.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
    // does not compile does (the fixed-function pipeline then does that stage's work). True,
    // and valid from then on, when at least one stage compiled
    // and the program linked. False when already valid ("Shader already initialized"), when no
    // stage compiled (message: the program's info log) or when linking failed (message: the
    // link log). A stage that fails to compile leaves its info log as the message.
    bool load(const std::string& vertexName, const std::string& fragmentName,
              const std::string& dataDirectory = kDefaultShaderDirectory);

    // Builds the program again from the files load read, into a new GL program object. Every
    // stage the running program has must have a source again (a deleted file fails the
    // rebuild, it does not drop the stage), every stage with a source must compile and the
    // program must link: then the new object replaces the old one (made current in its place
    // when the program is in use), the program is valid (one whose load failed too) and the
    // generation counts up. Otherwise nothing changes, the last good program keeps running and
    // *problem (when given) holds one line, "FILE:LINE: message" for a stage that did not
    // compile (the line taken from the driver's info log, "FILE: message" when it names none),
    // "FILE: cannot link: message" for the link or "FILE: what" for a source that cannot be
    // read. False as well (no GL call) when load was never called. Reports nothing itself.
    bool rebuild(std::string* problem = nullptr);

    // Makes the program current, unless it is invalid or already marked in use.
    void begin();
    // Makes program 0 current, unless the program is invalid or not marked in use.
    void end();

    bool isValid() const { return valid_; }
    bool isInUse() const { return inUse_; }
    const std::string& message() const { return message_; }
    // The ARB program object; 0 until load created one. A rebuild replaces it.
    GLhandleARB program() const { return program_; }
    // Counts the successful rebuilds: a uniform handle whose generation differs looks up again.
    uint32_t generation() const { return generation_; }
    // The names and the directory load was given.
    const std::string& vertexName() const { return vertexName_; }
    const std::string& fragmentName() const { return fragmentName_; }
    const std::string& dataDirectory() const { return dataDirectory_; }

private:
    bool compileStage(const std::string& source, GLenum type, const std::string& path);

    std::string vertexName_;
    std::string fragmentName_;
    std::string dataDirectory_;
    uint32_t generation_ = 0;
    bool valid_ = false;
    bool inUse_ = false;
    std::string message_ = "No Shader specified.";
    GLhandleARB program_ = 0;
    bool stageBuilt_[2] = {false, false};     // vertex, fragment: in the running program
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

    // The program of the pair, compiled on the first request and shared afterwards; null only
    // when both names are "null" (no GL call at all). A pair that gives no valid program is
    // held and handed out all the same, not valid; the next request tries to build it again,
    // and so does a rebuild (the live reload, when one of its files is saved). Names are
    // relative to the data directory ("dof/blur1.fp" is <data directory>/dof/blur1.fp).
    GLSL_Shader* get(const std::string& vertexName, const std::string& fragmentName);

    // The directory later loads read from; programs already held stay as they are.
    void setDataDirectory(const std::string& directory) { dataDirectory_ = directory; }
    const std::string& dataDirectory() const { return dataDirectory_; }

    // How many programs the manager holds.
    size_t size() const { return programs_.size(); }
    // Every program held, in the order of their "vertex - fragment" keys.
    std::vector<GLSL_Shader*> programs() const;
    // The held programs one of whose stages is the file at path (any spelling of the same file:
    // "data/pig.fp", "./data/pig.fp" and its absolute path are one).
    std::vector<GLSL_Shader*> programsUsing(const std::string& path) const;

private:
    std::map<std::string, std::unique_ptr<GLSL_Shader>> programs_;  // "vertex - fragment" -> program
    std::string dataDirectory_ = kDefaultShaderDirectory;
};

// The one line GLSL_Shader::rebuild gives for a stage of the file at path that did not compile,
// from the driver's info log: "path:LINE: message" for its first error (Mesa's "0:12(5): error:
// ...", NVIDIA's "0(12) : error C0000: ..." and "ERROR: 0:12: ..." are read), "path: message"
// with the log's first line when no line number can be found in it.
std::string compileProblemLine(const std::string& path, const std::string& infoLog);

// Where a uniform handle's location comes from: the program it was bound to, and for a handle
// bound through a GLSL_Shader that shader and its generation, so that the location follows a
// rebuild (looked up again on first use after it; a set costs one comparison otherwise).
class UniformLocation {
public:
    void bind(GLhandleARB program, const char* name);
    void bind(const GLSL_Shader* shader, const char* name);
    GLint get() const
    {
        if (shader_ != nullptr && shader_->generation() != generation_)
            follow();
        return location_;
    }

private:
    void follow() const;

    const GLSL_Shader* shader_ = nullptr;     // the manager's; null for a handle bound to a program
    std::string name_;
    mutable uint32_t generation_ = 0;
    mutable GLint location_ = -1;
};

// A float (or integer) vector uniform of 1 to 4 components.
class UniformVector {
public:
    // Looks the location up once (again after a rebuild of the shader, for the second form). A
    // count outside 1..4, program 0 or a null shader leaves the handle as it was. A name the
    // program does not use gives location -1: the handle is valid and setting it has no effect
    // (no GL call); so does a shader not built yet, until it builds.
    void bind(GLhandleARB program, const char* name, int32_t componentCount);
    void bind(const GLSL_Shader* shader, const char* name, int32_t componentCount);
    // One vector of componentCount values into the current program. False when the handle is
    // invalid or values is null.
    bool set(const float* values) const;
    bool set(const int32_t* values) const;

    bool isValid() const { return valid_; }
    int32_t componentCount() const { return componentCount_; }
    GLint location() const { return location_.get(); }

private:
    bool valid_ = false;
    int32_t componentCount_ = 0;
    UniformLocation location_;
};

// A sampler uniform: the number of the texture unit it reads.
class UniformSampler {
public:
    // Program 0 or a null shader leaves the handle as it was. The second form follows rebuilds
    // of the shader (one not built yet included).
    void bind(GLhandleARB program, const char* name);
    void bind(const GLSL_Shader* shader, const char* name);
    // Sets the unit on the current program when the handle is valid.
    void set(GLint unit) const;

    bool isValid() const { return valid_; }
    GLint location() const { return location_.get(); }

private:
    bool valid_ = false;
    UniformLocation location_;
};

// A square float matrix uniform: size 2, 3 or 4 for a 2 x 2, 3 x 3 or 4 x 4 matrix.
class UniformMatrix {
public:
    // Any other size, program 0 or a null shader leaves the handle as it was; a shader not
    // built yet gives location -1 until it builds.
    void bind(GLhandleARB program, const char* name, int32_t size);
    void bind(const GLSL_Shader* shader, const char* name, int32_t size);
    // size x size floats in column-major order, not transposed, into the current program.
    // False when the handle is invalid or values is null.
    bool set(const float* values) const;

    bool isValid() const { return valid_; }
    int32_t size() const { return size_; }
    GLint location() const { return location_.get(); }

private:
    bool valid_ = false;
    int32_t size_ = 0;
    UniformLocation location_;
};
