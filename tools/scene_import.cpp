// scene-import: converts a scene file that Assimp reads (COLLADA, glTF, OBJ, FBX, 3DS, ...) into
// a scene database directory in the text format, the same layout the content tools write and
// loadScene reads.
//
// Usage: scene-import INPUT OUTPUT_DATA_DIR [--name NAME]
//
// It writes OUTPUT_DATA_DIR/NAME/ (NAME is INPUT's file name unless given): "scene.txt" with the
// node tree under the root node "NAME/Scene", and one record file per transform, mesh,
// material, light and camera, named "NAME/<id>" and stored as "<id>.txt" beside the scene file.
// Textures the materials use are copied (or, when embedded, written) into the same directory,
// and the materials name them "NAME/<file>", relative to the data directory. The result loads
// with loadScene(NAME, "scene").
//
// What is kept: the node tree with every local transform; meshes as triangles and quads (a
// concave quad and any larger polygon are cut into triangles); positions, normals (Assimp makes
// smooth ones where the file has none) and the first uv set; the diffuse and emission textures,
// the four colours and the shininess of each material; point, spot, directional and area
// lights as the point lights the renderer draws; cameras, a camera with a target (a look
// direction other than its node's -z, or a "<camera>.Target" node) with an "_aim" sibling node
// at the point it looks at. What is left out is reported on stderr: animations, skinning, morph
// targets, further uv sets, vertex colours, lines and points, ambient lights, textures that
// cannot be found.
//
// Exit status: 0 when everything was written, 1 when the input cannot be read as a scene or an
// output file cannot be written, 2 for bad arguments (one line saying why, then the usage).
//
// Sections: names and ids; polygons; matrices and numbers; the importer (nodes, lights,
// cameras, meshes, materials); textures; conversion and writing; the command line.

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "math/matrix4.h"
#include "math/vec.h"
#include "scenegraph/archive.h"
#include "scenegraph/database.h"
#include "scenegraph/resources.h"

namespace ks = KiroSceneGraph;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTool = "scene-import";

// The post-processing the conversion relies on: shared vertices (so the vertex counts are
// those of the model, not one per face corner), one primitive kind per mesh (lines and points
// come apart from the faces), normals where the file has none, and a check of the data.
// Triangulation is not asked for: quads stay quads, and larger polygons are cut here.
constexpr unsigned kImportFlags = aiProcess_JoinIdenticalVertices | aiProcess_SortByPType |
                                  aiProcess_GenSmoothNormals | aiProcess_ValidateDataStructure;

void warn(const std::string& text) { std::fprintf(stderr, "%s: warning: %s\n", kTool, text.c_str()); }
void error(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kTool, text.c_str()); }

// ---------------------------------------------------------------------------------------------
// Names and ids
// ---------------------------------------------------------------------------------------------

// Ids are tokens of the text format and, for records and textures, file names: no whitespace,
// no control bytes, no path separators. Long names are cut (at a UTF-8 character boundary) so
// that "<id>.txt" stays well inside a file name's limit.
constexpr size_t kMaxIdBytes = 160;

std::string sanitize(std::string_view raw, const std::string& fallback)
{
    std::string id;
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        id.push_back(byte <= 0x20 || byte == 0x7f || c == '/' || c == '\\' ? '_' : c);
    }
    if (id.size() > kMaxIdBytes) {
        size_t cut = kMaxIdBytes;
        while (cut > 0 && (static_cast<unsigned char>(id[cut]) & 0xc0) == 0x80)
            --cut;
        id.resize(cut);
    }
    if (id.empty() || id == "." || id == ".." || id == "null")
        return fallback;
    return id;
}

// A database name is used as it stands (one directory name, one token), so it is checked, not
// mended.
bool validDatabaseName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name == "null" || name.size() > kMaxIdBytes)
        return false;
    return sanitize(name, "") == name;
}

// A set of names handed out once each: a taken name gets "-2", "-3", ... appended.
class NameSet {
public:
    bool taken(const std::string& name) const { return used_.count(name) != 0; }
    void reserve(const std::string& name) { used_.insert(name); }

    std::string unique(const std::string& wanted)
    {
        std::string name = wanted;
        for (int k = 2; taken(name); ++k)
            name = wanted + "-" + std::to_string(k);
        used_.insert(name);
        return name;
    }

    // A name that is free together with name + suffix; both are reserved. Camera nodes take
    // one so that their "_aim" sibling can follow the naming rule the scene loader looks for.
    std::string uniquePair(const std::string& wanted, const std::string& suffix)
    {
        std::string name = wanted;
        for (int k = 2; taken(name) || taken(name + suffix); ++k)
            name = wanted + "-" + std::to_string(k);
        used_.insert(name);
        used_.insert(name + suffix);
        return name;
    }

private:
    std::set<std::string> used_;
};

// ---------------------------------------------------------------------------------------------
// Polygons
// ---------------------------------------------------------------------------------------------

struct Point2 {
    double x = 0.0, y = 0.0;
};

