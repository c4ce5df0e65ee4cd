// Layer_ManScatter and LightMaterial: the opening scene. The figure of "ManScattered.dae" lit by
// two of the scene's lights through the "2light.vp" / "2light.fp" program, seen through the
// scene camera while it drifts sideways; 1000 fixed glowing sparks around it; bursts of
// ring-textured particles on loud music that fall and fade over two seconds; two pictures
// gliding across the view in opposite directions.
//
// The demo script registers one instance ("man1"); the engine loads, renders (and redraws, for a held picture) and unloads it.
// The layer owns its runtime scene and its LightMaterial (the FxMaterial it attaches the
// material to only borrows it); the textures belong to the engine's GL_TextureContainer, the
// program to the ShaderManager. The particle pool is fixed: 10000 particles inside the layer and
// a free list of pointers into them, reserved at load, so a frame allocates nothing.
//
// GL state left behind by render and redraw: the colour and depth buffers cleared first; GL_BLEND,
// GL_TEXTURE_2D and GL_DEPTH_TEST disabled; depth writes on; current colour white; blend
// function (GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR); no 2D texture bound on the current unit; no
// program current; client vertex arrays as found; the model-view matrix holds the scene camera's
// view (the engine pops it); GL_LIGHTING and the lights as the scene renderer leaves them (off
// again, with the positions and colours it gave them, for a scene with lights).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/layer.h"
#include "math/mt19937.h"
#include "math/vec.h"
#include "render/material.h"
#include "render/sprite_batch.h"

class GLSL_Shader;
class Texture;
struct ControllerValue;

namespace KiroSceneGraph {
class FxNode;
class FxScene;
class FxTransform;
}  // namespace KiroSceneGraph

// The figure's material: one pass that makes the two-light program current.
class LightMaterial : public MaterialShader {
public:
    class Pass0 : public MaterialPass {
    public:
        // Asks ShaderManager::instance() for ("2light.vp", "2light.fp"). A pair that does not
        // build (reported by the manager) leaves the program null and the pass draws with the
        // fixed-function pipeline.
        explicit Pass0(MaterialShader* owner);
        void begin() override;
        void end() override;

        GLSL_Shader* program() const { return program_; }

    private:
        GLSL_Shader* program_ = nullptr;    // the ShaderManager's, shared
    };

    LightMaterial();
    ~LightMaterial() override = default;
};

class Layer_ManScatter : public Layer_Base {
public:
    static constexpr size_t kParticleCount = 10000;
    static constexpr size_t kSparkCount = 1000;
    // Particles spawned on each frame whose music value is above kLoudness.
    static constexpr size_t kBurstSize = 50;
    static constexpr float kLoudness = 0.5f;
    // Life of a new particle in seconds.
    static constexpr float kParticleLife = 2.0f;

    // Particles, sparks and the picture positions at (0, 0, 0, 1), free list empty; no GL work.
    Layer_ManScatter();

    // Seeds the generator, frees every particle, places the sparks, loads the scene and puts a
    // LightMaterial on the figure's first surface, loads the four pictures and finds
    // "musicman". False, with a line on stderr, when the scene lacks the camera
    // "ManScattered.dae/Camera-Camera" or its transform, the root "ManScattered.dae/Scene", its
    // child "ManScattered.dae/ZBrushPolyMesh3D_None", that node's mesh or the mesh's first
    // surface: the layer then holds no scene and no material. False as well, after everything
    // else is set up, when there is no controller "musicman". A picture that does not load is
    // not a failure: what it would texture is skipped.
    bool load(GL_TextureContainer* textures, ControllerList* controllers) override;
    // One frame of dt seconds (a step that is not positive advances nothing): spawn, glide,
    // drift, clear, draw the scene, the particles, the sparks and the pictures. Does nothing
    // unless the last load found its scene.
    void render(float dt) override;
    // Draws one frame as render does, with a burst of particles so that their path is drawn as
    // well, then puts everything back: particles, free list, generator, pictures, camera,
    // counters.
    void warmUp() override;
    // Draws the frame of the last render again: no burst, no step (render(0) spawns a burst
    // when the music is loud).
    void redraw() override;
    // Puts the camera's x translation back where load found it (it lives in the Database's
    // shared transform, which outlasts the scene, so a reload starts from the opening view
    // again), deletes the scene, then the material; harmless when called again.
    void unload() override;

    // Particles and sparks through one SpriteBatch per texture (the default), or through one
    // drawBillboard each; both give the same picture.
    void setBatchedSprites(bool batched) { batched_ = batched; }

    // Read access for checks and tools; i below kParticleCount, kSparkCount, freeCount().
    const Vec4& particle(size_t i) const { return particles_[i]; }
    const Vec4& spark(size_t i) const { return sparks_[i]; }
    // How many particles the free list holds, and the one at position i (0 = first, the last
    // one is taken next).
    size_t freeCount() const { return freeList_.size(); }
    const Vec4* freeEntry(size_t i) const { return freeList_[i]; }
    // The index of a particle pointer into the pool.
    size_t particleIndex(const Vec4* particle) const { return static_cast<size_t>(particle - particles_); }
    // Spawns that found the free list empty and were skipped, since load.
    uint64_t skippedSpawns() const { return skippedSpawns_; }
    // Particles drawn by the last render.
    size_t drawnParticles() const { return drawnParticles_; }
    const Vec4& leftPosition() const { return leftPosition_; }
    const Vec4& rightPosition() const { return rightPosition_; }
    KiroSceneGraph::FxScene* scene() const { return scene_; }
    KiroSceneGraph::FxNode* cameraNode() const { return cameraNode_; }
    KiroSceneGraph::FxTransform* cameraTransform() const { return cameraTransform_; }
    LightMaterial* material() const { return material_; }
    const Texture* ringTexture() const { return ringTexture_; }
    const Texture* spriteTexture() const { return spriteTexture_; }
    const Texture* leftPicture() const { return leftPicture_; }
    const Texture* rightPicture() const { return rightPicture_; }

private:
    bool fail(const char* what, const char* name);
    void spawn();
    void drawFrame(float step);
    void drawParticles(float dt);
    void drawSparks();
    static void drawPicture(const Texture* picture, const Vec4& position);

    Vec4 particles_[kParticleCount];
    MT19937 generator_;
    std::vector<Vec4*> freeList_;
    Vec4 sparks_[kSparkCount];
    KiroSceneGraph::FxScene* scene_ = nullptr;          // owned
    KiroSceneGraph::FxNode* cameraNode_ = nullptr;
    KiroSceneGraph::FxTransform* cameraTransform_ = nullptr;
    float cameraStartX_ = 0.0f;                         // the camera's x as load found it
    Texture* ringTexture_ = nullptr;                    // the engine's container owns the textures
    Texture* spriteTexture_ = nullptr;
    Texture* leftPicture_ = nullptr;
    Texture* rightPicture_ = nullptr;
    Vec4 leftPosition_;
    Vec4 rightPosition_;
    LightMaterial* material_ = nullptr;                 // owned
    const ControllerValue* music_ = nullptr;

    SpriteBatch sprites_;
    // How much of each sprite square the batch draws: the pictures are black outside a disc,
    // and the layer's blend leaves the target alone where the source is black.
    float ringFootprint_ = 1.0f;
    float sparkFootprint_ = 1.0f;
    bool batched_ = true;
    uint64_t skippedSpawns_ = 0;
    size_t drawnParticles_ = 0;
};
