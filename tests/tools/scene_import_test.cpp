// scene-import, run as the built tool on real files we did not write (the models of Debian's
// assimp-testmodels) and on OBJ files made here: what it writes reads back through the
// Database with every reference resolved, and holds what Assimp itself reports (vertex and
// triangle counts, world placement of meshes, cameras and lights, textures); names follow the
// database rule; polygons are cut correctly; what is left out is said; bad arguments exit 2.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "math/matrix4.h"
#include "render/image_header.h"
#include "scenegraph/archive.h"
#include "scenegraph/database.h"
#include "scenegraph/resources.h"
#include "support/program.h"
#include "support/scene_import.h"
#include "support/scratch_directory.h"

namespace fs = std::filesystem;
using namespace KiroSceneGraph;
using namespace scene_import_test;

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

aiMatrix4x4 toAi(const Matrix4& m)
{
    aiMatrix4x4 a;
    ai_real* rows = &a.a1;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            rows[4 * r + c] = m[static_cast<size_t>(4 * c + r)];
    return a;
}

void expectNear(const aiVector3D& actual, const aiVector3D& expected, float tolerance, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// A stored node with its world matrix as the renderer draws it (the product of the live local
// matrices down the tree) and its parent.
struct Placed {
    const Node* node = nullptr;
    const Node* parent = nullptr;
    aiMatrix4x4 world;
};

void placeNodes(const Node& node, const Node* parent, const aiMatrix4x4& parentWorld, std::vector<Placed>* out)
{
    aiMatrix4x4 world = parentWorld;
    if (node.transform != nullptr)
        world = parentWorld * toAi(node.transform->matrix);
    out->push_back({&node, parent, world});
    for (const Node& child : node.children)
        placeNodes(child, &node, world, out);
}

struct Box {
    aiVector3D lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    void add(const aiVector3D& p)
    {
        lo = aiVector3D(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = aiVector3D(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
};

class SceneImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(kTool)) << "the tool is not built (" << kTool << ")";
        Database::instance()->clear();
    }
    void TearDown() override
    {
        Database::instance()->clear();
    }

    static std::string model(const std::string& file)
    {
        const std::string path = kModels + file;
        EXPECT_TRUE(fs::exists(path)) << path << " missing: scripts/deps.sh installs assimp-testmodels";
        return path;
    }

    // Converts the file into data_ and expects success.
    ToolRun convert(const std::string& input, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{input, data_};
        args.insert(args.end(), extra.begin(), extra.end());
        ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 0) << run.output;
        return run;
    }

    // Reads data_/<name>/scene.txt with its resources through the Database, as loadScene does.
    Scene read(const std::string& name)
    {
        Scene scene;
        KiroSerialize::TextArchive archive(data_ + "/" + name + "/scene.txt", false);
        KiroSerialize::InputSerializer(archive).read(scene);
        EXPECT_TRUE(archive.isOpen());
        EXPECT_TRUE(archive.close()) << "the scene record is cut short or holds a bad token";
        EXPECT_TRUE(Database::instance()->fallbacks().empty())
            << "first fallback: " << Database::instance()->fallbacks().front();
        return scene;
    }

    void writeFile(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }

    const ScratchDirectory scratch_{"kiro-scene-import"};
    const std::string dir_ = scratch_.path().string();
    const std::string data_ = dir_ + "/data";
};

std::vector<Placed> placed(const Scene& scene)
{
    std::vector<Placed> out;
    for (const Node& root : scene.nodes)
        placeNodes(root, nullptr, aiMatrix4x4(), &out);
    return out;
}

bool faceMesh(const aiMesh* mesh)
{
    return (mesh->mPrimitiveTypes & (aiPrimitiveType_TRIANGLE | aiPrimitiveType_POLYGON)) != 0;
}

std::set<std::string> entriesOf(const std::string& directory)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

