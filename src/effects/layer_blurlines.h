// Layer_BlurLines and BlurMaterial: ten thin red tubes along random Bezier curves that grow out,
// spin with the music and reach the screen through a two-pass blur.
//
// The demo script registers one instance ("blurlines", seed 53595766). load builds the tubes
// into display lists, creates three 512 x 512 render targets and the BlurMaterial that chains
// them: the tubes are drawn into the lines target, BlurMaterial::Blur1Pass reads it into blur
// target A, BlurMaterial::Blur2Pass reads A into blur target B, and B fills the viewport.
// Programs come from a ShaderManager (the process-wide one unless another is given) and are
// never deleted here; a pair that does not load is drawn without (fixed-function) instead.
//
// GL state left behind by render and redraw: GL_TEXTURE_2D, GL_BLEND, GL_DEPTH_TEST, GL_LIGHTING and
// GL_LIGHT0 disabled; no program current; framebuffer 0 and the viewport found on entry; the
// current colour white; matrix mode GL_MODELVIEW with the identity loaded (the engine pops it);
// projection as found; blend function (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); light 0's
// position at the tubes' light; clear colour (0, 0, 0, 0); no 2D texture bound.
#pragma once

#include <cstdint>

#include "engine/layer.h"
#include "math/mt19937.h"
#include "math/vec.h"
#include "platform/gl.h"
#include "render/material.h"
#include "render/shader.h"

class RenderTarget;
struct ControllerValue;

class BlurMaterial : public MaterialShader {
public:
    // One blur pass: binds and clears its target, reads its source's texture on unit 0 through
    // the sampler "Framebuffer" of ("standard.vp", fragment file). end undoes begin.
    class BlurPass : public MaterialPass {
    public:
        BlurPass(MaterialShader* owner, RenderTarget* source, RenderTarget* target, const char* fragmentFile,
                 ShaderManager* shaders);
        void begin() override;
        void end() override;

        RenderTarget* target() const { return target_; }
        RenderTarget* source() const { return source_; }
        GLSL_Shader* program() const { return program_; }

    private:
        RenderTarget* target_ = nullptr;   // not owned
        RenderTarget* source_ = nullptr;   // not owned
        GLSL_Shader* program_ = nullptr;   // the ShaderManager's
        UniformSampler framebufferSampler_;
    };

    // The first blur pass, fragment shader "dof/blur1.fp".
    class Blur1Pass final : public BlurPass {
    public:
        Blur1Pass(MaterialShader* owner, RenderTarget* source, RenderTarget* target, ShaderManager* shaders = nullptr);
    };

    // The second blur pass, fragment shader "dof/blur2.fp".
    class Blur2Pass final : public BlurPass {
    public:
        Blur2Pass(MaterialShader* owner, RenderTarget* source, RenderTarget* target, ShaderManager* shaders = nullptr);
    };

    // Blur1Pass (source -> middle), then Blur2Pass (middle -> result). The targets are not owned.
    // shaders null means ShaderManager::instance().
    BlurMaterial(RenderTarget* source, RenderTarget* middle, RenderTarget* result, ShaderManager* shaders = nullptr);
    ~BlurMaterial() override = default;
};

class Layer_BlurLines : public Layer_Base {
public:
    static constexpr int32_t kTubeCount = 10;
    static constexpr int32_t kControlPoints = 30;
    static constexpr float kTubeRadius = 0.02f;
    static constexpr int32_t kTargetSize = 512;

    // No GL work. shaders null means ShaderManager::instance(), looked up at load.
    explicit Layer_BlurLines(uint32_t seed, ShaderManager* shaders = nullptr);

    // Builds the tubes from the seed, loads the programs, creates the targets and the material
    // and finds "musicman"; true exactly when the controller exists. textures is not used.
    bool load(GL_TextureContainer* textures, ControllerList* controllers) override;
    // Advances growth and spin by dt seconds and the music, then draws one frame.
    void render(float dt) override;
    // Draws the tubes and both blur passes as render does, then puts growth, spin, its
    // direction and the tube times back.
    void warmUp() override;
    // Draws the frame of the last render again without advancing anything (render(0) on a beat
    // would reverse the spin once more).
    void redraw() override;
    // Deletes the material (and its passes) and the three targets.
    void unload() override;

    float grow() const { return grow_; }
    float spin() const { return spin_; }
    float spinSpeed() const { return spinSpeed_; }
    // The "time" each tube was drawn with in the last render.
    const float* tubeTimes() const { return tubeTimes_; }
    // The control points of the last tube built.
    const Vec3* controlPoints() const { return controlPoints_; }
    GLuint tubeList(int32_t index) const { return tubes_[index]; }
    GLSL_Shader* program() const { return program_; }
    BlurMaterial* material() const { return material_; }
    RenderTarget* linesTarget() const { return linesTarget_; }
    RenderTarget* blurTargetA() const { return blurTargetA_; }
    RenderTarget* blurTargetB() const { return blurTargetB_; }

private:
    void drawTubes();
    void drawFrame();

    Vec3 controlPoints_[kControlPoints];
    MT19937 generator_;
    uint32_t seed_ = 0;
    float grow_ = 0.0f;
    float spin_ = 0.0f;
    float spinSpeed_ = 3.0f;
    GLSL_Shader* program_ = nullptr;
    UniformVector timeUniform_;
    GLuint tubes_[kTubeCount] = {};
    BlurMaterial* material_ = nullptr;
    RenderTarget* linesTarget_ = nullptr;
    RenderTarget* blurTargetA_ = nullptr;
    RenderTarget* blurTargetB_ = nullptr;
    const ControllerValue* music_ = nullptr;
    ShaderManager* shaders_ = nullptr;
    float tubeTimes_[kTubeCount] = {};
};
