#include "render/shader.h"

#include <cstdio>
#include <set>
#include <vector>

#include "services/asset_file.h"
#include "services/load_profile.h"

namespace {

constexpr GLsizei kInfoLogSize = 4096;

// Each distinct problem is told once per process, however often a pair is requested again.
void reportOnce(const std::string& text)
{
    static std::set<std::string> reported;
    if (reported.insert(text).second)
        std::fprintf(stderr, "%s\n", text.c_str());
}

std::string infoLog(GLhandleARB object)
{
    std::vector<GLcharARB> buffer(kInfoLogSize, '\0');
    glGetInfoLogARB(object, kInfoLogSize, nullptr, buffer.data());
    buffer.back() = '\0';
    return std::string(buffer.data());
}

// The whole file, or an empty string when it cannot be read, is refused (not a regular file, or
// too large) or is empty; each but a missing "null" is told once. "null" is the name that marks
// an absent stage, so only other names are worth a message when there is no such file.
std::string readSource(const std::string& path, const std::string& name)
{
    std::string source;
    const AssetStatus status = readAssetFile(path, AssetKind::Shader, &source);
    if (status == AssetStatus::CannotOpen) {
        if (name != "null")
            reportOnce("shader: cannot read the source (" + path + ")");
    } else if (status != AssetStatus::Ok) {
        reportOnce("shader: " + assetProblem(status, AssetKind::Shader) + " (" + path + ")");
    } else if (source.empty()) {
        reportOnce("shader: empty source (" + path + ")");
    }
    return source;
}

}  // namespace

GLSL_Shader::~GLSL_Shader()
{
    if (valid_ && inUse_)
        end();
    if (program_ != 0)
        glDeleteObjectARB(program_);
}

bool GLSL_Shader::load(const std::string& vertexName, const std::string& fragmentName, const std::string& dataDirectory)
{
    if (valid_) {
        message_ = "Shader already initialized";
        return false;
    }
    const std::string vertexPath = dataDirectory + "/" + vertexName;
    const std::string fragmentPath = dataDirectory + "/" + fragmentName;
    const std::string vertexSource = readSource(vertexPath, vertexName);
    const std::string fragmentSource = readSource(fragmentPath, fragmentName);

    // A second load after a failed one starts from a fresh program object.
    if (program_ != 0) {
        glDeleteObjectARB(program_);
        program_ = 0;
    }
    program_ = glCreateProgramObjectARB();
    if (program_ == 0)
        return false;

    const bool vertexOk = compileStage(vertexSource, GL_VERTEX_SHADER_ARB, vertexPath);
    const bool fragmentOk = compileStage(fragmentSource, GL_FRAGMENT_SHADER_ARB, fragmentPath);
    glLinkProgramARB(program_);

    if (!vertexOk && !fragmentOk) {
        message_ = infoLog(program_);
        if (message_.empty())
            message_ = "Unable to attach the shaders " + vertexName + " and " + fragmentName;
        return false;
    }
    // A program that compiled but did not link cannot be made current; calling it valid would
    // turn every begin of it into a GL error.
    GLint linked = 0;
    glGetObjectParameterivARB(program_, GL_OBJECT_LINK_STATUS_ARB, &linked);
    if (linked == 0) {
        message_ = infoLog(program_);
        reportOnce("shader: cannot link the program (" + vertexPath + ", " + fragmentPath + ")\n" + message_);
        return false;
    }
    valid_ = true;
    return true;
}

bool GLSL_Shader::compileStage(const std::string& source, GLenum type, const std::string& path)
{
    if (source.empty())
        return false;
    const GLcharARB* text = source.c_str();
    const GLhandleARB shader = glCreateShaderObjectARB(type);
    glShaderSourceARB(shader, 1, &text, nullptr);
    glCompileShaderARB(shader);

    GLint compiled = 0;
    glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &compiled);
    if (compiled == 0) {
        message_ = infoLog(shader);
        reportOnce("shader: cannot compile (" + path + ")\n" + message_);
        glDeleteObjectARB(shader);
        return false;
    }
    glAttachObjectARB(program_, shader);
    // Flagged for deletion now, the shader object goes together with the program.
    glDeleteObjectARB(shader);
    return true;
}

