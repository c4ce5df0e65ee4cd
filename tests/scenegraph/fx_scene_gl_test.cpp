// Runtime scene built from real scene files with a real GL context: the aim rule, light and
// camera filing, node lookup, world matrices, display lists (read back through GL feedback),
// materials and what a scene releases.
#include "support/scene_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "render/material.h"
#include "render/shader.h"
#include "render/texture.h"
#include "scenegraph/archive.h"
#include "scenegraph/database.h"
#include "scenegraph/fx_scene.h"
#include "support/log_recorder.h"

using namespace KiroSceneGraph;
namespace fs = std::filesystem;

namespace {

// One vertex as GL feedback (GL_3D_COLOR_TEXTURE) reports it.
struct FeedbackVertex {
    // Window coordinates, then the first two texture coordinates. The colour that GL reports
    // between them is dropped.
    float x, y, z;
    float s, t;
};
using FeedbackPolygon = std::vector<FeedbackVertex>;

// The polygons a display list draws, in window coordinates, with an orthographic view of
// [-10, 10] on both axes.
std::vector<FeedbackPolygon> feedback(GLuint list)
{
    // Only the projection is replaced, and it is restored below. The modelview matrix in force at
    // the call still applies to the list.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(-10, 10, -10, 10, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    std::vector<GLfloat> buffer(1 << 16);
    // GL needs the buffer before it enters feedback mode; glRenderMode(GL_FEEDBACK) without one is
    // an error.
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR_TEXTURE, buffer.data());
    glRenderMode(GL_FEEDBACK);
    glCallList(list);
    // Leaving feedback mode returns how many values were written to the buffer, and that bounds
    // the parsing loop below.
    const GLint used = glRenderMode(GL_RENDER);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);

    std::vector<FeedbackPolygon> polygons;
    // A vertex takes eleven values: x y z, four of colour and four of texture. That puts s at
    // offset 7 and t at offset 8.
    const int stride = 3 + 4 + 4;
    // The loop has no step of its own, because the records differ in length. A triangle takes 2 +
    // 3 * 11 = 35 values: the token, the vertex count and three vertices.
    for (GLint i = 0; i < used;) {
        const GLfloat token = buffer[i++];
        if (token == GL_POLYGON_TOKEN) {
            const int count = static_cast<int>(buffer[i++]);
            FeedbackPolygon polygon;
            for (int v = 0; v < count; ++v, i += stride)
                polygon.push_back({buffer[i], buffer[i + 1], buffer[i + 2], buffer[i + 7], buffer[i + 8]});
            polygons.push_back(polygon);
        } else if (token == GL_PASS_THROUGH_TOKEN) {
            // A pass-through token is followed by a single value, which is skipped.
            i += 1;
        } else {
            // The length of an unexpected record is not known here, so reading on would take its
            // data for tokens.
            ADD_FAILURE() << "unexpected feedback token " << token;
            break;
        }
    }
    return polygons;
}

// Adds up the vertices of all polygons, which lets a test allow for GL handing back quads whole or
// split.
size_t vertexCount(const std::vector<FeedbackPolygon>& polygons)
{
    size_t count = 0;
    for (const FeedbackPolygon& p : polygons)
        count += p.size();
    return count;
}

// A 2x2 uncompressed 24-bit TGA.
void writeTga(const std::string& path)
{
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    // Two by two pixels of three bytes each make the 12 bytes.
    const uint8_t pixels[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    out.write(reinterpret_cast<const char*>(pixels), sizeof pixels);
}

// The base class supplies file() for records, load() for a scene text, dataDir_ and scene_. scene_
// owns the loaded scene, so the raw pointers a test takes from it are good only until scene_ is
// reset or replaced.
class FxSceneTest : public SceneFileTest {
protected:
    FxSceneTest() : SceneFileTest("kiro-fx-scene", "T.dae") {}
};

}  // namespace

