// The scattered-man layer with a real GL context, the demo's own scene and pictures (made by the
// content tools into the build's data directory) and a music value the test sets: the particle
// pool and its free list, spawning, life and fall of the particles, the gliding pictures and the
// drifting camera, the state render leaves, load failures on scene files the test writes, the
// batched sprites against drawBillboard pixel by pixel, and the lit figure in frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "controllers/controller.h"
#include "effects/layer_manscatter.h"
#include "platform/gl_window.h"
#include "render/draw_helpers.h"
#include "render/shader.h"
#include "render/sprite_batch.h"
#include "render/texture.h"
#include "scenegraph/archive.h"
#include "scenegraph/database.h"
#include "scenegraph/fx_scene.h"
#include "scenegraph/scene_renderer.h"
#include "support/demo_data_fixture.h"
#include "support/gl_fixture.h"
#include "support/layer_frame.h"
#include "support/scratch_directory.h"

// The content tools' reading of the music: the band the demo's analyser sees, frame by frame.
#include "music_levels.h"
#include "support/log_recorder.h"

namespace {

namespace fs = std::filesystem;
namespace ks = KiroSceneGraph;

// The generator outputs the layer draws from, independently of its own MT19937: the standard
// library's Mersenne Twister gives the reference sequence for a seed.
std::vector<uint32_t> referenceOutputs(size_t count)
{
    std::mt19937 reference(362776u);
    std::vector<uint32_t> out(count);
    for (uint32_t& n : out)
        n = static_cast<uint32_t>(reference());
    return out;
}

double offset(uint32_t n, double divisor)
{
    return (static_cast<double>(n % 1000u) - 500.0) / divisor;
}

bool enabled(GLenum cap)
{
    return glIsEnabled(cap) == GL_TRUE;
}

// The RGB image of the viewport band written as a PNG through PIL, top row first.
void savePng(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height)
{
    const std::string raw = path + ".rgba";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()),
                                               static_cast<std::streamsize>(rgba.size()));
    const std::string command = "/usr/bin/python3 -c \"from PIL import Image; "
                                "Image.frombytes('RGBA', (" + std::to_string(width) + ", " + std::to_string(height) +
                                "), open('" + raw + "', 'rb').read()).transpose(Image.FLIP_TOP_BOTTOM)"
                                ".convert('RGB').save('" + path + "')\"";
    EXPECT_EQ(std::system(command.c_str()), 0) << "python3 with PIL could not write " << path;
    fs::remove(raw);
}

// In the window's viewport band, as the demo draws the layer.
class ManScatterTest : public DemoDataTest {
protected:
    void SetUp() override
    {
        DemoDataTest::SetUp();
        useWindowBand();
    }
    void TearDown() override
    {
        for (auto& layer : layers_)
            layer->unload();
        layers_.clear();
        DemoDataTest::TearDown();
    }

    Layer_ManScatter& newLayer()
    {
        layers_.push_back(std::make_unique<Layer_ManScatter>());
        return *layers_.back();
    }
    Layer_ManScatter& loadedLayer()
    {
        Layer_ManScatter& layer = newLayer();
        EXPECT_TRUE(layer.load(textures.get(), &controllers));
        return layer;
    }
    // One frame as the engine draws it: inside a pushed identity model-view matrix.
    void frame(Layer_ManScatter& layer, float dt) { renderLayerFrame(layer, dt); }

    // Every particle is either alive or in the free list, never both, and in it at most once.
    static void expectPoolConsistent(const Layer_ManScatter& layer)
    {
        ASSERT_LE(layer.freeCount(), Layer_ManScatter::kParticleCount);
        std::set<size_t> free;
        for (size_t i = 0; i < layer.freeCount(); ++i) {
            const size_t index = layer.particleIndex(layer.freeEntry(i));
            ASSERT_LT(index, Layer_ManScatter::kParticleCount);
            EXPECT_TRUE(free.insert(index).second) << "particle " << index << " listed twice";
        }
        for (size_t i = 0; i < Layer_ManScatter::kParticleCount; ++i) {
            const bool alive = layer.particle(i).w > 0.0f;
            EXPECT_NE(alive, free.count(i) == 1) << "particle " << i << " w " << layer.particle(i).w;
        }
    }

private:
    std::vector<std::unique_ptr<Layer_ManScatter>> layers_;
};

}  // namespace

TEST_F(ManScatterTest, ConstructionLeavesEverythingAtRest)
{
    Layer_ManScatter& layer = newLayer();
    EXPECT_EQ(layer.freeCount(), 0u);
    for (size_t i : {size_t{0}, size_t{9999}}) {
        EXPECT_EQ(layer.particle(i).x, 0.0f);
        EXPECT_EQ(layer.particle(i).w, 1.0f);
    }
    EXPECT_EQ(layer.spark(999).w, 1.0f);
    EXPECT_EQ(layer.leftPosition().x, 0.0f);
    EXPECT_EQ(layer.scene(), nullptr);
    // Not loaded: nothing is drawn and no GL state changes.
    layer.render(0.1f);
    EXPECT_FALSE(enabled(GL_DEPTH_TEST));
}

