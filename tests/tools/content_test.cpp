// The demo's content as the build makes it: the tools are deterministic, the scene databases
// resolve every reference and hold what the layers look up, the models are framed by their
// cameras and stand where the layers expect them, the pig's uvs meet the right parts of its
// skin picture, the opening's sprite pictures have the shapes its blend needs, and the music
// decodes with the levels the layers react to.
//
// Reads the files the build wrote into the data directory, and runs the content tools (built
// next to the tests) into temporary folders.
#include <gtest/gtest.h>

#include <IL/il.h>
#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "audio/music_player.h"
#include "math/matrix4.h"
#include "math/vec.h"
#include "scenegraph/archive.h"
#include "scenegraph/database.h"
#include "scenegraph/resources.h"

#include "support/scratch_directory.h"

namespace fs = std::filesystem;
using namespace KiroSceneGraph;

namespace {

const std::string kData = KIRO_DATA_DIR;
const std::string kTools = std::string(KIRO_BINARY_DIR) + "/tools/";

uint64_t fnv1a(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Relative path -> hash of every file under dir.
std::map<std::string, uint64_t> hashTree(const fs::path& dir)
{
    std::map<std::string, uint64_t> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file())
            out[fs::relative(e.path(), dir).string()] = fnv1a(e.path().string());
    }
    return out;
}

int run(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---------------------------------------------------------------------------------------------
// Geometry helpers
// ---------------------------------------------------------------------------------------------

struct P {
    double x = 0, y = 0, z = 0;
};
P operator-(P a, P b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(P a, P b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P cross(P a, P b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
P unit(P a)
{
    double l = std::sqrt(dot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

P apply(const Matrix4& m, const Vec3& v)
{
    return {m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12], m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13],
            m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14]};
}

P translationOf(const Node& n) { return {n.transform->matrix[12], n.transform->matrix[13], n.transform->matrix[14]}; }

// The view the scene renderer sets for a camera at eye aimed at centre, and the window's
// projection (45 degrees, 4:3, near 0.1): where a world point lands in normalised device
// coordinates, and its depth in front of the eye.
struct Camera3 {
    P eye, right, up, forward;
    Camera3(P e, P centre) : eye(e)
    {
        forward = unit(centre - e);
        right = unit(cross(forward, P{0, 1, 0}));
        up = cross(right, forward);
    }
    double depth(P p) const { return dot(p - eye, forward); }
    bool inView(P p, double margin = 1.0) const
    {
        const double t = std::tan(22.5 * M_PI / 180.0), aspect = 1024.0 / 768.0;
        double d = depth(p);
        if (d <= 0.1)
            return false;
        double x = dot(p - eye, right) / (d * t * aspect), y = dot(p - eye, up) / (d * t);
        return std::fabs(x) <= margin && std::fabs(y) <= margin;
    }
};

// ---------------------------------------------------------------------------------------------
// Scene database fixture
// ---------------------------------------------------------------------------------------------

class SceneDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        Database::instance()->clear();
        Database::instance()->setDataDirectory(kData);
    }
    void TearDown() override
    {
        Database::instance()->clear();
        Database::instance()->setDataDirectory("data");
    }

    // Reads <data>/<source>/scene.txt with every reference; false when the record was cut
    // short or held a bad token.
    static bool readScene(const std::string& source, Scene& scene)
    {
        KiroSerialize::TextArchive archive(kData + "/" + source + "/scene.txt", false);
        if (!archive.isOpen())
            return false;
        KiroSerialize::InputSerializer(archive).read(scene);
        return archive.close();
    }

    static const Node* child(const Node& parent, const std::string& name)
    {
        for (const Node& c : parent.children)
            if (c.name == name)
                return &c;
        return nullptr;
    }
};

struct SceneCase {
    const char* source;
    const char* root;
    const char* model;
    const char* camera;     // the camera resource's name
    const char* diffuseMap; // of the model's first surface
};

const SceneCase kScenes[] = {
    {"Pig.dae", "Pig.dae/Scene", "Pig.dae/ZBrushPolyMesh3D_defa", "Pig.dae/Camera-Camera", "piggy.jpg"},
    {"ManScattered.dae", "ManScattered.dae/Scene", "ManScattered.dae/ZBrushPolyMesh3D_None",
     "ManScattered.dae/Camera-Camera", "null"},
};

class SceneCases : public SceneDatabase, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(SceneCases, EveryReferenceResolvesToARecordFile)
{
    const SceneCase& c = GetParam();
    Scene scene;
    ASSERT_TRUE(readScene(c.source, scene)) << c.source;
    EXPECT_TRUE(Database::instance()->fallbacks().empty())
        << "first fallback: " << Database::instance()->fallbacks().front();

    ASSERT_EQ(scene.nodes.size(), 1u);
    const Node& root = scene.nodes[0];
    EXPECT_EQ(root.name, c.root);

    const Node* model = child(root, c.model);
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->hasTransform());
    ASSERT_TRUE(model->hasMesh());
    ASSERT_FALSE(model->mesh->surfaces.empty());
    const Surface& surface = model->mesh->surfaces[0];
    ASSERT_NE(surface.material, nullptr);
    EXPECT_EQ(surface.material->diffuseMap(), c.diffuseMap);
    if (surface.material->diffuseMap() != "null") {
        EXPECT_TRUE(fs::exists(kData + "/" + surface.material->diffuseMap()));
    }

    const Node* camera = nullptr;
    int lights = 0;
    for (const Node& n : root.children) {
        if (n.hasCamera() && n.camera->name == c.camera)
            camera = &n;
        if (n.hasLight()) {
            ++lights;
            EXPECT_TRUE(n.hasTransform()) << n.name;
            EXPECT_GT(n.light->intensity * (n.light->colour.x + n.light->colour.y + n.light->colour.z), 0.5f) << n.name;
        }
    }
    ASSERT_NE(camera, nullptr) << c.camera;
    EXPECT_TRUE(camera->hasTransform());
    const Node* aim = child(root, camera->name + "_aim");
    ASSERT_NE(aim, nullptr);
    EXPECT_TRUE(aim->hasTransform());
    EXPECT_EQ(lights, 2);
}