TEST_F(FxSceneTest, AimComesFromSiblingsWhenAChildHasACamera)
{
    file("Cam-Camera", "T.dae/Cam-Camera 1 2 3");
    // The first line is the scene's name and its number of roots. A node is its name, a flag, the
    // names of its transform, mesh, light and camera, and its number of children, who follow it
    // directly. The indentation is only for the reader.
    FxScene* scene = load("T.dae/Scene 2\n"
                          "T.dae/Root 0 null null null null 4\n"
                          "  T.dae/Cam 0 null null null T.dae/Cam-Camera 0\n"
                          "  T.dae/Cam_aim 0 null null null null 0\n"
                          "  T.dae/Box 0 null null null null 0\n"
                          "  T.dae/Cam_up 0 null null null null 0\n"
                          "T.dae/Group 0 null null null null 2\n"
                          "  T.dae/Plain 0 null null null null 0\n"
                          "  T.dae/Plain_aim 0 null null null null 0\n");
    ASSERT_EQ(scene->roots.size(), 2u);
    FxNode* root = scene->findNode("T.dae/Root");
    ASSERT_NE(root, nullptr);
    FxNode* cam = root->findChild("T.dae/Cam");
    FxNode* aim = root->findChild("T.dae/Cam_aim");
    ASSERT_NE(cam, nullptr);
    ASSERT_NE(aim, nullptr);
    // The partners are found among the siblings by name: the node's own name with "_aim" or "_up"
    // added.
    EXPECT_EQ(cam->aim, aim);
    EXPECT_EQ(cam->up, root->findChild("T.dae/Cam_up"));
    // Box does have a camera among its siblings, but there is no Box_aim, so it stays without an
    // aim.
    EXPECT_EQ(root->findChild("T.dae/Box")->aim, nullptr);
    EXPECT_EQ(aim->aim, nullptr);
    EXPECT_EQ(root->aim, nullptr);
    EXPECT_EQ(cam->parent, root);
    EXPECT_EQ(root->parent, nullptr);

    // No child of Group has a camera: no aim even though a matching sibling exists.
    FxNode* group = scene->findNode("T.dae/Group");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->findChild("T.dae/Plain")->aim, nullptr);
}

// A flat scene: 10^5 siblings under one node, one of them a camera. The aim and up nodes come
// last, each twice (the first of a name is the one found), and a plain sibling has an aim too.
TEST_F(FxSceneTest, CameraAmongAHundredThousandSiblingsFindsItsAimAndUpInLinearTime)
{
    constexpr int kSiblings = 100000;
    file("Cam-Camera", "T.dae/Cam-Camera 1 2 3");
    // The child count is one camera, the plain siblings and the five aim and up nodes: kSiblings +
    // 6. It must match the lines added below, since the reader takes that many nodes as children.
    std::string text = "T.dae/Scene 1\nT.dae/Root 0 null null null null " + std::to_string(kSiblings + 6) + "\n";
    text += "  T.dae/Cam 0 null null null T.dae/Cam-Camera 0\n";
    for (int i = 0; i < kSiblings; ++i)
        text += "  T.dae/N" + std::to_string(i) + " 0 null null null null 0\n";
    for (const char* name : {"T.dae/N7_aim", "T.dae/Cam_up", "T.dae/Cam_aim", "T.dae/Cam_aim", "T.dae/Cam_up"})
        text += std::string("  ") + name + " 0 null null null null 0\n";

    const auto start = std::chrono::steady_clock::now();
    FxScene* scene = load(text);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Reading and building take well under a second here; a lookup per child that scans all the
    // children takes most of a minute. Printed, not checked: the machine may be busy.
    std::printf("fx_scene: %d siblings read and linked in %.2f s\n", kSiblings, seconds);

    FxNode* root = scene->findNode("T.dae/Root");
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->children.size(), static_cast<size_t>(kSiblings + 6));
    FxNode* cam = root->children[0].get();
    ASSERT_TRUE(cam->hasCamera());
    // The camera is child 0 and N0 is child 1, so the added nodes start at kSiblings + 1: N7_aim,
    // Cam_up, Cam_aim, then the second Cam_aim and Cam_up. The pointers must be those of the
    // earlier copies, at + 3 and + 2.
    EXPECT_EQ(cam->aim, root->children[kSiblings + 3].get());
    EXPECT_EQ(cam->up, root->children[kSiblings + 2].get());
    EXPECT_EQ(cam->aim->name, "T.dae/Cam_aim");
    EXPECT_EQ(cam->up->name, "T.dae/Cam_up");
    // N7 is child 8, one further on than its number because the camera comes first. Child 9 is N8,
    // which has no aim node.
    EXPECT_EQ(root->children[8]->aim, root->children[kSiblings + 1].get());
    EXPECT_EQ(root->children[8]->name, "T.dae/N7");
    EXPECT_EQ(root->children[9]->aim, nullptr);
    EXPECT_EQ(scene->findCamera("T.dae/Cam-Camera"), cam);
    EXPECT_TRUE(Database::instance()->fallbacks().empty());
}

TEST_F(FxSceneTest, RootCameraKeepsNoAim)
{
    file("C-Camera", "T.dae/C-Camera 0 0 0");
    // Both nodes are roots, so they have no parent whose children could be linked. The matching
    // name alone gives no aim, but the camera is still filed and found.
    FxScene* scene = load("T.dae/Scene 2\n"
                          "T.dae/C 0 null null null T.dae/C-Camera 0\n"
                          "T.dae/C_aim 0 null null null null 0\n");
    FxNode* camera = scene->findNode("T.dae/C");
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(camera->hasCamera());
    EXPECT_EQ(camera->aim, nullptr);
    EXPECT_EQ(scene->findCamera("T.dae/C-Camera"), camera);
    EXPECT_EQ(scene->firstCamera(), camera);
}