TEST_F(ManScatterTest, LoadFreesThePoolInIndexOrderAndPlacesTheSparks)
{
    Layer_ManScatter& layer = loadedLayer();
    ASSERT_EQ(layer.freeCount(), Layer_ManScatter::kParticleCount);
    for (size_t i = 0; i < Layer_ManScatter::kParticleCount; ++i) {
        ASSERT_EQ(layer.freeEntry(i), &layer.particle(i));
        ASSERT_EQ(layer.particle(i).w, 0.0f);
    }

    const std::vector<uint32_t> n = referenceOutputs(4000);
    for (size_t j = 0; j < Layer_ManScatter::kSparkCount; ++j) {
        const Vec4& s = layer.spark(j);
        ASSERT_EQ(s.x, static_cast<float>(offset(n[4 * j], 500.0) * 10.0)) << "spark " << j;
        ASSERT_EQ(s.y, static_cast<float>(offset(n[4 * j + 1], 500.0) * 10.0)) << "spark " << j;
        ASSERT_EQ(s.z, static_cast<float>(offset(n[4 * j + 2], 500.0) * 2.0)) << "spark " << j;
        ASSERT_EQ(s.w, static_cast<float>(static_cast<double>(n[4 * j + 3] % 1000u) / 1000.0 + 0.3)) << "spark " << j;
        ASSERT_TRUE(s.x >= -10.0f && s.x <= 9.98f && s.z >= -2.0f && s.z <= 1.996f && s.w >= 0.3f && s.w <= 1.299f);
    }

    EXPECT_EQ(layer.leftPosition().x, -7.0f);
    EXPECT_EQ(layer.leftPosition().y, 1.0f);
    EXPECT_EQ(layer.rightPosition().x, 7.0f);
    EXPECT_EQ(layer.rightPosition().y, -1.0f);
    EXPECT_NE(layer.ringTexture(), nullptr);
    EXPECT_NE(layer.spriteTexture(), nullptr);
    EXPECT_NE(layer.leftPicture(), nullptr);
    EXPECT_NE(layer.rightPicture(), nullptr);
    EXPECT_EQ(textures->find("data/ring.jpg"), layer.ringTexture());
    EXPECT_EQ(textures->find("data/zorivuvad.jpg"), layer.rightPicture());

    // The figure's first surface now draws through the LightMaterial, whose one pass holds the
    // two-light program.
    ASSERT_NE(layer.scene(), nullptr);
    ks::FxNode* figure =
        layer.scene()->findNode("ManScattered.dae/Scene")->findChild("ManScattered.dae/ZBrushPolyMesh3D_None");
    ASSERT_NE(figure, nullptr);
    ASSERT_NE(figure->mesh->surfaces[0]->material, nullptr);
    EXPECT_EQ(figure->mesh->surfaces[0]->material->shader, layer.material());
    ASSERT_EQ(layer.material()->passCount(), 1);
    auto* pass = dynamic_cast<LightMaterial::Pass0*>(layer.material()->getPass(0));
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->owner(), layer.material());
    ASSERT_NE(pass->program(), nullptr) << "2light.vp / 2light.fp did not build";
    EXPECT_TRUE(pass->program()->isValid());
    EXPECT_EQ(pass->program(), ShaderManager::instance()->get("2light.vp", "2light.fp"));
    EXPECT_EQ(layer.cameraNode(), layer.scene()->findCamera("ManScattered.dae/Camera-Camera"));
}

TEST_F(ManScatterTest, OnlyAValueAboveOneHalfSpawnsABurstOfFifty)
{
    const struct {
        float value;
        size_t spawned;
    } cases[] = {{0.0f, 0}, {0.5f, 0}, {0.51f, 50}, {1.0f, 50}};
    for (const auto& c : cases) {
        Layer_ManScatter& layer = loadedLayer();
        music->set(c.value);
        frame(layer, 0.02f);
        EXPECT_EQ(layer.freeCount(), Layer_ManScatter::kParticleCount - c.spawned) << "music " << c.value;
        EXPECT_EQ(layer.drawnParticles(), c.spawned) << "music " << c.value;
        layer.unload();
    }
}

TEST_F(ManScatterTest, TheLastFreeParticleIsSpawnedFirstInsideTheBurstCube)
{
    Layer_ManScatter& layer = loadedLayer();
    music->set(0.51f);
    const float dt = 0.25f;
    frame(layer, dt);
    ASSERT_EQ(layer.freeCount(), 9950u);
    EXPECT_EQ(layer.freeEntry(9949), &layer.particle(9949));

    // After the sparks' 4000 outputs, particle 9999 takes the next three, 9998 the three after.
    const std::vector<uint32_t> n = referenceOutputs(4000 + 150);
    for (size_t k = 0; k < 50; ++k) {
        const Vec4& p = layer.particle(9999 - k);
        const size_t first = 4000 + 3 * k;
        EXPECT_EQ(p.x, static_cast<float>(offset(n[first], 800.0) - 0.378)) << "spawn " << k;
        EXPECT_NEAR(p.y, offset(n[first + 1], 800.0) - 0.466 - 2.0 * dt, 1e-5) << "spawn " << k;
        EXPECT_NEAR(p.z, offset(n[first + 2], 800.0) - 2.293 + 0.4 * dt, 1e-5) << "spawn " << k;
        EXPECT_EQ(p.w, 2.0f - dt);
        EXPECT_GE(p.x, -0.378f - 0.625f);
        EXPECT_LE(p.x, -0.378f + 0.62375f);
    }
    // Not spawned: it stays dead and its w keeps falling.
    EXPECT_EQ(layer.particle(9949).w, -dt);
    expectPoolConsistent(layer);
}

TEST_F(ManScatterTest, AParticleIsDrawnThreeTimesWithHalfSecondStepsThenFreed)
{
    for (bool batched : {true, false}) {
        Layer_ManScatter& layer = loadedLayer();
        layer.setBatchedSprites(batched);
        music->set(1.0f);
        frame(layer, 0.5f);
        music->set(0.0f);
        // Brightness of the frame that spawns it, and of the two after.
        for (float expected : {1.5f, 1.0f, 0.5f}) {
            if (expected != 1.5f)
                frame(layer, 0.5f);
            EXPECT_EQ(layer.particle(9999).w, expected) << "batched " << batched;
            EXPECT_EQ(layer.drawnParticles(), 50u) << "batched " << batched;
            EXPECT_EQ(layer.freeCount(), 9950u) << "batched " << batched;
        }
        frame(layer, 0.5f);
        EXPECT_EQ(layer.particle(9999).w, 0.0f);
        EXPECT_EQ(layer.drawnParticles(), 0u);
        EXPECT_EQ(layer.freeCount(), 10000u);
        expectPoolConsistent(layer);
        // Already dead: not drawn and not listed again while its w keeps falling.
        frame(layer, 0.5f);
        EXPECT_EQ(layer.particle(9999).w, -0.5f);
        EXPECT_EQ(layer.freeCount(), 10000u);
        expectPoolConsistent(layer);
        layer.unload();
    }
}

