// Sections (each begins at its "// [SECTION] name" line):
// [SECTION] Source files and info logs
// [SECTION] The problem line of a driver's log: compileProblemLine
// [SECTION] Building a program for rebuild
// [SECTION] GLSL_Shader: load, rebuild, begin and end
// [SECTION] ShaderManager
// [SECTION] Uniform handles and the location they follow
#include "render/shader.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "services/asset_file.h"
#include "services/load_profile.h"
#include "services/log.h"

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Source files and info logs
// ---------------------------------------------------------------------------------------------

constexpr GLsizei kInfoLogSize = 4096;

// Each distinct problem is told once per process, however often a pair is requested again.
void reportOnce(const std::string& text)
{
    static std::set<std::string> reported;
    if (reported.insert(text).second)
        logMessage("shader", "%s", text.c_str());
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
    int openError = 0;
    const AssetStatus status = readAssetFile(path, AssetKind::Shader, &source, &openError);
    if (status == AssetStatus::CannotOpen) {
        if (name != "null")
            reportOnce("cannot read the source (" + path + ")");
    } else if (status != AssetStatus::Ok) {
        reportOnce(assetProblem(status, AssetKind::Shader, openError) + " (" + path + ")");
    } else if (source.empty()) {
        reportOnce("empty source (" + path + ")");
    }
    return source;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The problem line of a driver's log
// ---------------------------------------------------------------------------------------------

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The number of digits at text[at...].
size_t digitsAt(const std::string& text, size_t at)
{
    size_t n = 0;
    while (at + n < text.size() && isDigit(text[at + n]))
        ++n;
    return n;
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Reads "S:L(C): rest", "S(L) : rest" or "S:L: rest" (S the source string's number, L the
// line) at the start of text; the line number and the rest, or false.
bool readLocation(const std::string& text, long* line, std::string* rest)
{
    const size_t source = digitsAt(text, 0);
    if (source == 0 || source >= text.size())
        return false;
    size_t at = source;
    const char open = text[at];
    if (open != ':' && open != '(')
        return false;
    ++at;
    const size_t lineDigits = digitsAt(text, at);
    if (lineDigits == 0)
        return false;
    *line = std::stol(text.substr(at, lineDigits));
    at += lineDigits;
    if (open == '(') {
        if (at >= text.size() || text[at] != ')')
            return false;
        ++at;
    } else if (at < text.size() && text[at] == '(') {
        const size_t close = text.find(')', at);
        if (close == std::string::npos)
            return false;
        at = close + 1;
    }
    while (at < text.size() && text[at] == ' ')
        ++at;
    if (at >= text.size() || text[at] != ':')
        return false;
    *rest = trimmed(text.substr(at + 1));
    return true;
}

}  // namespace

std::string compileProblemLine(const std::string& path, const std::string& infoLog)
{
    // The first line that carries a location and reads as an error; failing that, the first
    // line with a location at all.
    std::string fallback;
    long fallbackLine = -1;
    size_t start = 0;
    std::string firstLine;
    while (start < infoLog.size()) {
        size_t end = infoLog.find('\n', start);
        if (end == std::string::npos)
            end = infoLog.size();
        std::string text = trimmed(infoLog.substr(start, end - start));
        start = end + 1;
        if (text.empty())
            continue;
        if (firstLine.empty())
            firstLine = text;
        // "ERROR: 0:12: ..." puts the severity first.
        std::string severity;
        if (text.rfind("ERROR:", 0) == 0 || text.rfind("WARNING:", 0) == 0) {
            const size_t colon = text.find(':');
            severity = text.substr(0, colon);
            text = trimmed(text.substr(colon + 1));
        }
        long line = -1;
        std::string rest;
        if (!readLocation(text, &line, &rest))
            continue;
        const std::string message = severity.empty() ? rest : severity == "ERROR" ? "error: " + rest : "warning: " + rest;
        const bool error = severity == "ERROR" || rest.rfind("error", 0) == 0;
        if (error)
            return path + ":" + std::to_string(line) + ": " + message;
        if (fallbackLine < 0) {
            fallbackLine = line;
            fallback = message;
        }
    }
    if (fallbackLine >= 0)
        return path + ":" + std::to_string(fallbackLine) + ": " + fallback;
    return path + ": " + (firstLine.empty() ? std::string("does not compile") : firstLine);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Building a program for rebuild
// ---------------------------------------------------------------------------------------------

namespace {

// The program object built by rebuild, or 0 with *problem set. Every stage with a source must
// compile; the caller keeps its program when this fails.
GLhandleARB buildProgram(const std::string sources[2], const std::string paths[2], std::string* problem)
{
    const GLhandleARB program = glCreateProgramObjectARB();
    if (program == 0) {
        *problem = paths[1] + ": the GL made no program object";
        return 0;
    }
    const GLenum types[2] = {GL_VERTEX_SHADER_ARB, GL_FRAGMENT_SHADER_ARB};
    for (int stage = 0; stage < 2; ++stage) {
        if (sources[stage].empty())
            continue;
        const GLcharARB* text = sources[stage].c_str();
        const GLhandleARB shader = glCreateShaderObjectARB(types[stage]);
        glShaderSourceARB(shader, 1, &text, nullptr);
        glCompileShaderARB(shader);
        GLint compiled = 0;
        glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &compiled);
        if (compiled == 0) {
            *problem = compileProblemLine(paths[stage], infoLog(shader));
            glDeleteObjectARB(shader);
            glDeleteObjectARB(program);
            return 0;
        }
        glAttachObjectARB(program, shader);
        glDeleteObjectARB(shader);
    }
    glLinkProgramARB(program);
    GLint linked = 0;
    glGetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
    if (linked == 0) {
        const std::string log = trimmed(infoLog(program));
        *problem = paths[1] + ": cannot link: " + log.substr(0, log.find('\n'));
        glDeleteObjectARB(program);
        return 0;
    }
    return program;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] GLSL_Shader
// ---------------------------------------------------------------------------------------------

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
    vertexName_ = vertexName;
    fragmentName_ = fragmentName;
    dataDirectory_ = dataDirectory;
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
        reportOnce("cannot link the program (" + vertexPath + ", " + fragmentPath + ")\n" + message_);
        return false;
    }
    valid_ = true;
    stageBuilt_[0] = vertexOk;
    stageBuilt_[1] = fragmentOk;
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
        reportOnce("cannot compile (" + path + ")\n" + message_);
        glDeleteObjectARB(shader);
        return false;
    }
    glAttachObjectARB(program_, shader);
    // Flagged for deletion now, the shader object goes together with the program.
    glDeleteObjectARB(shader);
    return true;
}

