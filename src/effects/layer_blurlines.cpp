/*
 * Draws shader-animated tubes into an offscreen target, passes that image through two blur passes
 * and puts the result on the screen. Rendering first advances growth and spin from the time step
 * and the music, then draws; redrawing uses the same drawing path with the state untouched. The
 * material holds pointers to the render targets, so it is created after them and deleted before
 * them. Its presence also marks the layer as loaded: without it, rendering and redrawing do
 * nothing.
 */
#include "effects/layer_blurlines.h"

#include <cmath>

#include "controllers/controller.h"
#include "effects/tube_geometry.h"
#include "render/draw_helpers.h"
#include "render/render_target.h"

namespace {

ShaderManager* managerOrInstance(ShaderManager* shaders)
{
    return shaders != nullptr ? shaders : ShaderManager::instance();
}

// Texture and program are left to the caller: the blur passes draw this quad with their own
// program, the final copy with none.
void drawFullViewport()
{
    drawScreenQuad(Vec2(0.0f, 0.0f), Vec2(1.0f, 1.0f), Vec4(1.0f, 1.0f, 1.0f, 1.0f));
}

}  // namespace

BlurMaterial::BlurPass::BlurPass(MaterialShader* owner, RenderTarget* source, RenderTarget* target,
                                 const char* fragmentFile, ShaderManager* shaders)
    : MaterialPass(owner), target_(target), source_(source)
{
    program_ = managerOrInstance(shaders)->get("standard.vp", fragmentFile);
    framebufferSampler_.bind(program_, "Framebuffer");
}

// The target is bound before the clear, so that the clear hits it and not the framebuffer that was
// current. A null program leaves a plain textured copy of the source.
void BlurMaterial::BlurPass::begin()
{
    target_->bind();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    source_->bindTexture();
    if (program_ != nullptr) {
        program_->begin();
        framebufferSampler_.set(0);
    }
}

void BlurMaterial::BlurPass::end()
{
    target_->unbind();
    glDisable(GL_TEXTURE_2D);
    source_->unbindTexture();
    if (program_ != nullptr)
        program_->end();
}

BlurMaterial::Blur1Pass::Blur1Pass(MaterialShader* owner, RenderTarget* source, RenderTarget* target,
                                   ShaderManager* shaders)
    : BlurPass(owner, source, target, "dof/blur1.fp", shaders)
{
}

BlurMaterial::Blur2Pass::Blur2Pass(MaterialShader* owner, RenderTarget* source, RenderTarget* target,
                                   ShaderManager* shaders)
    : BlurPass(owner, source, target, "dof/blur2.fp", shaders)
{
}

// The middle target is written by the first pass and read by the second, and passes run in index
// order, so the order of these two calls matters.
BlurMaterial::BlurMaterial(RenderTarget* source, RenderTarget* middle, RenderTarget* result, ShaderManager* shaders)
{
    addPass(new Blur1Pass(this, source, middle, shaders));
    addPass(new Blur2Pass(this, middle, result, shaders));
}

Layer_BlurLines::Layer_BlurLines(uint32_t seed, ShaderManager* shaders) : seed_(seed), shaders_(shaders)
{
}

bool Layer_BlurLines::load(GL_TextureContainer*, ControllerList* controllers)
{
    // A second load starts over instead of leaking what the first one made.
    unload();
    // unload leaves the display lists alone, so those of an earlier load are deleted here before
    // new ones are built. 0 marks a slot without a list.
    for (GLuint& list : tubes_) {
        if (list != 0)
            glDeleteLists(list, 1);
        list = 0;
    }

    // Reseeding on each load makes the same seed give the same tubes. Each tube takes 90 numbers,
    // in the order x, y, z for each point; changing that order or the counts changes the shapes.
    generator_.seed(seed_);
    for (GLuint& list : tubes_) {
        for (Vec3& point : controlPoints_) {
            float* const components[3] = {&point.x, &point.y, &point.z};
            for (float* component : components) {
                // The remainder maps to -5.00 up to 4.99 in steps of 0.01: n = 1234 leaves 234 and
                // gives -2.66.
                const uint32_t n = generator_.next();
                *component = static_cast<float>((static_cast<double>(n % 1000u) - 500.0) / 100.0);
            }
        }
        // The control point array is reused for the next tube, so the list has to be built before
        // the loop goes on.
        list = buildTubeDisplayList(controlPoints_, kControlPoints, kTubeRadius);
    }

    ShaderManager* const shaders = managerOrInstance(shaders_);
    program_ = shaders->get("animByUv.vp", "animByUv.fp");
    timeUniform_ = UniformVector();
    timeUniform_.bind(program_, "time", 1);

    linesTarget_ = new RenderTarget(kTargetSize, kTargetSize, true, true, false);
    blurTargetA_ = new RenderTarget(kTargetSize, kTargetSize, true, true, false);
    blurTargetB_ = new RenderTarget(kTargetSize, kTargetSize, true, true, false);
    // Both blur passes keep the target pointers given here, so replacing a target means rebuilding
    // the material too.
    material_ = new BlurMaterial(linesTarget_, blurTargetA_, blurTargetB_, shaders);

    grow_ = 0.0f;
    spin_ = 0.0f;
    spinSpeed_ = 3.0f;
    music_ = controllers != nullptr ? controllers->find("musicman") : nullptr;
    return music_ != nullptr;
}

