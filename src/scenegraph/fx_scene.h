// Runtime scene: the render-side twins of the scene resources, built by loadScene.
//
// An FxScene owns its tree of FxNodes; each node owns at most one FxTransform, FxMesh, FxLight
// and FxCamera; each FxMesh owns its FxSurfaces (one display list per surface) and each surface
// owns its FxMaterial. Deleting the scene releases all of that, display lists included, but
// never a MaterialShader a layer attached to a material: that stays the layer's. Textures and
// programs belong to their caches (GL_TextureContainer::instance, ShaderManager::instance), the
// source resources to the Database.
//
// The scene layers call loadScene in their load step and delete the scene in their unload
// step, find nodes and cameras by name, attach their own materials with FxSurface::setMaterial,
// write into a node's source transform matrix and then call FxNode::updateTransform on that
// node. SceneRenderer (scenegraph/scene_renderer.h) draws the result.
//
// Building issues GL calls (display lists, textures, programs): the GL context must be current.
// GL state left behind by building: the display-list state is closed again; textures are left
// as the texture cache leaves them (see render/texture.h).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "math/matrix4.h"
#include "platform/gl.h"
#include "scenegraph/resources.h"

class Texture;
class GLSL_Shader;
class MaterialShader;

namespace KiroSceneGraph {

class FxResource {
public:
    FxResource() = default;
    FxResource(const Resource* source, int typeId);
    virtual ~FxResource() = default;
    FxResource(const FxResource&) = delete;
    FxResource& operator=(const FxResource&) = delete;

    // The type id of the resource the object was built from (0 when built from none). Scenes
    // and nodes answer from a copy taken at construction, since their sources are temporary.
    virtual int type() const { return typeId_; }

    std::string name;
    // The resource the object was built from: a Database resource for transforms, meshes,
    // materials, lights and cameras; null for scenes and nodes once built (their records are
    // gone by then) and for default-constructed objects.
    const Resource* source = nullptr;

private:
    int typeId_ = 0;
};

class FxTransform : public FxResource {
public:
    explicit FxTransform(Transform* transform);

    // The source matrix as it is now: a layer that writes into it changes what is drawn.
    Matrix4 local() const { return transform_->matrix; }
    // The source resource, for the layers that animate it.
    Transform* transform() const { return transform_; }

    Matrix4 world;  // computed by FxNode::updateTransform

private:
    Transform* transform_;
};

class FxLight : public FxResource {
public:
    explicit FxLight(const Light* light) : FxResource(light, kTypeLight), light_(light) {}
    const Light* light() const { return light_; }

private:
    const Light* light_;
};

class FxCamera : public FxResource {
public:
    explicit FxCamera(const Camera* camera) : FxResource(camera, kTypeCamera), camera_(camera) {}
    const Camera* camera() const { return camera_; }

private:
    const Camera* camera_;
};

class FxMaterial : public FxResource {
public:
    // No source, no textures, no program: the material the layers attach their shader to.
    FxMaterial();
    // Loads the diffuse and emission maps (data directory + "/" + map, repeat, linear) and the
    // program of the shader slots. A slot that names something that cannot be loaded, or a
    // name leading out of its data directory (Database::pathStaysInItsDirectory; not opened),
    // is listed in Database::fallbacks.
    explicit FxMaterial(const Material* material);

    Texture* diffuse = nullptr;     // owned by GL_TextureContainer::instance
    Texture* emission = nullptr;    // owned likewise; not drawn with
    GLSL_Shader* program = nullptr; // owned by ShaderManager::instance; not drawn with
    // Attached by a layer, which keeps owning it; the renderer draws once per pass of it.
    MaterialShader* shader = nullptr;
};

class FxSurface {
public:
    // Compiles the surface into a display list. A primitive of which any position index lies
    // outside the positions is left out, as is a trailing incomplete primitive. A normal or uv
    // index array shorter than the position indices repeats its last entry, and an index
    // outside the normals or uvs is clamped into them; an empty normals or uvs array sends
    // none. The v coordinate is flipped (1 - v).
    FxSurface(const Surface* surface, const Mesh* mesh);
    // Deletes the display list and the material (not the material's shader).
    ~FxSurface();
    FxSurface(const FxSurface&) = delete;
    FxSurface& operator=(const FxSurface&) = delete;

    // Replaces the material; the surface owns the new one and deletes the old one.
    void setMaterial(FxMaterial* replacement);

    FxMaterial* material = nullptr;     // owned; null when the surface has none
    GLuint displayList = 0;
    const Surface* source = nullptr;
};

class FxMesh : public FxResource {
public:
    explicit FxMesh(const Mesh* mesh);

    std::vector<std::unique_ptr<FxSurface>> surfaces;   // in the order of the source surfaces
};

class FxNode : public FxResource {
public:
    // Builds the node and its subtree, applies the aim rule to the children, and computes the
    // world matrices of the subtree.
    FxNode(const Node& node, FxNode* parent);

    // The first direct child with exactly this name, or null. Grandchildren are not searched.
    FxNode* findChild(const std::string& childName) const;
    // Appends the child, which the node owns from then on, and makes this node its parent.
    void addChild(FxNode* child);
    // world = parent's world * local for this node and, in order, all its descendants. A
    // parent without a transform passes on the identity, not a farther ancestor's world.
    void updateTransform();

    bool hasTransform() const { return transform != nullptr; }
    bool hasMesh() const { return mesh != nullptr; }
    bool hasLight() const { return light != nullptr; }
    bool hasCamera() const { return camera != nullptr; }

    bool flag = false;
    std::unique_ptr<FxTransform> transform;
    std::unique_ptr<FxMesh> mesh;
    std::unique_ptr<FxLight> light;
    std::unique_ptr<FxCamera> camera;
    std::vector<std::unique_ptr<FxNode>> children;
    FxNode* parent = nullptr;
    FxNode* aim = nullptr;      // the sibling named name + "_aim" when a sibling has a camera
    FxNode* up = nullptr;       // the sibling named name + "_up", found the same way; unused
};

class FxScene : public FxResource {
public:
    // Builds a node tree per root and files the light nodes (by light name) and camera nodes
    // (by camera name, when the node carries no light); a later node under a name replaces an
    // earlier one.
    explicit FxScene(const Scene& scene);

    // The first root with exactly this name, or null; descendants are not searched.
    FxNode* findNode(const std::string& nodeName) const;
    // The node filed under this camera name, or null.
    FxNode* findCamera(const std::string& cameraName) const;
    // The node of the smallest camera name, or null.
    FxNode* firstCamera() const;
    bool hasLights() const { return !lights.empty(); }
    bool hasCameras() const { return !cameras.empty(); }

    std::vector<std::unique_ptr<FxNode>> roots;
    std::map<std::string, FxNode*> lights;  // iterated in ascending byte order of the names
    std::map<std::string, FxNode*> cameras;

private:
    void fileNode(FxNode* node);
};

// Reads <data directory>/<databaseName>/<sceneId>.txt (the data directory of the Database,
// "data" unless set) with its resources and builds the runtime scene; the caller owns it.
// Never null: a missing scene file gives a scene without roots (and is reported once). The
// load ends with Database::reportUntoldFallbacks for the fallbacks it met.
FxScene* loadScene(const std::string& databaseName, const std::string& sceneId);

// While a record is set, loadScene appends the database name of every scene it reads to it
// (once per name): the engine notes so which layer loaded which scene, for live reload. Null
// stops the recording. Returns the record set before.
std::vector<std::string>* setSceneLoadRecord(std::vector<std::string>* record);

}  // namespace KiroSceneGraph