TEST_F(ManScatterTest, ThePicturesGlideOneUnitPerSecondAndTheCameraDrifts)
{
    const struct {
        int frames;
        float dt;
    } cases[] = {{10, 0.5f}, {100, 0.05f}, {300, 1.0f / 60.0f}};
    // Positions only: the frames are drawn into a few pixels.
    glViewport(0, 0, 8, 8);
    for (const auto& c : cases) {
        Layer_ManScatter& layer = loadedLayer();
        ks::Transform* camera = layer.cameraTransform()->transform();
        const float startX = camera->matrix[12];
        for (int i = 0; i < c.frames; ++i)
            frame(layer, c.dt);
        EXPECT_NEAR(layer.leftPosition().x, -2.0f, 1e-4f) << c.frames << " frames of " << c.dt;
        EXPECT_NEAR(layer.rightPosition().x, 2.0f, 1e-4f) << c.frames << " frames of " << c.dt;
        EXPECT_EQ(layer.leftPosition().y, 1.0f);
        EXPECT_EQ(layer.rightPosition().y, -1.0f);
        EXPECT_NEAR(camera->matrix[12], startX + 0.5f, 1e-4f);
        // The view follows: updateTransform has moved the camera node's world matrix too.
        EXPECT_EQ(layer.cameraNode()->transform->world[12], camera->matrix[12]);
        layer.unload();
        // The drift lives in the shared scene resource; unload puts it back, so a reload shows
        // the opening view again.
        EXPECT_EQ(camera->matrix[12], startX);
    }
}

TEST_F(ManScatterTest, ContinuousLoudMusicNeverTakesFromAnEmptyList)
{
    // 200 frames a second of loud music ask for 10000 particles a second against a pool of
    // 10000 that frees a particle two seconds after it was taken. Only the pool matters here,
    // so the frames are drawn into a few pixels.
    glViewport(0, 0, 8, 8);
    Layer_ManScatter& layer = loadedLayer();
    music->set(1.0f);
    const int frames = 600;
    bool emptied = false;
    for (int i = 0; i < frames; ++i) {
        frame(layer, 0.005f);
        ASSERT_LE(layer.freeCount(), Layer_ManScatter::kParticleCount);
        emptied = emptied || layer.freeCount() == 0;
        if (i % 100 == 0)
            expectPoolConsistent(layer);
    }
    EXPECT_TRUE(emptied);
    EXPECT_GT(layer.skippedSpawns(), 0u);
    expectPoolConsistent(layer);
    // Particles came back after their two seconds and were spawned again.
    const uint64_t spawned = uint64_t{frames} * Layer_ManScatter::kBurstSize - layer.skippedSpawns();
    EXPECT_GT(spawned, Layer_ManScatter::kParticleCount);
    EXPECT_EQ(layer.drawnParticles() + layer.freeCount(), Layer_ManScatter::kParticleCount);

    // Steps no clock should give (zero, backwards, not a number) revive no dead particle.
    for (float dt : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 0.7f, 3.0f}) {
        frame(layer, dt);
        expectPoolConsistent(layer);
        EXPECT_FALSE(std::isnan(layer.leftPosition().x));
    }
}

