// scene-import's output drawn for real: the test models of Debian's assimp-testmodels load
// through loadScene with every reference resolved (textures included) and SceneRenderer draws
// them where Assimp's own geometry lies; their cameras and lights reach the GL as Assimp
// places them; and a mesh written as OBJ, imported, draws the same pixels as the same mesh in
// the project's own records (one written here with the record writer, and the content tool's
// pig).
#include "support/gl_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "math/matrix4.h"
#include "scenegraph/archive.h"
#include "scenegraph/database.h"
#include "scenegraph/fx_scene.h"
#include "scenegraph/resources.h"
#include "scenegraph/scene_renderer.h"
#include "support/scene_import.h"
#include "support/scratch_directory.h"

namespace fs = std::filesystem;
using namespace KiroSceneGraph;
using namespace scene_import_test;

namespace {

// Assimp's own triangulation, for drawing its geometry directly.
constexpr unsigned kReferenceFlags = aiProcess_Triangulate;

// Column-major for the GL.
std::array<GLfloat, 16> glOrder(const aiMatrix4x4& a)
{
    std::array<GLfloat, 16> m{};
    const ai_real* rows = &a.a1;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[static_cast<size_t>(4 * c + r)] = rows[4 * r + c];
    return m;
}

using Matrix = std::array<GLfloat, 16>;

Matrix modelview()
{
    Matrix m{};
    glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
    return m;
}

Matrix lookAtMatrix(const aiVector3D& eye, const aiVector3D& centre)
{
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    gluLookAt(eye.x, eye.y, eye.z, centre.x, centre.y, centre.z, 0, 1, 0);
    const Matrix m = modelview();
    glPopMatrix();
    return m;
}

// An uncompressed 24-bit TGA, rows bottom first as the format's default origin says.
void writeTga(const std::string& path, int width, int height, const std::function<std::array<uint8_t, 3>(int, int)>& rgb)
{
    std::ofstream out(path, std::ios::binary);
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(width), 0,
                                static_cast<uint8_t>(height), 0, 24, 0};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const std::array<uint8_t, 3> c = rgb(x, y);  // y = 0 is the top row
            const char bgr[3] = {static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0])};
            out.write(bgr, 3);
        }
    }
}

class SceneImportRenderTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(fs::exists(kTool)) << "the tool is not built (" << kTool << ")";
        fs::create_directories(data_);
        Database::instance()->clear();
        Database::instance()->setDataDirectory(data_);
    }
    void TearDown() override
    {
        scenes_.clear();
        glDisable(GL_LIGHTING);
        glDisable(GL_LIGHT0);
        glDisable(GL_NORMALIZE);
        Database::instance()->clear();
        Database::instance()->setDataDirectory("data");
        GLTest::TearDown();
    }

    // Converts the file with the tool and loads it; every reference must resolve.
    FxScene* importAndLoad(const std::string& input, const std::string& name)
    {
        const ToolRun run = runTool({input, data_, "--name", name});
        EXPECT_EQ(run.status, 0) << run.output;
        scenes_.emplace_back(loadScene(name, "scene"));
        EXPECT_TRUE(Database::instance()->fallbacks().empty())
            << "first fallback: " << Database::instance()->fallbacks().front();
        EXPECT_FALSE(scenes_.back()->roots.empty());
        return scenes_.back().get();
    }

    // Non-black pixels in the middle third of the frame.
    static size_t litInTheMiddle()
    {
        const int x0 = GLTest::kWidth / 3, y0 = GLTest::kHeight / 3;
        const int w = GLTest::kWidth / 3, h = GLTest::kHeight / 3;
        const std::vector<uint8_t> pixels = readPixels(x0, y0, w, h);
        size_t lit = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            lit += (pixels[i] > 8 || pixels[i + 1] > 8 || pixels[i + 2] > 8) ? 1 : 0;
        return lit;
    }

    const ScratchDirectory scratch_{"kiro-scene-import-gl"};
    const std::string dir_ = scratch_.path().string();
    const std::string data_ = dir_ + "/data";
    std::vector<std::unique_ptr<FxScene>> scenes_;
};