double cross2(Point2 o, Point2 a, Point2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// The polygon's corners in the plane it (nearly) lies in, turned so that its winding is
// counter-clockwise. False when the polygon has no area.
bool projectPolygon(const std::vector<aiVector3D>& corners, std::vector<Point2>* out)
{
    // Newell's normal: robust for slightly non-planar and for concave polygons.
    double nx = 0.0, ny = 0.0, nz = 0.0;
    for (size_t i = 0; i < corners.size(); ++i) {
        const aiVector3D& a = corners[i];
        const aiVector3D& b = corners[(i + 1) % corners.size()];
        nx += (static_cast<double>(a.y) - b.y) * (static_cast<double>(a.z) + b.z);
        ny += (static_cast<double>(a.z) - b.z) * (static_cast<double>(a.x) + b.x);
        nz += (static_cast<double>(a.x) - b.x) * (static_cast<double>(a.y) + b.y);
    }
    const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
    if (!(ax + ay + az > 0.0))
        return false;
    out->clear();
    // Drop the dominant axis; the sign of the normal along it fixes the orientation.
    for (const aiVector3D& c : corners) {
        if (az >= ax && az >= ay)
            out->push_back(nz > 0.0 ? Point2{c.x, c.y} : Point2{c.y, c.x});
        else if (ax >= ay)
            out->push_back(nx > 0.0 ? Point2{c.y, c.z} : Point2{c.z, c.y});
        else
            out->push_back(ny > 0.0 ? Point2{c.z, c.x} : Point2{c.x, c.z});
    }
    return true;
}

bool same(Point2 a, Point2 b) { return a.x == b.x && a.y == b.y; }

bool insideTriangle(Point2 p, Point2 a, Point2 b, Point2 c)
{
    return cross2(a, b, p) >= 0.0 && cross2(b, c, p) >= 0.0 && cross2(c, a, p) >= 0.0;
}

// Cuts a polygon into triangles by ear clipping, keeping its winding; the triangles are corner
// numbers (0 .. n-1). n - 2 triangles for every polygon, holes joined by a bridge included; one
// without area, or one the clipping cannot finish (self-intersecting), is cut as a fan.
std::vector<std::array<int, 3>> triangulate(const std::vector<aiVector3D>& corners)
{
    const int n = static_cast<int>(corners.size());
    std::vector<std::array<int, 3>> triangles;
    std::vector<Point2> p;
    std::vector<int> left(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        left[static_cast<size_t>(i)] = i;
    if (projectPolygon(corners, &p)) {
        while (left.size() > 3) {
            const size_t m = left.size();
            bool clipped = false;
            for (size_t i = 0; i < m && !clipped; ++i) {
                const int a = left[(i + m - 1) % m], b = left[i], c = left[(i + 1) % m];
                const Point2 pa = p[static_cast<size_t>(a)], pb = p[static_cast<size_t>(b)], pc = p[static_cast<size_t>(c)];
                if (cross2(pa, pb, pc) <= 0.0)
                    continue;   // reflex or flat corner: not an ear
                bool empty = true;
                for (size_t j = 0; j < m && empty; ++j) {
                    const int q = left[j];
                    const Point2 pq = p[static_cast<size_t>(q)];
                    // A polygon with a hole comes as one outline with a bridge walked twice:
                    // the bridge's corners appear twice, and their twins must not block.
                    if (q == a || q == b || q == c || same(pq, pa) || same(pq, pb) || same(pq, pc))
                        continue;
                    empty = !insideTriangle(pq, pa, pb, pc);
                }
                if (!empty)
                    continue;
                triangles.push_back({a, b, c});
                left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
                clipped = true;
            }
            if (!clipped)
                break;
        }
    }
    // What is left (all of it for a polygon without area) is cut as a fan.
    for (size_t i = 1; i + 1 < left.size(); ++i)
        triangles.push_back({left[0], left[i], left[i + 1]});
    return triangles;
}

// A quad the GL can draw as it stands: convex in its plane (collinear corners allowed).
bool convexQuad(const std::vector<aiVector3D>& corners)
{
    std::vector<Point2> p;
    if (!projectPolygon(corners, &p))
        return true;    // no area: draws nothing either way
    for (size_t i = 0; i < 4; ++i) {
        if (cross2(p[i], p[(i + 1) % 4], p[(i + 2) % 4]) < 0.0)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Matrices and numbers
// ---------------------------------------------------------------------------------------------

// Assimp's matrices are row-major with the translation in the fourth column; Matrix4 holds
// element (r, c) at 4c + r, so the same matrix reads transposed in memory.
Matrix4 toMatrix4(const aiMatrix4x4& a, bool* finite)
{
    const ai_real* rows = &a.a1;
    Matrix4 m;
    *finite = true;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const float v = static_cast<float>(rows[4 * r + c]);
            *finite = *finite && std::isfinite(v);
            m[static_cast<size_t>(4 * c + r)] = v;
        }
    }
    if (!*finite)
        m = Matrix4();
    return m;
}

// Exactly the identity (Assimp's own test allows a tolerance, which would drop small moves).
bool isIdentity(const aiMatrix4x4& a)
{
    const ai_real* e = &a.a1;
    for (int i = 0; i < 16; ++i) {
        if (e[i] != (i % 5 == 0 ? ai_real(1) : ai_real(0)))
            return false;
    }
    return true;
}

// A light's or camera's own position, relative to its node. Some of Assimp's importers (glTF 2
// among them) repeat the node's translation there as well; a position equal to the node's
// translation is taken for that repetition, and the light or camera sits at its node.
aiVector3D ownOffset(const aiNode* node, const aiVector3D& position)
{
    const aiMatrix4x4& m = node->mTransformation;
    const aiVector3D t(m.a4, m.b4, m.c4);
    if ((position - t).Length() <= 1e-5f * std::max(1.0f, t.Length()))
        return aiVector3D();
    return position;
}

aiMatrix4x4 translation(const aiVector3D& t)
{
    aiMatrix4x4 m;
    aiMatrix4x4::Translation(t, m);
    return m;
}

// ---------------------------------------------------------------------------------------------
// The importer
// ---------------------------------------------------------------------------------------------

struct Counts {
    size_t nodes = 0, meshes = 0, vertices = 0, triangles = 0, quads = 0, materials = 0;
    size_t lights = 0, cameras = 0, aims = 0, textures = 0;
};

class SceneImporter {
public:
    SceneImporter(const aiScene* scene, fs::path input, std::string dataDir, std::string name)
        : scene_(scene), input_(std::move(input)), name_(std::move(name))
    {
        dir_ = dataDir + "/" + name_;
        sceneFile_ = dir_ + "/scene.txt";
        files_.reserve("scene.txt");
    }

    bool run();
    const Counts& counts() const { return counts_; }
    const std::string& directory() const { return dir_; }

private:
    std::string resourceName(const std::string& id) const { return name_ + "/" + id; }
    // A record id whose file "<id>.txt" is not used yet in the directory.
    std::string recordId(const std::string& wanted);

    void linkLightsAndCameras();
    void nameNodes(const aiNode* node);
    // Nodes the node's parent must add after it (an aim node) go to *after; null for the root.
    ks::Node convertNode(const aiNode* node, bool isRoot, std::vector<ks::Node>* after);
    void attachCamera(const aiNode* node, const aiCamera* camera, ks::Node* out, std::vector<ks::Node>* after);
    void attachLight(const aiNode* node, const aiLight* light, ks::Node* out);
    ks::Node carrierNode(const std::string& name, const aiMatrix4x4& local);
    ks::Transform* transform(const std::string& nodeId, const aiMatrix4x4& local);
    ks::Mesh* meshFor(const aiNode* node);
    void addMesh(const aiMesh* mesh, ks::Mesh* out);
    ks::Material* materialFor(unsigned index);
    ks::Light* lightRecord(const aiLight* light);
    ks::Camera* cameraRecord(const aiCamera* camera);
    std::string textureSlot(const aiMaterial* material, aiTextureType type, aiTextureType alternative,
                            const std::string& materialName);
    std::string copyTexture(const std::string& reference);
    std::string writeEmbeddedTexture(const aiTexture* texture, const std::string& reference);
    aiMatrix4x4 worldOf(const aiNode* node) const;
    float finite(float v, float fallback);
    bool write(const ks::Scene& scene);

    const aiScene* scene_;
    fs::path input_;
    std::string name_, dir_, sceneFile_;
    NameSet files_;             // file names in the directory
    NameSet nodeNames_;         // node ids (nodes have no file of their own)
    std::map<const aiNode*, std::string> nodeIds_;
    std::map<const aiNode*, const aiCamera*> cameraOf_;
    std::map<const aiNode*, const aiLight*> lightOf_;
    std::map<std::vector<unsigned>, ks::Mesh*> meshes_;
    std::map<unsigned, ks::Material*> materials_;
    std::map<std::string, std::string> textures_;  // reference in the file -> material slot
    std::map<std::string, std::string> copiedFiles_;   // source file -> its copy's file name
    Counts counts_;
    size_t nonFinite_ = 0;

    // The records, kept until they are written. References between them are plain pointers.
    std::vector<std::unique_ptr<ks::Transform>> transformRecords_;
    std::vector<std::unique_ptr<ks::Mesh>> meshRecords_;
    std::vector<std::unique_ptr<ks::Material>> materialRecords_;
    std::vector<std::unique_ptr<ks::Light>> lightRecords_;
    std::vector<std::unique_ptr<ks::Camera>> cameraRecords_;
};

std::string SceneImporter::recordId(const std::string& wanted)
{
    std::string id = wanted;
    for (int k = 2; files_.taken(id + ".txt"); ++k)
        id = wanted + "-" + std::to_string(k);
    files_.reserve(id + ".txt");
    return id;
}

float SceneImporter::finite(float v, float fallback)
{
    if (std::isfinite(v))
        return v;
    ++nonFinite_;
    return fallback;
}

aiMatrix4x4 SceneImporter::worldOf(const aiNode* node) const
{
    aiMatrix4x4 world;
    for (const aiNode* n = node; n != nullptr; n = n->mParent)
        world = n->mTransformation * world;
    return world;
}

// Assimp ties a light or camera to the node of the same name; with several such nodes the
// first one in depth-first order takes it, as Assimp's own FindNode does.
void SceneImporter::linkLightsAndCameras()
{
    for (unsigned i = 0; i < scene_->mNumCameras; ++i) {
        const aiCamera* camera = scene_->mCameras[i];
        const aiNode* node = scene_->mRootNode->FindNode(camera->mName);
        if (node == nullptr || cameraOf_.count(node) != 0) {
            warn("camera without a node of its own left out (" + std::string(camera->mName.C_Str()) + ")");
            continue;
        }
        cameraOf_[node] = camera;
    }
    for (unsigned i = 0; i < scene_->mNumLights; ++i) {
        const aiLight* light = scene_->mLights[i];
        const std::string lightName = light->mName.C_Str();
        if (light->mType == aiLightSource_AMBIENT || light->mType == aiLightSource_UNDEFINED) {
            warn("ambient light left out: the renderer places point lights only (" + lightName + ")");
            continue;
        }
        const aiNode* node = scene_->mRootNode->FindNode(light->mName);
        if (node == nullptr || lightOf_.count(node) != 0) {
            warn("light without a node of its own left out (" + lightName + ")");
            continue;
        }
        lightOf_[node] = light;
    }
}

// Node ids are given before the tree is converted: camera nodes first, each with its "_aim"
// name reserved, so that no other node can take the name the aim rule looks for.
void SceneImporter::nameNodes(const aiNode* root)
{
    nodeNames_.reserve("Scene");
    nodeIds_[root] = "Scene";
    std::vector<const aiNode*> order;
    std::vector<const aiNode*> stack{root};
    while (!stack.empty()) {
        const aiNode* node = stack.back();
        stack.pop_back();
        order.push_back(node);
        for (unsigned i = node->mNumChildren; i > 0; --i)
            stack.push_back(node->mChildren[i - 1]);
    }
    for (const aiNode* node : order) {
        if (node != root && cameraOf_.count(node) != 0)
            nodeIds_[node] = nodeNames_.uniquePair(sanitize(node->mName.C_Str(), "camera"), "_aim");
    }
    for (const aiNode* node : order) {
        if (nodeIds_.count(node) == 0)
            nodeIds_[node] = nodeNames_.unique(sanitize(node->mName.C_Str(), "node"));
    }
}

ks::Transform* SceneImporter::transform(const std::string& nodeId, const aiMatrix4x4& local)
{
    auto record = std::make_unique<ks::Transform>();
    record->name = resourceName(recordId(nodeId + "-Transform"));
    bool finiteMatrix = true;
    record->matrix = toMatrix4(local, &finiteMatrix);
    if (!finiteMatrix)
        warn("transform with a non-finite element replaced by the identity (" + nodeId + ")");
    transformRecords_.push_back(std::move(record));
    return transformRecords_.back().get();
}

// A node made by the conversion itself, to carry a light or camera that sits off its node's
// origin (the renderer places both at their node's origin).
ks::Node SceneImporter::carrierNode(const std::string& name, const aiMatrix4x4& local)
{
    ks::Node node;
    node.name = resourceName(name);
    node.transform = transform(name, local);
    ++counts_.nodes;
    return node;
}

ks::Node SceneImporter::convertNode(const aiNode* node, bool isRoot, std::vector<ks::Node>* after)
{
    ks::Node out;
    const std::string& id = nodeIds_[node];
    out.name = resourceName(id);
    ++counts_.nodes;
    // Every node below the root carries a transform, identity or not: a node without one hands
    // its children the identity as their parent's world matrix, which would misplace the
    // cameras and lights under it. The root has no parent, so it needs one only when it moves.
    if (!isRoot || !isIdentity(node->mTransformation))
        out.transform = transform(id, node->mTransformation);
    out.mesh = meshFor(node);

    for (unsigned i = 0; i < node->mNumChildren; ++i) {
        // A child's camera may ask for an aim node: it goes right after the child.
        std::vector<ks::Node> aims;
        out.children.push_back(convertNode(node->mChildren[i], false, &aims));
        for (ks::Node& aim : aims)
            out.children.push_back(std::move(aim));
    }

    auto light = lightOf_.find(node);
    if (light != lightOf_.end())
        attachLight(node, light->second, &out);
    auto camera = cameraOf_.find(node);
    if (camera != cameraOf_.end())
        attachCamera(node, camera->second, &out, after);
    return out;
}

void SceneImporter::attachLight(const aiNode* node, const aiLight* light, ks::Node* out)
{
    ks::Light* record = lightRecord(light);
    const std::string lightName = light->mName.C_Str();
    if (light->mType == aiLightSource_DIRECTIONAL)
        warn("directional light drawn as a point light at its node (" + lightName + ")");
    else if (light->mType == aiLightSource_SPOT)
        warn("spot light drawn as a point light: its cone is left out (" + lightName + ")");
    else if (light->mType == aiLightSource_AREA)
        warn("area light drawn as a point light at its centre (" + lightName + ")");
    const aiVector3D offset = ownOffset(node, light->mPosition);
    if (offset == aiVector3D(0.0f, 0.0f, 0.0f)) {
        out->light = record;
        return;
    }
    ks::Node carrier = carrierNode(nodeNames_.unique(nodeIds_[node] + "-Lamp"), translation(offset));
    carrier.light = record;
    out->children.push_back(std::move(carrier));
}

// The renderer looks from the camera node's origin along its -z, or at its "_aim" sibling when
// it has one. A camera that sits off its node's origin gets a child node of its own; a camera
// with a target gets the aim sibling at the target.
void SceneImporter::attachCamera(const aiNode* node, const aiCamera* camera, ks::Node* out,
                                 std::vector<ks::Node>* after)
{
    ks::Camera* record = cameraRecord(camera);
    const std::string cameraName = camera->mName.C_Str();
    const aiVector3D offset = ownOffset(node, camera->mPosition);
    const bool offOrigin = !(offset == aiVector3D(0.0f, 0.0f, 0.0f));

    // The carrier's own matrix (from the frame its siblings live in) and that frame's world.
    ks::Node* carrier = out;
    std::vector<ks::Node>* carrierSiblings = after;
    aiMatrix4x4 carrierLocal = node->mTransformation;
    aiMatrix4x4 frameWorld = node->mParent != nullptr ? worldOf(node->mParent) : aiMatrix4x4();
    std::string carrierId = nodeIds_[node];
    if (offOrigin) {
        carrierId = nodeNames_.uniquePair(nodeIds_[node] + "-Eye", "_aim");
        carrierLocal = translation(offset);
        frameWorld = worldOf(node);
        out->children.push_back(carrierNode(carrierId, carrierLocal));
        carrier = &out->children.back();
        carrierSiblings = &out->children;
    }
    carrier->camera = record;

    // The target: a "<camera>.Target" node (3DS, ASE and others export those), else a point
    // one unit along the look direction when that differs from the node's -z.
    bool hasTarget = false;
    aiVector3D target;
    const aiNode* targetNode = scene_->mRootNode->FindNode((cameraName + ".Target").c_str());
    if (targetNode != nullptr) {
        aiMatrix4x4 toFrame = frameWorld;
        toFrame.Inverse();
        target = toFrame * (worldOf(targetNode) * aiVector3D(0.0f, 0.0f, 0.0f));
        hasTarget = true;
    } else {
        aiVector3D look = camera->mLookAt;
        if (look.Length() > 0.0f) {
            look.Normalize();
            if (look.z > -0.99999f) {
                target = carrierLocal * look;
                hasTarget = true;
            }
        }
    }
    if (!hasTarget)
        return;
    if (carrierSiblings == nullptr) {
        warn("camera on the root node: its target is left out and it looks along -z (" + cameraName + ")");
        return;
    }
    if (!std::isfinite(target.x) || !std::isfinite(target.y) || !std::isfinite(target.z)) {
        warn("camera target out of reach left out; the camera looks along its -z (" + cameraName + ")");
        return;
    }
    ks::Node aim = carrierNode(carrierId + "_aim", translation(target));
    carrierSiblings->push_back(std::move(aim));
    ++counts_.aims;
}

ks::Light* SceneImporter::lightRecord(const aiLight* light)
{
    auto record = std::make_unique<ks::Light>();
    record->name = resourceName(recordId(sanitize(light->mName.C_Str(), "light") + "-Light"));
    // The renderer sets colour * intensity as the diffuse colour: the colour is kept within
    // 0 .. 1 and whatever is brighter goes into the intensity.
    const float r = finite(light->mColorDiffuse.r, 0.0f);
    const float g = finite(light->mColorDiffuse.g, 0.0f);
    const float b = finite(light->mColorDiffuse.b, 0.0f);
    const float peak = std::max({r, g, b, 1.0f});
    record->firstInt = 1;
    record->colour = Vec4(r / peak, g / peak, b / peak, 1.0f);
    record->intensity = peak;
    lightRecords_.push_back(std::move(record));
    ++counts_.lights;
    return lightRecords_.back().get();
}

ks::Camera* SceneImporter::cameraRecord(const aiCamera* camera)
{
    auto record = std::make_unique<ks::Camera>();
    const std::string cameraName = camera->mName.C_Str();
    record->name = resourceName(recordId(sanitize(cameraName, "camera") + "-Camera"));
    // Kept as the content tools write them: vertical field of view (radians), near, far.
    // Assimp's loaders give the whole horizontal angle, whatever its header says.
    if (camera->mOrthographicWidth > 0.0f)
        warn("orthographic camera stored with a perspective view (" + cameraName + ")");
    const float horizontal = finite(camera->mHorizontalFOV, 0.785398f);
    const float aspect = finite(camera->mAspect, 0.0f);
    const float vertical =
        aspect > 0.0f ? 2.0f * std::atan(std::tan(horizontal * 0.5f) / aspect) : horizontal;
    record->params[0] = finite(vertical, 0.785398f);
    record->params[1] = finite(camera->mClipPlaneNear, 0.1f);
    record->params[2] = finite(camera->mClipPlaneFar, 1000.0f);
    cameraRecords_.push_back(std::move(record));
    ++counts_.cameras;
    return cameraRecords_.back().get();
}

// One Mesh record per distinct set of Assimp meshes a node draws (Assimp splits a model by
// material and by primitive kind; the record holds one surface per piece), shared by every
// node that draws the same set.
ks::Mesh* SceneImporter::meshFor(const aiNode* node)
{
    if (node->mNumMeshes == 0)
        return nullptr;
    std::vector<unsigned> key(node->mMeshes, node->mMeshes + node->mNumMeshes);
    auto found = meshes_.find(key);
    if (found != meshes_.end())
        return found->second;

    auto record = std::make_unique<ks::Mesh>();
    const aiMesh* first = scene_->mMeshes[key[0]];
    const std::string base = sanitize(first->mName.C_Str(), sanitize(node->mName.C_Str(), "mesh"));
    record->name = resourceName(recordId(base + "-Mesh"));
    for (unsigned index : key)
        addMesh(scene_->mMeshes[index], record.get());
    ks::Mesh* mesh = nullptr;
    if (!record->surfaces.empty()) {
        ++counts_.meshes;
        counts_.vertices += record->positions.size();
        meshRecords_.push_back(std::move(record));
        mesh = meshRecords_.back().get();
    }
    meshes_[key] = mesh;
    return mesh;
}

void SceneImporter::addMesh(const aiMesh* mesh, ks::Mesh* out)
{
    const std::string meshName = mesh->mName.C_Str()[0] != '\0' ? mesh->mName.C_Str() : out->name;
    if (mesh->HasBones())
        warn("skinning left out, the mesh stays in its bind pose (" + meshName + ", " +
             std::to_string(mesh->mNumBones) + " bones)");
    if (mesh->mNumAnimMeshes > 0)
        warn("morph targets left out (" + meshName + ", " + std::to_string(mesh->mNumAnimMeshes) + ")");
    if (mesh->GetNumUVChannels() > 1)
        warn("only the first of " + std::to_string(mesh->GetNumUVChannels()) + " uv sets kept (" + meshName + ")");
    if (mesh->GetNumColorChannels() > 0)
        warn("vertex colours left out (" + meshName + ")");
    if ((mesh->mPrimitiveTypes & (aiPrimitiveType_TRIANGLE | aiPrimitiveType_POLYGON)) == 0) {
        warn("lines and points left out (" + meshName + ", " + std::to_string(mesh->mNumFaces) + " primitives)");
        return;
    }

    const size_t total = out->positions.size() + mesh->mNumVertices;
    if (total > static_cast<size_t>(INT32_MAX)) {
        warn("mesh too large for 32-bit indices left out (" + meshName + ")");
        return;
    }
    const int positionBase = static_cast<int>(out->positions.size());
    for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
        const aiVector3D& v = mesh->mVertices[i];
        out->positions.emplace_back(finite(v.x, 0.0f), finite(v.y, 0.0f), finite(v.z, 0.0f));
    }
    const int normalBase = static_cast<int>(out->normals.size());
    if (mesh->HasNormals()) {
        for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
            const aiVector3D& n = mesh->mNormals[i];
            // Assimp leaves non-finite normals on faces without area; any unit vector draws
            // those the same, and the writer cannot store the others.
            if (std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z)) {
                out->normals.emplace_back(n.x, n.y, n.z);
            } else {
                ++nonFinite_;
                out->normals.emplace_back(0.0f, 1.0f, 0.0f);
            }
        }
    }
    const int uvBase = static_cast<int>(out->uvs.size());
    if (mesh->HasTextureCoords(0)) {
        for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
            const aiVector3D& t = mesh->mTextureCoords[0][i];
            out->uvs.emplace_back(finite(t.x, 0.0f), finite(t.y, 0.0f));
        }
    }

    ks::Material* material = materialFor(mesh->mMaterialIndex);
    ks::Surface triangles, quads;
    triangles.primitive = ks::kPrimitiveTriangles;
    quads.primitive = ks::kPrimitiveQuads;
    triangles.material = quads.material = material;
    auto corner = [&](ks::Surface& s, unsigned v) {
        const int i = static_cast<int>(v);
        s.positionIndices.push_back(positionBase + i);
        if (mesh->HasNormals())
            s.normalIndices.push_back(normalBase + i);
        if (mesh->HasTextureCoords(0))
            s.uvIndices.push_back(uvBase + i);
    };
    std::vector<aiVector3D> corners;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        const aiFace& face = mesh->mFaces[f];
        if (face.mNumIndices < 3)
            continue;
        corners.clear();
        for (unsigned k = 0; k < face.mNumIndices; ++k)
            corners.push_back(mesh->mVertices[face.mIndices[k]]);
        if (face.mNumIndices == 3) {
            for (unsigned k = 0; k < 3; ++k)
                corner(triangles, face.mIndices[k]);
        } else if (face.mNumIndices == 4 && convexQuad(corners)) {
            for (unsigned k = 0; k < 4; ++k)
                corner(quads, face.mIndices[k]);
        } else {
            for (const std::array<int, 3>& t : triangulate(corners)) {
                for (int k : t)
                    corner(triangles, face.mIndices[k]);
            }
        }
    }
    counts_.triangles += triangles.positionIndices.size() / 3;
    counts_.quads += quads.positionIndices.size() / 4;
    if (!triangles.positionIndices.empty())
        out->surfaces.push_back(std::move(triangles));
    if (!quads.positionIndices.empty())
        out->surfaces.push_back(std::move(quads));
}

