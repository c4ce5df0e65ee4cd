// SceneRenderer: draws a runtime scene (scenegraph/fx_scene.h) with the fixed-function pipeline.
//
// The scene layers call SceneRenderer::instance()->render(scene, "default") once per frame,
// after setting their own projection, clear, depth and blend state (the renderer sets none of
// those). It sets the view from a camera node, switches on one GL light per light node (up to
// GL_MAX_LIGHTS; further lights are skipped), walks the node tree with the matrix stack and
// calls each surface's display list once, or once per pass of an attached MaterialShader.
//
// GL state left behind by render: the modelview matrix holds the view it set (or the caller's
// matrix when no camera was used); GL_LIGHTING and the lights it enabled are off again when the
// scene has lights, and GL_LIGHTING is untouched when it has none; the lights' GL_POSITION and
// GL_DIFFUSE keep the values set; GL_TEXTURE_2D is off and the last diffuse texture stays bound
// when a textured surface was drawn; the matrix mode is GL_MODELVIEW when a view was set.
// Per frame it allocates nothing.
#pragma once

#include <string>

#include "scenegraph/fx_scene.h"

namespace KiroSceneGraph {

class SceneRenderer {
public:
    // The process-wide renderer, made on first use and never destroyed.
    static SceneRenderer* instance();

    // Draws the scene (not null). "default" picks the camera of the smallest name; another
    // name picks that camera, and a name the scene does not hold sets no view.
    void render(FxScene* scene, const std::string& cameraName);

    // The steps of render, in its order:
    // glLoadIdentity + gluLookAt from the camera node's world position towards its aim node's
    // world position (or along its world -z when it has no aim), up +y. Null: nothing.
    void setupView(const FxNode* cameraNode);
    // GL_LIGHT0 + i for the i-th light in name order: enabled, point light at the node's world
    // position, diffuse = colour * intensity. Lights beyond GL_MAX_LIGHTS are skipped.
    void setupLights(const FxScene* scene);
    // Push, multiply by the node's live local matrix, draw its surfaces, its children, pop. Works
    // on the modelview matrix (the matrix mode the layers keep); where the tree is deeper than
    // the GL's modelview stack, the matrix is saved and restored by hand instead.
    void drawNode(const FxNode* node);
    void drawSurface(const FxSurface* surface);
    // Disables the lights setupLights enabled and GL_LIGHTING, when the scene has lights.
    void finish(const FxScene* scene);

    // The lights switched on for the scene drawn last.
    int lightCount() const { return lightCount_; }

private:
    int lightCount_ = 0;
    int maxLights_ = -1;    // GL_MAX_LIGHTS, asked once
    int maxStackDepth_ = -1;    // GL_MAX_MODELVIEW_STACK_DEPTH, asked once
    int stackRoom_ = 0;     // modelview stack entries drawNode may still push
};

}  // namespace KiroSceneGraph