const Mesh* onlyMesh(const Scene& scene)
{
    const Mesh* mesh = nullptr;
    for (const Placed& p : placed(scene))
        if (p.node->mesh != nullptr)
            mesh = p.node->mesh;
    return mesh;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------------------------

TEST_F(SceneImportTest, HelpPrintsTheUsageAndSucceeds)
{
    const ToolRun run = runTool({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.rfind("usage: scene-import INPUT OUTPUT_DATA_DIR [--name NAME]", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("--name NAME"), std::string::npos);
}

TEST_F(SceneImportTest, BadArgumentsGiveOneLineAndTheUsageAndExitTwo)
{
    writeFile("box.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::string obj = dir_ + "/box.obj";
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "INPUT and OUTPUT_DATA_DIR are needed"},
        {{obj}, "INPUT and OUTPUT_DATA_DIR are needed"},
        {{obj, data_, "extra"}, "too many arguments"},
        {{obj, data_, "--frobnicate"}, "unknown option (--frobnicate)"},
        {{obj, data_, "--name"}, "--name needs a value"},
        {{obj, data_, "--name", "a/b"}, "bad --name value (a/b)"},
        {{obj, data_, "--name", "two words"}, "bad --name value (two words)"},
        {{obj, data_, "--name="}, "bad --name value ()"},
        {{obj, data_, "--name", ".."}, "bad --name value (..)"},
        {{dir_ + "/missing.obj", data_}, "no such input file"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.args);
        const std::vector<std::string> out = lines(run.output);
        EXPECT_EQ(run.status, 2) << run.output;
        ASSERT_GE(out.size(), 2u) << run.output;
        EXPECT_EQ(out[0].rfind("scene-import: ", 0), 0u) << out[0];
        EXPECT_NE(out[0].find(c.says), std::string::npos) << out[0];
        EXPECT_EQ(out[1].rfind("usage: ", 0), 0u) << run.output;
        EXPECT_FALSE(fs::exists(data_)) << "nothing is written for bad arguments";
    }
}

TEST_F(SceneImportTest, AFileAssimpCannotReadFailsWithExitOne)
{
    writeFile("noise.xyzzy", "this is not a scene file\n");
    const ToolRun run = runTool({dir_ + "/noise.xyzzy", data_});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("scene-import: cannot read the scene (" + dir_ + "/noise.xyzzy)"), std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(data_ + "/noise.xyzzy/scene.txt"));
}

// ---------------------------------------------------------------------------------------------
// Real models: counts, placement, names
// ---------------------------------------------------------------------------------------------

TEST_F(SceneImportTest, ModelsKeepAssimpsVerticesTrianglesAndWorldPlacement)
{
    const char* files[] = {"Collada/duck.dae", "Collada/sphere.dae", "Collada/teapots.DAE",
                           "Collada/teapot_instancenodes.DAE", "Collada/COLLADA.dae", "Collada/ConcavePolygon.dae",
                           "Collada/Cinema4D.dae", "Collada/earthCylindrical.DAE", "FBX/global_settings.fbx"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::string path = model(file);
        const std::string name = fs::path(path).filename().string();
        convert(path);
        Database::instance()->clear();
        const Scene scene = read(name);
        const std::vector<Placed> nodes = placed(scene);

        // Ours: distinct meshes, their vertices and triangles (a quad counts as two), and the
        // world bounding box of everything drawn.
        std::set<const Mesh*> meshes;
        size_t vertices = 0, triangles = 0;
        Box ours;
        for (const Placed& p : nodes) {
            const Mesh* mesh = p.node->mesh;
            if (mesh == nullptr)
                continue;
            for (const Vec3& v : mesh->positions)
                ours.add(p.world * aiVector3D(v.x, v.y, v.z));
            if (!meshes.insert(mesh).second)
                continue;
            vertices += mesh->positions.size();
            for (const Surface& s : mesh->surfaces) {
                ASSERT_TRUE(s.primitive == kPrimitiveTriangles || s.primitive == kPrimitiveQuads);
                const size_t corners = s.primitive == kPrimitiveTriangles ? 3 : 4;
                ASSERT_EQ(s.positionIndices.size() % corners, 0u);
                triangles += s.positionIndices.size() / corners * (corners - 2);
                for (int i : s.positionIndices)
                    ASSERT_LT(static_cast<size_t>(i), mesh->positions.size());
                ASSERT_TRUE(s.normalIndices.empty() || s.normalIndices.size() == s.positionIndices.size());
                ASSERT_TRUE(s.uvIndices.empty() || s.uvIndices.size() == s.positionIndices.size());
                ASSERT_NE(s.material, nullptr);
            }
        }

        // Assimp's: its vertices as imported, its triangles as it triangulates them itself.
        Reference plain(path, 0), triangulated(path, aiProcess_Triangulate);
        ASSERT_NE(plain.scene, nullptr);
        ASSERT_NE(triangulated.scene, nullptr);
        // Meshes are counted once however many nodes draw them (the instanced teapots).
        auto usedMeshes = [](const aiScene* s) {
            std::set<const aiMesh*> used;
            forEachNode(s->mRootNode, [&](const aiNode* node) {
                for (unsigned i = 0; i < node->mNumMeshes; ++i)
                    if (faceMesh(s->mMeshes[node->mMeshes[i]]))
                        used.insert(s->mMeshes[node->mMeshes[i]]);
            });
            return used;
        };
        size_t assimpVertices = 0, assimpTriangles = 0;
        for (const aiMesh* mesh : usedMeshes(plain.scene))
            assimpVertices += mesh->mNumVertices;
        for (const aiMesh* mesh : usedMeshes(triangulated.scene))
            assimpTriangles += mesh->mNumFaces;
        Box theirs;
        forEachNode(plain.scene->mRootNode, [&](const aiNode* node) {
            const aiMatrix4x4 world = worldOf(node);
            for (unsigned i = 0; i < node->mNumMeshes; ++i) {
                const aiMesh* mesh = plain.scene->mMeshes[node->mMeshes[i]];
                if (faceMesh(mesh))
                    for (unsigned v = 0; v < mesh->mNumVertices; ++v)
                        theirs.add(world * mesh->mVertices[v]);
            }
        });
        EXPECT_GT(assimpTriangles, 0u);
        EXPECT_EQ(vertices, assimpVertices);
        EXPECT_EQ(triangles, assimpTriangles);
        const float size = (theirs.hi - theirs.lo).Length();
        expectNear(ours.lo, theirs.lo, 1e-4f * size, "world box, low corner");
        expectNear(ours.hi, theirs.hi, 1e-4f * size, "world box, high corner");
    }
}

TEST_F(SceneImportTest, NamesFollowTheDatabaseRule)
{
    const std::string path = model("Collada/duck.dae");
    convert(path);
    const Scene scene = read("duck.dae");
    EXPECT_EQ(scene.name, "duck.dae/Scene");
    ASSERT_EQ(scene.nodes.size(), 1u);
    EXPECT_EQ(scene.nodes[0].name, "duck.dae/Scene");

    // Every record's own name is "duck.dae/<id>" and it lives in <id>.txt beside the scene.
    const std::string sceneFile = data_ + "/duck.dae/scene.txt";
    std::set<std::string> names;
    std::function<void(const Node&)> visit = [&](const Node& node) {
        EXPECT_EQ(node.name.rfind("duck.dae/", 0), 0u) << node.name;
        const Resource* refs[] = {node.transform, node.mesh, node.light, node.camera};
        for (const Resource* r : refs) {
            if (r != nullptr)
                names.insert(r->name);
        }
        if (node.mesh != nullptr)
            for (const Surface& s : node.mesh->surfaces)
                names.insert(s.material->name);
        for (const Node& child : node.children)
            visit(child);
    };
    visit(scene.nodes[0]);
    EXPECT_EQ(names.size(), 8u);    // 4 transforms, a mesh, a material, a light, a camera
    for (const std::string& name : names) {
        EXPECT_EQ(name.rfind("duck.dae/", 0), 0u) << name;
        EXPECT_TRUE(fs::exists(Database::resourcePath(sceneFile, name))) << name;
    }
    // The files the tool wrote are exactly those records, the scene and the texture.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(data_ + "/duck.dae")) {
        ++files;
        const std::string file = entry.path().filename().string();
        EXPECT_TRUE(file == "scene.txt" || file == "duckCM.tga" ||
                    names.count("duck.dae/" + file.substr(0, file.size() - 4)) == 1)
            << file;
    }
    EXPECT_EQ(files, names.size() + 2);
}

TEST_F(SceneImportTest, NameOptionAndAWhitespaceFileName)
{
    // Object names that become the same id once their "/" is replaced.
    writeFile("my model.obj", "o part/one\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
                              "o part_one\nv 0 0 1\nv 1 0 1\nv 0 1 1\nf 4 5 6\n");
    // The default name is made a single token, and said so.
    ToolRun run = convert(dir_ + "/my model.obj");
    EXPECT_NE(run.output.find("database name made a single token: my_model.obj"), std::string::npos) << run.output;
    Scene scene = read("my_model.obj");
    EXPECT_EQ(scene.name, "my_model.obj/Scene");

    // --name replaces it, and the two objects get ids of their own.
    Database::instance()->clear();
    run = convert(dir_ + "/my model.obj", {"--name", "Mine.obj"});
    scene = read("Mine.obj");
    EXPECT_EQ(scene.name, "Mine.obj/Scene");
    std::set<std::string> nodeNames, meshNames, transformNames;
    for (const Placed& p : placed(scene)) {
        if (p.node->mesh == nullptr)
            continue;
        nodeNames.insert(p.node->name);
        meshNames.insert(p.node->mesh->name);
        transformNames.insert(p.node->transform->name);
    }
    EXPECT_EQ(nodeNames, (std::set<std::string>{"Mine.obj/part_one", "Mine.obj/part_one-2"}));
    EXPECT_EQ(meshNames.size(), 2u);
    EXPECT_EQ(transformNames.size(), 2u);
    for (const std::string& name : meshNames)
        EXPECT_EQ(name.find('/', 9), std::string::npos) << name;
}

// ---------------------------------------------------------------------------------------------
// Cameras, lights, materials
// ---------------------------------------------------------------------------------------------