std::vector<GLfloat> readDepth()
{
    std::vector<GLfloat> depth(static_cast<size_t>(GLTest::kWidth) * GLTest::kHeight);
    glReadPixels(0, 0, GLTest::kWidth, GLTest::kHeight, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    return depth;
}

// A view of the whole model from the given side.
void frame(const aiVector3D& lo, const aiVector3D& hi, aiVector3D direction)
{
    const aiVector3D centre = (lo + hi) * 0.5f;
    const float radius = std::max((hi - lo).Length() * 0.5f, 1e-3f);
    direction.Normalize();
    const aiVector3D eye = centre + direction * (radius * 2.6f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, double(GLTest::kWidth) / GLTest::kHeight, radius * 0.1, radius * 10.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(eye.x, eye.y, eye.z, centre.x, centre.y, centre.z, 0, 1, 0);
}

// Assimp's own triangles at their nodes' world matrices, untextured.
void drawAssimp(const aiScene* scene)
{
    forEachNode(scene->mRootNode, [&](const aiNode* node) {
        if (node->mNumMeshes == 0)
            return;
        const std::array<GLfloat, 16> world = glOrder(worldOf(node));
        glPushMatrix();
        glMultMatrixf(world.data());
        glBegin(GL_TRIANGLES);
        for (unsigned i = 0; i < node->mNumMeshes; ++i) {
            const aiMesh* mesh = scene->mMeshes[node->mMeshes[i]];
            for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
                if (mesh->mFaces[f].mNumIndices != 3)
                    continue;
                for (unsigned k = 0; k < 3; ++k) {
                    const aiVector3D& v = mesh->mVertices[mesh->mFaces[f].mIndices[k]];
                    glVertex3f(v.x, v.y, v.z);
                }
            }
        }
        glEnd();
        glPopMatrix();
    });
}

}  // namespace