TEST_F(FxSceneTest, LightsAndCamerasAreFiledByTheirResourceNames)
{
    file("L", "T.dae/L 0 1 1 1 1 1 0 0");
    file("C1", "T.dae/C1 0 0 0");
    file("C2", "T.dae/C2 0 0 0");
    FxScene* scene = load("T.dae/Scene 2\n"
                          "T.dae/Both 0 null null T.dae/L T.dae/C1 1\n"
                          "  T.dae/Again 0 null null T.dae/L null 0\n"
                          "T.dae/Cams 0 null null null T.dae/C2 0\n");
    // Both and Again refer to the same light and share one entry. C1 is not filed, since its node
    // went in as a light, which leaves C2 as the only camera.
    ASSERT_EQ(scene->lights.size(), 1u);
    ASSERT_EQ(scene->cameras.size(), 1u);
    // A node with a light and a camera counts as a light; the later node under the same light
    // name replaces the earlier one (depth first: Both, then its child Again).
    EXPECT_EQ(scene->lights.at("T.dae/L")->name, "T.dae/Again");
    EXPECT_EQ(scene->findCamera("T.dae/C1"), nullptr);
    EXPECT_EQ(scene->findCamera("T.dae/C2"), scene->findNode("T.dae/Cams"));
    // A lookup through operator[] of a map would have filed an empty entry for the absent C1.
    EXPECT_EQ(scene->cameras.size(), 1u) << "a lookup must not add an entry";
    EXPECT_TRUE(scene->hasLights());
    EXPECT_TRUE(scene->hasCameras());
    // Filing as a light affects only the scene's camera table. The node itself keeps its camera.
    EXPECT_TRUE(scene->findNode("T.dae/Both")->hasCamera());
}

TEST_F(FxSceneTest, FindNodeSearchesRootsAndFindChildOnlyChildren)
{
    // T.dae/B is used twice, as a child of A and as a root, so the pointer returned shows which
    // level was searched.
    FxScene* scene = load("T.dae/Scene 2\n"
                          "T.dae/A 0 null null null null 1\n"
                          "  T.dae/B 0 null null null null 1\n"
                          "    T.dae/C 0 null null null null 0\n"
                          "T.dae/B 0 null null null null 0\n");
    FxNode* a = scene->findNode("T.dae/A");
    ASSERT_NE(a, nullptr);
    // C lies two levels down. It has to be reached one findChild() at a time, as done further
    // below.
    EXPECT_EQ(scene->findNode("T.dae/C"), nullptr);
    EXPECT_EQ(scene->findNode("T.dae/B"), scene->roots[1].get());
    // Names are compared with case.
    EXPECT_EQ(scene->findNode("t.dae/a"), nullptr);
    ASSERT_NE(a->findChild("T.dae/B"), nullptr);
    EXPECT_EQ(a->findChild("T.dae/C"), nullptr);
    EXPECT_EQ(a->findChild("T.dae/B")->findChild("T.dae/C")->name, "T.dae/C");
    EXPECT_FALSE(scene->hasLights());
    EXPECT_FALSE(scene->hasCameras());
    EXPECT_EQ(scene->firstCamera(), nullptr);
}

TEST_F(FxSceneTest, WorldMatricesAndANodeWithoutTransform)
{
    file("TA", "T.dae/TA " + translation(100, 0, 0));
    file("TB", "T.dae/TB " + translation(1, 2, 3));
    file("TC", "T.dae/TC " + translation(10, 0, 0));
    FxScene* scene = load("T.dae/Scene 2\n"
                          "T.dae/A 0 T.dae/TA null null null 1\n"
                          "  T.dae/Gap 0 null null null null 1\n"
                          "    T.dae/C 0 T.dae/TC null null null 0\n"
                          "T.dae/B 0 T.dae/TB null null null 1\n"
                          "  T.dae/BC 0 T.dae/TC null null null 0\n");
    FxNode* a = scene->findNode("T.dae/A");
    FxNode* c = a->findChild("T.dae/Gap")->findChild("T.dae/C");
    FxNode* b = scene->findNode("T.dae/B");
    FxNode* bc = b->findChild("T.dae/BC");
    // A root's world matrix is its own matrix. If Gap passed it on, C below would come out at 100
    // + 10 = 110 instead of 10.
    EXPECT_EQ(a->transform->world[12], 100.0f);
    // Below a node without a transform, the world matrix is the local one.
    EXPECT_EQ(c->transform->world[12], 10.0f);
    EXPECT_EQ(b->transform->world[13], 2.0f);
    // B moves by (1, 2, 3) and its child by 10 along x, so the child ends at (1 + 10, 2, 3).
    EXPECT_EQ(bc->transform->world[12], 11.0f);
    EXPECT_EQ(bc->transform->world[13], 2.0f);
    EXPECT_EQ(bc->transform->world[14], 3.0f);
    EXPECT_FALSE(a->findChild("T.dae/Gap")->hasTransform());
}

