// The pig layer with a real GL context: the ring flash and the lagged tip and the swing read back
// from the pig node's matrices, the state render leaves, the guards of load against scene
// directories that lack a part (written by the test with the output serializer), and a frame of
// the demo's own Pig.dae in the window's projection that shows a lit, textured pig in frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "controllers/controller.h"
#include "effects/layer_pig1.h"
#include "platform/gl_window.h"
#include "render/texture.h"
#include "scenegraph/archive.h"
#include "scenegraph/database.h"
#include "scenegraph/fx_scene.h"
#include "support/gl_fixture.h"
#include "support/layer_frame.h"
#include "support/pig_alone.h"
#include "support/scratch_directory.h"
#include "support/log_recorder.h"

namespace {

namespace fs = std::filesystem;
namespace ks = KiroSceneGraph;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 180.0 / kPi;

// The music value is the input here: a controller whose value the test sets.
Matrix4 translation(float x, float y, float z)
{
    Matrix4 m;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// Which parts a fixture scene directory leaves out.
struct Fixture {
    bool sceneFile = true;
    bool root = true;
    bool pigNode = true;
    bool transform = true;
    bool mesh = true;
    bool surface = true;
};

// Writes <dir>/Pig.dae/: a root "Pig.dae/Scene" over the pig node (a unit square facing +z,
// standing on y = 0, with its own material), at the base translation (0.5, 0, -0.25).
void writeFixture(const std::string& dir, const Fixture& f)
{
    fs::create_directories(dir + "/Pig.dae");
    if (!f.sceneFile)
        return;
    const std::string sceneFile = dir + "/Pig.dae/scene.txt";

    ks::Transform transform;
    transform.name = "Pig.dae/ZBrushPolyMesh3D_defa-Transform";
    transform.matrix = translation(0.5f, 0.0f, -0.25f);

    ks::Material skin;
    skin.name = "Pig.dae/PigSkin-Material";

    ks::Mesh mesh;
    mesh.name = "Pig.dae/ZBrushPolyMesh3D_defa-Mesh";
    mesh.positions = {Vec3(-0.5f, 0.0f, 0.0f), Vec3(0.5f, 0.0f, 0.0f), Vec3(0.5f, 1.0f, 0.0f), Vec3(-0.5f, 1.0f, 0.0f)};
    mesh.normals = {Vec3(0.0f, 0.0f, 1.0f)};
    mesh.uvs = {Vec2{0.0f, 0.0f}, Vec2{1.0f, 0.0f}, Vec2{1.0f, 1.0f}, Vec2{0.0f, 1.0f}};
    if (f.surface) {
        ks::Surface surface;
        surface.primitive = ks::kPrimitiveQuads;
        surface.material = &skin;
        surface.positionIndices = {0, 1, 2, 3};
        surface.normalIndices = {0, 0, 0, 0};
        surface.uvIndices = {0, 1, 2, 3};
        mesh.surfaces.push_back(surface);
    }

    ks::Node pig;
    pig.name = f.pigNode ? "Pig.dae/ZBrushPolyMesh3D_defa" : "Pig.dae/SomethingElse";
    pig.transform = f.transform ? &transform : nullptr;
    pig.mesh = f.mesh ? &mesh : nullptr;
    ks::Node root;
    root.name = f.root ? "Pig.dae/Scene" : "Pig.dae/Elsewhere";
    root.children.push_back(pig);
    ks::Scene scene;
    scene.name = "Pig.dae/Scene";
    scene.nodes.push_back(root);

    using KiroSerialize::writeRecordFile;
    ASSERT_TRUE(writeRecordFile(sceneFile, scene));
    ASSERT_TRUE(writeRecordFile(ks::Database::resourcePath(sceneFile, transform.name), transform));
    ASSERT_TRUE(writeRecordFile(ks::Database::resourcePath(sceneFile, skin.name), skin));
    ASSERT_TRUE(writeRecordFile(ks::Database::resourcePath(sceneFile, mesh.name), mesh));
}

// The tip (about x) and swing (about y) of a matrix whose rotation part is R_x(tip) * R_y(swing),
// in degrees, read off where it sends the axes: R_y leaves the y axis alone, so the image of y
// is (0, cos tip, sin tip); R_x leaves the first row alone, so that row is (cos swing, 0, sin swing).
double tipOf(const Matrix4& m) { return std::atan2(m[6], m[5]) * kDegrees; }
double swingOf(const Matrix4& m) { return std::atan2(m[8], m[0]) * kDegrees; }

Matrix4 glMatrix()
{
    Matrix4 m;
    glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
    return m;
}

class LayerPig1Test : public GLTest {
protected:
    // A diffuse texture of one of the loaded scene's surfaces (the stage's pictures).
    bool isStageTexture(GLuint name) const
    {
        ks::FxNode* root = layer.scene() != nullptr ? layer.scene()->findNode("Pig.dae/Scene") : nullptr;
        if (root == nullptr)
            return false;
        for (const auto& child : root->children) {
            if (child->mesh == nullptr)
                continue;
            for (const auto& surface : child->mesh->surfaces)
                if (surface->material != nullptr && surface->material->diffuse != nullptr && surface->material->diffuse->name() == name)
                    return true;
        }
        return false;
    }

    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(fs::exists("data/pig.vp") && fs::exists("data/ring.jpg"))
            << "run from the build directory (the layer reads data/ under the working directory)";
        music = new MusicController();
        controllers.add(music);
        textures = std::make_unique<GL_TextureContainer>();
        ks::Database::instance()->clear();
        ks::Database::instance()->setDataDirectory("data");
        const ViewportBand band = useWindowView();
        bandY = band.y;
        bandHeight = band.height;
    }
    void TearDown() override
    {
        layer.unload();
        ks::Database::instance()->clear();
        ks::Database::instance()->setDataDirectory("data");
        textures.reset();
        GLTest::TearDown();
    }

    // A fresh data directory for a fixture scene, which loadScene then reads.
    void useFixture(const Fixture& f)
    {
        fs::remove_all(fixtureDir + "/Pig.dae");
        writeFixture(fixtureDir, f);
        ks::Database::instance()->clear();
        ks::Database::instance()->setDataDirectory(fixtureDir);
    }

    // One frame as the engine draws it: inside a pushed identity model-view matrix.
    void frame(float value, float dt) { renderLayerFrame(layer, *music, value, dt); }

    void clear()
    {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // The pig node's world matrix (its root has no transform, so it is the local matrix too).
    Matrix4 world() const { return layer.meshNode()->transform->world; }

    Layer_Pig1 layer;
    ControllerList controllers;
    MusicController* music = nullptr;
    std::unique_ptr<GL_TextureContainer> textures;
    const ScratchDirectory fixtureScratch{"kiro-pig1"};
    const std::string fixtureDir = fixtureScratch.path().string();
    int bandY = 0;
    int bandHeight = kHeight;
};

// ---------------------------------------------------------------------------------------------
// The ring flash
// ---------------------------------------------------------------------------------------------

TEST_F(LayerPig1Test, RingFadesByFourPerSecondAndOnlyAnExactPeakBelowZeroRestartsIt)
{
    struct Case {
        float fifth;
        float expected;
    };
    for (const Case c : {Case{1.0f, 1.0f}, Case{0.999f, -1.0f}, Case{0.0f, -1.0f}}) {
        ASSERT_TRUE(layer.load(textures.get(), &controllers));
        EXPECT_FLOAT_EQ(layer.ringFade(), 1.0f);
        const float expected[4] = {0.6f, 0.2f, -0.2f, -0.6f};
        for (int i = 0; i < 4; ++i) {
            frame(0.0f, 0.1f);
            EXPECT_NEAR(layer.ringFade(), expected[i], 1e-5f) << "frame " << i + 1;
        }
        frame(c.fifth, 0.1f);
        EXPECT_NEAR(layer.ringFade(), c.expected, 1e-5f) << "fifth value " << c.fifth;
    }
}

TEST_F(LayerPig1Test, PeakWhileTheRingStillShowsLetsItFallOn)
{
    ASSERT_TRUE(layer.load(textures.get(), &controllers));
    // Music at its peak on every frame: the flash restarts only once it has fallen below zero.
    const float expected[] = {0.6f, 0.2f, 1.0f, 0.6f, 0.2f, 1.0f};
    for (float e : expected) {
        frame(1.0f, 0.1f);
        EXPECT_NEAR(layer.ringFade(), e, 1e-5f);
    }
}

// The ring picture is a thin bright ring on black; with GL_CLAMP it fills one quarter of the floor,
// which the scene's camera sees behind the pig. At full flash it adds bright pixels; faded
// below zero the floor is black, the same picture as with no floor at all.
TEST_F(LayerPig1Test, FloorShowsTheRingAtFullFlashAndIsBlackWhenFaded)
{
    // One frame after a fresh load: dt = 0 keeps the flash at 1, 0.5 s fade it to -1. The pig
    // stands the same way in the pictures taken with the same dt.
    auto picture = [&](bool withRing, float dt) {
        EXPECT_TRUE(layer.load(withRing ? textures.get() : nullptr, &controllers));
        EXPECT_EQ(layer.ringTexture() != nullptr, withRing);
        clear();
        frame(0.0f, dt);
        return readPixels(0, bandY, kWidth, bandHeight);
    };
    auto sum = [](const std::vector<uint8_t>& px, size_t i) { return px[i] + px[i + 1] + px[i + 2]; };

    const std::vector<uint8_t> flash = picture(true, 0.0f);
    const std::vector<uint8_t> bare = picture(false, 0.0f);
    int brighter = 0;
    for (size_t i = 0; i < flash.size(); i += 4)
        brighter += sum(flash, i) > sum(bare, i) + 60;
    // A thin ring around the pig: a line of some thousands of pixels, not a filled area.
    EXPECT_GT(brighter, 1500) << "the flashing ring did not show on the floor";

    const std::vector<uint8_t> faded = picture(true, 0.5f);
    const std::vector<uint8_t> bareLater = picture(false, 0.5f);
    int different = 0;
    for (size_t i = 0; i < faded.size(); i += 4)
        different += sum(faded, i) != sum(bareLater, i);
    EXPECT_EQ(different, 0) << "the faded floor is not black";
}

// ---------------------------------------------------------------------------------------------
// Tip and swing, read back from the pig node
// ---------------------------------------------------------------------------------------------

TEST_F(LayerPig1Test, TipFollowsTheMusicAFrameLateUnlessItJumpsMoreThanPointFour)
{
    useFixture(Fixture{});
    ASSERT_TRUE(layer.load(textures.get(), &controllers));
    struct Step {
        float music;
        double tip;
    };
    // 0.1: a small rise, the tip uses the last level (0); 0.6: a rise of 0.5, taken at once;
    // 0.7: a small rise again, the tip keeps the last frame's 0.6.
    for (const Step s : {Step{0.1f, 0.0}, Step{0.6f, -18.0}, Step{0.7f, -18.0}, Step{0.7f, -21.0}, Step{0.0f, -21.0},
                         Step{0.0f, 0.0}}) {
        frame(s.music, 0.1f);
        EXPECT_NEAR(tipOf(world()), s.tip, 1e-3) << "music " << s.music;
        // The source transform (what the renderer draws) holds the same matrix.
        const Matrix4 local = layer.meshNode()->transform->local();
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(local[i], world()[i]) << "element " << i;
    }
}

TEST_F(LayerPig1Test, SwingIsTwentyDegreesAboutYAtAQuarterTurnOfThePhase)
{
    useFixture(Fixture{});
    ASSERT_TRUE(layer.load(textures.get(), &controllers));
    // The phase runs at 3 radians per second: pi / 6 seconds bring it to pi / 2.
    frame(0.0f, static_cast<float>(kPi / 6.0));
    EXPECT_NEAR(layer.phase(), kPi / 2.0, 1e-6);
    EXPECT_NEAR(swingOf(world()), 20.0, 1e-3);
    EXPECT_NEAR(tipOf(world()), 0.0, 1e-3);

    // The same matrix as the GL builds it: tip, then swing, then the base (applied first).
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glRotatef(0.0f, 1.0f, 0.0f, 0.0f);
    glRotatef(20.0f, 0.0f, 1.0f, 0.0f);
    glMultMatrixf(layer.baseMatrix().data());
    const Matrix4 expected = glMatrix();
    glPopMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(world()[i], expected[i], 1e-5f) << "element " << i;
}

TEST_F(LayerPig1Test, TipAndSwingTogetherTurnTheBaseTranslationToo)
{
    useFixture(Fixture{});
    ASSERT_TRUE(layer.load(textures.get(), &controllers));
    // A jump to 1 tips by -30 at once; pi / 6 s swing by 20 degrees.
    frame(1.0f, static_cast<float>(kPi / 6.0));
    EXPECT_NEAR(tipOf(world()), -30.0, 1e-3);
    EXPECT_NEAR(swingOf(world()), 20.0, 1e-3);

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glRotatef(-30.0f, 1.0f, 0.0f, 0.0f);
    glRotatef(20.0f, 0.0f, 1.0f, 0.0f);
    glTranslatef(0.5f, 0.0f, -0.25f);
    const Matrix4 expected = glMatrix();
    glPopMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(world()[i], expected[i], 1e-5f) << "element " << i;
}

TEST_F(LayerPig1Test, MatrixIsRebuiltFromTheBaseEveryFrameSoNothingAccumulates)
{
    useFixture(Fixture{});
    ASSERT_TRUE(layer.load(textures.get(), &controllers));
    for (int i = 0; i < 50; ++i)
        frame(i % 2 == 0 ? 1.0f : 0.0f, 0.037f);
    // Quiet for two frames (the lagged level reaches 0) and the phase brought to a multiple of
    // pi: the pig stands exactly where the database put it.
    frame(0.0f, 0.0f);
    frame(0.0f, static_cast<float>((std::ceil(layer.phase() / kPi) * kPi - layer.phase()) / 3.0));
    EXPECT_NEAR(std::sin(static_cast<double>(layer.phase())), 0.0, 1e-5);
    const Matrix4 base = translation(0.5f, 0.0f, -0.25f);
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(layer.baseMatrix()[i], base[i]) << "element " << i;
        EXPECT_NEAR(world()[i], base[i], 2e-5f) << "element " << i;
    }
}

// The transform record belongs to the Database and outlives the scene: a second load must
// find it as the database gave it, not as the last frame left it.
TEST_F(LayerPig1Test, UnloadGivesTheTransformRecordBackSoALaterLoadStartsFromIt)
{
    useFixture(Fixture{});
    const Matrix4 base = translation(0.5f, 0.0f, -0.25f);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(layer.load(textures.get(), &controllers));
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(layer.baseMatrix()[i], base[i]) << "element " << i;
        frame(1.0f, static_cast<float>(kPi / 6.0));
        EXPECT_NEAR(swingOf(world()), 20.0, 1e-3);
        EXPECT_NEAR(tipOf(world()), -30.0, 1e-3);
        layer.unload();
    }
    auto* record = dynamic_cast<ks::Transform*>(ks::Database::instance()->find("Pig.dae/ZBrushPolyMesh3D_defa-Transform"));
    ASSERT_NE(record, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(record->matrix[i], base[i]) << "element " << i;
}

// ---------------------------------------------------------------------------------------------
// GL state and materials
// ---------------------------------------------------------------------------------------------

TEST_F(LayerPig1Test, RenderLeavesDepthTestAndTexturingOffAndTheColourWhite)
{
    for (bool withRing : {true, false}) {
        ASSERT_TRUE(layer.load(withRing ? textures.get() : nullptr, &controllers));
        for (float value : {1.0f, 0.3f}) {
            glColor4f(0.2f, 0.4f, 0.6f, 1.0f);
            frame(value, 0.1f);
            EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
            EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
            EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
            EXPECT_FALSE(glIsEnabled(GL_LIGHT1));
            GLfloat colour[4] = {};
            glGetFloatv(GL_CURRENT_COLOR, colour);
            for (int i = 0; i < 3; ++i)
                EXPECT_FLOAT_EQ(colour[i], 1.0f) << "ring " << withRing << " component " << i;
            // The ring floor unbinds its picture; without it the scene renderer leaves the last
            // diffuse texture of the stage bound, as it does for every textured surface.
            GLint bound = -1;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            if (withRing)
                EXPECT_EQ(bound, 0);
            else
                EXPECT_TRUE(bound == 0 || isStageTexture(static_cast<GLuint>(bound))) << bound;
            EXPECT_EQ(glGetHandleARB(GL_PROGRAM_OBJECT_ARB), 0u);
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
    }
}

TEST_F(LayerPig1Test, PigSurfaceCarriesTheLayersMaterialThroughAFreshFxMaterial)
{
    useFixture(Fixture{});
    ASSERT_TRUE(layer.load(textures.get(), &controllers));
    ks::FxSurface* surface = layer.meshNode()->mesh->surfaces.front().get();
    ASSERT_NE(surface->material, nullptr);
    EXPECT_EQ(surface->material->shader, layer.material());
    EXPECT_EQ(surface->material->source, nullptr) << "the surface still has the material the database gave it";
    EXPECT_EQ(surface->material->diffuse, nullptr);
    EXPECT_EQ(surface->material->program, nullptr);

    ASSERT_EQ(layer.material()->passCount(), 1);
    auto* pass = dynamic_cast<PigMaterial::Pass0*>(layer.material()->getPass(0));
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->owner(), layer.material());
    ASSERT_NE(pass->program(), nullptr) << "pig.vp / pig.fp did not build";
    EXPECT_TRUE(pass->program()->isValid());
    EXPECT_NE(pass->texture(), nullptr);
    EXPECT_EQ(pass->texture(), GL_TextureContainer::instance()->find("data/piggy.jpg"));
    EXPECT_EQ(layer.ringTexture(), textures->find("data/ring.jpg"));

    // Deleting the scene must leave the PigMaterial alone: the layer deletes it (once) after
    // the scene, and a second load and unload start over cleanly.
    layer.unload();
    EXPECT_EQ(layer.scene(), nullptr);
    EXPECT_EQ(layer.material(), nullptr);
    ASSERT_TRUE(layer.load(textures.get(), &controllers));
    frame(0.5f, 0.1f);
    layer.unload();
    layer.unload();
}

TEST_F(LayerPig1Test, PassBindsTheSkinAndTheProgramAndEndUndoesIt)
{
    ASSERT_TRUE(layer.load(textures.get(), &controllers));
    auto* pass = dynamic_cast<PigMaterial::Pass0*>(layer.material()->getPass(0));
    ASSERT_NE(pass, nullptr);
    ASSERT_NE(pass->texture(), nullptr);
    ASSERT_NE(pass->program(), nullptr);

    pass->begin();
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), pass->texture()->name());
    EXPECT_EQ(glGetHandleARB(GL_PROGRAM_OBJECT_ARB), pass->program()->program());
    GLint unit = -1;
    const GLint location = glGetUniformLocationARB(pass->program()->program(), "Base");
    ASSERT_GE(location, 0) << "the fragment shader does not use its Base sampler";
    glGetUniformivARB(pass->program()->program(), location, &unit);
    EXPECT_EQ(unit, 0);
    pass->end();

    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(glGetHandleARB(GL_PROGRAM_OBJECT_ARB), 0u);
}

