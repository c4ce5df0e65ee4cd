/*
 * Draws one scene per call in a fixed order: camera, lights, node tree, clean-up. The view must be
 * in place before the lights, because GL transforms a light's position by the modelview matrix
 * current when it is set. The tree walk then multiplies local matrices onto that view, so children
 * inherit their parent's placement. The light count and the free stack entries are members shared
 * by these steps, and render sets both before the walk.
 */
#include "scenegraph/scene_renderer.h"


#include "render/material.h"
#include "render/texture.h"
#include "services/log.h"

namespace KiroSceneGraph {

namespace {

// The translation of the node's world matrix; a node without a transform sits at the origin.
Vec3 worldPosition(const FxNode* node)
{
    if (!node->transform)
        return Vec3();
    // Column-major, as GL takes it: elements 12 to 14 are the translation.
    const Matrix4& world = node->transform->world;
    return Vec3(world[12], world[13], world[14]);
}

}  // namespace

SceneRenderer* SceneRenderer::instance()
{
    static SceneRenderer* renderer = new SceneRenderer();
    return renderer;
}

void SceneRenderer::render(FxScene* scene, const std::string& cameraName)
{
    KIRO_ASSERT(scene != nullptr, "SceneRenderer::render needs a scene: loadScene never returns null");
    const FxNode* cameraNode = nullptr;
    if (cameraName != "default")
        cameraNode = scene->findCamera(cameraName);
    else if (scene->hasCameras())
        cameraNode = scene->firstCamera();

    // Reset here because setupLights returns early for a scene without lights and would leave the
    // previous scene's count.
    lightCount_ = 0;
    setupView(cameraNode);
    if (scene->hasLights())
        glEnable(GL_LIGHTING);
    setupLights(scene);
    // Asked on the first render, since the query needs a current GL context. 32 is the least depth
    // GL guarantees.
    if (maxStackDepth_ < 0) {
        GLint depth = 32;
        glGetIntegerv(GL_MAX_MODELVIEW_STACK_DEPTH, &depth);
        maxStackDepth_ = depth;
    }
    // The depth in use counts the current matrix and the caller's own pushes: with 32 entries and
    // 1 used, 31 pushes remain.
    GLint used = 1;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &used);
    stackRoom_ = maxStackDepth_ - used;
    for (const std::unique_ptr<FxNode>& root : scene->roots)
        drawNode(root.get());
    finish(scene);
}

void SceneRenderer::setupView(const FxNode* cameraNode)
{
    if (!cameraNode)
        return;
    const Vec3 from = worldPosition(cameraNode);
    Vec3 target;
    if (cameraNode->aim) {
        target = worldPosition(cameraNode->aim);
    } else {
        // (0, 0, -1) through the rotation part of the world matrix.
        Matrix4 identity;
        // Elements 8 to 10 are the node's z axis in world space. With the identity they are (0, 0,
        // 1), so the target is from + (0, 0, -1); scaling changes only the distance, not the
        // direction.
        const Matrix4& m = cameraNode->transform ? cameraNode->transform->world : identity;
        target = from + Vec3(-m[8], -m[9], -m[10]);
    }
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(from.x, from.y, from.z, target.x, target.y, target.z, 0.0, 1.0, 0.0);
}

void SceneRenderer::setupLights(const FxScene* scene)
{
    if (!scene->hasLights())
        return;
    if (maxLights_ < 0) {
        GLint maxLights = 8;
        glGetIntegerv(GL_MAX_LIGHTS, &maxLights);
        maxLights_ = maxLights;
    }
    for (const auto& [lightName, node] : scene->lights) {
        if (lightCount_ >= maxLights_)
            break;
        const Vec3 p = worldPosition(node);
        const GLfloat position[4] = {p.x, p.y, p.z, 1.0f};
        const Light* light = node->light->light();
        const GLfloat diffuse[4] = {light->colour.x * light->intensity, light->colour.y * light->intensity,
                                    light->colour.z * light->intensity, light->colour.w * light->intensity};
        // Lights take consecutive ids from GL_LIGHT0, which lets finish switch them off by count
        // alone.
        const GLenum id = static_cast<GLenum>(GL_LIGHT0 + lightCount_);
        glEnable(id);
        glLightfv(id, GL_POSITION, position);
        glLightfv(id, GL_DIFFUSE, diffuse);
        ++lightCount_;
    }
}

void SceneRenderer::drawNode(const FxNode* node)
{
    // The GL's modelview stack may be only 32 deep; a deeper tree saves and restores the matrix
    // itself instead of overflowing the stack (which would draw it in the wrong place).
    const bool onStack = stackRoom_ > 0;
    // Each call keeps its own copy, so nested levels beyond the stack restore independently.
    GLfloat saved[16];
    if (onStack) {
        glPushMatrix();
        --stackRoom_;
    } else {
        glGetFloatv(GL_MODELVIEW_MATRIX, saved);
    }
    if (node->transform) {
        // The live source matrix, so a layer's write shows at once without updateTransform.
        const Matrix4 local = node->transform->local();
        // Multiplies on the right: a vertex goes through the local matrix first, then the
        // parents', then the view.
        glMultMatrixf(local.data());
    }
    if (node->mesh) {
        for (const std::unique_ptr<FxSurface>& surface : node->mesh->surfaces)
            drawSurface(surface.get());
    }
    for (const std::unique_ptr<FxNode>& child : node->children)
        drawNode(child.get());
    if (onStack) {
        glPopMatrix();
        ++stackRoom_;
    } else {
        glLoadMatrixf(saved);
    }
}

void SceneRenderer::drawSurface(const FxSurface* surface)
{
    const FxMaterial* material = surface->material;
    // A shader takes precedence over the diffuse texture, which is not bound here; with zero
    // passes nothing is drawn.
    if (material && material->shader) {
        MaterialShader* shader = material->shader;
        const int32_t passes = shader->passCount();
        for (int32_t i = 0; i < passes; ++i) {
            MaterialPass* pass = shader->getPass(i);
            pass->begin();
            glCallList(surface->displayList);
            pass->end();
        }
        return;
    }
    if (material && material->diffuse) {
        material->diffuse->bind();
        glEnable(GL_TEXTURE_2D);
        glCallList(surface->displayList);
        // Left on, it would texture the next surface that has no texture of its own.
        glDisable(GL_TEXTURE_2D);
        return;
    }
    glCallList(surface->displayList);
}

void SceneRenderer::finish(const FxScene* scene)
{
    if (!scene->hasLights())
        return;
    // The count is kept, so lightCount() still answers after render.
    for (int i = 0; i < lightCount_; ++i)
        glDisable(static_cast<GLenum>(GL_LIGHT0 + i));
    glDisable(GL_LIGHTING);
}

}  // namespace KiroSceneGraph