// Each camera sits where Assimp places it and looks where Assimp says, through the view rule
// of the renderer: towards its "_aim" sibling when it has one, else along its world -z.
TEST_F(SceneImportTest, CamerasLookWhereAssimpSays)
{
    const struct {
        const char* file;
        size_t cameras;
        bool aims;
    } cases[] = {{"Collada/cameras.dae", 3, false}, {"Collada/duck.dae", 1, false}, {"FBX/global_settings.fbx", 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = model(c.file);
        const std::string name = fs::path(path).filename().string();
        convert(path);
        Database::instance()->clear();
        const Scene scene = read(name);
        const std::vector<Placed> nodes = placed(scene);
        Reference reference(path, 0);
        ASSERT_NE(reference.scene, nullptr);
        ASSERT_EQ(reference.scene->mNumCameras, c.cameras);
        for (unsigned i = 0; i < reference.scene->mNumCameras; ++i) {
            const aiCamera* camera = reference.scene->mCameras[i];
            const std::string cameraName = name + "/" + camera->mName.C_Str() + "-Camera";
            SCOPED_TRACE(cameraName);
            const Placed* carrier = nullptr;
            for (const Placed& p : nodes)
                if (p.node->camera != nullptr && p.node->camera->name == cameraName)
                    carrier = &p;
            ASSERT_NE(carrier, nullptr);

            const aiMatrix4x4 world = worldOf(reference.scene->mRootNode->FindNode(camera->mName));
            const aiVector3D eye = world * camera->mPosition;
            aiVector3D look = aiMatrix3x3(world) * camera->mLookAt;
            look.Normalize();
            const float scale = std::max(1.0f, eye.Length());
            expectNear(carrier->world * aiVector3D(), eye, 1e-4f * scale, "eye");

            const Placed* aim = nullptr;
            if (carrier->parent != nullptr)
                for (const Placed& p : nodes)
                    if (p.parent == carrier->parent && p.node->name == carrier->node->name + "_aim")
                        aim = &p;
            EXPECT_EQ(aim != nullptr, c.aims);
            aiVector3D seen;
            if (aim != nullptr)
                seen = aim->world * aiVector3D() - carrier->world * aiVector3D();
            else
                seen = aiVector3D(-carrier->world.a3, -carrier->world.b3, -carrier->world.c3);
            seen.Normalize();
            expectNear(seen, look, 1e-4f, "view direction");
        }
    }
}

// Cameras.gltf places its camera nodes at (0.5, 0.5, 3) and Assimp repeats that translation as
// the cameras' own position; the eye stays at the node.
TEST_F(SceneImportTest, AGltfCameraSitsAtItsNode)
{
    convert(model("glTF2/cameras/Cameras.gltf"));
    const Scene scene = read("Cameras.gltf");
    size_t cameras = 0;
    for (const Placed& p : placed(scene)) {
        if (p.node->camera == nullptr)
            continue;
        ++cameras;
        expectNear(p.world * aiVector3D(), aiVector3D(0.5f, 0.5f, 3.0f), 1e-6f, p.node->name);
    }
    EXPECT_EQ(cameras, 2u);
}

TEST_F(SceneImportTest, TheDucksCameraKeepsTheVerticalFieldOfViewOfTheFile)
{
    convert(model("Collada/duck.dae"));
    const Scene scene = read("duck.dae");
    const Camera* camera = nullptr;
    for (const Placed& p : placed(scene))
        if (p.node->camera != nullptr)
            camera = p.node->camera;
    ASSERT_NE(camera, nullptr);
    // duck.dae: <yfov>37.8492</yfov>, <znear>1</znear>, <zfar>10000</zfar>.
    EXPECT_NEAR(camera->params[0], 37.8492 * std::numbers::pi / 180.0, 1e-4);
    EXPECT_FLOAT_EQ(camera->params[1], 1.0f);
    EXPECT_FLOAT_EQ(camera->params[2], 10000.0f);
}

TEST_F(SceneImportTest, LightsSitAtTheirNodesWithAssimpsColourAndTheAmbientOneIsLeftOut)
{
    const std::string path = model("Collada/lights.dae");
    const ToolRun run = convert(path);
    EXPECT_NE(run.output.find("ambient light left out"), std::string::npos) << run.output;
    const Scene scene = read("lights.dae");
    Reference reference(path, 0);
    ASSERT_NE(reference.scene, nullptr);
    std::map<std::string, const Placed*> lights;
    const std::vector<Placed> nodes = placed(scene);
    for (const Placed& p : nodes)
        if (p.node->light != nullptr)
            lights[p.node->light->name] = &p;
    EXPECT_EQ(lights.size(), 4u);
    for (unsigned i = 0; i < reference.scene->mNumLights; ++i) {
        const aiLight* light = reference.scene->mLights[i];
        const std::string lightName = std::string("lights.dae/") + light->mName.C_Str() + "-Light";
        SCOPED_TRACE(lightName);
        if (light->mType == aiLightSource_AMBIENT) {
            EXPECT_EQ(lights.count(lightName), 0u);
            continue;
        }
        ASSERT_EQ(lights.count(lightName), 1u);
        const Placed* p = lights[lightName];
        const aiVector3D at = worldOf(reference.scene->mRootNode->FindNode(light->mName)) * light->mPosition;
        expectNear(p->world * aiVector3D(), at, 1e-4f, "position");
        const Light* stored = p->node->light;
        EXPECT_NEAR(stored->colour.x * stored->intensity, light->mColorDiffuse.r, 1e-6f);
        EXPECT_NEAR(stored->colour.y * stored->intensity, light->mColorDiffuse.g, 1e-6f);
        EXPECT_NEAR(stored->colour.z * stored->intensity, light->mColorDiffuse.b, 1e-6f);
        EXPECT_LE(std::max({stored->colour.x, stored->colour.y, stored->colour.z}), 1.0f);
    }
}

TEST_F(SceneImportTest, TexturesAreCopiedBesideTheSceneAndNamedFromTheDataDirectory)
{
    // duck.dae names "./duckCM.tga" (models made here cover references written other ways).
    const struct {
        const char* file;
        const char* slot;
        const char* source;
    } cases[] = {{"Collada/duck.dae", "duck.dae/duckCM.tga", "Collada/duckCM.tga"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = model(c.file);
        convert(path);
        Database::instance()->clear();
        const Scene scene = read(fs::path(path).filename().string());
        std::set<std::string> slots;
        for (const Placed& p : placed(scene))
            if (p.node->mesh != nullptr)
                for (const Surface& s : p.node->mesh->surfaces)
                    slots.insert(s.material->diffuseMap());
        EXPECT_EQ(slots, std::set<std::string>{c.slot});
        std::ifstream copy(data_ + "/" + c.slot, std::ios::binary), original(kModels + c.source, std::ios::binary);
        const std::string a((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
        const std::string b((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, b);
    }
}

// earthCylindrical.DAE names "\..\LWO\LWO2\MappingModes\EarthCylindric.jpg", a Windows path
// that leads out of the model's folder (Collada/) into a sibling one: refused, the model kept.
TEST_F(SceneImportTest, ARealModelsTextureInASiblingFolderIsRefused)
{
    const ToolRun run = convert(model("Collada/earthCylindrical.DAE"));
    EXPECT_NE(run.output.find("scene-import: left out a file outside the model's folder (" + kModels +
                              "LWO/LWO2/MappingModes/earthCylindric.jpg)"),
              std::string::npos)
        << run.output;
    const Scene scene = read("earthCylindrical.DAE");
    size_t surfaces = 0;
    for (const Placed& p : placed(scene))
        if (p.node->mesh != nullptr)
            for (const Surface& s : p.node->mesh->surfaces) {
                ++surfaces;
                EXPECT_EQ(s.material->diffuseMap(), "null");
            }
    EXPECT_GT(surfaces, 0u);
    for (const std::string& entry : entriesOf(data_ + "/earthCylindrical.DAE"))
        EXPECT_EQ(fs::path(entry).extension(), ".txt") << "no texture copied: " << entry;
}

TEST_F(SceneImportTest, AMissingTextureIsSaidAndLeavesTheSlotEmpty)
{
    writeFile("tex.mtl", "newmtl Painted\nKd 1 1 1\nmap_Kd nowhere.png\n");
    writeFile("tex.obj", "mtllib tex.mtl\nusemtl Painted\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                         "f 1/1 2/2 3/3\n");
    const ToolRun run = convert(dir_ + "/tex.obj");
    EXPECT_NE(run.output.find("warning: texture not found, left out of Painted-Material (nowhere.png)"),
              std::string::npos)
        << run.output;
    const Scene scene = read("tex.obj");
    const Mesh* mesh = nullptr;
    for (const Placed& p : placed(scene))
        if (p.node->mesh != nullptr)
            mesh = p.node->mesh;
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->surfaces.size(), 1u);
    EXPECT_EQ(mesh->surfaces[0].material->name, "tex.obj/Painted-Material");
    EXPECT_EQ(mesh->surfaces[0].material->diffuseMap(), "null");
    EXPECT_FLOAT_EQ(mesh->surfaces[0].material->colours[1].x, 1.0f);
}

TEST_F(SceneImportTest, TwoReferencesToOnePictureShareOneCopy)
{
    fs::create_directories(dir_ + "/pictures");
    writeFile("pictures/skin.tga", "not decoded by the tool");
    writeFile("two.mtl", "newmtl A\nmap_Kd pictures/skin.tga\nnewmtl B\nmap_Kd ./pictures/../pictures/skin.tga\n");
    writeFile("two.obj", "mtllib two.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvt 0 0\n"
                         "o a\nusemtl A\nf 1/1 2/1 3/1\no b\nusemtl B\nf 1/1 2/1 4/1\n");
    convert(dir_ + "/two.obj");
    const Scene scene = read("two.obj");
    std::set<std::string> materials, slots;
    for (const Placed& p : placed(scene))
        if (p.node->mesh != nullptr)
            for (const Surface& s : p.node->mesh->surfaces) {
                materials.insert(s.material->name);
                slots.insert(s.material->diffuseMap());
            }
    EXPECT_EQ(materials.size(), 2u);
    EXPECT_EQ(slots, std::set<std::string>{"two.obj/skin.tga"});
    size_t pictures = 0;
    for (const auto& entry : fs::directory_iterator(data_ + "/two.obj"))
        pictures += entry.path().extension() == ".tga" ? 1 : 0;
    EXPECT_EQ(pictures, 1u);
}

// Two pictures of one name from different folders are two copies: the second gets "-2" before
// its extension, so that kiro still tells it a JPEG by its name and loads it; each material
// names its own copy, and each copy holds its own picture.
TEST_F(SceneImportTest, TexturesOfOneNameFromTwoFoldersKeepTheirExtension)
{
    fs::create_directories(dir_ + "/a");
    fs::create_directories(dir_ + "/b");
    fs::copy_file(std::string(KIRO_DATA_DIR) + "/creds.jpg", dir_ + "/a/skin.jpg");
    fs::copy_file(std::string(KIRO_DATA_DIR) + "/greets.jpg", dir_ + "/b/skin.jpg");
    writeFile("two.mtl", "newmtl A\nmap_Kd a/skin.jpg\nnewmtl B\nmap_Kd b/skin.jpg\n");
    writeFile("two.obj", "mtllib two.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvt 0 0\n"
                         "o a\nusemtl A\nf 1/1 2/1 3/1\no b\nusemtl B\nf 1/1 2/1 4/1\n");
    convert(dir_ + "/two.obj");
    const Scene scene = read("two.obj");
    std::map<std::string, std::string> slotOf;   // material -> its diffuse picture
    for (const Placed& p : placed(scene))
        if (p.node->mesh != nullptr)
            for (const Surface& s : p.node->mesh->surfaces)
                slotOf[s.material->name] = s.material->diffuseMap();
    ASSERT_EQ(slotOf.size(), 2u);
    std::set<std::string> slots;
    for (const auto& [material, slot] : slotOf)
        slots.insert(slot);
    EXPECT_EQ(slots, (std::set<std::string>{"two.obj/skin.jpg", "two.obj/skin-2.jpg"}));

    std::set<std::string> sources;
    for (const auto& [material, slot] : slotOf) {
        const std::string copy = data_ + "/" + slot;
        std::ifstream in(copy, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(imageFormatOfName(copy), ImageFormat::Jpeg) << copy;
        EXPECT_TRUE(readImageHeader(ImageFormat::Jpeg, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).valid)
            << copy;
        const std::string source = material.find("A-") != std::string::npos ? "/a/skin.jpg" : "/b/skin.jpg";
        std::ifstream original(dir_ + source, std::ios::binary);
        EXPECT_EQ(bytes, std::string((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>()))
            << material << " names " << slot;
        sources.insert(source);
    }
    EXPECT_EQ(sources.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Polygons, numbers, what is left out
// ---------------------------------------------------------------------------------------------

// A convex quad stays a quad; a concave quad, a concave hexagon and a polygon with a hole are
// cut into n - 2 triangles that cover exactly the polygon, all with the polygon's winding.
// Cutting the dart along its first diagonal, the L as a fan from its first corner, or the ring
// without regard to its hole would reach outside them.
TEST_F(SceneImportTest, QuadsStayAndConcavePolygonsAreCutInsideTheirOutline)
{
    writeFile("shapes.obj",
              "o convex\nv 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nf 1 2 3 4\n"
              // an arrow head, area 6: corner (1, 2) is reflex
              "o dart\nv 0 0 1\nv 4 2 1\nv 0 4 1\nv 1 2 1\nf 5 6 7 8\n"
              // a 3 x 3 square without [1, 3] x [0, 1], area 7: corner (1, 1) is reflex
              "o ell\nv 3 3 2\nv 0 3 2\nv 0 0 2\nv 1 0 2\nv 1 1 2\nv 3 1 2\nf 9 10 11 12 13 14\n"
              // a 4 x 4 square with a 2 x 2 hole, as one outline that walks a bridge from the
              // corner (0, 0) to the hole twice, area 12
              "o ring\nv 0 0 3\nv 4 0 3\nv 4 4 3\nv 0 4 3\nv 1 1 3\nv 1 3 3\nv 3 3 3\nv 3 1 3\n"
              "f 15 16 17 18 15 19 20 21 22 19\n");
    convert(dir_ + "/shapes.obj");
    const Scene scene = read("shapes.obj");
    std::map<std::string, const Mesh*> meshes;
    for (const Placed& p : placed(scene))
        if (p.node->mesh != nullptr)
            meshes[p.node->name] = p.node->mesh;
    ASSERT_EQ(meshes.size(), 4u);

    const Mesh* convex = meshes["shapes.obj/convex"];
    ASSERT_NE(convex, nullptr);
    ASSERT_EQ(convex->surfaces.size(), 1u);
    EXPECT_EQ(convex->surfaces[0].primitive, kPrimitiveQuads);
    EXPECT_EQ(convex->surfaces[0].positionIndices.size(), 4u);

    const struct {
        const char* node;
        size_t triangles;
        double area;
    } cut[] = {{"shapes.obj/dart", 2, 6.0}, {"shapes.obj/ell", 4, 7.0}, {"shapes.obj/ring", 8, 12.0}};
    for (const auto& c : cut) {
        SCOPED_TRACE(c.node);
        const Mesh* mesh = meshes[c.node];
        ASSERT_NE(mesh, nullptr);
        ASSERT_EQ(mesh->surfaces.size(), 1u);
        const Surface& s = mesh->surfaces[0];
        EXPECT_EQ(s.primitive, kPrimitiveTriangles);
        ASSERT_EQ(s.positionIndices.size(), 3 * c.triangles);
        double area = 0.0;
        for (size_t t = 0; t < c.triangles; ++t) {
            const Vec3& a = mesh->positions[static_cast<size_t>(s.positionIndices[3 * t])];
            const Vec3& b = mesh->positions[static_cast<size_t>(s.positionIndices[3 * t + 1])];
            const Vec3& d = mesh->positions[static_cast<size_t>(s.positionIndices[3 * t + 2])];
            const double signedArea = 0.5 * ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x));
            EXPECT_GT(signedArea, 0.0) << "triangle " << t << " keeps the counter-clockwise winding";
            area += std::fabs(signedArea);
        }
        EXPECT_NEAR(area, c.area, 1e-6);
    }
}

TEST_F(SceneImportTest, NonFiniteNumbersAreReplacedSoTheFilesStayReadable)
{
    writeFile("nan.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv nan 1 1\nvn 0 0 1\nvn nan nan nan\n"
                         "f 1//1 2//1 3//1\nf 1//2 2//2 4//2\n");
    const ToolRun run = convert(dir_ + "/nan.obj");
    EXPECT_NE(run.output.find("non-finite numbers replaced"), std::string::npos) << run.output;
    const Scene scene = read("nan.obj");
    const Mesh* mesh = nullptr;
    for (const Placed& p : placed(scene))
        if (p.node->mesh != nullptr)
            mesh = p.node->mesh;
    ASSERT_NE(mesh, nullptr);
    EXPECT_GE(mesh->positions.size(), 4u);
    for (const Vec3& v : mesh->positions)
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    for (const Vec3& n : mesh->normals)
        EXPECT_TRUE(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z));
}

TEST_F(SceneImportTest, WhatIsLeftOutIsSaid)
{
    const struct {
        const char* file;
        const char* says;
    } cases[] = {
        {"Collada/box_nested_animation.dae", "warning: 1 animations left out"},
        {"Collada/box_nested_animation.dae", "warning: skinning left out"},
        {"Collada/cube_with_2UVs.DAE", "warning: only the first of 2 uv sets kept"},
        {"Collada/kwxport_test_vcolors.dae", "warning: vertex colours left out"},
        {"Collada/lights.dae", "warning: spot light drawn as a point light"},
        {"Collada/cameras.dae", "warning: the file holds no geometry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const ToolRun run = convert(model(c.file));
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
    // A file with nothing to leave out gets no warning, and the summary says what was written.
    const ToolRun clean = convert(model("Collada/sphere.dae"));
    EXPECT_EQ(clean.output.find("warning"), std::string::npos) << clean.output;
    EXPECT_NE(clean.output.find("scene-import: wrote " + data_ + "/sphere.dae: scene.txt and"), std::string::npos)
        << clean.output;
    EXPECT_NE(clean.output.find("sphere.dae: 2 nodes, 1 meshes (443 vertices, 40 triangles, 360 quads)"),
              std::string::npos)
        << clean.output;
}

TEST_F(SceneImportTest, LinesAndPointsAreLeftOutAndSaid)
{
    writeFile("wire.obj", "o tri\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\no wire\nv 0 0 1\nv 1 0 1\nl 4 5\n");
    const ToolRun run = convert(dir_ + "/wire.obj");
    EXPECT_NE(run.output.find("warning: lines and points left out"), std::string::npos) << run.output;
    const Scene scene = read("wire.obj");
    size_t withMesh = 0;
    for (const Placed& p : placed(scene)) {
        if (p.node->mesh != nullptr) {
            ++withMesh;
            EXPECT_EQ(p.node->name, "wire.obj/tri");
        }
    }
    EXPECT_EQ(withMesh, 1u);
}

// ---------------------------------------------------------------------------------------------
// Files outside the model's folder
// ---------------------------------------------------------------------------------------------

namespace {

// A one-triangle glTF file: positions from the buffer at bufferUri (36 bytes, three float
// vectors), one material whose base colour texture is the image at imageUri.
std::string gltfTriangle(const std::string& bufferUri, const std::string& imageUri)
{
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],)"
           R"("nodes":[{"name":"tri","mesh":0}],)"
           R"("meshes":[{"name":"tri","primitives":[{"attributes":{"POSITION":0},"material":0}]}],)"
           R"("materials":[{"name":"Painted","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
           R"("textures":[{"source":0}],"images":[{"uri":")" +
           imageUri + R"("}],"buffers":[{"uri":")" + bufferUri +
           R"(","byteLength":36}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3",)"
           R"("min":[0,0,0],"max":[1,1,0]}]})";
}

std::string triangleBuffer()
{
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    return std::string(reinterpret_cast<const char*>(positions), sizeof positions);
}

}  // namespace

// The model lives in dir_/model; dir_/secret.png lies beside that folder. A texture reference
// that leads out of the folder, however it is written (absolute, "..", a symbolic link in the
// folder, a URI), is refused with one line naming the file, and the import goes on without it.
TEST_F(SceneImportTest, TexturesOutsideTheModelsFolderAreRefused)
{
    fs::create_directories(dir_ + "/model/pictures");
    writeFile("secret.png", "outside the model's folder");
    fs::create_symlink("../../secret.png", dir_ + "/model/pictures/link.png");
    const std::string secret = fs::canonical(dir_ + "/secret.png").string();
    const struct {
        const char* format;     // "obj" or "gltf"
        std::string reference;
        std::string refused;    // the file the refusal names
    } cases[] = {
        {"obj", secret, secret},
        {"obj", "../secret.png", secret},
        {"obj", "pictures/../../secret.png", secret},
        {"obj", "pictures/link.png", secret},
        {"obj", "/etc/passwd", "/etc/passwd"},
        {"obj", "../../../../../../../../etc/passwd", "/etc/passwd"},
        {"obj", "/etc/shadow", "/etc/shadow"},
        {"gltf", "../secret.png", secret},
        {"gltf", "file://" + secret, secret},
        {"gltf", "../../../../../../../../etc/passwd", "/etc/passwd"},
    };
    writeFile("model/tri.bin", triangleBuffer());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.reference);
        fs::remove_all(data_);
        std::string input;
        if (std::string(c.format) == "obj") {
            writeFile("model/tex.mtl", "newmtl Painted\nKd 1 1 1\nmap_Kd " + c.reference + "\n");
            writeFile("model/tex.obj", "mtllib tex.mtl\nusemtl Painted\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\n"
                                       "f 1/1 2/1 3/1\n");
            input = dir_ + "/model/tex.obj";
        } else {
            writeFile("model/tex.gltf", gltfTriangle("tri.bin", c.reference));
            input = dir_ + "/model/tex.gltf";
        }
        const ToolRun run = runTool({input, data_, "--name", "tex"});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("scene-import: left out a file outside the model's folder (" + c.refused + ")"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("texture not found"), std::string::npos) << run.output;
        for (const std::string& entry : entriesOf(data_ + "/tex"))
            EXPECT_EQ(fs::path(entry).extension(), ".txt") << "no texture copied: " << entry;
        Database::instance()->clear();
        const Scene scene = read("tex");
        const Mesh* mesh = onlyMesh(scene);
        ASSERT_NE(mesh, nullptr);
        ASSERT_EQ(mesh->surfaces.size(), 1u);
        EXPECT_EQ(mesh->surfaces[0].material->diffuseMap(), "null");
    }
}

// A texture inside the folder is copied, reached through a symbolic link inside the folder or
// written Windows-fashion with the wrong case, and the copy gets ordinary permissions, not the
// source's (here set-user-id and executable).
TEST_F(SceneImportTest, TexturesInsideTheModelsFolderAreCopiedWithOrdinaryPermissions)
{
    fs::create_directories(dir_ + "/model/textures/real");
    writeFile("model/textures/real/Skin.tga", "a picture");
    fs::permissions(dir_ + "/model/textures/real/Skin.tga", static_cast<fs::perms>(04777));
    fs::create_symlink("real/Skin.tga", dir_ + "/model/textures/alias.tga");
    const mode_t mask = umask(022);
    umask(mask);
    const auto ordinary = static_cast<fs::perms>(0666 & ~mask);
    const struct {
        std::string reference;
        std::string copy;
    } cases[] = {{"textures/real/Skin.tga", "Skin.tga"},
                 {".\\TEXTURES\\real\\skin.TGA", "Skin.tga"},
                 {"textures/alias.tga", "Skin.tga"},
                 {dir_ + "/model/textures/real/Skin.tga", "Skin.tga"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        fs::remove_all(data_);
        writeFile("model/tex.mtl", "newmtl Painted\nmap_Kd " + c.reference + "\n");
        writeFile("model/tex.obj", "mtllib tex.mtl\nusemtl Painted\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\n");
        const ToolRun run = convert(dir_ + "/model/tex.obj", {"--name", "tex"});
        EXPECT_EQ(run.output.find("outside the model's folder"), std::string::npos) << run.output;
        Database::instance()->clear();
        const Mesh* mesh = onlyMesh(read("tex"));
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->surfaces[0].material->diffuseMap(), "tex/" + c.copy);
        const fs::path copy = data_ + "/tex/" + c.copy;
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(copy)));
        EXPECT_EQ(fs::status(copy).permissions(), ordinary);
        std::ifstream in(copy, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "a picture");
    }
}