TEST_P(SceneCases, MeshIsWellFormedAndOfADrawableSize)
{
    const SceneCase& c = GetParam();
    Scene scene;
    ASSERT_TRUE(readScene(c.source, scene));
    const Node* model = child(scene.nodes.at(0), c.model);
    ASSERT_NE(model, nullptr);
    const Mesh& mesh = *model->mesh;
    ASSERT_EQ(mesh.surfaces.size(), 1u);
    const Surface& s = mesh.surfaces[0];
    EXPECT_EQ(s.primitive, kPrimitiveTriangles);
    ASSERT_EQ(s.positionIndices.size() % 3, 0u);
    const size_t triangles = s.positionIndices.size() / 3;
    EXPECT_GE(triangles, 20000u);
    EXPECT_LE(triangles, 40000u);
    ASSERT_EQ(s.normalIndices.size(), s.positionIndices.size());
    for (size_t i = 0; i < s.positionIndices.size(); ++i) {
        ASSERT_GE(s.positionIndices[i], 0);
        ASSERT_LT(static_cast<size_t>(s.positionIndices[i]), mesh.positions.size());
        ASSERT_GE(s.normalIndices[i], 0);
        ASSERT_LT(static_cast<size_t>(s.normalIndices[i]), mesh.normals.size());
    }
    if (!s.uvIndices.empty()) {
        ASSERT_EQ(s.uvIndices.size(), s.positionIndices.size());
        for (int i : s.uvIndices) {
            ASSERT_GE(i, 0);
            ASSERT_LT(static_cast<size_t>(i), mesh.uvs.size());
        }
        for (const Vec2& uv : mesh.uvs) {
            EXPECT_TRUE(uv.x >= 0.0f && uv.x <= 1.0f && uv.y >= 0.0f && uv.y <= 1.0f);
        }
    }
    for (const Vec3& n : mesh.normals) {
        double l = std::sqrt(static_cast<double>(n.x) * n.x + static_cast<double>(n.y) * n.y + static_cast<double>(n.z) * n.z);
        ASSERT_NEAR(l, 1.0, 1e-3);
    }
    // Smooth normals: neighbouring vertices of a triangle face nearly the same way almost
    // everywhere (a faceted or inside-out mesh fails this).
    size_t smooth = 0, facingOut = 0;
    for (size_t t = 0; t < triangles; ++t) {
        const Vec3& a = mesh.normals[static_cast<size_t>(s.normalIndices[3 * t])];
        const Vec3& b = mesh.normals[static_cast<size_t>(s.normalIndices[3 * t + 1])];
        if (a.x * b.x + a.y * b.y + a.z * b.z > 0.8f)
            ++smooth;
        const Vec3& p0 = mesh.positions[static_cast<size_t>(s.positionIndices[3 * t])];
        const Vec3& p1 = mesh.positions[static_cast<size_t>(s.positionIndices[3 * t + 1])];
        const Vec3& p2 = mesh.positions[static_cast<size_t>(s.positionIndices[3 * t + 2])];
        P face = cross(P{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z}, P{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z});
        if (dot(face, P{a.x, a.y, a.z}) > 0.0)
            ++facingOut;
    }
    EXPECT_GT(smooth, triangles * 95 / 100);
    // Counter-clockwise winding agrees with the normals.
    EXPECT_GT(facingOut, triangles * 98 / 100);
}

std::string sceneCaseName(const ::testing::TestParamInfo<SceneCase>& param)
{
    const std::string source = param.param.source;
    return source.substr(0, source.find('.'));
}

INSTANTIATE_TEST_SUITE_P(Content, SceneCases, ::testing::ValuesIn(kScenes), sceneCaseName);

