// Loading a scene mesh record of about a million vertices, side by side with tinyobjloader
// loading the same geometry written as a Wavefront OBJ file. Both files are generated once per
// run in the temp directory; the figures are wall time per load and MB/s of file read. Also the
// database listing many missing resources, whose cost must grow with their number, not its square.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "scenegraph/archive.h"
#include "scenegraph/database.h"
#include "scenegraph/resources.h"
#include "services/log.h"

#ifdef KIRO_HAVE_TINYOBJLOADER
#include <tiny_obj_loader.h>
#endif

namespace {

using namespace KiroSceneGraph;

constexpr int kGrid = 1000;     // kGrid x kGrid vertices

// A wavy grid: positions, normals and uvs per vertex, one triangle surface over all of it with
// the same index in all three index arrays.
Mesh makeGridMesh()
{
    Mesh mesh;
    mesh.name = "Bench.dae/Grid-Mesh";
    const size_t n = size_t(kGrid) * kGrid;
    mesh.positions.reserve(n);
    mesh.normals.reserve(n);
    mesh.uvs.reserve(n);
    for (int j = 0; j < kGrid; ++j) {
        for (int i = 0; i < kGrid; ++i) {
            const float u = float(i) / float(kGrid - 1);
            const float v = float(j) / float(kGrid - 1);
            const float h = 0.1f * std::sin(u * 31.4159f) * std::cos(v * 27.1828f);
            mesh.positions.emplace_back(u * 10.0f - 5.0f, h, v * 10.0f - 5.0f);
            Vec3 normal(-h * 0.3f, 1.0f, h * 0.2f);
            normal.normalize();
            mesh.normals.push_back(normal);
            mesh.uvs.emplace_back(u, v);
        }
    }
    Surface surface;
    for (int j = 0; j + 1 < kGrid; ++j) {
        for (int i = 0; i + 1 < kGrid; ++i) {
            const int a = j * kGrid + i;
            const int quad[6] = {a, a + 1, a + kGrid, a + 1, a + kGrid + 1, a + kGrid};
            for (int index : quad)
                surface.positionIndices.push_back(index);
        }
    }
    surface.normalIndices = surface.positionIndices;
    surface.uvIndices = surface.positionIndices;
    mesh.surfaces.push_back(std::move(surface));
    return mesh;
}

struct BenchFiles {
    std::string mesh;
    std::string obj;
    double meshBytes = 0;
    double objBytes = 0;
};

void writeObj(const std::string& path, const Mesh& mesh)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return;
    for (const Vec3& p : mesh.positions)
        std::fprintf(file, "v %.9g %.9g %.9g\n", double(p.x), double(p.y), double(p.z));
    for (const Vec3& n : mesh.normals)
        std::fprintf(file, "vn %.9g %.9g %.9g\n", double(n.x), double(n.y), double(n.z));
    for (const Vec2& t : mesh.uvs)
        std::fprintf(file, "vt %.9g %.9g\n", double(t.x), double(t.y));
    const std::vector<int>& idx = mesh.surfaces[0].positionIndices;
    for (size_t i = 0; i + 2 < idx.size(); i += 3) {
        const int a = idx[i] + 1, b = idx[i + 1] + 1, c = idx[i + 2] + 1;
        std::fprintf(file, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c);
    }
    std::fclose(file);
}

const BenchFiles& files()
{
    static const BenchFiles made = [] {
        BenchFiles f;
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kiro_scene_bench";
        std::filesystem::create_directories(dir);
        f.mesh = (dir / "Grid-Mesh.txt").string();
        f.obj = (dir / "grid.obj").string();
        const Mesh mesh = makeGridMesh();
        KiroSerialize::writeRecordFile(f.mesh, mesh);
        writeObj(f.obj, mesh);
        f.meshBytes = double(std::filesystem::file_size(f.mesh));
        f.objBytes = double(std::filesystem::file_size(f.obj));
        return f;
    }();
    return made;
}

void reportThroughput(benchmark::State& state, double bytes, size_t vertices)
{
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * static_cast<int64_t>(state.iterations()));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["file_MB"] = bytes / 1e6;
    state.counters["vertices"] = double(vertices);
}

// The scene database's own path: one Mesh record through TextArchive and InputSerializer.
void BM_SceneMeshRecordLoad(benchmark::State& state)
{
    const BenchFiles& f = files();
    size_t vertices = 0;
    for (auto _ : state) {
        Mesh mesh;
        KiroSerialize::TextArchive archive(f.mesh, false);
        KiroSerialize::InputSerializer(archive).read(mesh);
        if (!archive.close() || mesh.surfaces.empty())
            state.SkipWithError("mesh record did not read back");
        vertices = mesh.positions.size();
        benchmark::DoNotOptimize(mesh.surfaces.data());
    }
    reportThroughput(state, f.meshBytes, vertices);
}
BENCHMARK(BM_SceneMeshRecordLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same record reached through Database::get, as the scene loader reaches it.
void BM_SceneMeshDatabaseGet(benchmark::State& state)
{
    const BenchFiles& f = files();
    const std::string referrer = std::filesystem::path(f.mesh).parent_path().string() + "/scene.txt";
    size_t vertices = 0;
    for (auto _ : state) {
        Database::instance()->clear();
        Resource* mesh = Database::instance()->get(referrer, "Bench.dae/Grid-Mesh", kTypeMesh);
        vertices = mesh ? static_cast<Mesh*>(mesh)->positions.size() : 0;
    }
    Database::instance()->clear();
    reportThroughput(state, f.meshBytes, vertices);
}
BENCHMARK(BM_SceneMeshDatabaseGet)->Unit(benchmark::kMillisecond)->Iterations(5);

// References to N resources whose files do not exist: each is opened once, falls back to defaults
// and is listed; the fit over the sizes says whether the listing stays linear.
void BM_DatabaseManyMissingResources(benchmark::State& state)
{
    const std::string referrer = std::filesystem::path(files().mesh).parent_path().string() + "/scene.txt";
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; ++i)
        names.push_back("Bench.dae/Gone" + std::to_string(i));
    // The few lines each round tells are not part of the figure.
    const LogSink quiet{[](const char*, const char*, void*) {}, nullptr};
    const LogSink before = setLogSink(quiet);
    for (auto _ : state) {
        Database::instance()->clear();
        for (const std::string& name : names)
            benchmark::DoNotOptimize(Database::instance()->get(referrer, name, kTypeMaterial));
        Database::instance()->reportUntoldFallbacks(referrer);
        if (Database::instance()->fallbacks().size() != count)
            state.SkipWithError("not every missing resource was listed");
    }
    setLogSink(before);
    Database::instance()->clear();
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DatabaseManyMissingResources)
    ->Arg(12500)
    ->Arg(50000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Complexity();

#ifdef KIRO_HAVE_TINYOBJLOADER
void BM_TinyObjLoaderLoad(benchmark::State& state)
{
    const BenchFiles& f = files();
    size_t vertices = 0;
    for (auto _ : state) {
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warn, err;
        if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, f.obj.c_str(), nullptr, false))
            state.SkipWithError("tinyobjloader failed");
        vertices = attrib.vertices.size() / 3;
        benchmark::DoNotOptimize(shapes.data());
    }
    reportThroughput(state, f.objBytes, vertices);
}
BENCHMARK(BM_TinyObjLoaderLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

}  // namespace