// Assimp reads a glTF file's buffers itself: one outside the folder is refused before Assimp
// can read it (and the file cannot be read without it), one inside the folder is read.
TEST_F(SceneImportTest, GltfBuffersOutsideTheModelsFolderAreRefused)
{
    fs::create_directories(dir_ + "/model/buffers");
    writeFile("secret.bin", triangleBuffer());
    writeFile("model/buffers/tri.bin", triangleBuffer());
    fs::create_symlink("../../secret.bin", dir_ + "/model/buffers/link.bin");
    const std::string secret = fs::canonical(dir_ + "/secret.bin").string();
    const struct {
        std::string uri;
        std::string refused;    // empty: the buffer is read
    } cases[] = {
        {"buffers/tri.bin", ""},
        {"../secret.bin", secret},
        {"buffers/link.bin", secret},
        {"../../../../../../../../etc/passwd", "/etc/passwd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        fs::remove_all(data_);
        writeFile("model/tri.gltf", gltfTriangle(c.uri, "nowhere.png"));
        const ToolRun run = runTool({dir_ + "/model/tri.gltf", data_, "--name", "tri"});
        if (c.refused.empty()) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output.find("outside the model's folder"), std::string::npos) << run.output;
            Database::instance()->clear();
            const Mesh* mesh = onlyMesh(read("tri"));
            ASSERT_NE(mesh, nullptr);
            ASSERT_EQ(mesh->positions.size(), 3u);
            EXPECT_FLOAT_EQ(mesh->positions[1].x, 1.0f);
            EXPECT_FLOAT_EQ(mesh->positions[2].y, 1.0f);
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("scene-import: left out a file outside the model's folder (" + c.refused + ")"),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("scene-import: cannot read the scene"), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(data_ + "/tri/scene.txt"));
    }
}