// The pig stands on y = 0 over the origin, inside the layer's ring floor, and its camera sees
// all of it, whichever way the layer swings (yaw +-20 degrees) and tips it (0 to -30 degrees).
TEST_F(SceneDatabase, PigStandsOnTheFloorAndStaysInFrameWhileItDances)
{
    Scene scene;
    ASSERT_TRUE(readScene("Pig.dae", scene));
    const Node& root = scene.nodes.at(0);
    const Node* model = child(root, "Pig.dae/ZBrushPolyMesh3D_defa");
    const Node* camera = child(root, "Pig.dae/Camera");
    const Node* aim = child(root, "Pig.dae/Camera_aim");
    ASSERT_TRUE(model && camera && aim);
    const Mesh& mesh = *model->mesh;

    double minY = 1e9, maxY = -1e9, cx = 0, cz = 0;
    for (const Vec3& v : mesh.positions) {
        P p = apply(model->transform->matrix, v);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
        cx += p.x;
        cz += p.z;
    }
    cx /= static_cast<double>(mesh.positions.size());
    cz /= static_cast<double>(mesh.positions.size());
    EXPECT_NEAR(minY, 0.0, 0.01);
    EXPECT_GT(maxY, 1.0);
    EXPECT_LT(std::hypot(cx, cz), 1.5);

    const Camera3 view(translationOf(*camera), translationOf(*aim));
    for (float tip : {0.0f, -30.0f}) {
        for (float yaw : {-20.0f, 0.0f, 20.0f}) {
            Matrix4 rx, ry, swing, local;
            rx.setRotationX(tip);
            ry.setRotationY(yaw);
            rx.multiply(swing, ry);
            swing.multiply(local, model->transform->matrix);
            size_t outside = 0;
            for (const Vec3& v : mesh.positions)
                if (!view.inView(apply(local, v), 0.98))
                    ++outside;
            EXPECT_EQ(outside, 0u) << "tip " << tip << " yaw " << yaw;
        }
    }
}

// The pig stands on its stage: a floor of tiles just above the layer's floor square (so that it
// is drawn in front of that black square) under the whole pig, which its feet still touch when
// the layer tips it fully, without sinking far into it; and a backdrop that reaches above the
// camera's view and around it further than a 16:9 frame's sides.
TEST_F(SceneDatabase, PigStandsOnAFloorBeforeABackdropThatFillTheView)
{
    Scene scene;
    ASSERT_TRUE(readScene("Pig.dae", scene));
    const Node& root = scene.nodes.at(0);
    const Node* model = child(root, "Pig.dae/ZBrushPolyMesh3D_defa");
    const Node* floor = child(root, "Pig.dae/Floor");
    const Node* backdrop = child(root, "Pig.dae/Backdrop");
    const Node* camera = child(root, "Pig.dae/Camera");
    const Node* aim = child(root, "Pig.dae/Camera_aim");
    ASSERT_TRUE(model && floor && backdrop && camera && aim);
    ASSERT_TRUE(floor->mesh && backdrop->mesh);

    // The floor: flat, a few millimetres up, under the pig wherever it swings.
    double floorLow = 1e9, floorHigh = -1e9;
    for (const Vec3& v : floor->mesh->positions) {
        floorLow = std::min(floorLow, static_cast<double>(v.y));
        floorHigh = std::max(floorHigh, static_cast<double>(v.y));
    }
    EXPECT_GT(floorLow, 0.0);
    EXPECT_LT(floorHigh, 0.01);
    auto floorUnder = [&](double x, double z) {
        for (const Surface& s : floor->mesh->surfaces) {
            for (size_t t = 0; t + 2 < s.positionIndices.size(); t += 3) {
                const Vec3& a = floor->mesh->positions[static_cast<size_t>(s.positionIndices[t])];
                const Vec3& b = floor->mesh->positions[static_cast<size_t>(s.positionIndices[t + 1])];
                const Vec3& c = floor->mesh->positions[static_cast<size_t>(s.positionIndices[t + 2])];
                // A tile's triangles span its square: inside their bounding box is enough here.
                const double x0 = std::min({a.x, b.x, c.x}), x1 = std::max({a.x, b.x, c.x});
                const double z0 = std::min({a.z, b.z, c.z}), z1 = std::max({a.z, b.z, c.z});
                if (x >= x0 - 0.06 && x <= x1 + 0.06 && z >= z0 - 0.06 && z <= z1 + 0.06)
                    return true;
            }
        }
        return false;
    };
    for (double x = -1.0; x <= 1.0; x += 0.25)
        for (double z = -0.5; z <= 2.5; z += 0.25)
            EXPECT_TRUE(floorUnder(x, z)) << "no floor under (" << x << ", " << z << ")";

    // Tipped fully, the feet still reach the floor and sink at most a few centimetres.
    for (float tip : {0.0f, -30.0f}) {
        Matrix4 rx, local;
        rx.setRotationX(tip);
        rx.multiply(local, model->transform->matrix);
        double lowest = 1e9;
        for (const Vec3& v : model->mesh->positions)
            lowest = std::min(lowest, apply(local, v).y);
        EXPECT_LT(lowest, floorHigh + 0.01) << "tip " << tip << ": the pig floats";
        EXPECT_GT(lowest, -0.07) << "tip " << tip << ": the pig sinks into the floor";
    }

    // The backdrop around the camera: above the top of the view, and wide enough for a 16:9
    // frame (a horizontal half angle of 38.7 degrees at the 45-degree vertical angle).
    const P eye = translationOf(*camera), target = translationOf(*aim);
    const double viewAngle = std::atan2(target.z - eye.z, target.x - eye.x);
    const double viewPitch = std::atan2(target.y - eye.y, std::hypot(target.x - eye.x, target.z - eye.z));
    double highest = -1e9, leftmost = 0.0, rightmost = 0.0;
    for (const Vec3& v : backdrop->mesh->positions) {
        const double distance = std::hypot(v.x - eye.x, v.z - eye.z);
        highest = std::max(highest, std::atan2(v.y - eye.y, distance) - viewPitch);
        double turn = std::atan2(v.z - eye.z, v.x - eye.x) - viewAngle;
        turn = std::remainder(turn, 2.0 * 3.14159265358979);
        leftmost = std::min(leftmost, turn);
        rightmost = std::max(rightmost, turn);
    }
    const double degrees = 180.0 / 3.14159265358979;
    EXPECT_GT(highest * degrees, 22.5 + 3.0) << "the frame's top sees over the backdrop";
    const double halfWide = std::atan(std::tan(22.5 / degrees) * 16.0 / 9.0) * degrees;
    EXPECT_GT(-leftmost * degrees, halfWide + 10.0) << "a 16:9 frame sees past the backdrop's end";
    EXPECT_GT(rightmost * degrees, halfWide + 10.0) << "a 16:9 frame sees past the backdrop's end";
}

