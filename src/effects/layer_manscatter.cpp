/*
 * Runs one scene from load to unload. load seeds the generator, fills the free list, places the
 * sparks and then resolves the scene objects, leaving through fail if one is absent. render
 * changes the state (bursts, pictures, camera) and hands over to drawFrame, which draws the scene
 * first and then blends sprites and pictures over it. Particles age inside drawParticles, so
 * redraw gets a still frame by passing a step of zero. A particle is either alive with w above
 * zero or listed in freeList_, and spawn and drawParticles keep it that way between them.
 */
#include "effects/layer_manscatter.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "controllers/controller.h"
#include "platform/gl.h"
#include "render/draw_helpers.h"
#include "render/shader.h"
#include "render/texture.h"
#include "scenegraph/database.h"
#include "scenegraph/fx_scene.h"
#include "scenegraph/scene_renderer.h"
#include "services/log.h"
#include "services/data_directory.h"

using KiroSceneGraph::FxMaterial;
using KiroSceneGraph::FxNode;
using KiroSceneGraph::FxScene;

namespace {

constexpr const char* kDatabase = "ManScattered.dae";
constexpr const char* kSceneId = "scene";
constexpr const char* kCameraName = "ManScattered.dae/Camera-Camera";
constexpr const char* kRootName = "ManScattered.dae/Scene";
constexpr const char* kFigureName = "ManScattered.dae/ZBrushPolyMesh3D_None";

constexpr uint32_t kSeed = 362776;
constexpr float kParticleSize = 0.3f;
constexpr float kSparkSize = 0.5f;
// Centre of the cube the bursts spray from, just in front of the figure's chest.
constexpr double kBurstX = 0.378;
constexpr double kBurstY = 0.466;
constexpr double kBurstZ = 2.293;

// (n mod 1000 - 500) / divisor, in double: a signed offset from the generator's output.
double signedOffset(uint32_t n, double divisor)
{
    // The cast comes before the subtraction because unsigned arithmetic would wrap below 500. The
    // result is not quite symmetric: with divisor 500, n = 0 gives -1.0 and n = 999 gives 0.998.
    return (static_cast<double>(n % 1000u) - 500.0) / divisor;
}

}  // namespace

// The program is looked up once, when the material is built during load, and begin and end test
// the same pointer, so they stay paired.
LightMaterial::Pass0::Pass0(MaterialShader* owner)
    : MaterialPass(owner), program_(ShaderManager::instance()->get("2light.vp", "2light.fp"))
{
}

void LightMaterial::Pass0::begin()
{
    if (program_ != nullptr)
        program_->begin();
}

void LightMaterial::Pass0::end()
{
    if (program_ != nullptr)
        program_->end();
}

LightMaterial::LightMaterial()
{
    addPass(new Pass0(this));
}

Layer_ManScatter::Layer_ManScatter()
{
    // With w at 1 and the free list empty, these particles count as alive. load resets them before
    // the first frame can be drawn, since render returns while scene_ is null.
    for (Vec4& p : particles_)
        p = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
    for (Vec4& s : sparks_)
        s = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
    leftPosition_ = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
    rightPosition_ = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
}

// Undoes a partly finished load through unload. The result is false in every case, so load can
// return the call directly.
bool Layer_ManScatter::fail(const char* what, const char* name)
{
    logMessage("layer_manscatter", "%s %s (%s/%s/%s.txt)", what, name,
               KiroSceneGraph::Database::instance()->dataDirectory().c_str(), kDatabase, kSceneId);
    unload();
    return false;
}