ks::Material* SceneImporter::materialFor(unsigned index)
{
    auto found = materials_.find(index);
    if (found != materials_.end())
        return found->second;
    if (index >= scene_->mNumMaterials)
        return materials_[index] = nullptr;
    const aiMaterial* source = scene_->mMaterials[index];
    auto record = std::make_unique<ks::Material>();
    aiString sourceName;
    source->Get(AI_MATKEY_NAME, sourceName);
    const std::string id = recordId(sanitize(sourceName.C_Str(), "material" + std::to_string(index)) + "-Material");
    record->name = resourceName(id);

    // The colours in the order the content tools write them: ambient, diffuse, specular,
    // emission, then the shininess. The renderer sets no GL material state from them.
    auto colour = [&](aiReturn result, const aiColor4D& read, Vec4& c) {
        if (result == AI_SUCCESS)
            c = Vec4(finite(read.r, c.x), finite(read.g, c.y), finite(read.b, c.z), finite(read.a, c.w));
    };
    aiColor4D value;
    colour(source->Get(AI_MATKEY_COLOR_AMBIENT, value), value, record->colours[0]);
    colour(source->Get(AI_MATKEY_COLOR_DIFFUSE, value), value, record->colours[1]);
    colour(source->Get(AI_MATKEY_COLOR_SPECULAR, value), value, record->colours[2]);
    colour(source->Get(AI_MATKEY_COLOR_EMISSIVE, value), value, record->colours[3]);
    float opacity = 1.0f;
    if (source->Get(AI_MATKEY_OPACITY, opacity) == AI_SUCCESS)
        record->colours[1].w = finite(opacity, 1.0f);
    float shininess = 0.0f;
    if (source->Get(AI_MATKEY_SHININESS, shininess) == AI_SUCCESS)
        record->scalar = finite(shininess, 0.0f);

    record->diffuseMap() = textureSlot(source, aiTextureType_DIFFUSE, aiTextureType_BASE_COLOR, id);
    record->emissionMap() = textureSlot(source, aiTextureType_EMISSIVE, aiTextureType_EMISSION_COLOR, id);
    materialRecords_.push_back(std::move(record));
    ++counts_.materials;
    return materials_[index] = materialRecords_.back().get();
}