// The figure and the burst point stay in the opening camera's view over the whole scene, while
// the layer drifts the camera by 0.1 units a second along x for 10.5 seconds, the gliding
// pictures cross the view, and the figure is made of many separate fragments.
TEST_F(SceneDatabase, ScatteredFigureAndBurstPointStayInView)
{
    Scene scene;
    ASSERT_TRUE(readScene("ManScattered.dae", scene));
    const Node& root = scene.nodes.at(0);
    const Node* model = child(root, "ManScattered.dae/ZBrushPolyMesh3D_None");
    const Node* camera = child(root, "ManScattered.dae/Camera");
    const Node* aim = child(root, "ManScattered.dae/Camera_aim");
    ASSERT_TRUE(model && camera && aim);
    ASSERT_TRUE(camera->hasCamera());
    EXPECT_EQ(camera->camera->name, "ManScattered.dae/Camera-Camera");

    const P burst{-0.378, -0.466, -2.293};
    for (double drift : {0.0, 0.525, 1.05}) {
        P eye = translationOf(*camera);
        eye.x += drift;
        const Camera3 view(eye, translationOf(*aim));
        EXPECT_TRUE(view.inView(burst, 0.5)) << "drift " << drift;
        size_t outside = 0;
        for (const Vec3& v : model->mesh->positions)
            if (!view.inView(apply(model->transform->matrix, v), 0.98))
                ++outside;
        EXPECT_EQ(outside, 0u) << "drift " << drift;
    }

    // The two pictures glide along z = 0 at y = +1 and -1 and pass each other at x = 0 after
    // seven seconds, when the camera has drifted 0.7: both are in view then.
    {
        P eye = translationOf(*camera);
        eye.x += 0.7;
        const Camera3 view(eye, translationOf(*aim));
        EXPECT_TRUE(view.inView(P{0, 1, 0}, 0.9));
        EXPECT_TRUE(view.inView(P{0, -1, 0}, 0.9));
    }

    // Fragments: connected pieces of the triangle soup, by shared position indices.
    const Surface& s = model->mesh->surfaces.at(0);
    std::vector<int> parent(model->mesh->positions.size());
    std::iota(parent.begin(), parent.end(), 0);
    std::function<int(int)> findRoot = [&](int i) { return parent[static_cast<size_t>(i)] == i ? i : parent[static_cast<size_t>(i)] = findRoot(parent[static_cast<size_t>(i)]); };
    for (size_t i = 0; i + 2 < s.positionIndices.size(); i += 3) {
        int a = findRoot(s.positionIndices[i]);
        parent[static_cast<size_t>(findRoot(s.positionIndices[i + 1]))] = a;
        parent[static_cast<size_t>(findRoot(s.positionIndices[i + 2]))] = a;
    }
    std::vector<int> roots;
    for (int i : s.positionIndices)
        roots.push_back(findRoot(i));
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    EXPECT_GE(roots.size(), 100u);
}