// The test models load with every reference resolved, each textured material with its
// texture, and cover the pixels Assimp's own triangles cover (seen from a framing view, read
// back from the depth buffer), filling the middle of the frame unless the model has a hole
// there.
TEST_F(SceneImportRenderTest, ModelsDrawWhereAssimpsOwnGeometryLies)
{
    const struct {
        const char* file;
        bool filledMiddle;
    } cases[] = {{"Collada/duck.dae", true}, {"Collada/sphere.dae", true}, {"Collada/teapots.DAE", true},
                 {"Collada/teapot_instancenodes.DAE", true}, {"Collada/COLLADA.dae", true},
                 {"Collada/earthCylindrical.DAE", true}, {"Collada/Cinema4D.dae", true},
                 // one polygon with a hole in its middle, given as a single outline with a bridge
                 {"Collada/ConcavePolygon.dae", false}, {"FBX/global_settings.fbx", true}};
    for (const auto& c : cases) {
        const char* file = c.file;
        SCOPED_TRACE(file);
        const std::string path = kModels + file;
        ASSERT_TRUE(fs::exists(path)) << "scripts/deps.sh installs assimp-testmodels";
        FxScene* scene = importAndLoad(path, fs::path(path).filename().string());

        std::set<std::string> textured, loaded;
        std::function<void(const FxNode*)> visit = [&](const FxNode* node) {
            if (node->mesh)
                for (const auto& surface : node->mesh->surfaces) {
                    ASSERT_NE(surface->material, nullptr);
                    const Material* source = static_cast<const Material*>(surface->material->source);
                    if (source->diffuseMap() != "null") {
                        textured.insert(source->diffuseMap());
                        if (surface->material->diffuse != nullptr)
                            loaded.insert(source->diffuseMap());
                    }
                }
            for (const auto& child : node->children)
                visit(child.get());
        };
        for (const auto& root : scene->roots)
            visit(root.get());
        EXPECT_EQ(loaded, textured);

        Reference assimp(path, kReferenceFlags);
        const aiScene* reference = assimp.scene;
        ASSERT_NE(reference, nullptr);
        aiVector3D lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
        forEachNode(reference->mRootNode, [&](const aiNode* node) {
            const aiMatrix4x4 world = worldOf(node);
            for (unsigned i = 0; i < node->mNumMeshes; ++i) {
                const aiMesh* mesh = reference->mMeshes[node->mMeshes[i]];
                for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                    const aiVector3D p = world * mesh->mVertices[v];
                    lo = aiVector3D(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
                    hi = aiVector3D(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
                }
            }
        });

        // From the front, from above or from the right, whichever shows most of the model
        // (a flat one is seen edge-on from some side).
        glEnable(GL_DEPTH_TEST);
        std::vector<GLfloat> expected;
        size_t covered = 0;
        aiVector3D side;
        for (const aiVector3D& candidate : {aiVector3D(0.35f, 0.3f, 1.0f), aiVector3D(0.3f, 1.0f, 0.35f),
                                            aiVector3D(1.0f, 0.3f, 0.35f)}) {
            frame(lo, hi, candidate);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            drawAssimp(reference);
            std::vector<GLfloat> depth = readDepth();
            const size_t count = size_t(std::count_if(depth.begin(), depth.end(), [](GLfloat d) { return d < 1.0f; }));
            if (count > covered) {
                covered = count;
                expected = std::move(depth);
                side = candidate;
            }
        }

        // The scene has cameras of its own for some models; the framing view is wanted here, so
        // it is drawn through a camera name the scene does not hold, which sets no view.
        frame(lo, hi, side);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        SceneRenderer::instance()->render(scene, "no such camera");
        const std::vector<GLfloat> actual = readDepth();
        if (c.filledMiddle) {
            EXPECT_GT(litInTheMiddle(), size_t(GLTest::kWidth / 3) * (GLTest::kHeight / 3) / 10);
        }
        glDisable(GL_DEPTH_TEST);

        size_t differing = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            differing += (expected[i] < 1.0f) != (actual[i] < 1.0f) ? 1 : 0;
        EXPECT_GT(covered, expected.size() / 50) << "the framing view shows the model";
        // Quads and polygons split differently only where a face is not flat: its outline.
        EXPECT_LT(differing, covered / 200 + 20) << differing << " of " << covered << " pixels differ";
    }
}

// Seen through its own camera (projection from the stored field of view, near and far), the
// duck fills the middle of the frame, lit and textured.
TEST_F(SceneImportRenderTest, TheDuckSeenThroughItsOwnCamera)
{
    FxScene* scene = importAndLoad(kModels + "Collada/duck.dae", "duck.dae");
    ASSERT_TRUE(scene->hasCameras());
    ASSERT_TRUE(scene->hasLights());
    const Camera* camera = static_cast<const Camera*>(scene->firstCamera()->camera->source);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(camera->params[0] * 180.0 / std::numbers::pi, double(kWidth) / kHeight, camera->params[1],
                   camera->params[2]);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_DEPTH_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SceneRenderer::instance()->render(scene, "default");
    glDisable(GL_DEPTH_TEST);
    const size_t middle = size_t(kWidth / 3) * (kHeight / 3);
    EXPECT_GT(litInTheMiddle(), middle / 3);

    // The duck's texture is mostly yellow: lit and textured, the middle is dominated by it.
    const std::vector<uint8_t> pixels = readPixels(kWidth / 3, kHeight / 3, kWidth / 3, kHeight / 3);
    size_t yellow = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        yellow += (pixels[i] > 60 && pixels[i + 1] > 40 && pixels[i + 2] < pixels[i] / 2) ? 1 : 0;
    EXPECT_GT(yellow, middle / 4);
}

// The view the renderer sets is Assimp's camera: from its world position along its world look
// direction, also for FBX cameras, which look along their node's +x and get an aim node.
TEST_F(SceneImportRenderTest, CamerasSetTheViewAssimpDescribes)
{
    const char* files[] = {"Collada/duck.dae", "Collada/cameras.dae", "FBX/global_settings.fbx"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::string path = kModels + file;
        const std::string name = fs::path(path).filename().string();
        FxScene* scene = importAndLoad(path, name);
        Reference assimp(path, kReferenceFlags);
        const aiScene* reference = assimp.scene;
        ASSERT_NE(reference, nullptr);
        ASSERT_GT(reference->mNumCameras, 0u);
        for (unsigned i = 0; i < reference->mNumCameras; ++i) {
            const aiCamera* camera = reference->mCameras[i];
            const std::string cameraName = name + "/" + camera->mName.C_Str() + "-Camera";
            SCOPED_TRACE(cameraName);
            ASSERT_NE(scene->findCamera(cameraName), nullptr);
            const aiMatrix4x4 world = worldOf(reference->mRootNode->FindNode(camera->mName));
            const aiVector3D eye = world * camera->mPosition;
            aiVector3D look = aiMatrix3x3(world) * camera->mLookAt;
            look.Normalize();

            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            SceneRenderer::instance()->render(scene, cameraName);
            const Matrix actual = modelview();
            const Matrix expected = lookAtMatrix(eye, eye + look);
            const float scale = std::max(1.0f, eye.Length());
            for (int k = 0; k < 16; ++k)
                EXPECT_NEAR(actual[static_cast<size_t>(k)], expected[static_cast<size_t>(k)], 2e-4f * scale)
                    << "element " << k;
        }
    }
}

// The lights reach the GL in name order, at Assimp's world positions, with Assimp's colour.
TEST_F(SceneImportRenderTest, LightsReachTheGLAtAssimpsPositions)
{
    const std::string path = kModels + "Collada/lights.dae";
    FxScene* scene = importAndLoad(path, "lights.dae");
    Reference assimp(path, kReferenceFlags);
    const aiScene* reference = assimp.scene;
    ASSERT_NE(reference, nullptr);
    std::map<std::string, const aiLight*> byName;
    for (unsigned i = 0; i < reference->mNumLights; ++i)
        if (reference->mLights[i]->mType != aiLightSource_AMBIENT)
            byName[std::string("lights.dae/") + reference->mLights[i]->mName.C_Str() + "-Light"] = reference->mLights[i];
    ASSERT_EQ(byName.size(), 4u);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();   // no camera in the file: the light positions go through this matrix
    SceneRenderer::instance()->render(scene, "default");
    EXPECT_EQ(SceneRenderer::instance()->lightCount(), 4);
    GLenum id = GL_LIGHT0;
    for (const auto& [name, light] : byName) {
        SCOPED_TRACE(name);
        const aiVector3D at = worldOf(reference->mRootNode->FindNode(light->mName)) * light->mPosition;
        std::array<GLfloat, 4> position{}, diffuse{};
        glGetLightfv(id, GL_POSITION, position.data());
        glGetLightfv(id, GL_DIFFUSE, diffuse.data());
        EXPECT_NEAR(position[0], at.x, 1e-4f);
        EXPECT_NEAR(position[1], at.y, 1e-4f);
        EXPECT_NEAR(position[2], at.z, 1e-4f);
        EXPECT_FLOAT_EQ(position[3], 1.0f);
        EXPECT_NEAR(diffuse[0], light->mColorDiffuse.r, 1e-6f);
        EXPECT_NEAR(diffuse[1], light->mColorDiffuse.g, 1e-6f);
        EXPECT_NEAR(diffuse[2], light->mColorDiffuse.b, 1e-6f);
        ++id;
    }
}

// A box with a pyramid roof, textured with a picture whose four quadrants differ (so a flipped
// or shifted uv shows), lit through its normals: written as OBJ and imported, and written as
// records by the project's own writer, the two draw the same pixels.
TEST_F(SceneImportRenderTest, AnImportedObjDrawsTheSamePixelsAsTheSameMeshWrittenAsRecords)
{
    const std::vector<Vec3> positions = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1},   {-1, 1, 1},  {-1, -1, -1},
                                         {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {0, 2, 0}};
    const std::vector<Vec3> normals = {{0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {-1, 0, 0}, {0, -1, 0},
                                       {0, 1, 1}, {1, 1, 0}, {0, 1, -1}, {-1, 1, 0}};
    const std::vector<Vec2> uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 1}, {0.5f, 0.5f}};
    // Corners as (position, uv, normal), 0-based; quads for the sides and the floor, triangles
    // for the roof.
    struct Corner {
        int p, t, n;
    };
    const std::vector<std::vector<Corner>> quads = {
        {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}}, {{1, 0, 1}, {5, 1, 1}, {6, 2, 1}, {2, 3, 1}},
        {{5, 0, 2}, {4, 1, 2}, {7, 2, 2}, {6, 3, 2}}, {{4, 0, 3}, {0, 1, 3}, {3, 2, 3}, {7, 3, 3}},
        {{4, 0, 4}, {5, 1, 4}, {1, 2, 4}, {0, 3, 4}}};
    const std::vector<std::vector<Corner>> triangles = {{{3, 0, 5}, {2, 1, 5}, {8, 4, 5}},
                                                        {{2, 0, 6}, {6, 1, 6}, {8, 4, 6}},
                                                        {{6, 0, 7}, {7, 1, 7}, {8, 5, 7}},
                                                        {{7, 0, 8}, {3, 1, 8}, {8, 5, 8}}};
    auto quadrants = [](int x, int y) -> std::array<uint8_t, 3> {
        const bool right = x >= 4, bottom = y >= 4;
        if (!right && !bottom)
            return {230, 40, 40};
        if (right && !bottom)
            return {40, 220, 40};
        if (!right)
            return {40, 60, 230};
        return {240, 230, 60};
    };

    // The OBJ, with its material and picture beside it.
    const std::string objDir = dir_ + "/obj";
    fs::create_directories(objDir);
    writeTga(objDir + "/quadrants.tga", 8, 8, quadrants);
    std::ofstream(objDir + "/box.mtl") << "newmtl Painted\nKd 1 1 1\nmap_Kd quadrants.tga\n";
    {
        std::ofstream obj(objDir + "/box.obj");
        obj << "mtllib box.mtl\no box\nusemtl Painted\n";
        for (const Vec3& v : positions)
            obj << "v " << v.x << " " << v.y << " " << v.z << "\n";
        for (const Vec2& t : uvs)
            obj << "vt " << t.x << " " << t.y << "\n";
        for (const Vec3& n : normals)
            obj << "vn " << n.x << " " << n.y << " " << n.z << "\n";
        for (const auto* faces : {&quads, &triangles})
            for (const auto& face : *faces) {
                obj << "f";
                for (const Corner& c : face)
                    obj << " " << c.p + 1 << "/" << c.t + 1 << "/" << c.n + 1;
                obj << "\n";
            }
    }
    FxScene* imported = importAndLoad(objDir + "/box.obj", "Box.obj");

    // The same mesh as records, with its own copy of the picture.
    const std::string ownDir = data_ + "/Own.dae";
    fs::create_directories(ownDir);
    writeTga(ownDir + "/quadrants.tga", 8, 8, quadrants);
    Material material;
    material.name = "Own.dae/Painted-Material";
    material.diffuseMap() = "Own.dae/quadrants.tga";
    Mesh mesh;
    mesh.name = "Own.dae/Box-Mesh";
    mesh.positions = positions;
    mesh.normals = normals;
    mesh.uvs = uvs;
    for (const auto& [faces, primitive] : {std::pair{&quads, kPrimitiveQuads}, std::pair{&triangles, kPrimitiveTriangles}}) {
        Surface surface;
        surface.primitive = primitive;
        surface.material = &material;
        for (const auto& face : *faces)
            for (const Corner& c : face) {
                surface.positionIndices.push_back(c.p);
                surface.uvIndices.push_back(c.t);
                surface.normalIndices.push_back(c.n);
            }
        mesh.surfaces.push_back(surface);
    }
    Transform transform;
    transform.name = "Own.dae/Box-Transform";
    Scene scene;
    scene.name = "Own.dae/Scene";
    Node root;
    root.name = "Own.dae/Scene";
    Node box;
    box.name = "Own.dae/Box";
    box.transform = &transform;
    box.mesh = &mesh;
    root.children.push_back(box);
    scene.nodes.push_back(root);
    const std::string sceneFile = ownDir + "/scene.txt";
    ASSERT_TRUE(KiroSerialize::writeRecordFile(sceneFile, scene));
    ASSERT_TRUE(KiroSerialize::writeRecordFile(Database::resourcePath(sceneFile, transform.name), transform));
    ASSERT_TRUE(KiroSerialize::writeRecordFile(Database::resourcePath(sceneFile, mesh.name), mesh));
    ASSERT_TRUE(KiroSerialize::writeRecordFile(Database::resourcePath(sceneFile, material.name), material));
    scenes_.emplace_back(loadScene("Own.dae", "scene"));
    FxScene* own = scenes_.back().get();
    EXPECT_TRUE(Database::instance()->fallbacks().empty());

    auto draw = [&](FxScene* s) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(45.0, double(kWidth) / kHeight, 0.5, 50.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        gluLookAt(3.0, 2.6, 4.2, 0.0, 0.3, 0.0, 0, 1, 0);
        // The scenes hold no lights, so the renderer leaves this light as it is.
        const GLfloat towards[4] = {0.4f, 0.8f, 0.5f, 0.0f};
        glLightfv(GL_LIGHT0, GL_POSITION, towards);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_NORMALIZE);
        glEnable(GL_DEPTH_TEST);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        SceneRenderer::instance()->render(s, "default");
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_NORMALIZE);
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
        return readPixels(0, 0, kWidth, kHeight);
    };
    const std::vector<uint8_t> ours = draw(own);
    const std::vector<uint8_t> theirs = draw(imported);

    // The frame is worth comparing: the box covers a good part of it, in many shades.
    size_t lit = 0;
    std::set<uint32_t> colours;
    for (size_t i = 0; i < ours.size(); i += 4) {
        if (ours[i] > 8 || ours[i + 1] > 8 || ours[i + 2] > 8) {
            ++lit;
            colours.insert(uint32_t(ours[i]) << 16 | uint32_t(ours[i + 1]) << 8 | ours[i + 2]);
        }
    }
    EXPECT_GT(lit, ours.size() / 4 / 20);
    EXPECT_GT(colours.size(), 100u);

    size_t differing = 0;
    for (size_t i = 0; i < ours.size(); i += 4)
        differing += (ours[i] != theirs[i] || ours[i + 1] != theirs[i + 1] || ours[i + 2] != theirs[i + 2]) ? 1 : 0;
    EXPECT_EQ(differing, 0u);
}