TEST_F(ManScatterTest, RenderLeavesBlendingTexturingAndDepthTestOffAndWritesOn)
{
    for (bool batched : {true, false}) {
        Layer_ManScatter& layer = loadedLayer();
        layer.setBatchedSprites(batched);
        music->set(1.0f);
        glColor4f(0.2f, 0.3f, 0.4f, 1.0f);
        frame(layer, 0.1f);
        frame(layer, 0.1f);
        EXPECT_FALSE(enabled(GL_BLEND)) << "batched " << batched;
        EXPECT_FALSE(enabled(GL_TEXTURE_2D));
        EXPECT_FALSE(enabled(GL_DEPTH_TEST));
        EXPECT_FALSE(enabled(GL_LIGHTING));
        EXPECT_FALSE(enabled(GL_LIGHT0));
        GLboolean depthWrites = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
        EXPECT_EQ(depthWrites, GL_TRUE);
        std::array<GLfloat, 4> colour{};
        glGetFloatv(GL_CURRENT_COLOR, colour.data());
        EXPECT_EQ(colour, (std::array<GLfloat, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
        GLint texture = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        EXPECT_EQ(texture, 0);
        EXPECT_EQ(glGetHandleARB(GL_PROGRAM_OBJECT_ARB), 0u);
        GLint arrays = -1;
        glGetIntegerv(GL_VERTEX_ARRAY, &arrays);
        EXPECT_EQ(arrays, 0);
        GLint matrixMode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
        EXPECT_EQ(matrixMode, GL_MODELVIEW);
        layer.unload();
        EXPECT_EQ(layer.scene(), nullptr);
        EXPECT_EQ(layer.material(), nullptr);
        layer.unload();
    }
}

TEST_F(ManScatterTest, WithoutMusicmanLoadFailsAfterSettingUp)
{
    ControllerList others;
    Layer_ManScatter& layer = newLayer();
    LogRecorder logged;
    EXPECT_FALSE(layer.load(textures.get(), &others));
    const std::string errors = logged.text();
    EXPECT_NE(errors.find("layer_manscatter: no controller (musicman)"), std::string::npos) << errors;
    // Everything else is in place (and unload gives it back).
    EXPECT_EQ(layer.freeCount(), 10000u);
    EXPECT_NE(layer.scene(), nullptr);
    EXPECT_NE(layer.material(), nullptr);
    EXPECT_NE(layer.ringTexture(), nullptr);
    EXPECT_FALSE(layer.load(textures.get(), nullptr));
}

TEST_F(ManScatterTest, MissingPicturesAreSkippedNotBound)
{
    // A working directory whose data/ holds the scene and the shaders but none of the pictures.
    const ScratchDirectory scratch("kiro-manscatter-nopictures");
    const fs::path dir = scratch.path();
    fs::create_directories(dir / "data");
    // A copy: a link out of the data directory would not be followed.
    fs::copy(fs::absolute("data/ManScattered.dae"), dir / "data/ManScattered.dae", fs::copy_options::recursive);
    const fs::path here = fs::current_path();
    fs::current_path(dir);

    Layer_ManScatter& layer = newLayer();
    const LogRecorder quiet;  // what this load says is expected: kept out of the output
    const bool loaded = layer.load(textures.get(), &controllers);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(layer.ringTexture(), nullptr);
    EXPECT_EQ(layer.spriteTexture(), nullptr);
    EXPECT_EQ(layer.leftPicture(), nullptr);
    EXPECT_EQ(layer.rightPicture(), nullptr);
    music->set(1.0f);
    for (float dt : {0.5f, 0.5f, 0.5f, 0.5f}) {
        frame(layer, dt);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // The particles still live and die without their picture.
    EXPECT_EQ(layer.drawnParticles(), 150u);
    expectPoolConsistent(layer);
    EXPECT_FALSE(enabled(GL_TEXTURE_2D));
    layer.unload();
    fs::current_path(here);
}

// ---------------------------------------------------------------------------------------------
// Scenes that lack what the layer follows, written with the output serializer.

namespace {

enum class Missing { Nothing, SceneFile, Camera, CameraTransform, Root, Figure, FigureMesh, Surface };

class ManScatterFixtureTest : public ManScatterTest {
protected:
    void SetUp() override
    {
        ManScatterTest::SetUp();
        fs::create_directories(fixtureDir_ + "/ManScattered.dae");
        ks::Database::instance()->setDataDirectory(fixtureDir_);
    }
    void TearDown() override
    {
        ManScatterTest::TearDown();
        // The fixture resources are filed under the demo's names: forget them.
        ks::Database::instance()->clear();
    }

    void writeScene(Missing missing)
    {
        ks::Database::instance()->clear();
        fs::remove(fixtureDir_ + "/ManScattered.dae/scene.txt");
        const std::string scenePath = fixtureDir_ + "/ManScattered.dae/scene.txt";
        ks::Transform figureTransform;
        figureTransform.name = "ManScattered.dae/Figure-Transform";
        figureTransform.matrix[14] = -3.0f;
        ks::Transform cameraTransform;
        cameraTransform.name = "ManScattered.dae/Camera-Transform";
        ks::Transform aimTransform;
        aimTransform.name = "ManScattered.dae/Camera_aim-Transform";
        aimTransform.matrix[14] = -3.0f;
        ks::Camera camera;
        camera.name = "ManScattered.dae/Camera-Camera";
        ks::Light light;
        light.name = "ManScattered.dae/Lamp-Light";
        light.colour = Vec4(1, 1, 1, 1);
        light.intensity = 1.0f;
        ks::Mesh mesh;
        mesh.name = "ManScattered.dae/Figure-Mesh";
        mesh.positions = {Vec3(-1, -1, 0), Vec3(1, -1, 0), Vec3(0, 1, 0)};
        mesh.normals = {Vec3(0, 0, 1)};
        ks::Surface surface;
        surface.positionIndices = {0, 1, 2};
        surface.normalIndices = {0, 0, 0};
        if (missing != Missing::Surface)
            mesh.surfaces.push_back(surface);

        using KiroSerialize::writeRecordFile;
        for (const ks::Transform* t : {&figureTransform, &cameraTransform, &aimTransform})
            ASSERT_TRUE(writeRecordFile(ks::Database::resourcePath(scenePath, t->name), *t));
        ASSERT_TRUE(writeRecordFile(ks::Database::resourcePath(scenePath, camera.name), camera));
        ASSERT_TRUE(writeRecordFile(ks::Database::resourcePath(scenePath, light.name), light));
        ASSERT_TRUE(writeRecordFile(ks::Database::resourcePath(scenePath, mesh.name), mesh));

        ks::Node root;
        root.name = missing == Missing::Root ? "ManScattered.dae/Root" : "ManScattered.dae/Scene";
        ks::Node figure;
        figure.name = missing == Missing::Figure ? "ManScattered.dae/Someone" : "ManScattered.dae/ZBrushPolyMesh3D_None";
        figure.transform = &figureTransform;
        figure.mesh = missing == Missing::FigureMesh ? nullptr : &mesh;
        ks::Node cameraNode;
        cameraNode.name = "ManScattered.dae/Camera";
        cameraNode.transform = missing == Missing::CameraTransform ? nullptr : &cameraTransform;
        cameraNode.camera = missing == Missing::Camera ? nullptr : &camera;
        ks::Node aim;
        aim.name = "ManScattered.dae/Camera_aim";
        aim.transform = &aimTransform;
        ks::Node lamp;
        lamp.name = "ManScattered.dae/Lamp";
        lamp.light = &light;
        root.children = {figure, cameraNode, aim, lamp};
        ks::Scene scene;
        scene.name = "ManScattered.dae/Scene";
        scene.nodes.push_back(root);
        if (missing != Missing::SceneFile) {
            ASSERT_TRUE(writeRecordFile(scenePath, scene));
        }
        ks::Database::instance()->clear();
    }

    const ScratchDirectory fixtureScratch_{"kiro-manscatter"};
    const std::string fixtureDir_ = fixtureScratch_.path().string();
};

}  // namespace

TEST_F(ManScatterFixtureTest, LoadFailsCleanlyOnAnIncompleteScene)
{
    const struct {
        Missing missing;
        const char* message;
    } cases[] = {
        {Missing::SceneFile, "layer_manscatter: no camera ManScattered.dae/Camera-Camera"},
        {Missing::Camera, "layer_manscatter: no camera ManScattered.dae/Camera-Camera"},
        {Missing::CameraTransform, "layer_manscatter: no transform on the node of the camera ManScattered.dae/Camera-Camera"},
        {Missing::Root, "layer_manscatter: no root node ManScattered.dae/Scene"},
        {Missing::Figure, "layer_manscatter: no child node ManScattered.dae/ZBrushPolyMesh3D_None"},
        {Missing::FigureMesh, "layer_manscatter: no mesh surface on the node ManScattered.dae/ZBrushPolyMesh3D_None"},
        {Missing::Surface, "layer_manscatter: no mesh surface on the node ManScattered.dae/ZBrushPolyMesh3D_None"},
    };
    for (const auto& c : cases) {
        writeScene(c.missing);
        Layer_ManScatter& layer = newLayer();
        LogRecorder logged;
        EXPECT_FALSE(layer.load(textures.get(), &controllers)) << c.message;
        const std::string errors = logged.text();
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        EXPECT_NE(errors.find(fixtureDir_ + "/ManScattered.dae/scene.txt"), std::string::npos) << errors;
        // Nothing half-built is kept, and the layer neither draws nor breaks afterwards.
        EXPECT_EQ(layer.scene(), nullptr) << c.message;
        EXPECT_EQ(layer.material(), nullptr) << c.message;
        EXPECT_EQ(layer.cameraNode(), nullptr) << c.message;
        music->set(1.0f);
        frame(layer, 0.1f);
        EXPECT_EQ(layer.freeCount(), 10000u);
        EXPECT_FALSE(enabled(GL_DEPTH_TEST));
        layer.unload();
    }

    // The complete scene loads, and its replaced surface material is released by the surface
    // while the LightMaterial stays the layer's (deleting both, in unload's order, is clean).
    writeScene(Missing::Nothing);
    Layer_ManScatter& layer = newLayer();
    ASSERT_TRUE(layer.load(textures.get(), &controllers));
    frame(layer, 0.1f);
    EXPECT_EQ(layer.freeCount(), 9950u);
    layer.unload();
    ASSERT_TRUE(layer.load(textures.get(), &controllers));
    layer.unload();
}

// ---------------------------------------------------------------------------------------------
// Batched sprites against drawBillboard.
//
// The two paths place a corner by the same arithmetic but in a different order: drawBillboard
// lets the GL fold the sprite's position into the matrix (M * T, then that times the corner
// offset) while the batch adds position and offset first (M * (p + offset)). Both are the same
// point up to float rounding, about 1e-4 pixel on the screen. The vertices, their order, colours
// and texture coordinates are checked exactly through GL feedback; in the pixels, a rounding
// that far from a pixel centre can still change which pixels an edge covers (by the snapping of
// vertices to the rasteriser's sub-pixel grid) and, where a sprite cuts through the figure, the
// outcome of the depth test along the cut. So the pixel comparison allows 1 per channel
// everywhere (texture coordinates interpolated from rounded positions) and more only on a
// sprite's outline or, in a whole frame, along the cuts. Where sprites pile up, each blend
// carries the difference left by the ones below and may add its own, so a pixel under many
// bright sprites can end 2 apart. The comparison therefore asks for at most 2 per channel away
// from the outlines, and for more than 1 on fewer than one lit pixel in a thousand.

namespace {

struct PixelDifference {
    int maxChannel = 0;              // over every pixel
    int maxOffOutline = 0;           // over the pixels away from any sprite outline
    size_t pixels = 0;               // pixels with a channel off by more than 1
    size_t lit = 0;                  // pixels not black in the reference
};

// Pixels within one pixel of a sprite outline drawn by `outlines` (in line mode, white on
// black, no texturing, blending or depth test).
template <class Draw>
std::vector<bool> outlineMask(int x, int y, int width, int height, Draw outlines)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushAttrib(GL_ENABLE_BIT | GL_POLYGON_BIT | GL_CURRENT_BIT);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glColor3f(1, 1, 1);
    outlines();
    glPopAttrib();
    std::vector<uint8_t> lines(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, lines.data());
    std::vector<bool> mask(static_cast<size_t>(width) * height, false);
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int qx = px + dx, qy = py + dy;
                    if (qx >= 0 && qy >= 0 && qx < width && qy < height &&
                        lines[4 * (static_cast<size_t>(qy) * width + qx)] != 0)
                        mask[static_cast<size_t>(py) * width + px] = true;
                }
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return mask;
}

PixelDifference compare(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& other,
                        const std::vector<bool>& outline)
{
    PixelDifference d;
    for (size_t i = 0; i < reference.size(); i += 4) {
        int worst = 0;
        for (size_t c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int(reference[i + c]) - int(other[i + c])));
        d.maxChannel = std::max(d.maxChannel, worst);
        if (!outline[i / 4])
            d.maxOffOutline = std::max(d.maxOffOutline, worst);
        d.pixels += worst > 1 ? 1u : 0u;
        d.lit += (reference[i] | reference[i + 1] | reference[i + 2]) != 0 ? 1u : 0u;
    }
    return d;
}

// One vertex as GL feedback reports it (GL_3D_COLOR_TEXTURE, RGBA mode).
struct FeedbackVertex {
    float x, y, z;
    float r, g, b, a;
    float s, t, p, q;
};

template <class Draw>
std::vector<std::vector<FeedbackVertex>> feedbackPolygons(Draw draw)
{
    std::vector<GLfloat> buffer(1 << 20);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR_TEXTURE, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint used = glRenderMode(GL_RENDER);
    EXPECT_GE(used, 0) << "feedback buffer too small";
    std::vector<std::vector<FeedbackVertex>> polygons;
    for (GLint i = 0; i < used;) {
        const GLfloat token = buffer[static_cast<size_t>(i++)];
        if (token != GL_POLYGON_TOKEN) {
            ADD_FAILURE() << "unexpected feedback token " << token;
            break;
        }
        const int count = static_cast<int>(buffer[static_cast<size_t>(i++)]);
        std::vector<FeedbackVertex> polygon(static_cast<size_t>(count));
        for (FeedbackVertex& v : polygon) {
            std::copy_n(&buffer[static_cast<size_t>(i)], 11, &v.x);
            i += 11;
        }
        polygons.push_back(polygon);
    }
    return polygons;
}

class SpriteBatchTest : public ManScatterTest {
protected:
    struct Sprite {
        float x, y, z, size, grey;
    };

    void SetUp() override
    {
        ManScatterTest::SetUp();
        texture = textures->load("data/partikel_2.jpg", GL_REPEAT, GL_REPEAT, GL_LINEAR);
        ASSERT_NE(texture, nullptr);
        // Sizes of several kinds and grey levels above 1, all between z = -3.8 and 3.8.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> position(-6.0f, 6.0f), depth(-3.0f, 3.0f), size(0.05f, 0.8f),
            grey(0.0f, 1.6f);
        sprites.resize(3000);
        for (Sprite& s : sprites)
            s = {position(random), position(random), depth(random), size(random), grey(random)};
        batch.reserve(sprites.size());
    }

    // A view that turns and tilts.
    static void view()
    {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        gluLookAt(1.5, 2.0, 12.0, -0.5, 0.3, 0.0, 0.1, 1.0, 0.0);
    }
    void sprite(bool batched)
    {
        if (batched) {
            batch.begin();
            EXPECT_TRUE(batch.setFootprint(footprint));
            for (const Sprite& s : sprites)
                ASSERT_TRUE(batch.add(s.x, s.y, s.z, s.size, s.grey));
            batch.flush();
        } else {
            for (const Sprite& s : sprites) {
                glColor3f(s.grey, s.grey, s.grey);
                drawBillboard(s.x, s.y, s.z, s.size);
            }
        }
    }
    // The layer's sprite state over an occluder in front of some of the sprites (in front of
    // all of them in depth, so that no sprite cuts through it).
    void draw(bool batched)
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        view();
        glEnable(GL_DEPTH_TEST);
        glColor3f(0.3f, 0.3f, 0.3f);
        glBegin(GL_QUADS);
        glVertex3f(-2, -5, 5);
        glVertex3f(1, -5, 5);
        glVertex3f(1, 0, 5);
        glVertex3f(-2, 0, 5);
        glEnd();
        glDepthMask(GL_FALSE);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
        texture->bind();
        sprite(batched);
        texture->unbind();
        glDisable(GL_BLEND);
        glDisable(GL_TEXTURE_2D);
        glDepthMask(GL_TRUE);
        glDisable(GL_DEPTH_TEST);
        glColor3f(1, 1, 1);
    }

    Texture* texture = nullptr;
    std::vector<Sprite> sprites;
    SpriteBatch batch;
    float footprint = 1.0f;     // the whole square, as drawBillboard
};

}  // namespace