TEST_F(FxSceneTest, WorldIsParentWorldTimesLocal)
{
    // Parent turned 90 degrees about y, child moved along x: the child's local translation is
    // turned by the parent (x goes to -z), which it is not when the product runs the wrong way.
    file("Turn", "T.dae/Turn 0 0 -1 0  0 1 0 0  1 0 0 0  0 0 0 1");
    file("Move", "T.dae/Move " + translation(1, 0, 0));
    FxScene* scene = load("T.dae/Scene 1\n"
                          "T.dae/P 0 T.dae/Turn null null null 1\n"
                          "  T.dae/C 0 T.dae/Move null null null 0\n");
    const Matrix4& world = scene->findNode("T.dae/P")->findChild("T.dae/C")->transform->world;
    // The local move (1, 0, 0) becomes (0, 0, -1). With the factors swapped the translation would
    // stay (1, 0, 0), so elements 12 and 14 are the ones that tell the order; element 2 is -1
    // either way.
    EXPECT_NEAR(world[12], 0.0f, 1e-6f);
    EXPECT_NEAR(world[14], -1.0f, 1e-6f);
    EXPECT_NEAR(world[2], -1.0f, 1e-6f);
}

TEST_F(FxSceneTest, UpdateTransformMovesTheNodeAndDescendantsNotSiblings)
{
    file("TP", "T.dae/TP " + translation(0, 0, 0));
    file("TK", "T.dae/TK " + translation(1, 0, 0));
    file("TS", "T.dae/TS " + translation(0, 5, 0));
    FxScene* scene = load("T.dae/Scene 1\n"
                          "T.dae/Root 0 null null null null 2\n"
                          "  T.dae/P 0 T.dae/TP null null null 1\n"
                          "    T.dae/K 0 T.dae/TK null null null 0\n"
                          "  T.dae/S 0 T.dae/TS null null null 0\n");
    FxNode* root = scene->findNode("T.dae/Root");
    FxNode* p = root->findChild("T.dae/P");
    FxNode* k = p->findChild("T.dae/K");
    FxNode* s = root->findChild("T.dae/S");
    // transform() leads to the Transform resource itself, and local() reads from it, so the change
    // shows there at once. The world matrix is a stored result and stays as it was.
    p->transform->transform()->matrix[12] = 7.0f;
    EXPECT_EQ(p->transform->local()[12], 7.0f);
    EXPECT_EQ(p->transform->world[12], 0.0f) << "world changes only on updateTransform";
    // The sibling shares the parent; write into its matrix too, to see it is not recomputed.
    s->transform->transform()->matrix[13] = 9.0f;
    // Root has no transform, so P's world becomes its local matrix with x = 7. K adds its own 1
    // and comes to 8.
    p->updateTransform();
    EXPECT_EQ(p->transform->world[12], 7.0f);
    EXPECT_EQ(k->transform->world[12], 8.0f);
    // Still the 5 from the load although the matrix now holds 9: the update starts at P and goes
    // down only.
    EXPECT_EQ(s->transform->world[13], 5.0f);
}

TEST_F(FxSceneTest, DisplayListsFollowTheSurfaceData)
{
    // Positions of a unit square; uv (0.25, 0.75) on every vertex of the first surface.
    file("M", "T.dae/M\n"
              "4  0 0 0  1 0 0  1 1 0  0 1 0\n"
              "1  0 0 1\n"
              "1  0.25 0.75\n"
              "4\n"
              "0 null 3 0 1 2  3 0 0 0  3 0 0 0\n"      // one triangle, flipped uv
              "3 null 8 0 1 2 3 0 1 2 3  0  0\n"        // two quads
              "1 null 3 0 1 2  0  0\n"                  // primitive 1: nothing
              "0 null 7 0 1 2 0 9 2 3  1 0  1 5\n");    // second triangle out of range, one left over
    // Each surface line above is a primitive, a material, then position, normal and uv indices,
    // each led by its count. The fourth surface has seven positions: 0 1 2 is drawn, 0 9 2 is
    // dropped for index 9 when there are four positions, and the lone 3 completes nothing.
    FxScene* scene = load("T.dae/Scene 1\nT.dae/N 0 null T.dae/M null null 0\n");
    FxNode* node = scene->findNode("T.dae/N");
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->hasMesh());
    ASSERT_EQ(node->mesh->surfaces.size(), 4u);

    const auto triangle = feedback(node->mesh->surfaces[0]->displayList);
    ASSERT_EQ(triangle.size(), 1u);
    ASSERT_EQ(triangle[0].size(), 3u);
    for (const FeedbackVertex& v : triangle[0]) {
        EXPECT_FLOAT_EQ(v.s, 0.25f);
        // The v coordinate is flipped when the list is built: 1 - 0.75 = 0.25. The u coordinate
        // passes unchanged.
        EXPECT_FLOAT_EQ(v.t, 0.25f);
    }

    const auto quads = feedback(node->mesh->surfaces[1]->displayList);
    // Two quads are 8 vertices when reported whole. Split into triangles they are 4 * 3 = 12.
    EXPECT_EQ(vertexCount(quads) == 8 || vertexCount(quads) == 12, true)
        << "two quads, as quads or split into triangles: " << vertexCount(quads);
    EXPECT_GE(quads.size(), 2u);

    // The surface draws nothing but still has a display list, so calling it needs no special case.
    EXPECT_TRUE(feedback(node->mesh->surfaces[2]->displayList).empty());
    EXPECT_TRUE(glIsList(node->mesh->surfaces[2]->displayList));

    // The triangle holding index 9 is left out, the seventh index makes no triangle, and the
    // short normal and uv index arrays (uv index 5 beyond the one uv) stay inside their arrays.
    const auto guarded = feedback(node->mesh->surfaces[3]->displayList);
    ASSERT_EQ(guarded.size(), 1u);
    // The same flipped value that the first surface gives, although the uv index here is 5 and
    // there is only one uv.
    EXPECT_FLOAT_EQ(guarded[0][0].t, 0.25f);
}