bool Layer_ManScatter::load(GL_TextureContainer* textures, ControllerList* controllers)
{
    // A second load without unload would otherwise leak the first scene and material.
    unload();
    music_ = nullptr;
    skippedSpawns_ = 0;
    drawnParticles_ = 0;

    // Reseeding on each load repeats the same sequence: the sparks take the first 4000 outputs and
    // the bursts continue from there.
    generator_.seed(kSeed);

    // The free list never holds more than the pool, so reserving it whole means push_back never
    // allocates during a frame.
    freeList_.clear();
    freeList_.reserve(kParticleCount);
    // Dead and listed go together: w = 0 keeps drawParticles from listing the particle a second
    // time. spawn takes from the back, so the first burst uses indices 9999 down to 9950.
    for (Vec4& p : particles_) {
        p.w = 0.0f;
        freeList_.push_back(&p);
    }
    // Enough for the larger of the two sets drawn per batch.
    sprites_.reserve(kParticleCount);

    for (Vec4& s : sparks_) {
        // One output per statement fixes which value goes to which axis. x and y span -10 to 9.98,
        // z only -2 to 1.996.
        s.x = static_cast<float>(signedOffset(generator_.next(), 500.0) * 10.0);
        s.y = static_cast<float>(signedOffset(generator_.next(), 500.0) * 10.0);
        s.z = static_cast<float>(signedOffset(generator_.next(), 500.0) * 2.0);
        // Brightness from 0.3 to 1.299, so no spark is completely dark.
        s.w = static_cast<float>(static_cast<double>(generator_.next() % 1000u) / 1000.0 + 0.3);
    }

    scene_ = KiroSceneGraph::loadScene(kDatabase, kSceneId);
    cameraNode_ = scene_->findCamera(kCameraName);
    if (cameraNode_ == nullptr)
        return fail("no camera", kCameraName);
    cameraTransform_ = cameraNode_->transform.get();
    if (cameraTransform_ == nullptr || cameraTransform_->transform() == nullptr)
        return fail("no transform on the node of the camera", kCameraName);
    // Saved before the next check that can fail, because unload writes this value back as soon as
    // cameraTransform_ is set.
    cameraStartX_ = cameraTransform_->transform()->matrix[12];
    FxNode* const root = scene_->findNode(kRootName);
    if (root == nullptr)
        return fail("no root node", kRootName);
    FxNode* const figure = root->findChild(kFigureName);
    if (figure == nullptr)
        return fail("no child node", kFigureName);
    if (figure->mesh == nullptr || figure->mesh->surfaces.empty() || figure->mesh->surfaces[0] == nullptr)
        return fail("no mesh surface on the node", kFigureName);

    // Created after the last check that ends in fail, so the surface is never given a material
    // that a failed load then deletes.
    material_ = new LightMaterial();
    // The surface owns the new FxMaterial (and deletes the one it replaces); the FxMaterial
    // only borrows the LightMaterial, which unload deletes after the scene.
    auto* const carrier = new FxMaterial();
    carrier->shader = material_;
    figure->mesh->surfaces[0]->setMaterial(carrier);

    if (textures != nullptr) {
        ringTexture_ = textures->load(dataFile("ring.jpg"), GL_REPEAT, GL_REPEAT, GL_LINEAR);
        spriteTexture_ = textures->load(dataFile("partikel_2.jpg"), GL_REPEAT, GL_REPEAT, GL_LINEAR);
        leftPicture_ = textures->load(dataFile("zembla.jpg"), GL_REPEAT, GL_REPEAT, GL_LINEAR);
        rightPicture_ = textures->load(dataFile("zorivuvad.jpg"), GL_REPEAT, GL_REPEAT, GL_LINEAR);
    } else {
        ringTexture_ = spriteTexture_ = leftPicture_ = rightPicture_ = nullptr;
    }
    ringFootprint_ = ringTexture_ != nullptr ? spriteFootprint(ringTexture_->name()) : 1.0f;
    sparkFootprint_ = spriteTexture_ != nullptr ? spriteFootprint(spriteTexture_->name()) : 1.0f;

    leftPosition_ = Vec4(-7.0f, 1.0f, 0.0f, 1.0f);
    rightPosition_ = Vec4(7.0f, -1.0f, 0.0f, 1.0f);

    music_ = controllers != nullptr ? controllers->find("musicman") : nullptr;
    if (music_ == nullptr) {
        // Unlike the earlier failures this one does not unload: the scene stays, and render treats
        // the absent controller as silence.
        logMessage("layer_manscatter", "no controller (musicman)");
        return false;
    }
    return true;
}

