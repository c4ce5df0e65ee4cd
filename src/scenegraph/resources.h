// Scene resources: the stored form of an exported 3D scene (node tree, transforms, meshes with
// their surfaces, materials, lights, cameras), one text record per resource.
//
// Plain data classes derived from Resource. Transforms, meshes, materials, lights and cameras
// are shared: the Database files them by name and owns them; everyone else holds plain
// pointers. Scene and Node are temporary values the scene loader reads and turns into runtime
// objects. The archives (scenegraph/archive.h) read and write every class field by field in the
// order declared here. No GL state.
#pragma once

#include <string>
#include <vector>

#include "math/matrix4.h"
#include "math/vec.h"

namespace KiroSceneGraph {

// Type ids answered by Resource::type and taken by Database::get. 5 belongs to no class.
constexpr int kTypeMesh = 1;
constexpr int kTypeMaterial = 2;
constexpr int kTypeLight = 3;
constexpr int kTypeTransform = 4;
constexpr int kTypeCamera = 6;
constexpr int kTypeScene = 7;
constexpr int kTypeNode = 8;

class Resource {
public:
    Resource() = default;
    explicit Resource(std::string name_) : name(std::move(name_)) {}
    virtual ~Resource() = default;
    virtual int type() const = 0;

    std::string name;   // the key the Database files the resource under; first token of a record
};

class Transform : public Resource {
public:
    int type() const override { return kTypeTransform; }

    Matrix4 matrix;     // local transform relative to the parent, GL column-major order
};

class Light : public Resource {
public:
    int type() const override { return kTypeLight; }

    int firstInt = 0;       // kept from the record; unused
    Vec4 colour;            // (0, 0, 0, 1) by default
    float intensity = 0.0f; // multiplies all four colour components when the light is set up
    float secondFloat = 0.0f;   // kept from the record; unused
    int lastInt = 0;        // kept from the record; unused
};

class Camera : public Resource {
public:
    int type() const override { return kTypeCamera; }

    // Kept from the record; the view comes from the camera node's position and aim instead.
    float params[3] = {0.0f, 0.0f, 0.0f};
};

class Material : public Resource {
public:
    static constexpr int kSlotCount = 8;
    static constexpr int kDiffuseSlot = 0;
    static constexpr int kEmissionSlot = 3;
    static constexpr int kVertexShaderSlot = 5;
    static constexpr int kFragmentShaderSlot = 6;

    Material();
    int type() const override { return kTypeMaterial; }

    // "null" in a slot means the slot is empty.
    std::string& diffuseMap() { return slots[kDiffuseSlot]; }
    std::string& emissionMap() { return slots[kEmissionSlot]; }
    std::string& glslVertex() { return slots[kVertexShaderSlot]; }
    std::string& glslFragment() { return slots[kFragmentShaderSlot]; }
    const std::string& diffuseMap() const { return slots[kDiffuseSlot]; }
    const std::string& emissionMap() const { return slots[kEmissionSlot]; }
    const std::string& glslVertex() const { return slots[kVertexShaderSlot]; }
    const std::string& glslFragment() const { return slots[kFragmentShaderSlot]; }

    // Kept from the record; no GL material state is set from them.
    Vec4 colours[4] = {Vec4(0, 0, 0, 0), Vec4(1, 1, 1, 1), Vec4(0, 0, 0, 0), Vec4(0, 0, 0, 0)};
    float scalar = 0.0f;
    // Image files (diffuse 0, emission 3) relative to the data directory, shader files
    // (vertex 5, fragment 6) as ShaderManager::get takes them; the others are kept, unused.
    std::string slots[kSlotCount];
};

// Primitive kinds of a Surface; any other value draws nothing.
constexpr int kPrimitiveTriangles = 0;
constexpr int kPrimitiveQuads = 3;

// A primitive group inside a Mesh: one entry per vertex in each non-empty index array.
struct Surface {
    int primitive = kPrimitiveTriangles;
    Material* material = nullptr;
    std::vector<int> positionIndices;
    std::vector<int> normalIndices;     // empty, or one per vertex
    std::vector<int> uvIndices;         // empty, or one per vertex
};

class Mesh : public Resource {
public:
    int type() const override { return kTypeMesh; }

    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<Vec2> uvs;
    std::vector<Surface> surfaces;  // drawn in this order
};

// A node of the stored tree. Copies share the four referenced resources and copy the children
// deeply.
class Node : public Resource {
public:
    int type() const override { return kTypeNode; }

    bool hasTransform() const { return transform != nullptr; }
    bool hasMesh() const { return mesh != nullptr; }
    bool hasLight() const { return light != nullptr; }
    bool hasCamera() const { return camera != nullptr; }

    bool flag = false;      // carried to the runtime node; affects nothing
    Transform* transform = nullptr;
    Mesh* mesh = nullptr;
    Light* light = nullptr;
    Camera* camera = nullptr;
    std::vector<Node> children;
};

class Scene : public Resource {
public:
    int type() const override { return kTypeScene; }

    std::vector<Node> nodes;    // the roots, in order
};

}  // namespace KiroSceneGraph
