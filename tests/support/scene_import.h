// What both scene-import test files need: running the built tool, and reading a model with
// Assimp the way the tool reads it, to compare against what Assimp reports. Header-only; used
// by tests/tools/scene_import_test.cpp and tests/tools/scene_import_gl_test.cpp.
#pragma once

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace scene_import_test {

inline const std::string kTool = std::string(KIRO_BINARY_DIR) + "/tools/scene-import";
// Where Debian's assimp-testmodels puts its models (scripts/deps.sh installs it).
inline const std::string kModels = "/usr/share/assimp/models/";

// The post-processing the tool imports with.
constexpr unsigned kToolFlags = aiProcess_JoinIdenticalVertices | aiProcess_SortByPType |
                                aiProcess_GenSmoothNormals | aiProcess_ValidateDataStructure;

inline std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct ToolRun {
    int status = -1;
    std::string output;     // stdout and stderr together
};

// The tool run with args; shellPrefix comes before it in the shell's command line (limits:
// "ulimit -s 1024 && exec ").
inline ToolRun runTool(const std::vector<std::string>& args, const std::string& shellPrefix = "")
{
    std::string command = shellPrefix + quoted(kTool);
    for (const std::string& a : args)
        command += " " + quoted(a);
    command += " 2>&1";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Assimp's own import of a model, as the tool asks for it plus extraFlags.
struct Reference {
    Assimp::Importer importer;
    const aiScene* scene = nullptr;
    Reference(const std::string& path, unsigned extraFlags)
    {
        importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
        scene = importer.ReadFile(path, kToolFlags | extraFlags);
    }
};

inline aiMatrix4x4 worldOf(const aiNode* node)
{
    aiMatrix4x4 world;
    for (const aiNode* n = node; n != nullptr; n = n->mParent)
        world = n->mTransformation * world;
    return world;
}

inline void forEachNode(const aiNode* node, const std::function<void(const aiNode*)>& visit)
{
    visit(node);
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        forEachNode(node->mChildren[i], visit);
}

}  // namespace scene_import_test