// The pig's uvs land on the right parts of piggy.jpg: almost all of the surface on pink skin,
// and the near-black eye swatch only around the eyes, high on the front of the head.
TEST_F(SceneDatabase, PigUvsMeetTheSkinPicture)
{
    Scene scene;
    ASSERT_TRUE(readScene("Pig.dae", scene));
    const Node* model = child(scene.nodes.at(0), "Pig.dae/ZBrushPolyMesh3D_defa");
    ASSERT_NE(model, nullptr);
    const Mesh& mesh = *model->mesh;
    const Surface& s = mesh.surfaces.at(0);

    ilInit();
    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    ASSERT_EQ(ilLoadImage((kData + "/piggy.jpg").c_str()), IL_TRUE);
    ASSERT_EQ(ilConvertImage(IL_RGB, IL_UNSIGNED_BYTE), IL_TRUE);
    const int w = ilGetInteger(IL_IMAGE_WIDTH), h = ilGetInteger(IL_IMAGE_HEIGHT);
    const bool topFirst = ilGetInteger(IL_IMAGE_ORIGIN) == IL_ORIGIN_UPPER_LEFT;
    std::vector<uint8_t> rgb(ilGetData(), ilGetData() + static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    ilDeleteImages(1, &image);

    // The surface sends (u, 1 - v); texture row t = 0 is the picture's top row.
    auto texel = [&](const Vec2& uv) {
        int x = std::clamp(static_cast<int>(uv.x * static_cast<float>(w)), 0, w - 1);
        int row = std::clamp(static_cast<int>((1.0f - uv.y) * static_cast<float>(h)), 0, h - 1);
        if (!topFirst)
            row = h - 1 - row;
        const uint8_t* p = &rgb[(static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    size_t pink = 0, dark = 0, darkOnHead = 0;
    const size_t triangles = s.positionIndices.size() / 3;
    for (size_t t = 0; t < triangles; ++t) {
        const Vec2& uv = mesh.uvs[static_cast<size_t>(s.uvIndices[3 * t])];
        auto c = texel(uv);
        if (c[0] > 170 && c[0] > c[1] + 40 && c[0] > c[2] + 30)
            ++pink;
        if (c[0] + c[1] + c[2] < 60) {
            ++dark;
            P p = apply(model->transform->matrix, mesh.positions[static_cast<size_t>(s.positionIndices[3 * t])]);
            if (p.y > 0.95 && p.z > 1.6)
                ++darkOnHead;
        }
    }
    EXPECT_GT(pink, triangles * 85 / 100);
    EXPECT_GT(dark, 50u);
    EXPECT_EQ(darkOnHead, dark);
}

// ---------------------------------------------------------------------------------------------
// Sprite pictures
// ---------------------------------------------------------------------------------------------

// A square picture read through DevIL, as the layers' textures are, measured around its centre:
// each texel's distance from the centre in units of half the side (1 at the middle of an edge).
struct RoundPicture {
    int size = 0;
    std::vector<uint8_t> rgb;

    explicit RoundPicture(const std::string& file)
    {
        ilInit();
        ILuint image = 0;
        ilGenImages(1, &image);
        ilBindImage(image);
        if (ilLoadImage(file.c_str()) == IL_TRUE && ilConvertImage(IL_RGB, IL_UNSIGNED_BYTE) == IL_TRUE &&
            ilGetInteger(IL_IMAGE_WIDTH) == ilGetInteger(IL_IMAGE_HEIGHT)) {
            size = ilGetInteger(IL_IMAGE_WIDTH);
            rgb.assign(ilGetData(), ilGetData() + static_cast<size_t>(size) * static_cast<size_t>(size) * 3);
        }
        ilDeleteImages(1, &image);
    }
    double radiusOf(int x, int y) const
    {
        const double u = (x + 0.5) / size * 2.0 - 1.0, v = (y + 0.5) / size * 2.0 - 1.0;
        return std::sqrt(u * u + v * v);
    }
    const uint8_t* at(int x, int y) const
    {
        return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 3];
    }
    // The brightest channel of any texel in the band of radii [r0, r1), 0 to 1.
    double brightestIn(double r0, double r1) const
    {
        int most = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const double r = radiusOf(x, y);
                if (r >= r0 && r < r1)
                    most = std::max({most, int(at(x, y)[0]), int(at(x, y)[1]), int(at(x, y)[2])});
            }
        return most / 255.0;
    }
    // The mean colour of the band of radii [r0, r1), 0 to 1 per channel.
    std::array<double, 3> meanIn(double r0, double r1) const
    {
        std::array<double, 3> sum{};
        size_t count = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const double r = radiusOf(x, y);
                if (r < r0 || r >= r1)
                    continue;
                for (int c = 0; c < 3; ++c)
                    sum[static_cast<size_t>(c)] += at(x, y)[c] / 255.0;
                ++count;
            }
        for (double& v : sum)
            v /= static_cast<double>(std::max<size_t>(count, 1));
        return sum;
    }
};

// The ring: a thin bright line well inside its square, with a soft glow on both sides, around
// a dark middle and black outside (its black border is checked with the other pictures, in
// tests/tools/content_gl_test.cpp). Fifty of them a burst must read as separate rings through which
// the figure shows, not as a block of light: a broad band or a large ring fails here.
TEST(SpritePictures, RingIsAThinLineWithASoftGlowAroundADarkMiddle)
{
    const RoundPicture ring(kData + "/ring.jpg");
    ASSERT_GT(ring.size, 0);
    // The radial profile of the mean brightest channel, in steps of 0.02 of the half side.
    constexpr double kStep = 0.02;
    std::vector<double> profile;
    for (double r = 0.0; r < 1.0; r += kStep) {
        const auto mean = ring.meanIn(r, r + kStep);
        profile.push_back(std::max({mean[0], mean[1], mean[2]}));
    }
    const auto peak = std::max_element(profile.begin(), profile.end());
    const double peakRadius = kStep * (static_cast<double>(peak - profile.begin()) + 0.5);
    EXPECT_GT(*peak, 0.9) << "the line is not bright";
    EXPECT_GT(peakRadius, 0.2) << "a dot, not a ring";
    EXPECT_LT(peakRadius, 0.5) << "the ring fills its square";
    const double line = kStep * static_cast<double>(std::count_if(profile.begin(), profile.end(), [&](double v) {
        return v > *peak / 2.0;
    }));
    EXPECT_LT(line, 0.12) << "the line is a broad band";
    EXPECT_LT(profile.front(), *peak / 10.0) << "the middle is not dark";
    // A glow, not a hard line: a tenth of the half side out from the line, on both sides, still
    // some light, but well under the line's.
    for (const int side : {-1, 1}) {
        const double glow = profile[static_cast<size_t>((peak - profile.begin()) + side * 5)];
        EXPECT_GT(glow, *peak * 0.04) << "no glow on side " << side;
        EXPECT_LT(glow, *peak * 0.4) << "the glow is as bright as the line on side " << side;
    }
    // Black from well inside the square's edges.
    for (size_t i = static_cast<size_t>(0.7 / kStep); i < profile.size(); ++i)
        EXPECT_LT(profile[i], 0.01) << "light at " << kStep * static_cast<double>(i) << " of the half side";
}

// The spark: a small white core, a blue halo around it that is dim next to the core, and black
// from well inside the edges (not only at them), so that each reads as a point of light.
TEST(SpritePictures, SparkIsASmallCoreInATintedHaloThatEndsWellInside)
{
    const RoundPicture spark(kData + "/partikel_2.jpg");
    ASSERT_GT(spark.size, 0);
    const auto centre = spark.meanIn(0.0, 0.03);
    for (double c : centre)
        EXPECT_GT(c, 0.94) << "the core is not white";
    // The layer's blend shows a texel at about its square: past 0.15 of the half side nothing
    // shows at half the core's brightness.
    EXPECT_LT(spark.brightestIn(0.15, 2.0), 0.71) << "a disc, not a point";
    const auto halo = spark.meanIn(0.25, 0.35);
    EXPECT_GT(halo[2], 0.1) << "no halo";
    EXPECT_GT(halo[2] - halo[0], 0.05) << "the halo is not tinted";
    EXPECT_EQ(spark.brightestIn(0.75, 2.0), 0.0) << "light near the edge";
}

// ---------------------------------------------------------------------------------------------
// Type in the pictures
// ---------------------------------------------------------------------------------------------

// A picture read through DevIL as the layers' textures are, first row at the top.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    explicit Picture(const std::string& file)
    {
        ilInit();
        ilEnable(IL_ORIGIN_SET);
        ilOriginFunc(IL_ORIGIN_UPPER_LEFT);
        ILuint image = 0;
        ilGenImages(1, &image);
        ilBindImage(image);
        if (ilLoadImage(file.c_str()) == IL_TRUE && ilConvertImage(IL_RGB, IL_UNSIGNED_BYTE) == IL_TRUE) {
            width = ilGetInteger(IL_IMAGE_WIDTH);
            height = ilGetInteger(IL_IMAGE_HEIGHT);
            rgb.assign(ilGetData(), ilGetData() + static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
        }
        ilDeleteImages(1, &image);
    }
    const uint8_t* at(int x, int y) const
    {
        return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
    }
};

// The share of the frame's height one texture row takes where a picture shows smallest. The
// overlay rectangle is 0.8 high at 1.2 before the eye under the window's 45-degree projection,
// in the letterbox band of 0.8 of the window; the opening's gliding pictures are 1 high about
// 4 before its camera. The frame's aspect changes neither: the vertical angle is fixed.
const double kHalfAngleTan = std::tan(22.5 * 3.14159265358979 / 180.0);
const double kOverlayRow = 0.8 / (2.0 * 1.2 * kHalfAngleTan) * 0.8 / 512.0;
const double kGlidingRow = 1.0 / (2.0 * 4.0 * kHalfAngleTan) * 0.8 / 512.0;

struct TypeCase {
    const char* file;
    const char* where;
    double u0, u1, v0, v1;  // the region that holds the lines, as shares of the picture
    bool whiteInk;          // type told from bright graphics by being white
    int lines;              // the lines of type in the region
    double rowShare;        // of the frame's height, per texture row
};

// Every line of type in the pictures stands at least 2.5 % of the frame's height (12 pixels at
// 480 lines), from its highest inked pixel to its lowest, where it is shown smallest. A line is
// a run of rows with ink in the region; gaps of a few rows (an i's dot) stay inside it. The
// lines' count shows that the type was found at all.
TEST(TypeInThePictures, EveryLineIsAtLeastAFortiethOfTheFrameHigh)
{
    const TypeCase cases[] = {
        {"creds.jpg", "title", 0.15, 0.85, 0.10, 0.235, false, 1, kOverlayRow},
        {"creds.jpg", "left column", 0.01, 0.25, 0.28, 0.76, false, 6, kOverlayRow},
        {"creds.jpg", "right column", 0.77, 0.99, 0.28, 0.76, false, 6, kOverlayRow},
        {"greets.jpg", "title and its line", 0.1, 0.9, 0.10, 0.29, false, 2, kOverlayRow},
        {"greets.jpg", "left column", 0.01, 0.25, 0.29, 0.76, false, 5, kOverlayRow},
        {"greets.jpg", "right column", 0.77, 0.99, 0.29, 0.76, false, 5, kOverlayRow},
        {"piggytext.jpg", "the rhyme's two lines", 0.04, 0.96, 0.10, 0.30, false, 2, kOverlayRow},
        // The title's word left and right of its sun, gliding through the opening.
        {"zorivuvad.jpg", "word, left of the sun", 0.0, 0.36, 0.06, 0.285, false, 1, kGlidingRow},
        {"zorivuvad.jpg", "word, right of the sun", 0.64, 1.0, 0.06, 0.285, false, 1, kGlidingRow},
        {"zembla.jpg", "name", 0.15, 0.85, 0.72, 0.95, true, 1, kGlidingRow},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", " + c.where);
        const Picture picture(kData + "/" + c.file);
        ASSERT_GT(picture.width, 0);
        const int x0 = static_cast<int>(c.u0 * picture.width), x1 = static_cast<int>(c.u1 * picture.width);
        const int y0 = static_cast<int>(c.v0 * picture.height), y1 = static_cast<int>(c.v1 * picture.height);
        // A row with ink: three texels of it at least, so that a lone star is none.
        auto inked = [&](int y) {
            int count = 0;
            for (int x = x0; x < x1; ++x) {
                const uint8_t* p = picture.at(x, y);
                count += c.whiteInk ? std::min({p[0], p[1], p[2]}) >= 190 : 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2] >= 128.0;
            }
            return count >= 3;
        };
        std::vector<int> heights;
        int start = -1, last = -1;
        for (int y = y0; y < y1; ++y) {
            if (!inked(y))
                continue;
            if (start >= 0 && y - last > 5) {
                heights.push_back(last - start + 1);
                start = -1;
            }
            if (start < 0)
                start = y;
            last = y;
        }
        if (start >= 0)
            heights.push_back(last - start + 1);
        EXPECT_EQ(static_cast<int>(heights.size()), c.lines) << "lines of type found";
        for (size_t i = 0; i < heights.size(); ++i)
            EXPECT_GE(heights[i] * c.rowShare, 0.025) << "line " << i << ": " << heights[i] << " rows, "
                                                      << heights[i] * c.rowShare * 480.0 << " px at 480 lines";
    }
}