// An OBJ file's material library is read by Assimp too: one outside the folder is refused and
// the mesh keeps Assimp's default material.
TEST_F(SceneImportTest, AnObjMaterialLibraryOutsideTheModelsFolderIsRefused)
{
    fs::create_directories(dir_ + "/model");
    writeFile("outside.mtl", "newmtl Painted\nKd 0.25 0.5 0.75\n");
    writeFile("model/tri.obj", "mtllib ../outside.mtl\nusemtl Painted\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const ToolRun run = convert(dir_ + "/model/tri.obj", {"--name", "tri"});
    EXPECT_NE(run.output.find("scene-import: left out a file outside the model's folder (" +
                              fs::canonical(dir_ + "/outside.mtl").string() + ")"),
              std::string::npos)
        << run.output;
    const Mesh* mesh = onlyMesh(read("tri"));
    ASSERT_NE(mesh, nullptr);
    EXPECT_NE(mesh->surfaces[0].material->colours[1].x, 0.25f);
}

// ---------------------------------------------------------------------------------------------
// Deep node trees
// ---------------------------------------------------------------------------------------------

namespace {

// A chain of glTF nodes n0 .. n<depth-1>, each one unit along x from its parent and every 50th
// turned a quarter about z; the deepest one holds a triangle and a point light, n400 (when the
// chain reaches it) a camera.
std::string gltfChain(int depth)
{
    std::string nodes;
    for (int i = 0; i < depth; ++i) {
        nodes += std::string(i ? "," : "") + R"({"name":"n)" + std::to_string(i) + R"(","translation":[1,0,0])";
        if (i % 50 == 49)
            nodes += R"(,"rotation":[0,0,0.70710678,0.70710678])";
        if (i + 1 < depth)
            nodes += R"(,"children":[)" + std::to_string(i + 1) + "]";
        else
            nodes += R"(,"mesh":0,"extensions":{"KHR_lights_punctual":{"light":0}})";
        if (i == 400)
            nodes += R"(,"camera":0)";
        nodes += "}";
    }
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[)" + nodes +
           R"(],"extensionsUsed":["KHR_lights_punctual"],)"
           R"("extensions":{"KHR_lights_punctual":{"lights":[{"type":"point","color":[1,1,1],"intensity":1}]}},)"
           R"("cameras":[{"type":"perspective","perspective":{"yfov":0.8,"znear":0.1,"zfar":100,"aspectRatio":1.5}}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
           R"("buffers":[{"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA","byteLength":36}],)"
           R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}]})";
}