TEST_F(FxSceneTest, SurfacesSharingAMaterialGetTheirOwnFxMaterialsAndShareTextures)
{
    writeTga(dataDir_ + "/skin.tga");
    file("Skin", "T.dae/Skin 0 0 0 0 1 1 1 1 0 0 0 0 0 0 0 0 0.5 skin.tga null null skin.tga null null null null");
    // Two surfaces with the same three positions and the same material name, so one Material
    // resource serves two runtime materials.
    file("M", "T.dae/M 3 0 0 0 1 0 0 0 1 0 0 0 2 0 T.dae/Skin 3 0 1 2 0 0 0 T.dae/Skin 3 0 1 2 0 0");
    FxScene* scene = load("T.dae/Scene 1\nT.dae/N 0 null T.dae/M null null 0\n");
    FxMesh* mesh = scene->findNode("T.dae/N")->mesh.get();
    ASSERT_EQ(mesh->surfaces.size(), 2u);
    FxMaterial* a = mesh->surfaces[0]->material;
    FxMaterial* b = mesh->surfaces[1]->material;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The runtime materials are separate objects, so a shader attached to one surface's material
    // does not appear on the other. The textures behind them are shared.
    EXPECT_NE(a, b);
    ASSERT_NE(a->diffuse, nullptr);
    EXPECT_EQ(a->diffuse, b->diffuse);
    // The diffuse and emission slots name the same file, and a file gives one texture object.
    EXPECT_EQ(a->emission, a->diffuse);
    EXPECT_EQ(a->program, nullptr);
    EXPECT_EQ(a->shader, nullptr);
    EXPECT_EQ(a->name, "T.dae/Skin");
    EXPECT_EQ(a->type(), kTypeMaterial);
    // Textures are looked up in the container by their full path, data directory included, and not
    // by the name written in the record.
    EXPECT_EQ(a->diffuse, GL_TextureContainer::instance()->find(dataDir_ + "/skin.tga"));
    EXPECT_TRUE(Database::instance()->fallbacks().empty());
}

TEST_F(FxSceneTest, MissingTextureAndMissingFilesAreListedAsFallbacks)
{
    file("Skin", "T.dae/Skin 0 0 0 0 1 1 1 1 0 0 0 0 0 0 0 0 0 nothere.jpg null null null null null null null");
    file("M", "T.dae/M 3 0 0 0 1 0 0 0 1 0 0 0 1 0 T.dae/Skin 3 0 1 2 0 0");
    const LogRecorder quiet;  // what this load says is expected: kept out of the output
    FxScene* scene = load("T.dae/Scene 1\nT.dae/N 0 T.dae/Gone-Xform T.dae/M null null 0\n");
    FxNode* node = scene->findNode("T.dae/N");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->mesh->surfaces[0]->material->diffuse, nullptr);
    // The missing transform file gives an identity transform.
    ASSERT_TRUE(node->hasTransform());
    EXPECT_EQ(node->transform->world[12], 0.0f);
    EXPECT_EQ(node->transform->world[0], 1.0f);
    const std::vector<std::string>& fallbacks = Database::instance()->fallbacks();
    // One entry for the texture file and one for the transform file. The slots and references that
    // say "null" are not fallbacks.
    EXPECT_EQ(fallbacks.size(), 2u);
}