bool GLSL_Shader::rebuild(std::string* problem)
{
    std::string ignored;
    std::string& told = problem != nullptr ? *problem : ignored;
    if (!valid_) {
        told = "no program to rebuild";
        return false;
    }
    // Every stage the running program has must be there again: a rebuild without its fragment
    // stage (a file deleted, or mid-save) would link a program the fixed-function pipeline
    // finishes, and the picture would change for a reason nobody sees. A stage that load left
    // out ("null", or a file that was missing) is taken in when its file has appeared.
    const std::string names[2] = {vertexName_, fragmentName_};
    const std::string paths[2] = {dataDirectory_ + "/" + vertexName_, dataDirectory_ + "/" + fragmentName_};
    std::string sources[2];
    bool any = false;
    for (int stage = 0; stage < 2; ++stage) {
        if (names[stage] == "null")
            continue;
        int openError = 0;
        const AssetStatus status = readAssetFile(paths[stage], AssetKind::Shader, &sources[stage], &openError);
        if (status == AssetStatus::CannotOpen && !stageBuilt_[stage] && !std::filesystem::exists(paths[stage]))
            continue;
        if (status != AssetStatus::Ok) {
            told = paths[stage] + ": " + (status == AssetStatus::CannotOpen ? std::string("cannot read the source")
                                                                            : assetProblem(status, AssetKind::Shader, openError));
            return false;
        }
        if (sources[stage].empty()) {
            told = paths[stage] + ": empty source";
            return false;
        }
        any = true;
    }
    if (!any) {
        told = paths[1] + ": cannot read the source";
        return false;
    }
    const GLhandleARB fresh = buildProgram(sources, paths, &told);
    if (fresh == 0)
        return false;
    for (int stage = 0; stage < 2; ++stage)
        stageBuilt_[stage] = !sources[stage].empty();
    if (inUse_)
        glUseProgramObjectARB(fresh);
    glDeleteObjectARB(program_);
    program_ = fresh;
    ++generation_;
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

// ---------------------------------------------------------------------------------------------
// [SECTION] ShaderManager
// ---------------------------------------------------------------------------------------------

namespace {

// Two spellings of one file compare equal; a path that cannot be resolved stands for itself.
std::string canonicalPath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

}  // namespace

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

std::vector<GLSL_Shader*> ShaderManager::programs() const
{
    std::vector<GLSL_Shader*> held;
    held.reserve(programs_.size());
    for (const auto& [key, program] : programs_)
        held.push_back(program.get());
    return held;
}

std::vector<GLSL_Shader*> ShaderManager::programsUsing(const std::string& path) const
{
    const std::string wanted = canonicalPath(path);
    std::vector<GLSL_Shader*> using_;
    for (const auto& [key, program] : programs_) {
        const std::string& directory = program->dataDirectory();
        if (canonicalPath(directory + "/" + program->vertexName()) == wanted ||
            canonicalPath(directory + "/" + program->fragmentName()) == wanted)
            using_.push_back(program.get());
    }
    return using_;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Uniform handles
// ---------------------------------------------------------------------------------------------

void UniformLocation::bind(GLhandleARB program, const char* name)
{
    shader_ = nullptr;
    name_.clear();
    location_ = glGetUniformLocationARB(program, name);
}

void UniformLocation::bind(const GLSL_Shader* shader, const char* name)
{
    shader_ = shader;
    name_ = name;
    generation_ = shader->generation();
    location_ = glGetUniformLocationARB(shader->program(), name);
}

void UniformLocation::follow() const
{
    generation_ = shader_->generation();
    location_ = glGetUniformLocationARB(shader_->program(), name_.c_str());
}

void UniformVector::bind(GLhandleARB program, const char* name, int32_t componentCount)
{
    if (componentCount < 1 || componentCount > 4 || program == 0 || name == nullptr)
        return;
    valid_ = true;
    location_.bind(program, name);
    componentCount_ = componentCount;
}

void UniformVector::bind(const GLSL_Shader* shader, const char* name, int32_t componentCount)
{
    if (shader == nullptr || !shader->isValid() || componentCount < 1 || componentCount > 4 || name == nullptr)
        return;
    valid_ = true;
    location_.bind(shader, name);
    componentCount_ = componentCount;
}

bool UniformVector::set(const float* values) const
{
    if (!valid_ || values == nullptr)
        return false;
    const GLint location = location_.get();
    switch (componentCount_) {
    case 1: glUniform1fvARB(location, 1, values); break;
    case 2: glUniform2fvARB(location, 1, values); break;
    case 3: glUniform3fvARB(location, 1, values); break;
    default: glUniform4fvARB(location, 1, values); break;
    }
    return true;
}

bool UniformVector::set(const int32_t* values) const
{
    if (!valid_ || values == nullptr)
        return false;
    const GLint* v = reinterpret_cast<const GLint*>(values);
    const GLint location = location_.get();
    switch (componentCount_) {
    case 1: glUniform1ivARB(location, 1, v); break;
    case 2: glUniform2ivARB(location, 1, v); break;
    case 3: glUniform3ivARB(location, 1, v); break;
    default: glUniform4ivARB(location, 1, v); break;
    }
    return true;
}

void UniformSampler::bind(GLhandleARB program, const char* name)
{
    if (program == 0 || name == nullptr)
        return;
    valid_ = true;
    location_.bind(program, name);
}

void UniformSampler::bind(const GLSL_Shader* shader, const char* name)
{
    if (shader == nullptr || !shader->isValid() || name == nullptr)
        return;
    valid_ = true;
    location_.bind(shader, name);
}

void UniformSampler::set(GLint unit) const
{
    if (valid_)
        glUniform1iARB(location_.get(), unit);
}

void UniformMatrix::bind(GLhandleARB program, const char* name, int32_t size)
{
    if (size < 2 || size > 4 || program == 0 || name == nullptr)
        return;
    valid_ = true;
    location_.bind(program, name);
    size_ = size;
}

void UniformMatrix::bind(const GLSL_Shader* shader, const char* name, int32_t size)
{
    if (shader == nullptr || !shader->isValid() || size < 2 || size > 4 || name == nullptr)
        return;
    valid_ = true;
    location_.bind(shader, name);
    size_ = size;
}

bool UniformMatrix::set(const float* values) const
{
    if (!valid_ || values == nullptr)
        return false;
    const GLint location = location_.get();
    switch (size_) {
    case 2: glUniformMatrix2fvARB(location, 1, GL_FALSE, values); break;
    case 3: glUniformMatrix3fvARB(location, 1, GL_FALSE, values); break;
    default: glUniformMatrix4fvARB(location, 1, GL_FALSE, values); break;
    }
    return true;
}