void Layer_BlurLines::render(float dt)
{
    if (material_ == nullptr)
        return;
    const float m = music_ != nullptr ? music_->components[0] : 0.0f;
    grow_ = grow_ + dt * 3.0f;
    // The angle is in degrees and stands still in silence. With spin speed 3, music 0.5 and dt
    // 0.02 it advances by 0.81.
    spin_ = static_cast<float>(static_cast<double>(spin_) +
                               static_cast<double>(spinSpeed_) * static_cast<double>(m) * 3.0 * static_cast<double>(dt) * 9.0);
    // A beat at full level restarts the growth and reverses the spin.
    if (std::fabs(static_cast<double>(m) - 1.0) < 0.0001) {
        grow_ = 0.0f;
        spinSpeed_ = -spinSpeed_;
    }
    drawFrame();
}

void Layer_BlurLines::redraw()
{
    if (material_ != nullptr)
        drawFrame();
}

void Layer_BlurLines::drawFrame()
{
    drawTubes();

    // Each pass ends before the next begins, because the target one pass draws into is the texture
    // the next one reads.
    for (int32_t i = 0; i < material_->passCount(); ++i) {
        MaterialPass* const pass = material_->getPass(i);
        pass->begin();
        drawFullViewport();
        pass->end();
    }

    glEnable(GL_TEXTURE_2D);
    blurTargetB_->bindTexture();
    drawFullViewport();
    blurTargetB_->unbindTexture();
    glDisable(GL_TEXTURE_2D);
}

void Layer_BlurLines::drawTubes()
{
    linesTarget_->bind();
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The white clear colour is needed only for this target; it is set back to zero so that it
    // does not leak into later clears.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);

    glTranslatef(0.0f, 0.0f, -5.0f);
    glRotatef(spin_, 1.0f, 0.0f, 0.0f);
    glRotatef(spin_ * 0.5f, 0.0f, 1.0f, 0.0f);
    glColor3f(1.0f, 0.0f, 0.0f);

    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // Given after the rotations, so the light turns with the tubes.
    const GLfloat lightPosition[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);

    if (program_ != nullptr)
        program_->begin();
    for (int32_t i = 0; i < kTubeCount; ++i) {
        // Tube i starts growing 0.1 x i units of grow after a reset.
        float t = grow_ * 0.5f - static_cast<float>(i) * 0.05f;
        // Tubes whose turn has not come are held at 0. At grow 0.4, tube 0 has 0.2, tube 3 has
        // 0.05, and tubes 4 to 9 have 0.
        if (t < 0.0f)
            t = 0.0f;
        tubeTimes_[i] = t;
        // The uniform is set before the list is called, as each tube is drawn with its own time
        // while the program is current.
        timeUniform_.set(&t);
        glCallList(tubes_[i]);
    }
    if (program_ != nullptr)
        program_->end();

    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    linesTarget_->unbind();
}

void Layer_BlurLines::warmUp()
{
    // A zero time step is not enough to keep the state: a beat during this render would still
    // reset the growth and flip the spin, and the tube times are rewritten while drawing.
    const float grow = grow_;
    const float spin = spin_;
    const float spinSpeed = spinSpeed_;
    float tubeTimes[kTubeCount];
    for (int32_t i = 0; i < kTubeCount; ++i)
        tubeTimes[i] = tubeTimes_[i];
    render(0.0f);
    grow_ = grow;
    spin_ = spin;
    spinSpeed_ = spinSpeed;
    for (int32_t i = 0; i < kTubeCount; ++i)
        tubeTimes_[i] = tubeTimes[i];
}

void Layer_BlurLines::unload()
{
    // The material goes first because its passes point at the targets. Clearing the pointers makes
    // a second call harmless and stops render and redraw from drawing.
    delete material_;
    material_ = nullptr;
    delete linesTarget_;
    linesTarget_ = nullptr;
    delete blurTargetA_;
    blurTargetA_ = nullptr;
    delete blurTargetB_;
    blurTargetB_ = nullptr;
}