// Each loud frame asks for 50 particles, whatever its length. The pool covers 200 such bursts, so
// with a life of two seconds it runs short when the music stays loud above about 100 frames per
// second.
void Layer_ManScatter::spawn()
{
    for (size_t i = 0; i < kBurstSize; ++i) {
        if (freeList_.empty()) {
            // Continuous loud music at a high frame rate uses up the pool: the rest of this
            // frame's burst is left out rather than taking a particle that is still alive.
            skippedSpawns_ += kBurstSize - i;
            return;
        }
        Vec4* const p = freeList_.back();
        freeList_.pop_back();
        // The burst constants are subtracted, so the cube is centred on their negatives. For x,
        // outputs 0 and 999 give -1.003 and about 0.246.
        p->x = static_cast<float>(signedOffset(generator_.next(), 800.0) - kBurstX);
        p->y = static_cast<float>(signedOffset(generator_.next(), 800.0) - kBurstY);
        p->z = static_cast<float>(signedOffset(generator_.next(), 800.0) - kBurstZ);
        p->w = kParticleLife;
    }
}

void Layer_ManScatter::drawParticles(float dt)
{
    // Without the ring picture the particles still live and die; only their drawing is left out.
    const bool draw = ringTexture_ != nullptr;
    if (draw)
        ringTexture_->bind();
    if (batched_)
        sprites_.setFootprint(ringFootprint_);
    // Two units down and 0.4 along z per second, so a particle falls about 4 units in its life.
    const Vec3 velocity = Vec3(0.0f, -1.0f, 0.2f) * dt * 2.0f;
    size_t drawn = 0;
    for (Vec4& p : particles_) {
        const float before = p.w;
        // Ageing comes before the test, so a new particle is first drawn with w = 2 - dt.
        p.w -= dt;
        if (p.w > 0.0f) {
            p.x += velocity.x;
            p.y += velocity.y;
            p.z += velocity.z;
            // Counted before the texture check, so the total is the number of live particles even
            // when none is drawn.
            ++drawn;
            if (!draw)
                continue;
            if (batched_) {
                sprites_.add(p.x, p.y, p.z, kParticleSize, p.w);
            } else {
                // w doubles as brightness. The GL clamps colours at 1, so on this path a particle
                // stays at full strength for its first second and fades during the next.
                glColor3f(p.w, p.w, p.w);
                drawBillboard(p.x, p.y, p.z, kParticleSize);
            }
        } else if (before > 0.0f) {
            freeList_.push_back(&p);
        }
    }
    drawnParticles_ = drawn;
    if (draw) {
        // The batch is not told which texture to use, so the flush has to come before the unbind.
        if (batched_)
            sprites_.flush();
        ringTexture_->unbind();
    }
}

void Layer_ManScatter::drawSparks()
{
    if (spriteTexture_ == nullptr)
        return;
    spriteTexture_->bind();
    if (batched_)
        sprites_.setFootprint(sparkFootprint_);
    for (const Vec4& s : sparks_) {
        if (batched_) {
            sprites_.add(s.x, s.y, s.z, kSparkSize, s.w);
        } else {
            glColor3f(s.w, s.w, s.w);
            drawBillboard(s.x, s.y, s.z, kSparkSize);
        }
    }
    if (batched_)
        sprites_.flush();
}

void Layer_ManScatter::drawPicture(const Texture* picture, const Vec4& position)
{
    if (picture == nullptr)
        return;
    picture->bind();
    glPushMatrix();
    // Applied on top of the view the scene renderer left, so the pictures shift with the camera
    // drift. The push and pop keep one picture's offset from reaching the next.
    glTranslatef(position.x, position.y, position.z);
    drawTiledQuad(2.0f, 1.0f, 1.0f);
    glPopMatrix();
}