// ---------------------------------------------------------------------------------------------
// Guards of load
// ---------------------------------------------------------------------------------------------

TEST_F(LayerPig1Test, LoadFailsCleanlyOnAScenePartThatIsMissing)
{
    struct Case {
        const char* what;
        Fixture fixture;
        const char* message;
    };
    auto without = [](bool Fixture::*part) {
        Fixture f;
        f.*part = false;
        return f;
    };
    const Case cases[] = {
        {"no scene file", without(&Fixture::sceneFile), "layer_pig1: the scene has no root node (Pig.dae/Scene)"},
        {"no root", without(&Fixture::root), "layer_pig1: the scene has no root node (Pig.dae/Scene)"},
        {"no pig node", without(&Fixture::pigNode),
         "layer_pig1: the root node has no pig node (Pig.dae/ZBrushPolyMesh3D_defa)"},
        {"no transform", without(&Fixture::transform),
         "layer_pig1: the pig node has no transform (Pig.dae/ZBrushPolyMesh3D_defa)"},
        {"no mesh", without(&Fixture::mesh),
         "layer_pig1: the pig node has no mesh surface (Pig.dae/ZBrushPolyMesh3D_defa)"},
        {"no surface", without(&Fixture::surface),
         "layer_pig1: the pig node has no mesh surface (Pig.dae/ZBrushPolyMesh3D_defa)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useFixture(c.fixture);
        LogRecorder logged;
        const bool loaded = layer.load(textures.get(), &controllers);
        const std::string err = logged.text();
        EXPECT_FALSE(loaded);
        EXPECT_NE(err.find(std::string(c.message) + "\n"), std::string::npos) << err;
        EXPECT_EQ(layer.scene(), nullptr);
        EXPECT_EQ(layer.material(), nullptr);
        EXPECT_EQ(layer.meshNode(), nullptr);

        // A render after the failed load follows nothing and changes nothing.
        clear();
        frame(1.0f, 0.1f);
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const std::vector<uint8_t> px = readPixels(0, bandY, kWidth, bandHeight);
        size_t lit = 0;
        for (size_t i = 0; i < px.size(); i += 4)
            lit += px[i] + px[i + 1] + px[i + 2] != 0;
        EXPECT_EQ(lit, 0u);
        layer.unload();
    }

    // The complete fixture loads.
    useFixture(Fixture{});
    EXPECT_TRUE(layer.load(textures.get(), &controllers));
}

TEST_F(LayerPig1Test, MissingMusicControllerFailsAfterEverythingElseIsSetUp)
{
    ControllerList others;
    others.add(new MusicController("somethingelse"));
    LogRecorder logged;
    EXPECT_FALSE(layer.load(textures.get(), &others));
    const std::string err = logged.text();
    EXPECT_NE(err.find("layer_pig1: no music controller (musicman)\n"), std::string::npos) << err;
    ASSERT_NE(layer.scene(), nullptr);
    ASSERT_NE(layer.meshNode(), nullptr);
    EXPECT_EQ(layer.meshNode()->mesh->surfaces.front()->material->shader, layer.material());
    EXPECT_NE(layer.ringTexture(), nullptr);
    layer.unload();
    EXPECT_EQ(layer.scene(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The demo's own pig
// ---------------------------------------------------------------------------------------------

// Writes the band's pixels as a binary PPM, top row first, when KIRO_PIG_PICTURE names a file.
void savePicture(const std::vector<uint8_t>& px, int width, int height)
{
    const char* path = std::getenv("KIRO_PIG_PICTURE");
    if (path == nullptr)
        return;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x)
            out.write(reinterpret_cast<const char*>(&px[(static_cast<size_t>(y) * width + x) * 4]), 3);
}

TEST_F(LayerPig1Test, DemoPigIsLitTexturedAndWholeInFrame)
{
    ASSERT_TRUE(layer.load(textures.get(), &controllers));
    // Half a second in one frame: the flash has faded, so the floor is black, and with the
    // stage taken out every lit pixel belongs to the pig.
    const PigAlone stageOut(layer.scene());
    ASSERT_EQ(stageOut.held(), 2u);
    clear();
    frame(0.0f, 0.5f);
    const std::vector<uint8_t> px = readPixels(0, bandY, kWidth, bandHeight);
    savePicture(px, kWidth, bandHeight);

    int minX = kWidth, maxX = -1, minY = bandHeight, maxY = -1;
    size_t lit = 0;
    double red = 0, green = 0, blue = 0;
    for (int y = 0; y < bandHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = &px[(static_cast<size_t>(y) * kWidth + x) * 4];
            if (p[0] + p[1] + p[2] < 24)
                continue;
            ++lit;
            red += p[0];
            green += p[1];
            blue += p[2];
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    ASSERT_GT(lit, 0u) << "the frame is black";
    // A pig of some size, not touching the edges of the picture (not clipped), in the middle
    // column and the lower half (rows count up from the bottom), where the overlays leave it room.
    EXPECT_GT(lit, static_cast<size_t>(kWidth * bandHeight / 40));
    EXPECT_GT(minX, 8);
    EXPECT_LT(maxX, kWidth - 8);
    EXPECT_GT(minY, 8);
    EXPECT_LT(maxY, bandHeight - 8);
    const int centreX = (minX + maxX) / 2, centreY = (minY + maxY) / 2;
    EXPECT_NEAR(centreX, kWidth / 2, kWidth / 5);
    EXPECT_GT(centreY, bandHeight / 10);
    EXPECT_LT(centreY, bandHeight / 2);
    // The middle of the picture is pig, lit well above black, and pink: the skin texture, not
    // the untextured white of the fixed-function path.
    const uint8_t* middle = &px[(static_cast<size_t>(centreY) * kWidth + centreX) * 4];
    EXPECT_GT(middle[0] + middle[1] + middle[2], 150);
    red /= static_cast<double>(lit);
    green /= static_cast<double>(lit);
    blue /= static_cast<double>(lit);
    EXPECT_GT(red, 90.0) << "the pig is dark";
    EXPECT_GT(red, green * 1.1);
    EXPECT_GT(red, blue * 1.1);
}

}  // namespace