// The pig the content tool made (its mesh record, as the build wrote it), written as OBJ and
// imported, draws the same pixels as the content tool's own record: every position, normal and
// uv survives the trip through the text of an OBJ file and Assimp's reading of it.
TEST_F(SceneImportRenderTest, TheContentToolsPigDrawsTheSameImportedFromObj)
{
    const std::string content = std::string(KIRO_DATA_DIR) + "/Pig.dae";
    ASSERT_TRUE(fs::exists(content + "/scene.txt")) << "the build makes the content before the tests";
    // The model node of the content tool's scene and its mesh, read as the Database reads them.
    const std::string contentScene = content + "/scene.txt";
    Scene stored;
    {
        KiroSerialize::TextArchive archive(contentScene, false);
        KiroSerialize::InputSerializer(archive).read(stored);
        ASSERT_TRUE(archive.close());
    }
    const Mesh* pig = nullptr;
    for (const Node& root : stored.nodes)
        for (const Node& child : root.children)
            if (child.mesh != nullptr && pig == nullptr)
                pig = child.mesh;
    ASSERT_NE(pig, nullptr);
    ASSERT_FALSE(pig->surfaces.empty());
    const Material* skin = pig->surfaces[0].material;
    ASSERT_NE(skin, nullptr);
    const std::string picture = skin->diffuseMap();
    ASSERT_NE(picture, "null");

    // The content tool's mesh and material records beside a scene of just the model node, in
    // this test's data directory, with the picture the material names.
    const std::string ownScene = data_ + "/Pig.dae/scene.txt";
    fs::create_directories(data_ + "/Pig.dae");
    fs::create_directories(fs::path(data_ + "/" + picture).parent_path());
    fs::copy_file(std::string(KIRO_DATA_DIR) + "/" + picture, data_ + "/" + picture);
    for (const std::string& name : {pig->name, skin->name})
        fs::copy_file(Database::resourcePath(contentScene, name), Database::resourcePath(ownScene, name));
    std::ofstream(ownScene) << "Pig.dae/Scene 1 Pig.dae/Model 0 null " << pig->name << " null null 0\n";

    // The OBJ: shortest round-trip decimals for every number.
    const std::string objDir = dir_ + "/obj";
    fs::create_directories(objDir);
    const std::string pictureFile = fs::path(picture).filename().string();
    fs::copy_file(std::string(KIRO_DATA_DIR) + "/" + picture, objDir + "/" + pictureFile);
    std::ofstream(objDir + "/pig.mtl") << "newmtl PigSkin\nKd 1 1 1\nmap_Kd " << pictureFile << "\n";
    {
        std::ofstream obj(objDir + "/pig.obj");
        obj << "mtllib pig.mtl\no Model\nusemtl PigSkin\n";
        char line[128];
        for (const Vec3& v : pig->positions) {
            std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", double(v.x), double(v.y), double(v.z));
            obj << line;
        }
        for (const Vec2& t : pig->uvs) {
            std::snprintf(line, sizeof line, "vt %.9g %.9g\n", double(t.x), double(t.y));
            obj << line;
        }
        for (const Vec3& n : pig->normals) {
            std::snprintf(line, sizeof line, "vn %.9g %.9g %.9g\n", double(n.x), double(n.y), double(n.z));
            obj << line;
        }
        for (const Surface& surface : pig->surfaces) {
            ASSERT_EQ(surface.primitive, kPrimitiveTriangles);
            for (size_t i = 0; i < surface.positionIndices.size(); i += 3) {
                obj << "f";
                for (size_t k = i; k < i + 3; ++k)
                    obj << " " << surface.positionIndices[k] + 1 << "/" << surface.uvIndices[k] + 1 << "/"
                        << surface.normalIndices[k] + 1;
                obj << "\n";
            }
        }
    }
    Database::instance()->clear();
    FxScene* imported = importAndLoad(objDir + "/pig.obj", "PigObj.obj");
    scenes_.emplace_back(loadScene("Pig.dae", "scene"));
    FxScene* own = scenes_.back().get();
    EXPECT_TRUE(Database::instance()->fallbacks().empty());

    auto draw = [&](FxScene* scene) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(40.0, double(kWidth) / kHeight, 0.3, 30.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        gluLookAt(2.6, 1.6, 3.6, 0.0, 0.6, 0.9, 0, 1, 0);
        const GLfloat towards[4] = {0.5f, 0.8f, 0.4f, 0.0f};
        glLightfv(GL_LIGHT0, GL_POSITION, towards);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_DEPTH_TEST);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        SceneRenderer::instance()->render(scene, "default");
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
        return readPixels(0, 0, kWidth, kHeight);
    };
    const std::vector<uint8_t> ours = draw(own);
    const std::vector<uint8_t> theirs = draw(imported);

    size_t lit = 0, differing = 0;
    for (size_t i = 0; i < ours.size(); i += 4) {
        lit += (ours[i] > 8 || ours[i + 1] > 8 || ours[i + 2] > 8) ? 1 : 0;
        differing += (ours[i] != theirs[i] || ours[i + 1] != theirs[i + 1] || ours[i + 2] != theirs[i + 2]) ? 1 : 0;
    }
    EXPECT_GT(lit, ours.size() / 4 / 10) << "the pig fills a good part of the frame";
    EXPECT_EQ(differing, 0u);
}