// A COLLADA chain of nodes n0 .. n<depth-1> with no geometry, each one unit along x from its
// parent and every 50th turned a quarter about z.
std::string colladaChain(int depth)
{
    std::string text = R"(<?xml version="1.0"?><COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" )"
                       R"(version="1.4.1"><asset><up_axis>Y_UP</up_axis></asset>)"
                       R"(<library_visual_scenes><visual_scene id="s">)";
    for (int i = 0; i < depth; ++i) {
        text += "<node id=\"n" + std::to_string(i) + "\" name=\"n" + std::to_string(i) + "\"><translate>1 0 0</translate>";
        if (i % 50 == 49)
            text += "<rotate>0 0 1 90</rotate>";
    }
    for (int i = 0; i < depth; ++i)
        text += "</node>";
    return text + R"(</visual_scene></library_visual_scenes><scene><instance_visual_scene url="#s"/></scene></COLLADA>)";
}

size_t depthOf(const Node& root)
{
    size_t deepest = 0;
    std::vector<std::pair<const Node*, size_t>> stack{{&root, 1}};
    while (!stack.empty()) {
        const auto [node, level] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, level);
        for (const Node& child : node->children)
            stack.emplace_back(&child, level + 1);
    }
    return deepest;
}

}  // namespace

// Trees deeper than the scene loader reads (kMaxNodeDepth levels) are written no deeper: what
// lies below is moved up, each node placed where it was, and that is said. Every node is kept,
// and the mesh, light and camera in the depths sit and look where Assimp puts them.
TEST_F(SceneImportTest, TreesDeeperThanTheLoaderReadsAreFlattenedInPlace)
{
    const struct {
        const char* file;
        std::string text;
        int depth;
    } cases[] = {{"chain.gltf", gltfChain(600), 600}, {"chain.dae", colladaChain(5000), 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(data_);
        writeFile(c.file, c.text);
        const ToolRun run = convert(dir_ + "/" + c.file, {"--name", "chain"});
        EXPECT_NE(run.output.find("scene-import: warning: node tree deeper than the " +
                                  std::to_string(KiroSerialize::kMaxNodeDepth) + " levels the scene loader reads"),
                  std::string::npos)
            << run.output;
        Database::instance()->clear();
        const Scene scene = read("chain");
        ASSERT_EQ(scene.nodes.size(), 1u);
        EXPECT_LE(depthOf(scene.nodes[0]), static_cast<size_t>(KiroSerialize::kMaxNodeDepth));
        EXPECT_GE(depthOf(scene.nodes[0]), static_cast<size_t>(KiroSerialize::kMaxNodeDepth) - 2);

        Reference reference(dir_ + "/" + c.file, 0);
        ASSERT_NE(reference.scene, nullptr);
        std::map<std::string, const Placed*> stored;
        const std::vector<Placed> nodes = placed(scene);
        for (const Placed& p : nodes)
            stored[p.node->name] = &p;
        size_t meshes = 0, lights = 0, cameras = 0;
        for (int i = 0; i < c.depth; ++i) {
            const std::string name = "n" + std::to_string(i);
            const aiNode* source = reference.scene->mRootNode->FindNode(name.c_str());
            ASSERT_NE(source, nullptr) << name;
            // The root node is always stored as "Scene"; Assimp may make the first node the root.
            const std::string storedName = source == reference.scene->mRootNode ? "chain/Scene" : "chain/" + name;
            ASSERT_EQ(stored.count(storedName), 1u) << name;
            if (i % 97 != 0 && i + 1 != c.depth)
                continue;
            const aiMatrix4x4 expected = worldOf(source);
            const Placed* p = stored[storedName];
            // Both products round at every level: the tolerance grows with the path walked.
            const float tolerance = std::max(1e-4f, 1e-6f * static_cast<float>(i + 1));
            expectNear(p->world * aiVector3D(), expected * aiVector3D(), tolerance, name + " origin");
            expectNear(aiMatrix3x3(p->world) * aiVector3D(1, 0, 0), aiMatrix3x3(expected) * aiVector3D(1, 0, 0), 1e-4f,
                       name + " x axis");
        }
        for (const Placed& p : nodes) {
            const aiNode* source = reference.scene->mRootNode->FindNode(p.node->name.substr(6).c_str());
            if (p.node->mesh != nullptr || p.node->light != nullptr || p.node->camera != nullptr) {
                ASSERT_NE(source, nullptr) << p.node->name;
                const aiMatrix4x4 expected = worldOf(source);
                expectNear(p.world * aiVector3D(), expected * aiVector3D(), 1e-3f, p.node->name);
                expectNear(aiMatrix3x3(p.world) * aiVector3D(0, 0, -1), aiMatrix3x3(expected) * aiVector3D(0, 0, -1),
                           1e-4f, p.node->name + " -z");
            }
            meshes += p.node->mesh != nullptr ? 1 : 0;
            lights += p.node->light != nullptr ? 1 : 0;
            cameras += p.node->camera != nullptr ? 1 : 0;
        }
        EXPECT_EQ(meshes, reference.scene->mNumMeshes);
        EXPECT_EQ(lights, reference.scene->mNumLights);
        EXPECT_EQ(cameras, reference.scene->mNumCameras);
    }
}

// Assimp builds a glTF file's node tree by recursion; a chain deeper than the tool lets it
// build is refused before Assimp sees it, with a line saying why.
TEST_F(SceneImportTest, AGltfChainTooDeepForAssimpIsRefused)
{
    writeFile("deep.gltf", gltfChain(20000));
    const ToolRun run = runTool({dir_ + "/deep.gltf", data_});
    EXPECT_EQ(run.status, 1) << run.output.substr(0, 2000);
    EXPECT_NE(run.output.find("scene-import: glTF node tree 20000 levels deep, more than the 8192 the tool reads (" +
                              dir_ + "/deep.gltf)"),
              std::string::npos)
        << run.output.substr(0, 2000);
    EXPECT_FALSE(fs::exists(data_ + "/deep.gltf/scene.txt"));
}

// A zip archive of the given entries, each deflated by zlib, with the sizes it really has.
std::string zipArchive(const std::vector<std::pair<std::string, std::string>>& entries)
{
    auto put = [](std::string* out, uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    std::string archive, directory;
    for (const auto& [name, content] : entries) {
        uLongf packedSize = compressBound(static_cast<uLong>(content.size()));
        std::string packed(packedSize, '\0');
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);   // raw deflate, as zip stores it
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
        z.avail_in = static_cast<uInt>(content.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        deflate(&z, Z_FINISH);
        packed.resize(z.total_out);
        deflateEnd(&z);
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
        const size_t offset = archive.size();
        for (std::string* header : {&archive, &directory}) {
            const bool central = header == &directory;
            header->append(central ? "PK\x01\x02" : "PK\x03\x04", 4);
            if (central)
                put(header, 20, 2);                 // made by
            put(header, 20, 2);                     // needed to extract
            put(header, 0, 2);                      // flags
            put(header, 8, 2);                      // deflate
            put(header, 0, 4);                      // time and date
            put(header, crc, 4);
            put(header, packed.size(), 4);
            put(header, content.size(), 4);
            put(header, name.size(), 2);
            put(header, 0, 2);                      // extra
            if (central) {
                put(header, 0, 2);                  // comment
                put(header, 0, 2);                  // disk
                put(header, 0, 2);                  // internal attributes
                put(header, 0, 4);                  // external attributes
                put(header, offset, 4);
            }
            header->append(name);
        }
        archive.append(packed);
    }
    const size_t directoryOffset = archive.size();
    archive.append(directory);
    archive.append("PK\x05\x06", 4);
    put(&archive, 0, 4);
    put(&archive, entries.size(), 2);
    put(&archive, entries.size(), 2);
    put(&archive, directory.size(), 4);
    put(&archive, directoryOffset, 4);
    put(&archive, 0, 2);
    return archive;
}

// A 3MF file with one triangle; padding (whitespace after the model's last element) makes its
// model entry inflate to that much more.
std::string threeMf(size_t padding)
{
    const std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
        "content-types\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
        "relationships+xml\"/><Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-"
        "3dmodel+xml\"/></Types>\n";
    const std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
        "2006/relationships\"><Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" Type=\"http://schemas."
        "microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>\n";
    std::string model =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"http://"
        "schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources><object id=\"1\" type=\"model\"><mesh>"
        "<vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" "
        "z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh></object>"
        "</resources><build><item objectid=\"1\"/></build></model>\n";
    model.append(padding, ' ');
    return zipArchive({{"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"3D/3dmodel.model", model}});
}

// An archive is refused by what it would inflate to, before Assimp inflates it; a small one
// of the same shape imports.
TEST_F(SceneImportTest, AnArchiveThatInflatesPastTheLimitIsRefused)
{
    const std::string small = threeMf(0);
    writeFile("small.3mf", small);
    const ToolRun fine = convert(dir_ + "/small.3mf");
    EXPECT_NE(fine.output.find("1 meshes (3 vertices, 1 triangles"), std::string::npos) << fine.output;

    const std::string bomb = threeMf(size_t(300) << 20);
    ASSERT_LT(bomb.size(), size_t(2) << 20) << "the padding should deflate to well under its size";
    writeFile("bomb.3mf", bomb);
    const ToolRun run = runTool({dir_ + "/bomb.3mf", data_});
    EXPECT_EQ(run.status, 1) << run.output.substr(0, 2000);
    EXPECT_EQ(run.output, "scene-import: archive inflates to 300 MiB, more than the 256 MiB the tool reads (" + dir_ +
                              "/bomb.3mf)\n");
    EXPECT_FALSE(fs::exists(data_ + "/bomb.3mf"));
}

// The same chain made of flat nodes, each instancing the next: no nesting in the file itself.
std::string colladaInstanceChain(size_t depth)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/"
                       "COLLADASchema\" version=\"1.4.1\">\n<library_nodes>";
    for (size_t i = 0; i + 1 < depth; ++i)
        text += "<node id=\"n" + std::to_string(i) + "\"><instance_node url=\"#n" + std::to_string(i + 1) + "\"/></node>\n";
    text += "<node id=\"n" + std::to_string(depth - 1) + "\"/>";
    return text + "</library_nodes><library_visual_scenes><visual_scene id=\"Scene\"><node id=\"root\">"
                  "<instance_node url=\"#n0\"/></node></visual_scene></library_visual_scenes><scene>"
                  "<instance_visual_scene url=\"#Scene\"/></scene></COLLADA>\n";
}

// A DirectX text file of depth frames, each inside the one before.
std::string directXChain(size_t depth)
{
    std::string text = "xof 0302txt 0032\n// a comment {\n";
    for (size_t i = 0; i < depth; ++i)
        text += "Frame F" + std::to_string(i) + " {\n";
    return text + std::string(depth, '}') + "\n";
}

// A binary DirectX file of depth frames, each inside the one before: tokens of 16 bits, a name
// token with its length and bytes, 10 and 11 for the braces.
std::string directXBinaryChain(size_t depth)
{
    std::string text = "xof 0302bin 0032";
    auto token = [&](uint16_t t) { text.append(reinterpret_cast<const char*>(&t), 2); };
    auto name = [&](const std::string& n) {
        token(1);
        const uint32_t length = static_cast<uint32_t>(n.size());
        text.append(reinterpret_cast<const char*>(&length), 4);
        text += n;
    };
    for (size_t i = 0; i < depth; ++i) {
        name("Frame");
        name("F" + std::to_string(i));
        token(10);
    }
    for (size_t i = 0; i < depth; ++i)
        token(11);
    return text;
}

// A binary FBX file (version 7400) of depth records, each nested in the one before.
std::string fbxBinaryChain(size_t depth)
{
    auto put32 = [](std::string* out, uint64_t value) {
        for (int i = 0; i < 4; ++i)
            out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    std::string text("Kaydara FBX Binary  \0\x1a\0", 23);
    put32(&text, 7400);
    // Record k: a 13-byte header, its one-letter name, record k + 1, and the empty record that
    // closes its list; the innermost has no list.
    std::vector<uint64_t> size(depth);
    for (size_t k = depth; k-- > 0;)
        size[k] = 14 + (k + 1 < depth ? size[k + 1] + 13 : 0);
    for (size_t k = 0; k < depth; ++k) {
        put32(&text, text.size() + size[k]);
        put32(&text, 0);
        put32(&text, 0);
        text += "\x01M";
    }
    for (size_t k = 1; k < depth; ++k)
        text.append(13, '\0');
    text.append(13, '\0');
    return text;
}

// Every format Assimp reads by recursion is checked for the nesting depth of its own structure
// before Assimp reads it. A chain Assimp follows through flat references (COLLADA nodes that
// each instance the next) is imported on the import's large stack; where that stack cannot be
// had (an address-space limit) and the program's own is small, the overflow ends in one line
// and status 1, not a crash. As deep as real models go, the same files import.
TEST_F(SceneImportTest, ModelsNestedTooDeepForAssimpAreRefusedWithOneLine)
{
    struct Row {
        std::string file;
        std::string content;
        std::string line;
        std::string shellPrefix;
    };
    std::vector<Row> rows = {
        {"deep.dae", colladaChain(10000), "XML nesting 10004 levels deep, more than the 8192 the tool reads", ""},
        {"deep.x", directXChain(10000), "block nesting 10000 levels deep, more than the 8192 the tool reads", ""},
        {"deepbin.x", directXBinaryChain(10000), "block nesting 10000 levels deep, more than the 8192 the tool reads",
         ""},
        {"deep.fbx", fbxBinaryChain(10000), "FBX record nesting 10000 levels deep, more than the 8192 the tool reads",
         ""},
    };
    // The instance chain is imported below in every build; only its run under an address-space
    // limit is left out in a sanitized one, since AddressSanitizer cannot start under it.
    const std::string instanceChain = colladaInstanceChain(20000);
    if (!kSanitizedBuild)
        rows.push_back({"instances.dae", instanceChain,
                        "Assimp crashed reading the model, most likely a structure nested deeper than its stack allows",
                        "ulimit -v 250000 && ulimit -s 1024 && exec "});
    for (const Row& row : rows) {
        writeFile(row.file, row.content);
        const ToolRun run = runTool({dir_ + "/" + row.file, data_}, row.shellPrefix);
        EXPECT_EQ(run.status, 1) << row.file << "\n" << run.output.substr(0, 2000);
        EXPECT_EQ(run.output, "scene-import: " + row.line + " (" + dir_ + "/" + row.file + ")\n") << row.file;
        EXPECT_FALSE(fs::exists(data_ + "/" + row.file + "/scene.txt")) << row.file;
    }

    writeFile("shallow.dae", colladaChain(200));
    const ToolRun shallow = convert(dir_ + "/shallow.dae");
    EXPECT_NE(shallow.output.find(": 201 nodes,"), std::string::npos) << shallow.output.substr(0, 2000);
    writeFile("instances.dae", instanceChain);
    const ToolRun instanced = convert(dir_ + "/instances.dae");
    EXPECT_NE(instanced.output.find(": 20002 nodes,"), std::string::npos) << instanced.output.substr(0, 2000);
}

// One triangle's buffer: three positions, then the indices 0, 1 and last as 16-bit numbers.
std::string triangleBuffer(uint16_t last)
{
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[4] = {0, 1, last, 0};
    std::string bytes(reinterpret_cast<const char*>(positions), sizeof positions);
    bytes.append(reinterpret_cast<const char*>(indices), sizeof indices);
    return bytes;
}

std::string base64(const std::string& bytes)
{
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            group |= uint32_t(uint8_t(bytes[i + 2]));
        const size_t left = bytes.size() - i;
        out += digits[(group >> 18) & 63];
        out += digits[(group >> 12) & 63];
        out += left > 1 ? digits[(group >> 6) & 63] : '=';
        out += left > 2 ? digits[group & 63] : '=';
    }
    return out;
}

// The glTF document of one triangle whose buffer has uri (none: a .glb's binary chunk).
std::string triangleGltf(const std::string& uri)
{
    return std::string(R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)") +
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],"buffers":[{)" +
           (uri.empty() ? std::string() : R"("uri":")" + uri + R"(",)") + R"("byteLength":44}],)" +
           R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],)" +
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)" +
           R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}]})";
}