// ---------------------------------------------------------------------------------------------
// Textures
// ---------------------------------------------------------------------------------------------

// The material slot for the first texture of the given type (or of the alternative type, which
// glTF's metallic-roughness materials use): "NAME/<file>" with the file copied into the
// directory, or "null" when the material has none or the file cannot be found.
std::string SceneImporter::textureSlot(const aiMaterial* material, aiTextureType type, aiTextureType alternative,
                                       const std::string& materialName)
{
    aiString path;
    if (material->GetTexture(type, 0, &path) != AI_SUCCESS && material->GetTexture(alternative, 0, &path) != AI_SUCCESS)
        return "null";
    const std::string reference = path.C_Str();
    if (reference.empty())
        return "null";
    auto known = textures_.find(reference);
    if (known != textures_.end())
        return known->second;

    std::string file;
    const aiTexture* embedded = scene_->GetEmbeddedTexture(path.C_Str());
    if (embedded != nullptr)
        file = writeEmbeddedTexture(embedded, reference);
    else
        file = copyTexture(reference);
    if (file.empty())
        warn("texture not found, left out of " + materialName + " (" + reference + ")");
    const std::string slot = file.empty() ? "null" : name_ + "/" + file;
    textures_[reference] = slot;
    return slot;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Texture references come as the exporter wrote them: relative or absolute, with backslashes,
// as file URIs with %-escapes, often from a system whose file names ignore case. Tried as
// written, then relative to the input file (also when written with a leading separator), then
// by the bare file name beside the input file; each also with the case of its parts ignored.
fs::path findIgnoringCase(const fs::path& base, const fs::path& relative)
{
    std::error_code ec;
    fs::path at = base;
    for (const fs::path& part : relative) {
        if (part.empty() || part == ".")
            continue;
        if (part == ".." || fs::exists(at / part, ec)) {
            at /= part;
            continue;
        }
        std::string wanted = part.string();
        std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        fs::path match;
        for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
            std::string entry = it->path().filename().string();
            std::transform(entry.begin(), entry.end(), entry.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (entry == wanted) {
                match = it->path();
                break;
            }
        }
        if (match.empty())
            return fs::path();
        at = match;
    }
    return fs::is_regular_file(at, ec) ? at : fs::path();
}

std::string SceneImporter::copyTexture(const std::string& reference)
{
    std::string cleaned = reference;
    if (cleaned.rfind("file://", 0) == 0)
        cleaned.erase(0, 7);
    else if (cleaned.rfind("file:", 0) == 0)
        cleaned.erase(0, 5);
    std::string decoded;
    for (size_t i = 0; i < cleaned.size(); ++i) {
        if (cleaned[i] == '%' && i + 2 < cleaned.size() && hexDigit(cleaned[i + 1]) >= 0 && hexDigit(cleaned[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hexDigit(cleaned[i + 1]) * 16 + hexDigit(cleaned[i + 2])));
            i += 2;
        } else {
            decoded.push_back(cleaned[i] == '\\' ? '/' : cleaned[i]);
        }
    }
    const fs::path written(decoded);
    const fs::path inputDir = input_.parent_path().empty() ? fs::path(".") : input_.parent_path();
    std::vector<std::pair<fs::path, fs::path>> candidates;  // (base, relative part)
    if (written.is_absolute())
        candidates.emplace_back(written.root_path(), written.relative_path());
    candidates.emplace_back(inputDir, written.relative_path());
    candidates.emplace_back(inputDir, written.filename());
    fs::path found;
    for (const auto& [base, relative] : candidates) {
        if (relative.filename().empty())
            continue;
        found = findIgnoringCase(base, relative);
        if (!found.empty())
            break;
    }
    if (found.empty())
        return std::string();
    std::error_code ec;
    found = fs::weakly_canonical(found, ec);
    if (ec)
        found = found.lexically_normal();
    // Two references to one file ("./a.png" and "a.png") share one copy.
    auto copied = copiedFiles_.find(found.string());
    if (copied != copiedFiles_.end())
        return copied->second;
    const std::string file = files_.unique(sanitize(found.filename().string(), "texture"));
    if (!fs::copy_file(found, fs::path(dir_) / file, fs::copy_options::overwrite_existing, ec)) {
        error("cannot copy the texture (" + found.string() + " to " + dir_ + "/" + file + ")");
        return std::string();
    }
    copiedFiles_[found.string()] = file;
    std::printf("%s: texture %s/%s (from %s)\n", kTool, name_.c_str(), file.c_str(), found.string().c_str());
    ++counts_.textures;
    return file;
}

// An embedded texture is either a whole image file (mHeight 0, its format in the hint) or raw
// BGRA texels, top row first, which are written as an uncompressed 32-bit TGA.
std::string SceneImporter::writeEmbeddedTexture(const aiTexture* texture, const std::string& reference)
{
    std::string stem = fs::path(texture->mFilename.C_Str()).stem().string();
    if (stem.empty())
        stem = "embedded" + reference.substr(reference[0] == '*' ? 1 : 0);
    stem = sanitize(stem, "embedded");
    std::string extension;
    if (texture->mHeight == 0) {
        for (char c : std::string_view(texture->achFormatHint))
            if (std::isalnum(static_cast<unsigned char>(c)))
                extension.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (extension.empty())
            extension = "bin";
    } else {
        extension = "tga";
    }
    const std::string file = files_.unique(stem + "." + extension);
    std::ofstream out(fs::path(dir_) / file, std::ios::binary | std::ios::trunc);
    if (texture->mHeight == 0) {
        out.write(reinterpret_cast<const char*>(texture->pcData), static_cast<std::streamsize>(texture->mWidth));
    } else {
        if (texture->mWidth > 0xffff || texture->mHeight > 0xffff) {
            error("embedded texture too large for a TGA file (" + reference + ")");
            return std::string();
        }
        unsigned char header[18] = {};
        header[2] = 2;  // uncompressed true colour
        header[12] = static_cast<unsigned char>(texture->mWidth & 0xff);
        header[13] = static_cast<unsigned char>(texture->mWidth >> 8);
        header[14] = static_cast<unsigned char>(texture->mHeight & 0xff);
        header[15] = static_cast<unsigned char>(texture->mHeight >> 8);
        header[16] = 32;
        header[17] = 0x28;  // 8 alpha bits, rows stored top first
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        // aiTexel is laid out b, g, r, a: the byte order TGA stores.
        out.write(reinterpret_cast<const char*>(texture->pcData),
                  static_cast<std::streamsize>(size_t{texture->mWidth} * texture->mHeight * 4));
    }
    out.close();
    if (!out) {
        error("cannot write the embedded texture (" + dir_ + "/" + file + ")");
        return std::string();
    }
    std::printf("%s: texture %s/%s (embedded %s)\n", kTool, name_.c_str(), file.c_str(), reference.c_str());
    ++counts_.textures;
    return file;
}

// ---------------------------------------------------------------------------------------------
// Conversion and writing
// ---------------------------------------------------------------------------------------------

bool SceneImporter::run()
{
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (!fs::is_directory(dir_, ec)) {
        error("cannot make the output directory (" + dir_ + ")");
        return false;
    }
    if (scene_->mNumAnimations > 0) {
        std::string names;
        for (unsigned i = 0; i < scene_->mNumAnimations; ++i)
            names += std::string(i ? ", " : "") + scene_->mAnimations[i]->mName.C_Str();
        warn(std::to_string(scene_->mNumAnimations) + " animations left out (" + names + ")");
    }

    linkLightsAndCameras();
    nameNodes(scene_->mRootNode);
    ks::Scene scene;
    scene.name = resourceName("Scene");
    scene.nodes.push_back(convertNode(scene_->mRootNode, true, nullptr));
    if (nonFinite_ > 0)
        warn(std::to_string(nonFinite_) + " non-finite numbers replaced (the text format cannot hold them)");
    return write(scene);
}

bool SceneImporter::write(const ks::Scene& scene)
{
    bool ok = KiroSerialize::writeRecordFile(sceneFile_, scene);
    if (!ok)
        error("cannot write (" + sceneFile_ + ")");
    size_t records = 0;
    auto put = [&](const auto& list) {
        for (const auto& record : list) {
            const std::string path = ks::Database::resourcePath(sceneFile_, record->name);
            if (!KiroSerialize::writeRecordFile(path, *record)) {
                error("cannot write (" + path + ")");
                ok = false;
            }
            ++records;
        }
    };
    put(transformRecords_);
    put(meshRecords_);
    put(materialRecords_);
    put(lightRecords_);
    put(cameraRecords_);
    if (ok)
        std::printf("%s: wrote %s: scene.txt and %zu records\n", kTool, dir_.c_str(), records);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------------------------

const char* kUsage =
    "usage: scene-import INPUT OUTPUT_DATA_DIR [--name NAME]\n"
    "  Converts INPUT, a scene file in any format Assimp reads (COLLADA, glTF, OBJ, FBX, ...),\n"
    "  into the scene database directory OUTPUT_DATA_DIR/NAME/, loadable as (NAME, \"scene\").\n"
    "  --name NAME   the database name and the prefix of every resource name (default: the\n"
    "                file name of INPUT); one token without '/' or whitespace\n"
    "  --help        prints this text\n"
    "  Exit status: 0 written, 1 unreadable input or unwritable output, 2 bad arguments.\n";

int usageError(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n%s", kTool, message.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> positional;
    std::string name;
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--name" || arg.rfind("--name=", 0) == 0) {
            if (arg == "--name") {
                if (i + 1 >= argc)
                    return usageError("--name needs a value");
                name = argv[++i];
            } else {
                name = arg.substr(7);
            }
            if (!validDatabaseName(name))
                return usageError("bad --name value (" + name + "): one token without '/' or whitespace");
            named = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option (" + arg + ")");
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        return usageError(positional.size() < 2 ? "INPUT and OUTPUT_DATA_DIR are needed" : "too many arguments");
    const fs::path input = positional[0];
    std::error_code ec;
    if (!fs::is_regular_file(input, ec))
        return usageError("no such input file (" + input.string() + ")");
    if (!named) {
        name = sanitize(input.filename().string(), "scene");
        if (name != input.filename().string())
            warn("database name made a single token: " + name + " (" + input.filename().string() + ")");
    }

    Assimp::Importer importer;
    // A file without geometry (only cameras or lights, or a bare skeleton) stays without: the
    // stand-in bone mesh Assimp would build for it is nothing the file holds.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
    const aiScene* scene = importer.ReadFile(input.string(), kImportFlags);
    if (scene == nullptr || scene->mRootNode == nullptr) {
        error("cannot read the scene (" + input.string() + "): " + importer.GetErrorString());
        return 1;
    }
    if ((scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0 && scene->mNumMeshes == 0)
        warn("the file holds no geometry (" + input.string() + ")");

    SceneImporter converter(scene, input, positional[1], name);
    if (!converter.run())
        return 1;
    const Counts& c = converter.counts();
    std::printf("%s: %s: %zu nodes, %zu meshes (%zu vertices, %zu triangles, %zu quads), %zu materials, "
                "%zu textures, %zu lights, %zu cameras (%zu with an aim node)\n",
                kTool, name.c_str(), c.nodes, c.meshes, c.vertices, c.triangles, c.quads, c.materials, c.textures,
                c.lights, c.cameras, c.aims);
    return 0;
}