TEST_F(FxSceneTest, MaterialNamingADirectoryLoadsNothingFromIt)
{
    // Directories stand in for any non-regular file (a FIFO would block the loader).
    fs::create_directories(dataDir_ + "/shaders/dir.vp");
    ShaderManager::instance()->setDataDirectory(dataDir_ + "/shaders");
    // Slot 0 names the directory T.dae, slot 3 the data directory itself as "." and slot 5 the
    // directory dir.vp made above. The paths exist, so a check for existence alone would let them
    // through.
    file("Odd", "T.dae/Odd 0 0 0 0 1 1 1 1 0 0 0 0 0 0 0 0 0 T.dae null null . null dir.vp null null");
    file("M", "T.dae/M 3 0 0 0 1 0 0 0 1 0 0 0 1 0 T.dae/Odd 3 0 1 2 0 0");
    const LogRecorder quiet;  // what this load says is expected: kept out of the output
    FxScene* scene = load("T.dae/Scene 1\nT.dae/N 0 null T.dae/M null null 0\n");
    // ShaderManager is shared by the whole process. The directory is set back right after the load
    // and before the assertions, since a failing ASSERT would otherwise leave later tests with the
    // scratch path.
    ShaderManager::instance()->setDataDirectory("data");
    FxMaterial* material = scene->findNode("T.dae/N")->mesh->surfaces[0]->material;
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->diffuse, nullptr);
    EXPECT_EQ(material->emission, nullptr);
    EXPECT_EQ(material->program, nullptr);
    // Two textures and one shader program, one entry for each.
    EXPECT_EQ(Database::instance()->fallbacks().size(), 3u);
}

// Each load tells its first fallbacks line by line and the rest in one line at its end.
TEST_F(FxSceneTest, LoadTellsAFewFallbacksAndCountsTheRest)
{
    // Five nodes more than the limit, each with a missing transform file of its own. The first
    // ones get a line each and the last five end up in the summary.
    const size_t kNodes = Database::kFallbackLinesPerLoad + 5;
    std::string text = "T.dae/Scene " + std::to_string(kNodes) + "\n";
    for (size_t i = 0; i < kNodes; ++i)
        text += "T.dae/N" + std::to_string(i) + " 0 T.dae/Gone" + std::to_string(i) + "-Xform null null null 0\n";
    LogRecorder logged;
    FxScene* scene = load(text);
    std::string messages = logged.text();
    ASSERT_EQ(scene->roots.size(), kNodes);
    EXPECT_EQ(Database::instance()->fallbacks().size(), kNodes);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), static_cast<long>(Database::kFallbackLinesPerLoad + 1))
        << messages;
    const std::string summary = "database: 5 more fallbacks to defaults not told (" + dataDir_ + "/T.dae/scene.txt)\n";
    // Both sizes are unsigned. If the text were shorter than the summary, the subtraction below
    // would wrap around and substr() would throw.
    ASSERT_GE(messages.size(), summary.size());
    // Comparing the tail of the text checks that the summary comes after the separate lines.
    EXPECT_EQ(messages.substr(messages.size() - summary.size()), summary) << messages;

    // The next load starts telling again.
    logged.clear();
    // One fallback, below the limit: it gets its own line and there is no summary.
    load("T.dae/Scene 1\nT.dae/N 0 T.dae/Other-Xform null null null 0\n");
    messages = logged.text();
    EXPECT_EQ(messages, "database: missing resource file, T.dae/Other-Xform left at defaults (" + dataDir_ +
                            "/T.dae/Other-Xform.txt)\n");
}