std::string glb(std::string json, const std::string& binary)
{
    json.append((4 - json.size() % 4) % 4, ' ');
    auto word = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    return "glTF" + word(2) + word(uint32_t(12 + 8 + json.size() + 8 + binary.size())) + word(uint32_t(json.size())) +
           "JSON" + json + word(uint32_t(binary.size())) + std::string("BIN\0", 4) + binary;
}

// Assimp drops a triangle whose index lies past its vertices without a word; the tool reads
// the indices first, from each place a glTF buffer may be, and refuses such a file. The same
// files with their indices in range import as one triangle.
TEST_F(SceneImportTest, AGltfIndexPastItsVerticesIsRefused)
{
    for (const uint16_t last : {uint16_t(9), uint16_t(2)}) {
        const bool bad = last != 2;
        writeFile("tri.bin", triangleBuffer(last));
        const std::vector<std::pair<std::string, std::string>> files = {
            {"inline.gltf", triangleGltf("data:application/octet-stream;base64," + base64(triangleBuffer(last)))},
            {"beside.gltf", triangleGltf("tri.bin")},
            {"binary.glb", glb(triangleGltf(""), triangleBuffer(last))},
        };
        for (const auto& [file, content] : files) {
            SCOPED_TRACE(file + (bad ? ", index 9" : ", indices in range"));
            fs::remove_all(data_);
            writeFile(file, content);
            const ToolRun run = runTool({dir_ + "/" + file, data_});
            if (bad) {
                EXPECT_EQ(run.status, 1) << run.output;
                EXPECT_EQ(run.output, "scene-import: glTF mesh 0: index 9 out of range of its 3 vertices (" + dir_ + "/" +
                                          file + ")\n");
                EXPECT_FALSE(fs::exists(data_ + "/" + file));
            } else {
                EXPECT_EQ(run.status, 0) << run.output;
                EXPECT_NE(run.output.find("(3 vertices, 1 triangles, 0 quads)"), std::string::npos) << run.output;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Writing the output
// ---------------------------------------------------------------------------------------------

// Symbolic links already in the output directory, at the scene file, at a record's file or at
// a texture's, are replaced by the new files: nothing is written through them, not even to a
// link that points nowhere yet. No temporary file is left behind.
TEST_F(SceneImportTest, OutputFilesReplaceSymbolicLinksInsteadOfWritingThroughThem)
{
    fs::create_directories(dir_ + "/model");
    writeFile("model/skin.tga", "a picture");
    writeFile("model/tex.mtl", "newmtl Painted\nmap_Kd skin.tga\n");
    writeFile("model/tex.obj", "mtllib tex.mtl\nusemtl Painted\no tri\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\n"
                               "f 1/1 2/1 3/1\n");
    const std::string out = data_ + "/tex";
    const char* files[] = {"scene.txt", "tri-Transform.txt", "Painted-Material.txt", "skin.tga"};
    for (const char* file : files) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(file) + (dangling ? ", a link to nowhere" : ", a link to a file"));
            fs::remove_all(data_);
            fs::remove(dir_ + "/created.txt");
            fs::create_directories(out);
            writeFile("victim.txt", "keep me");
            fs::create_symlink(dir_ + (dangling ? "/created.txt" : "/victim.txt"), out + "/" + file);
            const ToolRun run = convert(dir_ + "/model/tex.obj", {"--name", "tex"});
            std::ifstream victim(dir_ + "/victim.txt");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), std::istreambuf_iterator<char>()), "keep me");
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ + "/created.txt"))) << run.output;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out + "/" + file))) << run.output;
            for (const std::string& entry : entriesOf(out))
                EXPECT_NE(entry[0], '.') << "left behind: " << entry;
            Database::instance()->clear();
            const Mesh* mesh = onlyMesh(read("tex"));
            ASSERT_NE(mesh, nullptr);
            EXPECT_EQ(mesh->surfaces[0].material->diffuseMap(), "tex/skin.tga");
        }
    }
}