void GLSL_Shader::begin()
{
    if (!valid_ || inUse_)
        return;
    glUseProgramObjectARB(program_);
    inUse_ = true;
}

void GLSL_Shader::end()
{
    if (!valid_ || !inUse_)
        return;
    glUseProgramObjectARB(0);
    inUse_ = false;
}

ShaderManager::~ShaderManager() = default;

ShaderManager* ShaderManager::instance()
{
    static ShaderManager* const shared = new ShaderManager();
    return shared;
}

GLSL_Shader* ShaderManager::get(const std::string& vertexName, const std::string& fragmentName)
{
    const LoadSpan span(LoadKind::Shader);
    if (vertexName == "null" && fragmentName == "null")
        return nullptr;
    const std::string key = vertexName + " - " + fragmentName;
    const auto found = programs_.find(key);
    if (found != programs_.end())
        return found->second.get();

    auto program = std::make_unique<GLSL_Shader>();
    program->load(vertexName, fragmentName, dataDirectory_);
    if (!program->isValid())
        return nullptr;
    GLSL_Shader* const held = program.get();
    programs_.emplace(key, std::move(program));
    return held;
}

void UniformVector::bind(GLhandleARB program, const char* name, int32_t componentCount)
{
    if (componentCount < 1 || componentCount > 4 || program == 0 || name == nullptr)
        return;
    valid_ = true;
    location_ = glGetUniformLocationARB(program, name);
    componentCount_ = componentCount;
}

void UniformVector::bind(const GLSL_Shader* shader, const char* name, int32_t componentCount)
{
    if (shader != nullptr && shader->isValid())
        bind(shader->program(), name, componentCount);
}

bool UniformVector::set(const float* values) const
{
    if (!valid_ || values == nullptr)
        return false;
    switch (componentCount_) {
    case 1: glUniform1fvARB(location_, 1, values); break;
    case 2: glUniform2fvARB(location_, 1, values); break;
    case 3: glUniform3fvARB(location_, 1, values); break;
    default: glUniform4fvARB(location_, 1, values); break;
    }
    return true;
}

bool UniformVector::set(const int32_t* values) const
{
    if (!valid_ || values == nullptr)
        return false;
    const GLint* v = reinterpret_cast<const GLint*>(values);
    switch (componentCount_) {
    case 1: glUniform1ivARB(location_, 1, v); break;
    case 2: glUniform2ivARB(location_, 1, v); break;
    case 3: glUniform3ivARB(location_, 1, v); break;
    default: glUniform4ivARB(location_, 1, v); break;
    }
    return true;
}

void UniformSampler::bind(GLhandleARB program, const char* name)
{
    if (program == 0 || name == nullptr)
        return;
    valid_ = true;
    location_ = glGetUniformLocationARB(program, name);
}

void UniformSampler::bind(const GLSL_Shader* shader, const char* name)
{
    if (shader != nullptr && shader->isValid())
        bind(shader->program(), name);
}

void UniformSampler::set(GLint unit) const
{
    if (valid_)
        glUniform1iARB(location_, unit);
}

void UniformMatrix::bind(GLhandleARB program, const char* name, int32_t size)
{
    if (size < 2 || size > 4 || program == 0 || name == nullptr)
        return;
    valid_ = true;
    location_ = glGetUniformLocationARB(program, name);
    size_ = size;
}

void UniformMatrix::bind(const GLSL_Shader* shader, const char* name, int32_t size)
{
    if (shader != nullptr && shader->isValid())
        bind(shader->program(), name, size);
}

bool UniformMatrix::set(const float* values) const
{
    if (!valid_ || values == nullptr)
        return false;
    switch (size_) {
    case 2: glUniformMatrix2fvARB(location_, 1, GL_FALSE, values); break;
    case 3: glUniformMatrix3fvARB(location_, 1, GL_FALSE, values); break;
    default: glUniformMatrix4fvARB(location_, 1, GL_FALSE, values); break;
    }
    return true;
}
