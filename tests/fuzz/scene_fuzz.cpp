// libFuzzer target: arbitrary bytes as the files of one scene database, loaded with loadScene and
// drawn once with the SceneRenderer.
//
// The input is cut at its "|" bytes into up to six files of the database "F.dae" under a private
// data directory: scene.txt, then the resources M.txt (mesh), Mat.txt (material), X.txt
// (transform), L.txt (light) and C.txt (camera), which the seeds refer to as F.dae/M, F.dae/Mat
// and so on. Building the runtime scene compiles display lists, so the target opens a hidden
// window with a GL context once (run it under Xvfb). A GL error left behind counts as a fault.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/gl.h"
#include "platform/platform.h"
#include "scenegraph/database.h"
#include "scenegraph/fx_scene.h"
#include "scenegraph/scene_renderer.h"

namespace {

const char* const kFiles[] = {"scene", "M", "Mat", "X", "L", "C"};
constexpr size_t kFileCount = sizeof kFiles / sizeof kFiles[0];

std::string g_dataDir;
platform::WindowHandle g_window = nullptr;     // kept for the whole run

void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
}

void removeDataDirectory()
{
    for (const char* file : kFiles)
        ::unlink((g_dataDir + "/F.dae/" + file + ".txt").c_str());
    ::rmdir((g_dataDir + "/F.dae").c_str());
    ::rmdir(g_dataDir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!platform::initVideo())
        std::abort();
    platform::WindowDesc desc;
    desc.title = "kiro scene fuzz";
    desc.width = 64;
    desc.height = 64;
    desc.hidden = true;
    g_window = platform::createWindow(desc);
    if (!g_window)
        std::abort();
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK)
        std::abort();
    glGetError();

    // In memory when the system has a tmpfs: rewriting files on a disk file system costs a
    // write-back on every run.
    char shm[] = "/dev/shm/kiro_scene_fuzz_XXXXXX";
    char tmp[] = "/tmp/kiro_scene_fuzz_XXXXXX";
    const char* pattern = mkdtemp(shm);
    if (!pattern)
        pattern = mkdtemp(tmp);
    if (!pattern)
        std::abort();
    g_dataDir = pattern;
    if (::mkdir((g_dataDir + "/F.dae").c_str(), 0755) != 0)
        std::abort();
    std::atexit(removeDataDirectory);
    KiroSceneGraph::Database::instance()->setDataDirectory(g_dataDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace KiroSceneGraph;
    size_t begin = 0;
    for (size_t f = 0; f < kFileCount; ++f) {
        size_t end = begin;
        while (end < size && data[end] != '|')
            ++end;
        const std::string path = g_dataDir + "/F.dae/" + kFiles[f] + ".txt";
        if (begin <= size)
            writeFile(path, data + begin, end - begin);
        else
            ::unlink(path.c_str());
        begin = end + 1;
    }

    Database* database = Database::instance();
    {
        std::unique_ptr<FxScene> scene(loadScene("F.dae", "scene"));
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        SceneRenderer::instance()->render(scene.get(), "default");
        SceneRenderer::instance()->render(scene.get(), "F.dae/C");
        for (const auto& root : scene->roots)
            root->updateTransform();
    }
    database->clear();
    // Whatever the files hold, loading and drawing must leave no GL error behind.
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        std::fprintf(stderr, "scene_fuzz: GL error 0x%x after loading and drawing\n", error);
        std::abort();
    }
    return 0;
}