TEST_F(SpriteBatchTest, SendsDrawBillboardsVerticesInItsOrder)
{
    view();
    const auto reference = feedbackPolygons([&] { sprite(false); });
    const auto batched = feedbackPolygons([&] { sprite(true); });
    ASSERT_GT(reference.size(), sprites.size());
    ASSERT_EQ(batched.size(), reference.size());
    double worst = 0.0;
    for (size_t i = 0; i < reference.size(); ++i) {
        ASSERT_EQ(batched[i].size(), reference[i].size()) << "polygon " << i;
        for (size_t v = 0; v < reference[i].size(); ++v) {
            const FeedbackVertex& a = reference[i][v];
            const FeedbackVertex& b = batched[i][v];
            worst = std::max({worst, std::fabs(double(a.x) - b.x), std::fabs(double(a.y) - b.y)});
            ASSERT_NEAR(a.x, b.x, 2e-3) << "polygon " << i << " vertex " << v;
            ASSERT_NEAR(a.y, b.y, 2e-3) << "polygon " << i << " vertex " << v;
            ASSERT_NEAR(a.z, b.z, 1e-6) << "polygon " << i << " vertex " << v;
            // Colour and texture coordinates are set, not computed, so they are the same bits
            // (a clipped vertex interpolates them from positions and may differ in the last bits).
            ASSERT_NEAR(a.r, b.r, 1e-5) << "polygon " << i << " vertex " << v;
            ASSERT_EQ(a.g, a.r);
            ASSERT_NEAR(a.s, b.s, 1e-4) << "polygon " << i << " vertex " << v;
            ASSERT_NEAR(a.t, b.t, 1e-4) << "polygon " << i << " vertex " << v;
        }
    }
    std::printf("largest vertex difference between the paths: %.2g pixel\n", worst);
}

