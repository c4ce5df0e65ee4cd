/*
 * Turns stored scene records into a runtime tree ready to draw. loadScene reads one scene file
 * into a temporary Scene, and the constructors then walk it depth first: nodes build their meshes,
 * meshes their surfaces, surfaces their materials and display lists. World matrices are computed
 * from the parent down and read the shared Transform resources through plain pointers, so those
 * resources must outlive the tree. Content that cannot be used is reported to the Database and
 * replaced by null or left out, so building carries on. The GL context has to be current
 * throughout.
 */
#include "scenegraph/fx_scene.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "render/shader.h"
#include "render/texture.h"
#include "scenegraph/archive.h"
#include "scenegraph/database.h"
#include "services/load_profile.h"
#include "services/log.h"

namespace KiroSceneGraph {

// The name is copied, so it stays valid after a temporary Scene or Node record is gone; a null
// source gives an empty name.
FxResource::FxResource(const Resource* source_, int typeId)
    : name(source_ ? source_->name : std::string()), source(source_), typeId_(typeId)
{
}

// The one resource is held twice: read-only as source, and writable as transform_ so that layers
// can animate its matrix.
FxTransform::FxTransform(Transform* transform)
    : FxResource(transform, kTypeTransform), transform_(transform)
{
}

// ---------------------------------------------------------------------------------------------
// FxMaterial
// ---------------------------------------------------------------------------------------------

FxMaterial::FxMaterial() : FxResource(nullptr, kTypeMaterial) {}

namespace {

// A material record may name any file. Names that lead out of the data directory are refused
// (Database::pathStaysInItsDirectory); one that exists but is no regular file (a directory, or a
// device or FIFO, which could block the loader or never end) is refused before a cache opens it.
bool isSpecialFile(const std::string& path)
{
    struct stat info {};
    // A path that does not exist answers false here, so a missing file goes on to the cache and is
    // reported as a failed load instead.
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

Texture* loadMap(const std::string& map)
{
    // An empty slot is normal content, so it gives null without a report; each other null result
    // below is reported.
    if (map == "null")
        return nullptr;
    Database* database = Database::instance();
    const std::string path = database->dataDirectory() + "/" + map;
    // The name is judged before anything touches the disk: "../x.png" is refused without even a
    // stat of the path.
    if (!Database::pathStaysInItsDirectory(map)) {
        database->reportFallback("scene texture name leaves the data directory", path);
        return nullptr;
    }
    if (isSpecialFile(path)) {
        database->reportFallback("scene texture names no regular file", path);
        return nullptr;
    }
    Texture* texture = GL_TextureContainer::instance()->load(path, GL_REPEAT, GL_REPEAT, GL_LINEAR);
    if (!texture)
        database->reportFallback("scene texture could not be loaded", path);
    return texture;
}

}  // namespace

FxMaterial::FxMaterial(const Material* material) : FxResource(material, kTypeMaterial)
{
    // The material must not be null: it is dereferenced at once, unlike in the base class, which
    // accepts a null source.
    diffuse = loadMap(material->diffuseMap());
    emission = loadMap(material->emissionMap());
    ShaderManager* shaders = ShaderManager::instance();
    const std::string& vertex = material->glslVertex();
    const std::string& fragment = material->glslFragment();
    const auto confined = [](const std::string& shaderName) {
        return shaderName == "null" || Database::pathStaysInItsDirectory(shaderName);
    };
    // One bad name costs the whole program, since both stages are needed together; the maps loaded
    // above stay in use.
    if (!confined(vertex) || !confined(fragment)) {
        Database::instance()->reportFallback("scene shader name leaves the data directory", vertex + " " + fragment);
        return;
    }
    if (isSpecialFile(shaders->dataDirectory() + "/" + vertex) || isSpecialFile(shaders->dataDirectory() + "/" + fragment)) {
        Database::instance()->reportFallback("scene shader names no regular file", vertex + " " + fragment);
        return;
    }
    program = shaders->get(vertex, fragment);
    // With both slots "null" no program was asked for, so a null result is then no fallback.
    if (!program && (vertex != "null" || fragment != "null")) {
        Database::instance()->reportFallback("scene shader program could not be built", vertex + " " + fragment);
    }
}

// ---------------------------------------------------------------------------------------------
// FxSurface and FxMesh
// ---------------------------------------------------------------------------------------------

namespace {

// Entry i of an optional per-vertex index array, read safely: an array shorter than the
// position indices repeats its last entry, and the index is clamped into [0, size).
inline size_t safeIndex(const std::vector<int>& indices, size_t i, size_t size)
{
    // Needs a non-empty array and a size above 0, or the subtractions wrap around; the caller's
    // sendUvs and sendNormals ensure both. With indices {4, 7}, i = 5 and size 6, the last entry 7
    // is taken and then clamped to 5.
    const int index = indices[std::min(i, indices.size() - 1)];
    // Tested before the cast: -1 as size_t would be huge and clamp to the last element instead of
    // the first.
    if (index < 0)
        return 0;
    return std::min(static_cast<size_t>(index), size - 1);
}

}  // namespace

FxSurface::FxSurface(const Surface* surface, const Mesh* mesh) : source(surface)
{
    if (surface->material)
        material = new FxMaterial(surface->material);

    displayList = glGenLists(1);
    if (displayList == 0)
        return;     // the GL made no list (out of memory); the surface draws nothing
    glNewList(displayList, GL_COMPILE);
    size_t verticesPerPrimitive = 0;
    if (surface->primitive == kPrimitiveTriangles)
        verticesPerPrimitive = 3;
    else if (surface->primitive == kPrimitiveQuads)
        verticesPerPrimitive = 4;
    // An unknown primitive kind keeps a valid but empty list. The list is already open here, so it
    // must be ended before returning, or later GL calls would be compiled into it.
    if (verticesPerPrimitive == 0) {
        glEndList();
        return;
    }

    const std::vector<int>& positionIndices = surface->positionIndices;
    // Data without indices, or indices without data, sends nothing, which also keeps safeIndex
    // away from empty arrays.
    const bool sendUvs = !surface->uvIndices.empty() && !mesh->uvs.empty();
    const bool sendNormals = !surface->normalIndices.empty() && !mesh->normals.empty();
    const size_t positionCount = mesh->positions.size();
    // Integer division drops an incomplete tail: 8 indices of triangles give 2 primitives and the
    // last 2 indices are ignored.
    const size_t primitives = positionIndices.size() / verticesPerPrimitive;

    glBegin(verticesPerPrimitive == 3 ? GL_TRIANGLES : GL_QUADS);
    for (size_t p = 0; p < primitives; ++p) {
        const size_t first = p * verticesPerPrimitive;
        // The whole primitive is checked before its first vertex is sent. Skipping a single vertex
        // inside glBegin would shift the grouping of all vertices after it.
        bool inside = true;
        for (size_t k = 0; k < verticesPerPrimitive; ++k) {
            const int index = positionIndices[first + k];
            inside = inside && index >= 0 && static_cast<size_t>(index) < positionCount;
        }
        if (!inside)
            continue;
        for (size_t i = first; i < first + verticesPerPrimitive; ++i) {
            // Texture coordinate and normal come before the position, because glVertex3f emits the
            // vertex with whatever values are current at that moment.
            if (sendUvs) {
                const Vec2& uv = mesh->uvs[safeIndex(surface->uvIndices, i, mesh->uvs.size())];
                glTexCoord2f(uv.x, 1.0f - uv.y);
            }
            if (sendNormals) {
                const Vec3& n = mesh->normals[safeIndex(surface->normalIndices, i, mesh->normals.size())];
                glNormal3f(n.x, n.y, n.z);
            }
            const Vec3& v = mesh->positions[static_cast<size_t>(positionIndices[i])];
            glVertex3f(v.x, v.y, v.z);
        }
    }
    glEnd();
    glEndList();
}

FxSurface::~FxSurface()
{
    // Deleting a list is a GL call, so surfaces must be destroyed while the context is still
    // current.
    if (displayList != 0)
        glDeleteLists(displayList, 1);
    delete material;
}

void FxSurface::setMaterial(FxMaterial* replacement)
{
    // Setting the same material again must do nothing: deleting it first would leave the surface
    // holding a dangling pointer. A null replacement is accepted and leaves the surface without a
    // material.
    if (replacement == material)
        return;
    delete material;
    material = replacement;
}

FxMesh::FxMesh(const Mesh* mesh) : FxResource(mesh, kTypeMesh)
{
    surfaces.reserve(mesh->surfaces.size());
    // Each FxSurface keeps the address of an element of mesh->surfaces, so that vector must not
    // grow or shrink while the FxMesh lives.
    for (const Surface& surface : mesh->surfaces)
        surfaces.push_back(std::make_unique<FxSurface>(&surface, mesh));
}

// ---------------------------------------------------------------------------------------------
// FxNode
// ---------------------------------------------------------------------------------------------

FxNode::FxNode(const Node& node, FxNode* parent_) : FxResource(&node, kTypeNode), flag(node.flag), parent(parent_)
{
    if (node.camera)
        camera = std::make_unique<FxCamera>(node.camera);
    if (node.light)
        light = std::make_unique<FxLight>(node.light);
    if (node.mesh)
        mesh = std::make_unique<FxMesh>(node.mesh);
    if (node.transform)
        transform = std::make_unique<FxTransform>(node.transform);

    bool childHasCamera = false;
    children.reserve(node.children.size());
    for (const Node& childNode : node.children) {
        // The child's constructor finishes its whole subtree, world matrices included, before this
        // node's own world is known; the updateTransform call at the end puts those right.
        FxNode* child = new FxNode(childNode, this);
        childHasCamera = childHasCamera || child->hasCamera();
        addChild(child);
    }
    // A camera among the children gives every child its look-at target (and up marker): the
    // sibling named after it plus "_aim" ("_up").
    if (childHasCamera) {
        // One index of the children by name, so that a wide node is not searched once per child;
        // the first child of a name keeps its place, as findChild would find it.
        std::unordered_map<std::string, FxNode*> childrenByName;
        childrenByName.reserve(children.size());
        for (const std::unique_ptr<FxNode>& child : children)
            childrenByName.emplace(child->name, child.get());
        const auto childNamed = [&childrenByName](const std::string& childName) -> FxNode* {
            const auto it = childrenByName.find(childName);
            return it == childrenByName.end() ? nullptr : it->second;
        };
        // Every child is looked up, not just the cameras: "Cam" gets "Cam_aim" as its aim, and a
        // name without a match gets null. These pointers do not own the sibling.
        for (const std::unique_ptr<FxNode>& child : children) {
            child->aim = childNamed(child->name + "_aim");
            child->up = childNamed(child->name + "_up");
        }
    }
    // The Node record is temporary: keep no pointer to it.
    source = nullptr;
    // Runs last, when all children are attached, and replaces the matrices they computed from a
    // parent that was not yet up to date.
    updateTransform();
}

FxNode* FxNode::findChild(const std::string& childName) const
{
    for (const std::unique_ptr<FxNode>& child : children) {
        if (child->name == childName)
            return child.get();
    }
    return nullptr;
}

void FxNode::addChild(FxNode* child)
{
    // The child must not belong to another node already, or it would be deleted twice. World
    // matrices are not recomputed here; that takes a later updateTransform.
    KIRO_ASSERT(child != nullptr, "addChild needs a node: the tree holds no empty children");
    child->parent = this;
    children.emplace_back(child);
}

void FxNode::updateTransform()
{
    // Parents go before children, since each child reads its parent's stored world. Called on an
    // inner node, this relies on the worlds above it being current.
    if (transform) {
        Matrix4 parentWorld;
        if (parent && parent->transform)
            parentWorld = parent->transform->world;
        parentWorld.multiply(transform->world, transform->local());
    }
    for (const std::unique_ptr<FxNode>& child : children)
        child->updateTransform();
}

// ---------------------------------------------------------------------------------------------
// FxScene and loadScene
// ---------------------------------------------------------------------------------------------

FxScene::FxScene(const Scene& scene) : FxResource(&scene, kTypeScene)
{
    roots.reserve(scene.nodes.size());
    for (const Node& node : scene.nodes)
        roots.push_back(std::make_unique<FxNode>(node, nullptr));
    // Filing starts once every root is built and goes in tree order, which decides the node that
    // wins when a name occurs twice.
    for (const std::unique_ptr<FxNode>& root : roots)
        fileNode(root.get());
    source = nullptr;
}

void FxScene::fileNode(FxNode* node)
{
    // The light goes first: a node with both a light and a camera is filed under its light alone,
    // and findCamera does not find it.
    if (node->light)
        lights[node->light->name] = node;
    else if (node->camera)
        cameras[node->camera->name] = node;
    for (const std::unique_ptr<FxNode>& child : node->children)
        fileNode(child.get());
}

FxNode* FxScene::findNode(const std::string& nodeName) const
{
    for (const std::unique_ptr<FxNode>& root : roots) {
        if (root->name == nodeName)
            return root.get();
    }
    return nullptr;
}

FxNode* FxScene::findCamera(const std::string& cameraName) const
{
    const auto it = cameras.find(cameraName);
    return it == cameras.end() ? nullptr : it->second;
}

FxNode* FxScene::firstCamera() const
{
    return cameras.empty() ? nullptr : cameras.begin()->second;
}

namespace {

// Not owned: whoever sets a record must keep it alive until another one, or null, is set.
std::vector<std::string>* sceneLoadRecord = nullptr;

}  // namespace

std::vector<std::string>* setSceneLoadRecord(std::vector<std::string>* record)
{
    // Handing back the earlier record lets a nested recording restore the outer one when it ends.
    std::vector<std::string>* const before = sceneLoadRecord;
    sceneLoadRecord = record;
    return before;
}

FxScene* loadScene(const std::string& databaseName, const std::string& sceneId)
{
    const LoadSpan span(LoadKind::Scene);
    // Noted before the file is read, so a scene whose file is missing or broken is recorded as
    // well.
    if (sceneLoadRecord != nullptr &&
        std::find(sceneLoadRecord->begin(), sceneLoadRecord->end(), databaseName) == sceneLoadRecord->end())
        sceneLoadRecord->push_back(databaseName);
    Database* database = Database::instance();
    const std::string path = database->dataDirectory() + "/" + databaseName + "/" + sceneId + ".txt";
    Scene scene;
    {
        KiroSerialize::TextArchive archive(path, false);
        KiroSerialize::InputSerializer(archive).read(scene);
        const bool opened = archive.isOpen();
        const bool complete = archive.close();
        // At most one of these cases is reported per load, and whatever was read into the scene
        // before a failure is still built.
        if (!opened && !archive.openFailure().empty())
            database->reportFallback(archive.openFailure() + ", the scene is empty", path);
        else if (!opened)
            database->reportFallback("missing scene file, the scene is empty", path);
        else if (!complete)
            database->reportFallback("scene record cut short or holding a bad token, the rest is left out", path);
    }
    FxScene* built = new FxScene(scene);
    // Building the materials reports fallbacks too: the count of the untold ones comes last.
    database->reportUntoldFallbacks(path);
    return built;
}

}  // namespace KiroSceneGraph
