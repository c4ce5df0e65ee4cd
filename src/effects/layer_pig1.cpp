#include "effects/layer_pig1.h"


#include "controllers/controller.h"
#include "math/vec.h"
#include "platform/gl.h"
#include "render/texture.h"
#include "scenegraph/fx_scene.h"
#include "scenegraph/scene_renderer.h"
#include "services/log.h"
#include "services/data_directory.h"

using KiroSceneGraph::FxMaterial;
using KiroSceneGraph::FxNode;
using KiroSceneGraph::FxSurface;

namespace {

constexpr const char* kDatabase = "Pig.dae";
constexpr const char* kSceneId = "scene";
constexpr const char* kRootNode = "Pig.dae/Scene";
constexpr const char* kPigNode = "Pig.dae/ZBrushPolyMesh3D_defa";
constexpr const char* kRingImage = "ring.jpg";
constexpr const char* kSkinImage = "piggy.jpg";

// Radians of swing per second, degrees of the swing to either side, degrees of tip per unit of
// music level, and how fast the ring fades (per second).
constexpr float kSwingSpeed = 3.0f;
constexpr float kSwingDegrees = 20.0f;
constexpr float kTipDegrees = -30.0f;
constexpr float kRingFadeSpeed = 4.0f;
// A rise of more than this from one frame to the next tips the pig at once instead of a frame
// late.
constexpr double kSuddenRise = 0.4;

}  // namespace

PigMaterial::Pass0::Pass0(MaterialShader* owner) : MaterialPass(owner)
{
    program_ = ShaderManager::instance()->get("pig.vp", "pig.fp");
    baseSampler_.bind(program_, "Base");
    texture_ = GL_TextureContainer::instance()->load(dataFile(kSkinImage), GL_REPEAT, GL_REPEAT, GL_LINEAR);
}

void PigMaterial::Pass0::begin()
{
    active_ = texture_ != nullptr;
    programActive_ = active_ && program_ != nullptr;
    if (!active_)
        return;
    glEnable(GL_TEXTURE_2D);
    texture_->bind();
    if (programActive_) {
        program_->begin();
        baseSampler_.set(0);
    }
}

void PigMaterial::Pass0::end()
{
    if (!active_)
        return;
    glDisable(GL_TEXTURE_2D);
    texture_->unbind();
    if (programActive_)
        program_->end();
    active_ = false;
    programActive_ = false;
}

PigMaterial::PigMaterial()
{
    addPass(new Pass0(this));
}

bool Layer_Pig1::fail(const char* what, const char* name)
{
    logMessage("layer_pig1", "%s (%s)", what, name);
    unload();
    return false;
}

bool Layer_Pig1::load(GL_TextureContainer* textures, ControllerList* controllers)
{
    unload();
    music_ = nullptr;
    ringTexture_ = nullptr;
    baseMatrix_ = Matrix4();

    scene_ = KiroSceneGraph::loadScene(kDatabase, kSceneId);
    material_ = new PigMaterial();

    FxNode* const root = scene_->findNode(kRootNode);
    if (root == nullptr)
        return fail("the scene has no root node", kRootNode);
    FxNode* const pig = root->findChild(kPigNode);
    if (pig == nullptr)
        return fail("the root node has no pig node", kPigNode);
    if (!pig->hasTransform() || pig->transform->transform() == nullptr)
        return fail("the pig node has no transform", kPigNode);
    if (!pig->hasMesh() || pig->mesh->surfaces.empty() || pig->mesh->surfaces.front() == nullptr)
        return fail("the pig node has no mesh surface", kPigNode);

    // The surface owns the new FxMaterial (and deletes the one it replaces); the FxMaterial
    // only points at the PigMaterial, which stays ours and goes in unload, after the scene.
    FxMaterial* const carrier = new FxMaterial();
    carrier->shader = material_;
    pig->mesh->surfaces.front()->setMaterial(carrier);
    meshNode_ = pig;

    baseMatrix_ = pig->transform->local();
    ringTexture_ = textures != nullptr ? textures->load(dataFile(kRingImage), GL_CLAMP, GL_CLAMP, GL_LINEAR) : nullptr;
    phase_ = 0.0f;
    music_ = controllers != nullptr ? controllers->find("musicman") : nullptr;
    if (music_ == nullptr) {
        logMessage("layer_pig1", "no music controller (musicman)");
        return false;
    }
    lastLevel_ = 0.0f;
    ringFade_ = 1.0f;
    return true;
}

