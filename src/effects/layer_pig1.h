// Layer_Pig1 and PigMaterial: the pig of the scene database "Pig.dae", drawn through the scene's
// own camera and lights with a skin shader, swaying from side to side and tipping over with the
// music, above a floor square that flashes a ring picture on musical peaks.
//
// The demo script registers one instance ("pig1"). load builds the runtime scene, hangs a
// PigMaterial on the first surface of the pig's mesh and keeps the pig node's local matrix as
// the base of the animation; render rewrites that node's matrix every frame from the base, so
// the motion never accumulates. The scene and the material are the layer's (deleted in unload),
// the ring texture the engine container's, the skin texture the process-wide container's, the
// program the ShaderManager's.
//
// GL state left behind by PigMaterial::Pass0::end: GL_TEXTURE_2D disabled, no 2D texture bound
// on the current unit, no program current.
// GL state left behind by render and redraw: GL_DEPTH_TEST and GL_TEXTURE_2D disabled, no 2D texture bound
// on the current unit, current colour white, no program current, lighting and the scene's
// lights off again; the modelview matrix holds the scene camera's view (the engine pops it),
// the lights keep the position and diffuse colour the scene renderer gave them.
#pragma once

#include "engine/layer.h"
#include "math/matrix4.h"
#include "render/material.h"
#include "render/shader.h"

class Texture;
struct ControllerValue;

namespace KiroSceneGraph {
class FxNode;
class FxScene;
}  // namespace KiroSceneGraph

class PigMaterial : public MaterialShader {
public:
    // The skin pass: the data directory's piggy.jpg texture on the current unit (unit 0) read by
    // the sampler "Base" of the program ("pig.vp", "pig.fp"), lit by the fixed-function lights.
    class Pass0 : public MaterialPass {
    public:
        // Looks the program up in ShaderManager::instance and loads the skin through
        // GL_TextureContainer::instance (repeat on both axes, linear). Needs a current context.
        explicit Pass0(MaterialShader* owner);
        ~Pass0() override = default;

        // Enables 2D texturing, binds the skin, makes the program current and points "Base" at
        // unit 0. Without a skin texture nothing is bound or enabled and the program is not
        // used either (it would sample an incomplete texture and draw the pig black): the
        // surface is then drawn by the fixed-function lighting, untextured.
        void begin() override;
        // Undoes begin.
        void end() override;

        GLSL_Shader* program() const { return program_; }
        Texture* texture() const { return texture_; }

    private:
        GLSL_Shader* program_ = nullptr;   // the ShaderManager's; null when it does not build
        UniformSampler baseSampler_;
        Texture* texture_ = nullptr;       // the process-wide container's; null when missing
        bool active_ = false;              // what begin set up, for end to undo
        bool programActive_ = false;
    };

    PigMaterial();
    ~PigMaterial() override = default;
};

class Layer_Pig1 : public Layer_Base {
public:
    // Base matrix identity; no GL work, no file access.
    Layer_Pig1() = default;

    // Loads the scene ("Pig.dae", "scene"), finds the pig node "Pig.dae/ZBrushPolyMesh3D_defa"
    // under the root "Pig.dae/Scene", attaches a new PigMaterial to the first surface of its
    // mesh (through a fresh FxMaterial that replaces the surface's own), keeps the node's local
    // matrix, loads the data directory's ring.jpg (clamped, linear) through `textures` and finds
    // "musicman".
    // False when the root, the pig node, its transform or a first surface of its mesh is
    // missing (said on stderr; the scene and material are given back at once), and when
    // "musicman" is missing (everything else stays set up until unload). A missing ring image
    // is no failure: the floor is then left out. A second load starts over.
    bool load(GL_TextureContainer* textures, ControllerList* controllers) override;
    // Advances the swing and the ring fade by dt seconds, reads the music value, rewrites the
    // pig node's local matrix and world matrices, then draws the scene and the ring floor with
    // depth testing. Does nothing without a successfully built scene.
    void render(float dt) override;
    // Draws the scene and the ring floor as render does, then puts the swing, the ring fade,
    // the level and the pig node's matrices back.
    void warmUp() override;
    // Draws the scene and the ring floor with the matrices and the fade of the last render
    // (render(0) would tip the pig to the music value it saw, a frame ahead of the picture).
    void redraw() override;
    // Loads again, for a changed scene, and goes on with the swing, the ring fade and the
    // level where they were (the base matrix is the new scene's).
    bool reload(GL_TextureContainer* textures, ControllerList* controllers) override;
    // Puts the base matrix back into the pig's transform record (shared through the Database,
    // so a later load starts from the database's matrix again), then deletes the scene and the
    // material. The textures stay with their containers.
    void unload() override;

    float phase() const { return phase_; }
    float ringFade() const { return ringFade_; }
    float lastLevel() const { return lastLevel_; }
    KiroSceneGraph::FxScene* scene() const { return scene_; }
    KiroSceneGraph::FxNode* meshNode() const { return meshNode_; }
    const Matrix4& baseMatrix() const { return baseMatrix_; }
    PigMaterial* material() const { return material_; }
    Texture* ringTexture() const { return ringTexture_; }

private:
    // The layer's own animation state: what warmUp and reload put back.
    struct Motion {
        float phase = 0.0f;
        float ringFade = 1.0f;
        float lastLevel = 0.0f;
    };
    Motion motion() const { return Motion{phase_, ringFade_, lastLevel_}; }
    void setMotion(const Motion& motion);

    bool fail(const char* what, const char* name);
    void drawRingFloor() const;
    void drawScene() const;

    float phase_ = 0.0f;
    KiroSceneGraph::FxScene* scene_ = nullptr;    // owned
    Texture* ringTexture_ = nullptr;              // the engine container's
    KiroSceneGraph::FxNode* meshNode_ = nullptr;  // the scene's
    Matrix4 baseMatrix_;
    PigMaterial* material_ = nullptr;             // owned
    const ControllerValue* music_ = nullptr;
    float lastLevel_ = 0.0f;
    float ringFade_ = 1.0f;
};