// The title's grid floor and its sun show bright enough for a projector where the overlay draws
// them over the scene: its blend shows a texel over black at about the square of each channel.
TEST(TitlePicture, GridAndSunShowBrightOverBlack)
{
    const Picture title(kData + "/zorivuvad.jpg");
    ASSERT_GT(title.width, 0);
    auto shown = [&](int x, int y) {
        const uint8_t* p = title.at(x, y);
        auto sq = [](uint8_t v) { return (v / 255.0) * (v / 255.0); };
        return 255.0 * (0.2126 * sq(p[0]) + 0.7152 * sq(p[1]) + 0.0722 * sq(p[2]));
    };
    // The grid beside the pig: below the horizon, in the outer fifths.
    double gridPeak = 0.0;
    size_t gridLines = 0, gridTexels = 0;
    for (int y = title.height * 33 / 100; y < title.height * 95 / 100; ++y) {
        for (int x = 0; x < title.width; ++x) {
            if (x > title.width / 5 && x < title.width * 4 / 5)
                continue;
            const double l = shown(x, y);
            gridPeak = std::max(gridPeak, l);
            gridLines += l > 60.0;
            ++gridTexels;
        }
    }
    EXPECT_GT(gridPeak, 100.0) << "the grid is too faint";
    EXPECT_GT(static_cast<double>(gridLines) / static_cast<double>(gridTexels), 0.01) << "too few grid lines show";
    // The sun's top, above the word.
    double sun = 0.0;
    size_t sunTexels = 0;
    for (int y = title.height * 4 / 100; y < title.height * 11 / 100; ++y) {
        for (int x = title.width * 46 / 100; x < title.width * 54 / 100; ++x) {
            sun += shown(x, y);
            ++sunTexels;
        }
    }
    EXPECT_GT(sun / static_cast<double>(sunTexels), 100.0) << "the sun is too faint";
}