void Layer_Pig1::render(float dt)
{
    if (meshNode_ == nullptr)
        return;
    const float v = music_ != nullptr ? music_->components[0] : 0.0f;

    phase_ = phase_ + dt * kSwingSpeed;
    ringFade_ = ringFade_ - dt * kRingFadeSpeed;
    // A peak restarts the flash only once the previous one has faded below zero.
    if (v == 1.0f && ringFade_ < 0.0f)
        ringFade_ = 1.0f;
    const float yaw = kSwingDegrees * sinFloat(phase_);
    const float level = static_cast<double>(v) - static_cast<double>(lastLevel_) > kSuddenRise ? v : lastLevel_;

    Matrix4 tip;
    tip.setRotationX(kTipDegrees * level);
    Matrix4 swing;
    swing.setRotationY(yaw);
    Matrix4 local;
    tip.multiply(local, swing);
    local.multiply(local, baseMatrix_);
    lastLevel_ = v;

    meshNode_->transform->transform()->matrix = local;
    meshNode_->updateTransform();
    drawScene();
}

void Layer_Pig1::redraw()
{
    if (meshNode_ != nullptr)
        drawScene();
}

void Layer_Pig1::drawScene() const
{
    glEnable(GL_DEPTH_TEST);
    KiroSceneGraph::SceneRenderer::instance()->render(scene_, "default");
    drawRingFloor();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glColor3f(1.0f, 1.0f, 1.0f);
}

void Layer_Pig1::drawRingFloor() const
{
    // Without the ring picture the floor is left out rather than drawn as a bare flashing square.
    if (ringTexture_ == nullptr)
        return;
    glEnable(GL_TEXTURE_2D);
    ringTexture_->bind();
    // Below zero between flashes: the GL clamps the colour, so the floor is black then.
    glColor3f(ringFade_, ringFade_, ringFade_);
    glPushMatrix();
    glTranslatef(3.0f, 0.0f, 3.0f);
    // With GL_CLAMP the picture fills the quarter at the (0, 0) corner; the rest takes the
    // colour of its edge.
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(-10.0f, 0.0f, -10.0f);
    glTexCoord2f(0.0f, 2.0f);
    glVertex3f(-10.0f, 0.0f, 10.0f);
    glTexCoord2f(2.0f, 2.0f);
    glVertex3f(10.0f, 0.0f, 10.0f);
    glTexCoord2f(2.0f, 0.0f);
    glVertex3f(10.0f, 0.0f, -10.0f);
    glEnd();
    glPopMatrix();
    ringTexture_->unbind();
    glDisable(GL_TEXTURE_2D);
}

void Layer_Pig1::setMotion(const Motion& motion)
{
    phase_ = motion.phase;
    ringFade_ = motion.ringFade;
    lastLevel_ = motion.lastLevel;
}

void Layer_Pig1::warmUp()
{
    if (meshNode_ == nullptr)
        return;
    const Motion kept = motion();
    const Matrix4 local = meshNode_->transform->transform()->matrix;
    render(0.0f);
    setMotion(kept);
    meshNode_->transform->transform()->matrix = local;
    meshNode_->updateTransform();
}

bool Layer_Pig1::reload(GL_TextureContainer* textures, ControllerList* controllers)
{
    // Nothing to go on from when the last load found no pig.
    const bool moving = meshNode_ != nullptr;
    const Motion kept = motion();
    if (!load(textures, controllers))
        return false;
    if (moving)
        setMotion(kept);
    return true;
}

void Layer_Pig1::unload()
{
    // The transform belongs to the Database, which outlives the scene and hands the same record
    // to the next load: give it back as it was, or that load would take the last animated
    // matrix as its base and the swing and tip would pile up on it.
    if (meshNode_ != nullptr)
        meshNode_->transform->transform()->matrix = baseMatrix_;
    meshNode_ = nullptr;
    delete scene_;
    scene_ = nullptr;
    delete material_;
    material_ = nullptr;
}