void Layer_ManScatter::render(float dt)
{
    if (scene_ == nullptr || cameraNode_ == nullptr)
        return;
    // A paused, rewound or broken clock must not bring dead particles (already in the free
    // list) back to life, which would put them in the list twice.
    const float step = dt > 0.0f ? dt : 0.0f;
    const float value = music_ != nullptr ? music_->components[0] : 0.0f;

    if (value > kLoudness)
        spawn();

    // One unit per second each way: starting from -7 and 7, both pictures reach x = 0 after seven
    // seconds, two units apart in y.
    leftPosition_.x += step;
    rightPosition_.x -= step;

    cameraTransform_->transform()->matrix[12] += step * 0.1f;
    // Carries the changed matrix into the node before drawFrame renders through the camera.
    cameraNode_->updateTransform();
    drawFrame(step);
}

void Layer_ManScatter::redraw()
{
    if (scene_ != nullptr && cameraNode_ != nullptr)
        drawFrame(0.0f);
}

void Layer_ManScatter::drawFrame(float step)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    KiroSceneGraph::SceneRenderer::instance()->render(scene_, "default");

    // Sprites are still hidden by the figure in front of them but write no depth, so they cannot
    // cut holes in one another.
    glDepthMask(GL_FALSE);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    // Gives s*s + d*(1 - s) per channel: black leaves the target alone, white replaces it, and s =
    // 0.5 over d = 0.4 gives 0.45.
    glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
    if (batched_)
        sprites_.begin();

    drawParticles(step);
    drawSparks();

    // Single billboards leave their own brightness as the current colour, which would tint the
    // pictures.
    glColor3f(1.0f, 1.0f, 1.0f);
    // drawSparks leaves its texture bound.
    glBindTexture(GL_TEXTURE_2D, 0);
    // The pictures go over everything drawn so far, whatever its depth.
    glDisable(GL_DEPTH_TEST);

    drawPicture(leftPicture_, leftPosition_);
    drawPicture(rightPicture_, rightPosition_);
    glBindTexture(GL_TEXTURE_2D, 0);

    // glClear obeys the depth mask, so leaving it off would keep the next frame from clearing the
    // depth buffer.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

void Layer_ManScatter::warmUp()
{
    if (scene_ == nullptr || cameraNode_ == nullptr)
        return;
    // Load time: the copies may allocate.
    std::vector<Vec4> particles(particles_, particles_ + kParticleCount);
    // The copied pointers stay valid because the particles are restored into the same array. The
    // sparks need no copy, as a frame only reads them.
    const std::vector<Vec4*> freeList = freeList_;
    const MT19937 generator = generator_;
    const Vec4 leftPosition = leftPosition_;
    const Vec4 rightPosition = rightPosition_;
    const float cameraX = cameraTransform_->transform()->matrix[12];
    const uint64_t skippedSpawns = skippedSpawns_;
    const size_t drawnParticles = drawnParticles_;
    const ControllerValue* const music = music_;

    // A loud value for this one frame, so that a burst spawns and the particles are drawn.
    ControllerValue loud;
    loud.count = 1;
    loud.components[0] = 1.0f;
    music_ = &loud;
    // A zero step moves and ages nothing, so all the new particles keep w = 2 and are drawn.
    render(0.0f);

    // loud is a local variable, so music_ must stop pointing at it before this method returns.
    music_ = music;
    std::copy(particles.begin(), particles.end(), particles_);
    freeList_ = freeList;
    generator_ = generator;
    leftPosition_ = leftPosition;
    rightPosition_ = rightPosition;
    cameraTransform_->transform()->matrix[12] = cameraX;
    cameraNode_->updateTransform();
    skippedSpawns_ = skippedSpawns;
    drawnParticles_ = drawnParticles;
}

void Layer_ManScatter::unload()
{
    // Must precede deleting the scene, while cameraNode_ can still be used. The null checks also
    // cover a load that failed before finding the camera, and a repeated call.
    if (cameraTransform_ != nullptr && cameraTransform_->transform() != nullptr) {
        cameraTransform_->transform()->matrix[12] = cameraStartX_;
        cameraNode_->updateTransform();
    }
    delete scene_;
    scene_ = nullptr;
    cameraNode_ = nullptr;
    cameraTransform_ = nullptr;
    delete material_;
    material_ = nullptr;
}