// ---------------------------------------------------------------------------------------------
// Music
// ---------------------------------------------------------------------------------------------

TEST(Music, IsAboutTwoMinutesOfStereoAt44100Hz)
{
    ASSERT_EQ(mpg123_init(), MPG123_OK);
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    ASSERT_NE(mh, nullptr);
    ASSERT_EQ(mpg123_open(mh, (kData + "/olv.mp3").c_str()), MPG123_OK);
    long rate = 0;
    int channels = 0, encoding = 0;
    EXPECT_EQ(mpg123_getformat(mh, &rate, &channels, &encoding), MPG123_OK);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    mpg123_close(mh);
    mpg123_delete(mh);
}

// The demo's own player streams the whole file: the timeline's 120 s to the sample (the
// encoder's delay and padding are taken off), an ordinary kick of the first groove moves the
// analyser's band the way the overlays and the pig follow it (up within two 60 Hz frames, a
// modest peak, down to half within 5 to 15 frames, never holding), the first tube slot starts
// with exactly one frame at 1.0, a quiet passage stays well below 0.5, the last chord rings into
// the credits and is gone before the end, and past the end the spectrum is silent.
TEST(Music, PlaysThroughTheDemosOwnPlayer)
{
    MusicPlayer player;
    player.initOffline();
    ASSERT_TRUE(player.open(kData + "/olv.mp3"));
    EXPECT_EQ(player.lengthFrames(), 120 * 44100);
    player.play();
    auto band = [&](double t) {
        player.setOfflineTime(t);
        player.updateSpectrum();
        const float* spectrum = player.spectrum();
        return spectrum ? *std::max_element(spectrum, spectrum + 64) : -1.0f;
    };
    auto frame = [&](int k) { return band(k / 60.0); };

    // The kick on the beat at 12 s (frame 720).
    const float rest = frame(719);
    EXPECT_LT(rest, 0.25f) << "the band does not come down between kicks";
    int peakFrame = 720;
    for (int k = 720; k <= 724; ++k)
        if (frame(k) > frame(peakFrame))
            peakFrame = k;
    const float peak = frame(peakFrame);
    EXPECT_LE(peakFrame - 720, 2) << "the kick rises late";
    EXPECT_GT(peak, 0.25f) << "an ordinary kick barely moves the band";
    EXPECT_LT(peak, 0.75f) << "an ordinary kick is not modest";
    EXPECT_LT(frame(peakFrame + 3), 0.95f * peak) << "the kick holds its peak";
    int half = 0;
    while (half < 30 && frame(peakFrame + half) > 0.5f * peak)
        ++half;
    EXPECT_GE(half, 5) << "the kick snaps back";
    EXPECT_LE(half, 15) << "the kick lingers";

    // The first tube slot, from 20.5 s (frame 1230): one frame at exactly 1.0, none around it.
    int atOne = 0;
    for (int k = 1230; k < 1260; ++k)
        atOne += frame(k) == 1.0f ? 1 : 0;
    EXPECT_EQ(atOne, 1);

    EXPECT_LT(band(42.6), 0.5f);
    EXPECT_LT(band(86.0), 0.5f);
    EXPECT_GT(band(117.0), 0.02f) << "the last chord is missing";
    EXPECT_EQ(band(119.8), 0.0f) << "the fade does not reach silence";
    EXPECT_EQ(band(121.0), 0.0f);
    EXPECT_TRUE(player.endOfStream());
}