// Texture and shader names lead into their data directories only: one that is absolute or has a
// ".." component is refused before any file is opened, even when the file it names exists.
TEST_F(FxSceneTest, TextureAndShaderNamesThatLeaveTheirDataDirectoryAreRefused)
{
    writeTga(dataDir_ + "/skin.tga");
    fs::create_directories(dataDir_ + "/shaders");
    std::ofstream(dataDir_ + "/shaders/plain.vp") << "void main() { gl_Position = ftransform(); }\n";
    std::ofstream(dataDir_ + "/shaders/plain.fp") << "void main() { gl_FragColor = vec4(1.0); }\n";
    std::ofstream(dataDir_ + "/outside.fp") << "void main() { gl_FragColor = vec4(0.5); }\n";
    ShaderManager::instance()->setDataDirectory(dataDir_ + "/shaders");
    // The scratch directory's own name, used to build "../<name>/skin.tga". That path leads back
    // to a file that exists, so its refusal can only come from the name.
    const std::string self = fs::path(dataDir_).filename().string();

    struct Case {
        std::string texture;
        std::string vertex;
        std::string fragment;
        bool refused;
        std::string says;  // on stderr when refused
    };
    // A refused texture is reported as the data directory, a slash and the name, even when the
    // name is itself absolute; hence the double slash before proc. A refused shader is reported
    // with both names, because the pair makes one program. A "." component is accepted.
    const Case cases[] = {
        // The same files under names inside the directories load.
        {"skin.tga", "plain.vp", "plain.fp", false, ""},
        {"./skin.tga", "null", "plain.fp", false, ""},
        {"../" + self + "/skin.tga", "null", "null", true,
         "database: scene texture name leaves the data directory (" + dataDir_ + "/../" + self + "/skin.tga)"},
        {dataDir_ + "/skin.tga", "null", "null", true,
         "database: scene texture name leaves the data directory (" + dataDir_ + "/" + dataDir_ + "/skin.tga)"},
        {"../../../../../../../../etc/passwd", "null", "null", true,
         "database: scene texture name leaves the data directory (" + dataDir_ + "/../../../../../../../../etc/passwd)"},
        {"/proc/self/environ", "null", "null", true,
         "database: scene texture name leaves the data directory (" + dataDir_ + "//proc/self/environ)"},
        {"null", "plain.vp", "../outside.fp", true,
         "database: scene shader name leaves the data directory (plain.vp ../outside.fp)"},
        {"null", dataDir_ + "/shaders/plain.vp", "plain.fp", true,
         "database: scene shader name leaves the data directory (" + dataDir_ + "/shaders/plain.vp plain.fp)"},
        {"null", "/proc/self/environ", "null", true,
         "database: scene shader name leaves the data directory (/proc/self/environ null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texture + " " + c.vertex + " " + c.fragment);
        // The old scene goes before the database is cleared, because runtime objects such as
        // transforms refer to the resources they were built from.
        scene_.reset();
        // Each case writes a new Skin.txt under the same name. Without clearing, the material
        // filed by the previous case would be used and the new file never read.
        Database::instance()->clear();
        file("Skin", "T.dae/Skin 0 0 0 0 1 1 1 1 0 0 0 0 0 0 0 0 0 " + c.texture + " null null null null " + c.vertex +
                         " " + c.fragment + " null");
        file("M", "T.dae/M 3 0 0 0 1 0 0 0 1 0 0 0 1 0 T.dae/Skin 3 0 1 2 0 0");
        LogRecorder logged;
        FxScene* scene = load("T.dae/Scene 1\nT.dae/N 0 null T.dae/M null null 0\n");
        const std::string messages = logged.text();
        FxMaterial* material = scene->findNode("T.dae/N")->mesh->surfaces[0]->material;
        ASSERT_NE(material, nullptr);
        if (!c.refused) {
            // Each accepted case names a texture and at least a fragment shader, so both must be
            // present.
            EXPECT_NE(material->diffuse, nullptr);
            EXPECT_NE(material->program, nullptr);
            EXPECT_TRUE(Database::instance()->fallbacks().empty()) << messages;
            continue;
        }
        // In a refused case only the texture or only the shaders are named and the other is
        // "null", so neither object exists.
        EXPECT_EQ(material->diffuse, nullptr);
        EXPECT_EQ(material->program, nullptr);
        // The full text is compared: the refusal is the only message, with no extra line about a
        // missing file.
        EXPECT_EQ(messages, c.says + "\n");
        EXPECT_EQ(Database::instance()->fallbacks().size(), 1u);
    }
    ShaderManager::instance()->setDataDirectory("data");
}

TEST_F(FxSceneTest, MissingSceneFileGivesAnEmptyScene)
{
    LogRecorder logged;
    // The caller owns what loadScene() returns. Even without a scene file it is an object and not
    // null, so the lookups below can run on it and find nothing.
    std::unique_ptr<FxScene> scene(loadScene("Nowhere.dae", "scene"));
    const std::string messages = logged.text();
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(scene->roots.empty());
    EXPECT_EQ(scene->findNode("Nowhere.dae/Scene"), nullptr);
    EXPECT_EQ(scene->findCamera("Nowhere.dae/Camera"), nullptr);
    ASSERT_EQ(Database::instance()->fallbacks().size(), 1u);
    // The scene file is listed like any other missing record, by a path made of the data
    // directory, the first argument and the second with ".txt" added.
    EXPECT_EQ(Database::instance()->fallbacks()[0], dataDir_ + "/Nowhere.dae/scene.txt");
    EXPECT_NE(messages.find("database: "), std::string::npos);
}

TEST_F(FxSceneTest, TypeIdsOfTheRuntimeObjects)
{
    file("X", "T.dae/X " + translation(0, 0, 0));
    // Zero positions, normals, uvs and surfaces: an empty mesh is a valid record, and the node
    // still gets a mesh object for it.
    file("M", "T.dae/M 0 0 0 0");
    file("L", "T.dae/L 0 1 1 1 1 1 0 0");
    file("C", "T.dae/C 0 0 0");
    // The 1 after the node's name is its flag. The node has all four kinds of resource, so one
    // load covers every runtime type.
    FxScene* scene = load("T.dae/Scene 1\nT.dae/N 1 T.dae/X T.dae/M T.dae/L T.dae/C 0\n");
    FxNode* node = scene->findNode("T.dae/N");
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->flag);
    EXPECT_EQ(scene->type(), kTypeScene);
    EXPECT_EQ(scene->name, "T.dae/Scene");
    EXPECT_EQ(node->type(), kTypeNode);
    EXPECT_EQ(node->transform->type(), kTypeTransform);
    EXPECT_EQ(node->mesh->type(), kTypeMesh);
    EXPECT_EQ(node->light->type(), kTypeLight);
    EXPECT_EQ(node->camera->type(), kTypeCamera);
    EXPECT_EQ(node->light->name, "T.dae/L");
    EXPECT_EQ(node->camera->name, "T.dae/C");
    EXPECT_EQ(node->source, nullptr);
    EXPECT_EQ(FxMaterial().type(), kTypeMaterial);
    EXPECT_EQ(FxMaterial().name, "");
}