TEST_F(SpriteBatchTest, DrawsWhatDrawBillboardDraws)
{
    // The glow, lit out to near the square's edge, and the ring, black well inside it.
    for (const char* file : {"data/partikel_2.jpg", "data/ring.jpg"}) {
        texture = textures->load(file, GL_REPEAT, GL_REPEAT, GL_LINEAR);
        ASSERT_NE(texture, nullptr) << file;
        footprint = 1.0f;
        draw(false);
        const std::vector<uint8_t> reference = bandPixels();
        const std::vector<bool> outline = outlineMask(0, band.y, kWidth, band.height, [&] {
            view();
            sprite(false);
        });
        // The whole square, then the octagon around the picture's disc: the corners it leaves
        // out are black in the texture and change nothing under the layer's blend.
        const float texturesFootprint = spriteFootprint(texture->name());
        ASSERT_LT(texturesFootprint, 1.0f) << file;
        for (float apothem : {1.0f, texturesFootprint}) {
            footprint = apothem;
            draw(true);
            EXPECT_EQ(batch.footprint(), apothem);
            const PixelDifference d = compare(reference, bandPixels(), outline);
            EXPECT_GT(d.lit, reference.size() / 4 / 8) << file << ": the sprites cover too little to compare";
            EXPECT_LE(d.maxOffOutline, 2) << file << ", footprint " << apothem;
            EXPECT_LT(d.pixels, d.lit / 1000) << file << ", footprint " << apothem << ", max difference "
                                               << d.maxChannel;
            std::printf("%s, footprint %.3f: pixels off by more than 1: %zu of %zu lit; largest %d, %d away from "
                        "outlines\n",
                        file, apothem, d.pixels, d.lit, d.maxChannel, d.maxOffOutline);
            EXPECT_EQ(batch.size(), 0u);
        }
        // A footprint smaller than the disc does cut into the picture: the comparison can tell.
        footprint = texturesFootprint * 0.6f;
        draw(true);
        const PixelDifference cut = compare(reference, bandPixels(), outline);
        EXPECT_GT(cut.pixels, cut.lit / 100) << file;
    }
}