// Every hit of the pig slots rises within two frames, never holds its peak and falls to half
// within 5 to 15 frames; every tube slot starts with one frame at 1.0 and has no other; the
// opening bursts within its first second and keeps bursting; the samples never clip, the file is
// -14 +- 1 LUFS with its true peak at or below -1.2 dBTP, the loud sections at least 6 LU over
// the breaks through a 150 Hz high-pass and wider than an L/R correlation of 0.9, 120 s long with
// a silent end (check_music prints the figures and fails otherwise).
TEST(Music, LevelsFollowTheTimelineSections)
{
    EXPECT_EQ(run(kTools + "check_music " + kData + "/olv.mp3"), 0);
}

// The opening's sparks and bursts cover at most about five window areas on a loud frame.
TEST(Music, OpeningSpritesStayWithinTheFillBudget)
{
    EXPECT_EQ(run(kTools + "check_opening " + kData), 0);
    EXPECT_EQ(run(kTools + "check_opening " + kData + " 30"), 0);
}

// ---------------------------------------------------------------------------------------------
// Determinism
// ---------------------------------------------------------------------------------------------

TEST(ContentTools, TwoRunsGiveIdenticalBytes)
{
    const ScratchDirectory base("kiro-content");
    const fs::path runs[2] = {base / "a", base / "b"};
    int results[2] = {-1, -1};
    std::thread workers[2];
    for (int i = 0; i < 2; ++i) {
        fs::create_directories(runs[i]);
        workers[i] = std::thread([&, i] {
            const std::string dir = runs[i].string();
            results[i] = run(kTools + "make_music " + dir + "/olv.mp3 && " + kTools + "make_images " + dir + " && " +
                             kTools + "make_scenes " + dir + " > /dev/null");
        });
    }
    for (std::thread& t : workers)
        t.join();
    ASSERT_EQ(results[0], 0);
    ASSERT_EQ(results[1], 0);

    const auto a = hashTree(runs[0]), b = hashTree(runs[1]);
    EXPECT_EQ(a, b);
    // Everything the layers load is there.
    for (const char* name : {"olv.mp3", "creds.jpg", "greets.jpg", "zorivuvad.jpg", "piggytext.jpg", "zembla.jpg",
                             "ring.jpg", "partikel_2.jpg", "piggy.jpg", "Pig.dae/scene.txt", "ManScattered.dae/scene.txt"}) {
        EXPECT_TRUE(a.count(name)) << name;
    }
    // The build's own data directory holds the same content.
    for (const auto& [name, hash] : a)
        EXPECT_EQ(fnv1a(kData + "/" + name), hash) << name;
}

}  // namespace