namespace {

// Counts destroyed CountingShader objects. It outlives a single test, so the test sets it to zero
// before use.
int g_shaderDestroyed = 0;

class CountingShader : public MaterialShader {
public:
    // The destructor overrides a virtual one, so a deletion through a MaterialShader pointer, the
    // type a material holds, is counted too.
    ~CountingShader() override { ++g_shaderDestroyed; }
};

}  // namespace

TEST_F(FxSceneTest, DeletingTheSceneReleasesItsObjectsButNotAnAttachedShader)
{
    file("M", "T.dae/M 3 0 0 0 1 0 0 0 1 0 0 0 2 0 null 3 0 1 2 0 0 0 null 3 0 1 2 0 0");
    FxScene* scene = load("T.dae/Scene 1\nT.dae/N 0 null T.dae/M null null 0\n");
    FxMesh* mesh = scene->findNode("T.dae/N")->mesh.get();
    // The list ids are copied now because the mesh is gone after the scene is deleted, while
    // glIsList() still needs the numbers.
    const GLuint first = mesh->surfaces[0]->displayList;
    const GLuint second = mesh->surfaces[1]->displayList;
    EXPECT_TRUE(glIsList(first));
    EXPECT_TRUE(glIsList(second));

    g_shaderDestroyed = 0;
    auto* shader = new CountingShader();
    auto* material = new FxMaterial();
    material->shader = shader;
    // The surface takes the new material over, and the test does not delete it. The shader inside
    // it remains the test's own.
    mesh->surfaces[0]->setMaterial(material);
    EXPECT_EQ(mesh->surfaces[0]->material, material);

    // From here on scene, mesh and material point to deleted objects. Only the copied list ids and
    // the shader may still be used.
    scene_.reset();
    EXPECT_FALSE(glIsList(first));
    EXPECT_FALSE(glIsList(second));
    EXPECT_EQ(g_shaderDestroyed, 0) << "the layer's shader was deleted with the scene";
    // The count goes from 0 to 1 here, so this is the only time the shader is destroyed.
    delete shader;
    EXPECT_EQ(g_shaderDestroyed, 1);
}

TEST_F(FxSceneTest, SceneWrittenByTheOutputSerializerLoads)
{
    // These resources live on the stack and are never filed in the database, so whatever the
    // loaded scene shows must have come through the written files.
    Transform transform;
    transform.name = "T.dae/Body-Xform";
    transform.matrix[12] = 2.5f;
    Mesh mesh;
    mesh.name = "T.dae/Body-Mesh";
    mesh.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
    Surface surface;
    // Only positions are indexed, and the normal and uv arrays stay empty. With the primitive left
    // at its default, the three indices make the one polygon read back at the end.
    surface.positionIndices = {0, 1, 2};
    mesh.surfaces.push_back(surface);
    Scene scene;
    scene.name = "T.dae/Scene";
    Node body;
    body.name = "T.dae/Body";
    body.transform = &transform;
    body.mesh = &mesh;
    scene.nodes.push_back(body);
    const std::string scenePath = dataDir_ + "/T.dae/scene.txt";
    // The writer uses the same path rule as the reader: "T.dae/Body-Xform" beside T.dae/scene.txt
    // becomes T.dae/Body-Xform.txt. With any other path the load would fall back to defaults, and
    // the last check would fail.
    ASSERT_TRUE(KiroSerialize::writeRecordFile(Database::resourcePath(scenePath, transform.name), transform));
    ASSERT_TRUE(KiroSerialize::writeRecordFile(Database::resourcePath(scenePath, mesh.name), mesh));
    ASSERT_TRUE(KiroSerialize::writeRecordFile(scenePath, scene));

    // The scene is handed to scene_ so that the fixture owns it, as it does after load().
    scene_.reset(loadScene("T.dae", "scene"));
    FxNode* node = scene_->findNode("T.dae/Body");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->transform->world[12], 2.5f);
    ASSERT_EQ(node->mesh->surfaces.size(), 1u);
    EXPECT_EQ(feedback(node->mesh->surfaces[0]->displayList).size(), 1u);
    EXPECT_TRUE(Database::instance()->fallbacks().empty());
}