// The footprint of a texture: the disc outside which every texel is black, plus the filter's
// reach of one texel; 1 (the whole square) when colour reaches the square's edge.
TEST_F(SpriteBatchTest, FootprintOfATextureIsTheDiscOfItsColour)
{
    struct Case {
        const char* what;
        int size;
        double litRadius;       // texels with centres within this radius (square units) are lit
        int cornerTexel;        // 1: the texel at (0, 0) is lit too
        float low, high;        // the expected footprint
    };
    const Case cases[] = {
        {"disc of radius 0.5, 64 texels", 64, 0.5, 0, 0.5f, 0.5f + 2.0f * 1.4143f / 32.0f},
        {"disc of radius 0.9, 256 texels", 256, 0.9, 0, 0.9f, 0.9f + 2.0f * 1.4143f / 128.0f},
        {"lit corner texel", 64, 0.5, 1, 1.0f, 1.0f},
        {"black everywhere", 32, -1.0, 0, 0.0f, 2.0f * 1.4143f / 16.0f},
        {"lit to the edge", 32, 2.0, 0, 1.0f, 1.0f},
    };
    GLuint name = 0;
    glGenTextures(1, &name);
    GLuint other = 0;
    glGenTextures(1, &other);
    for (const Case& c : cases) {
        std::vector<uint8_t> rgb(static_cast<size_t>(c.size) * c.size * 3, 0);
        for (int j = 0; j < c.size; ++j)
            for (int i = 0; i < c.size; ++i) {
                const double u = (i + 0.5) / c.size * 2.0 - 1.0, v = (j + 0.5) / c.size * 2.0 - 1.0;
                if ((c.litRadius > 0.0 && u * u + v * v <= c.litRadius * c.litRadius) || (c.cornerTexel != 0 && i == 0 && j == 0))
                    rgb[3 * (static_cast<size_t>(j) * c.size + i) + 2] = 1;     // the faintest blue
            }
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, c.size, c.size, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, other);
        const float measured = spriteFootprint(name);
        EXPECT_GE(measured, c.low) << c.what;
        EXPECT_LE(measured, c.high) << c.what;
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, static_cast<GLint>(other)) << c.what << ": the binding comes back";
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &name);
    glDeleteTextures(1, &other);
    // The demo's own sprite pictures: the ring's glow and the spark's halo both end well inside
    // the square, so their octagons leave out much of it.
    const struct {
        const char* file;
        float low, high;
    } pictures[] = {{"data/ring.jpg", 0.4f, 0.75f}, {"data/partikel_2.jpg", 0.4f, 0.75f}};
    for (const auto& p : pictures) {
        const Texture* picture = textures->load(p.file, GL_REPEAT, GL_REPEAT, GL_LINEAR);
        ASSERT_NE(picture, nullptr) << p.file;
        const float measured = spriteFootprint(picture->name());
        EXPECT_GT(measured, p.low) << p.file;
        EXPECT_LT(measured, p.high) << p.file;
        std::printf("%s: footprint %.3f\n", p.file, measured);
    }
    // Not while sprites are in the batch.
    batch.begin();
    ASSERT_TRUE(batch.add(0, 0, 0, 1, 1));
    EXPECT_FALSE(batch.setFootprint(0.5f));
    EXPECT_EQ(batch.footprint(), 1.0f);
    batch.flush();
    EXPECT_TRUE(batch.setFootprint(0.5f));
}

TEST_F(SpriteBatchTest, AFullBatchRefusesMore)
{
    batch.begin();
    for (size_t i = 0; i < batch.capacity(); ++i)
        ASSERT_TRUE(batch.add(0, 0, 0, 1, 1));
    EXPECT_FALSE(batch.add(0, 0, 0, 1, 1));
    EXPECT_EQ(batch.size(), sprites.size());
    batch.begin();
    EXPECT_EQ(batch.size(), 0u);
    // An empty flush draws nothing and changes no state.
    batch.flush();
    GLint arrays = -1;
    glGetIntegerv(GL_VERTEX_ARRAY, &arrays);
    EXPECT_EQ(arrays, 0);
}

TEST_F(ManScatterTest, BatchedAndPerSpriteFramesAreTheSame)
{
    // The same sequence of frames through two layers, one per sprite path: loud bursts that
    // fall, fade and overlap, the sparks, the pictures and the drifting camera.
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<bool> outline;
    for (bool batched : {true, false}) {
        Layer_ManScatter& layer = loadedLayer();
        layer.setBatchedSprites(batched);
        for (int i = 0; i < 39; ++i) {
            music->set(i % 3 == 0 ? 0.9f : 0.2f);
            frame(layer, 0.05f);
        }
        // The last frame keeps the camera's view on the matrix for the outlines.
        glPushMatrix();
        glLoadIdentity();
        layer.render(0.05f);
        EXPECT_GT(layer.drawnParticles(), 500u);
        pictures.push_back(bandPixels());
        if (!batched) {
            outline = outlineMask(0, band.y, kWidth, band.height, [&] {
                for (size_t i = 0; i < Layer_ManScatter::kParticleCount; ++i)
                    if (layer.particle(i).w > 0.0f)
                        drawBillboard(layer.particle(i).x, layer.particle(i).y, layer.particle(i).z, 0.3f);
                for (size_t i = 0; i < Layer_ManScatter::kSparkCount; ++i)
                    drawBillboard(layer.spark(i).x, layer.spark(i).y, layer.spark(i).z, 0.5f);
            });
        }
        glPopMatrix();
        layer.unload();
    }
    const PixelDifference d = compare(pictures[0], pictures[1], outline);
    EXPECT_GT(d.lit, pictures[0].size() / 4 / 10);
    EXPECT_LE(d.maxOffOutline, 2);
    EXPECT_LT(d.pixels, d.lit / 1000) << "max difference " << d.maxChannel;
    std::printf("pixels off by more than 1: %zu of %zu lit; largest %d, %d away from outlines\n", d.pixels, d.lit,
                d.maxChannel, d.maxOffOutline);
}

// ---------------------------------------------------------------------------------------------
// The picture: the figure lit by the two lights, in frame at the start and the end of its slot.

namespace {

// The figure drawn alone through the layer's scene and material, measured where it wrote depth
// (it is the only thing in the scene that does).
struct FigureShot {
    std::vector<uint8_t> colour;
    int left = 0, right = -1, bottom = 0, top = -1;
    size_t covered = 0;
    size_t bright = 0;          // luminance above 200: highlights
    double luminance = 0.0;     // mean over the figure
};

FigureShot shootFigure(ks::FxScene* scene, const ViewportBand& band, int width)
{
    FigureShot shot;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    ks::SceneRenderer::instance()->render(scene, "default");
    glDisable(GL_DEPTH_TEST);
    glPopMatrix();
    shot.colour.resize(static_cast<size_t>(width) * band.height * 4);
    std::vector<GLfloat> depth(static_cast<size_t>(width) * band.height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, band.y, width, band.height, GL_RGBA, GL_UNSIGNED_BYTE, shot.colour.data());
    glReadPixels(0, band.y, width, band.height, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    shot.left = width;
    shot.bottom = band.height;
    for (int y = 0; y < band.height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            if (depth[i] >= 1.0f)
                continue;
            shot.left = std::min(shot.left, x);
            shot.right = std::max(shot.right, x);
            shot.bottom = std::min(shot.bottom, y);
            shot.top = std::max(shot.top, y);
            ++shot.covered;
            const double l = 0.299 * shot.colour[4 * i] + 0.587 * shot.colour[4 * i + 1] + 0.114 * shot.colour[4 * i + 2];
            shot.luminance += l;
            shot.bright += l > 200.0 ? 1u : 0u;
        }
    }
    if (shot.covered > 0)
        shot.luminance /= static_cast<double>(shot.covered);
    return shot;
}

}  // namespace

TEST_F(ManScatterTest, TheLitFigureIsInFrameThroughoutTheOpening)
{
    Layer_ManScatter& layer = loadedLayer();
    ASSERT_EQ(layer.scene()->lights.size(), 2u);
    music->set(1.0f);
    // The opening lasts 10.5 s: the camera drifts 1.05 units over it.
    const struct {
        const char* name;
        int frames;
    } moments[] = {{"start", 1}, {"end", 20}};
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.name);
        for (int i = 0; i < moment.frames; ++i)
            frame(layer, 0.525f);

        // The whole layer, as the demo shows it, for a person to look at.
        savePng(std::string("/tmp/kiro-manscatter-") + moment.name + ".png", bandPixels(), kWidth, band.height);

        const FigureShot shot = shootFigure(layer.scene(), band, kWidth);
        savePng(std::string("/tmp/kiro-manscatter-figure-") + moment.name + ".png", shot.colour, kWidth, band.height);
        ASSERT_GT(shot.covered, 0u) << "the figure is not in the picture";
        // In frame and not clipped: a margin on every side.
        EXPECT_GT(shot.left, 20);
        EXPECT_LT(shot.right, kWidth - 20);
        EXPECT_GT(shot.bottom, 10);
        EXPECT_LT(shot.top, band.height - 10);
        // Of a good size: more than a fifth of the picture's height.
        EXPECT_GT(shot.top - shot.bottom, band.height / 5);
        // Lit, not black: a bright average and highlights.
        EXPECT_GT(shot.luminance, 60.0);
        EXPECT_GT(shot.bright, shot.covered / 200);

        // Each of the two lights adds a good share of the light: with either one's intensity
        // at 0 the figure is clearly darker.
        for (auto& [name, node] : layer.scene()->lights) {
            auto* light = const_cast<ks::Light*>(node->light->light());
            const float intensity = light->intensity;
            light->intensity = 0.0f;
            const FigureShot without = shootFigure(layer.scene(), band, kWidth);
            light->intensity = intensity;
            EXPECT_LT(without.luminance, shot.luminance * 0.9) << "without " << name;
            EXPECT_GT(without.luminance, 5.0) << "without " << name;
        }
    }
}

namespace {

// How far two RGBA pixels differ: the largest difference of their colour channels (of 255).
int colourDifference(const uint8_t* a, const uint8_t* b)
{
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

}  // namespace

// The opening's bursts on the demo's own music (the band its analyser reads from data/olv.mp3,
// frame by frame at 60 Hz) read as a spray around the figure, not a heap over it: at every
// half second of the opening, the particles cover only a small share of the figure's
// silhouette, while the bursts are there all along. What they cover is where the layer's
// picture differs from that of a twin layer at the same moment without music (same sparks,
// pictures and camera); the silhouette is where the figure alone writes depth.
TEST_F(ManScatterTest, BurstsOnTheMusicLeaveTheFigureInView)
{
    music_levels::BandMeter meter("data/olv.mp3");
    ASSERT_TRUE(meter.ok()) << "the music is missing";
    Layer_ManScatter& layer = loadedLayer();
    Layer_ManScatter& twin = loadedLayer();
    constexpr int kFps = 60;
    constexpr int kOpeningFrames = kFps * 21 / 2;  // 10.5 s
    // A pixel the particles clearly cover: a channel this far from the picture without them
    // (of 255). Over the lit figure a bright texel does not add much light, it takes the
    // figure's shading away, so the change counts, not only the gain.
    constexpr int kCovered = 40;
    const size_t bandArea = static_cast<size_t>(kWidth) * band.height;
    double worstShare = 0.0, worstAt = 0.0, meanShare = 0.0, twinTime = 0.0;
    int samples = 0;
    for (int k = 1; k <= kOpeningFrames; ++k) {
        const double t = static_cast<double>(k) / kFps;
        renderLayerFrame(layer, *music, meter.at(t), 1.0f / kFps);
        if (k % (kFps / 2) != 0 || t < 1.0)
            continue;
        SCOPED_TRACE("at " + std::to_string(t) + " s");
        const std::vector<uint8_t> shown = bandPixels();
        renderLayerFrame(twin, *music, 0.0f, static_cast<float>(t - twinTime));
        twinTime = t;
        const std::vector<uint8_t> without = bandPixels();
        const FigureShot figure = shootFigure(layer.scene(), band, kWidth);
        ASSERT_GT(figure.covered, 0u) << "the figure is not in the picture";
        std::vector<GLfloat> depth(bandArea);
        // shootFigure left the figure's depth in the buffer.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, band.y, kWidth, band.height, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        size_t lit = 0, litOnFigure = 0;
        for (size_t i = 0; i < bandArea; ++i) {
            if (colourDifference(&shown[4 * i], &without[4 * i]) <= kCovered)
                continue;
            ++lit;
            litOnFigure += depth[i] < 1.0f ? 1u : 0u;
        }
        const double share = static_cast<double>(litOnFigure) / static_cast<double>(figure.covered);
        if (share > worstShare) {
            worstShare = share;
            worstAt = t;
        }
        meanShare += share;
        ++samples;
        // The bursts never run out: particle light somewhere in every sampled frame.
        EXPECT_GT(lit, bandArea / 2000) << "no particles to be seen";
    }
    EXPECT_EQ(samples, 20);  // 1.0 to 10.5 s
    meanShare /= std::max(samples, 1);
    std::printf("bursts on the music: %.1f %% of the figure covered by particles on average, %.1f %% at most (at %.1f s)\n",
                100.0 * meanShare, 100.0 * worstShare, worstAt);
    // A heap of broad rings hid about two fifths of the figure at its worst and a fifth on
    // average; a spray of thin ones leaves it in view.
    EXPECT_LT(worstShare, 0.27) << "the particles pile up over the figure at " << worstAt << " s";
    EXPECT_LT(meanShare, 0.16) << "the particles hide the figure through the opening";
}
