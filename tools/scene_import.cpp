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
// Files the model refers to (textures, glTF buffers, material libraries) are used only when
// they lie, links resolved, in the folder tree of INPUT; any other is left out with one line on
// stderr. A node tree deeper than the scene loader reads is stored no deeper: the nodes below
// are moved up beside their ancestor, each where it was. Every output file is written anew and
// renamed into place, replacing whatever is at its name without following a link there.
//
// Before Assimp reads the input, what would make it overflow its stack, inflate an archive past
// memory or drop triangles without a word is refused with one line: nesting deeper than 8192
// levels (glTF nodes, XML elements, text blocks, binary FBX records), a zip-based file that
// inflates past 256 MiB, a glTF index past its primitive's vertices. Assimp reads on a thread
// with a large stack, and a crash inside it is said in one line.
//
// Exit status: 0 when everything was written, 1 when the input cannot be read as a scene or an
// output file cannot be written, 2 for bad arguments (one line saying why, then the usage).
//
// Sections (each begins at its "// [SECTION] name" line):
// [SECTION] The model's folder
// [SECTION] Nesting depth
// [SECTION] glTF indices
// [SECTION] Archive size
// [SECTION] Output files
// [SECTION] Names and ids
// [SECTION] Polygons
// [SECTION] Matrices and numbers
// [SECTION] The importer: nodes, lights, cameras, meshes, materials
// [SECTION] Textures
// [SECTION] Conversion and writing
// [SECTION] The command line

#include <assimp/DefaultIOSystem.h>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "math/matrix4.h"
#include "math/vec.h"
#include "scenegraph/archive.h"
#include "scenegraph/database.h"
#include "scenegraph/resources.h"
#include "services/log.h"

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

void warn(const std::string& text) { logMessage(kTool, "warning: %s", text.c_str()); }
void error(const std::string& text) { logMessage(kTool, "%s", text.c_str()); }

// ---------------------------------------------------------------------------------------------
// [SECTION] The model's folder
// ---------------------------------------------------------------------------------------------

// Every file a model brings along (textures, buffers, material libraries) must lie in the
// folder tree of the model file itself once symbolic links are resolved: a model from elsewhere
// must not get "/etc/shadow" or "../../secret" copied into the output or read in as vertices.
struct ModelFolder {
    fs::path root;      // the input's folder, canonical
    fs::path input;     // the input file, canonical
    std::set<std::string> refused;  // files already said to be refused
};

bool makeModelFolder(const fs::path& input, ModelFolder* folder)
{
    std::error_code ec;
    const fs::path parent = input.parent_path().empty() ? fs::path(".") : input.parent_path();
    folder->root = fs::canonical(parent, ec);
    if (ec)
        return false;
    folder->input = fs::canonical(input, ec);
    return !ec;
}

bool isWithin(const fs::path& root, const fs::path& path)
{
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty())
            continue;   // the empty last part of a root written with a trailing separator
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

// The file at path with its links resolved, when it exists and lies in the model's folder tree
// (or is the model file); empty otherwise. A file that exists outside is refused, and said so
// once.
fs::path resolveInside(ModelFolder& folder, const fs::path& path)
{
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    if (ec)
        return fs::path();
    if (resolved == folder.input || isWithin(folder.root, resolved))
        return resolved;
    // Assimp asks about directories as well: those are no file the model brings, and are
    // turned away without a word.
    if (fs::is_regular_file(resolved, ec) && folder.refused.insert(resolved.string()).second)
        error("left out a file outside the model's folder (" + resolved.string() + ")");
    return fs::path();
}

// The file system as Assimp sees it while it reads the model: only the model's folder tree.
// Assimp opens a glTF file's buffers and an OBJ file's material library itself.
class ModelFolderIOSystem : public Assimp::DefaultIOSystem {
public:
    explicit ModelFolderIOSystem(ModelFolder* folder) : folder_(folder) {}

    bool Exists(const char* file) const override
    {
        return file != nullptr && !resolveInside(*folder_, file).empty();
    }

    Assimp::IOStream* Open(const char* file, const char* mode) override
    {
        if (file == nullptr)
            return nullptr;
        const fs::path resolved = resolveInside(*folder_, file);
        return resolved.empty() ? nullptr : DefaultIOSystem::Open(resolved.c_str(), mode);
    }

private:
    ModelFolder* folder_;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Nesting depth
// ---------------------------------------------------------------------------------------------

// Assimp reads most formats by recursion, one call per level of what the file nests: a glTF
// or COLLADA node chain some ten thousand levels deep overflows the stack. Deeper structures
// than this are refused before Assimp reads the file (glTF's node graph, XML elements, the
// blocks of the text formats and of binary DirectX, the records of binary FBX); the conversion
// itself flattens
// whatever node tree lies below kDeepestNodeLevel. Real models nest a few dozen levels; a
// COLLADA chain of several thousand nodes is within Assimp's reach on the import's stack
// (readScene) and is imported.
constexpr size_t kDeepestNesting = 8192;

// The unsigned little-endian number of width bytes at bytes[at] (the caller checks the range).
uint64_t littleEndian(const std::string& bytes, size_t at, size_t width)
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= uint64_t(uint8_t(bytes[at + i])) << (8 * i);
    return value;
}

// A JSON value, kept flat: containers hold the indices of their members, so that neither
// parsing nor destroying a deeply nested document recurses.
struct JsonValue {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = kNull;
    double number = 0.0;
    std::string text;
    std::vector<std::pair<std::string, size_t>> members;   // key (empty in arrays), value index
};

void skipJsonSpace(std::string_view s, size_t* i)
{
    while (*i < s.size() && (s[*i] == ' ' || s[*i] == '\t' || s[*i] == '\n' || s[*i] == '\r'))
        ++*i;
}

void appendUtf8(unsigned code, std::string* out)
{
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xc0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
        out->push_back(static_cast<char>(0xe0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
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

// A string starting at s[*i] (the opening quote); *i ends past the closing quote.
bool readJsonString(std::string_view s, size_t* i, std::string* out)
{
    out->clear();
    for (++*i; *i < s.size(); ++*i) {
        const char c = s[*i];
        if (c == '"') {
            ++*i;
            return true;
        }
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (++*i >= s.size())
            return false;
        switch (s[*i]) {
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
            unsigned code = 0;
            for (int k = 0; k < 4; ++k) {
                if (++*i >= s.size() || hexDigit(s[*i]) < 0)
                    return false;
                code = code * 16 + static_cast<unsigned>(hexDigit(s[*i]));
            }
            appendUtf8(code, out);
            break;
        }
        default: out->push_back(s[*i]); break;
        }
    }
    return false;
}

// Parses a JSON document into values; values[0] is the top value. False when it is not JSON.
bool parseJson(std::string_view s, std::vector<JsonValue>* values)
{
    values->clear();
    std::vector<size_t> open;   // the containers being filled, innermost last
    size_t i = 0;
    std::string key;
    for (;;) {
        skipJsonSpace(s, &i);
        key.clear();
        if (!open.empty() && (*values)[open.back()].kind == JsonValue::kObject) {
            if (i >= s.size() || s[i] != '"' || !readJsonString(s, &i, &key))
                return false;
            skipJsonSpace(s, &i);
            if (i >= s.size() || s[i] != ':')
                return false;
            ++i;
            skipJsonSpace(s, &i);
        }
        if (i >= s.size())
            return false;
        JsonValue value;
        const char c = s[i];
        if (c == '{' || c == '[') {
            value.kind = c == '{' ? JsonValue::kObject : JsonValue::kArray;
            ++i;
        } else if (c == '"') {
            value.kind = JsonValue::kString;
            if (!readJsonString(s, &i, &value.text))
                return false;
        } else if (s.substr(i, 4) == "true" || s.substr(i, 4) == "null") {
            value.kind = s[i] == 't' ? JsonValue::kBool : JsonValue::kNull;
            i += 4;
        } else if (s.substr(i, 5) == "false") {
            value.kind = JsonValue::kBool;
            i += 5;
        } else {
            const size_t start = i;
            while (i < s.size() && std::strchr("+-.0123456789eE", s[i]) != nullptr && s[i] != '\0')
                ++i;
            if (i == start)
                return false;
            value.kind = JsonValue::kNumber;
            value.number = std::strtod(std::string(s.substr(start, i - start)).c_str(), nullptr);
        }
        const size_t index = values->size();
        const bool container = value.kind == JsonValue::kObject || value.kind == JsonValue::kArray;
        values->push_back(std::move(value));
        if (!open.empty())
            (*values)[open.back()].members.emplace_back(key, index);
        if (container) {
            open.push_back(index);
            skipJsonSpace(s, &i);
            const char close = (*values)[index].kind == JsonValue::kObject ? '}' : ']';
            if (i >= s.size() || s[i] != close)
                continue;   // its first member comes next
            ++i;
            open.pop_back();
        }
        // A value is complete: close the containers that end here, or go on after a comma.
        for (;;) {
            skipJsonSpace(s, &i);
            if (open.empty())
                return true;
            const char close = (*values)[open.back()].kind == JsonValue::kObject ? '}' : ']';
            if (i < s.size() && s[i] == ',') {
                ++i;
                break;
            }
            if (i < s.size() && s[i] == close) {
                ++i;
                open.pop_back();
                continue;
            }
            return false;
        }
    }
}

const JsonValue* jsonMember(const std::vector<JsonValue>& values, const JsonValue& object, std::string_view key)
{
    if (object.kind != JsonValue::kObject)
        return nullptr;
    for (const auto& [name, index] : object.members)
        if (name == key)
            return &values[index];
    return nullptr;
}

// The JSON text of a glTF file (text, the file's bytes): the whole of a .gltf file, the JSON
// chunk of a binary one. Empty when the file is neither.
std::string gltfJson(const fs::path& input, const std::string& text)
{
    if (text.size() >= 20 && text.compare(0, 4, "glTF") == 0) {
        auto word = [&](size_t at) {
            return uint32_t(uint8_t(text[at])) | uint32_t(uint8_t(text[at + 1])) << 8 |
                   uint32_t(uint8_t(text[at + 2])) << 16 | uint32_t(uint8_t(text[at + 3])) << 24;
        };
        // Version 1: the content's length at 12, the content at 20; version 2: a chunk of
        // that length at 12, its type at 16, its bytes from 20.
        const size_t length = word(12);
        return length <= text.size() - 20 ? text.substr(20, length) : std::string();
    }
    std::string extension = input.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (extension == ".gltf" || (first != std::string::npos && text[first] == '{'))
        return text;
    return std::string();
}

// The number of levels of the deepest node chain a glTF document describes, following each
// node's children (indices in glTF 2, names in glTF 1); 0 when it has none or they form a
// cycle (which Assimp refuses itself).
size_t gltfNodeDepth(const std::vector<JsonValue>& values)
{
    const JsonValue* nodes = values.empty() ? nullptr : jsonMember(values, values[0], "nodes");
    if (nodes == nullptr || (nodes->kind != JsonValue::kArray && nodes->kind != JsonValue::kObject))
        return 0;
    const size_t count = nodes->members.size();
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < count; ++i)
        byName[nodes->members[i].first] = i;
    std::vector<std::vector<size_t>> children(count);
    for (size_t i = 0; i < count; ++i) {
        const JsonValue* list = jsonMember(values, values[nodes->members[i].second], "children");
        if (list == nullptr)
            continue;
        for (const auto& member : list->members) {
            const JsonValue& child = values[member.second];
            if (child.kind == JsonValue::kNumber && child.number >= 0.0 && child.number < double(count))
                children[i].push_back(static_cast<size_t>(child.number));
            else if (child.kind == JsonValue::kString && byName.count(child.text) != 0)
                children[i].push_back(byName[child.text]);
        }
    }
    // Heights by a depth-first walk with an explicit stack: 0 unseen, 1 on the walk, 2 done.
    std::vector<int> state(count, 0);
    std::vector<size_t> height(count, 0);
    size_t deepest = 0;
    for (size_t start = 0; start < count; ++start) {
        if (state[start] != 0)
            continue;
        std::vector<std::pair<size_t, size_t>> walk{{start, 0}};
        state[start] = 1;
        while (!walk.empty()) {
            auto& [node, next] = walk.back();
            if (next < children[node].size()) {
                const size_t child = children[node][next++];
                if (state[child] == 1)
                    return 0;
                if (state[child] == 0) {
                    state[child] = 1;
                    walk.emplace_back(child, 0);
                }
                continue;
            }
            size_t below = 0;
            for (size_t child : children[node])
                below = std::max(below, height[child]);
            height[node] = below + 1;
            state[node] = 2;
            deepest = std::max(deepest, height[node]);
            walk.pop_back();
        }
    }
    return deepest;
}

// The deepest element nesting of an XML document (COLLADA, X3D, AMF, 3MF's model, Irrlicht,
// XGL, Ogre), without building it: comments, CDATA sections, processing instructions and the
// document type are skipped, quoted attribute values may hold '>', an element closed by "/>"
// adds no level.
size_t xmlDepth(std::string_view s)
{
    size_t depth = 0, deepest = 0;
    auto skipPast = [&](size_t from, std::string_view end) {
        const size_t at = s.find(end, from);
        return at == std::string_view::npos ? s.size() : at + end.size();
    };
    for (size_t i = s.find('<'); i < s.size(); i = s.find('<', i)) {
        if (s.compare(i, 4, "<!--") == 0) {
            i = skipPast(i + 4, "-->");
        } else if (s.compare(i, 9, "<![CDATA[") == 0) {
            i = skipPast(i + 9, "]]>");
        } else if (s.compare(i, 2, "<?") == 0) {
            i = skipPast(i + 2, "?>");
        } else if (s.compare(i, 2, "<!") == 0) {
            // A document type with an internal subset ends at "]>".
            const size_t bracket = s.find_first_of("[>", i);
            i = bracket != std::string_view::npos && s[bracket] == '[' ? skipPast(bracket, "]") : i + 2;
            i = skipPast(i, ">");
        } else if (s.compare(i, 2, "</") == 0) {
            depth -= depth > 0 ? 1 : 0;
            i = skipPast(i + 2, ">");
        } else {
            char quote = 0;
            size_t j = i + 1;
            for (; j < s.size() && (quote != 0 || s[j] != '>'); ++j) {
                if (quote != 0 && s[j] == quote)
                    quote = 0;
                else if (quote == 0 && (s[j] == '"' || s[j] == '\''))
                    quote = s[j];
            }
            if (j < s.size() && s[j - 1] != '/')
                deepest = std::max(deepest, ++depth);
            i = j + 1;
        }
    }
    return deepest;
}

// The deepest brace nesting of a text format built of { } blocks (DirectX .x text, ASCII FBX,
// ASE, OpenGEX), braces in double-quoted strings and in line comments ("//", "#", ";" at a
// line's start) left out.
size_t braceDepth(std::string_view s)
{
    size_t depth = 0, deepest = 0;
    bool lineStart = true;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            const size_t close = s.find('"', i + 1);
            i = close == std::string_view::npos ? s.size() : close;
        } else if ((c == '/' && i + 1 < s.size() && s[i + 1] == '/') || c == '#' || (c == ';' && lineStart)) {
            const size_t newline = s.find('\n', i);
            i = newline == std::string_view::npos ? s.size() : newline;
        } else if (c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == '}') {
            depth -= depth > 0 ? 1 : 0;
        }
        lineStart = c == '\n' || (lineStart && (c == ' ' || c == '\t' || c == '\r'));
    }
    return deepest;
}

// The deepest brace nesting of a binary DirectX file's token stream: each token is a 16-bit
// number, some followed by data of their own (names, strings, integers, GUIDs, lists), whose
// lengths are skipped; 10 opens a block, 11 closes it.
size_t directXBinaryDepth(const std::string& s)
{
    const uint64_t floatBytes = s.compare(12, 4, "0064") == 0 ? 8 : 4;
    size_t depth = 0, deepest = 0;
    uint64_t at = 16;
    auto count = [&]() {
        const uint64_t n = at + 4 <= s.size() ? littleEndian(s, at, 4) : uint64_t(s.size());
        at += 4;
        return std::min<uint64_t>(n, s.size());     // a longer one runs past the end anyway
    };
    while (at + 2 <= s.size()) {
        const uint64_t token = littleEndian(s, at, 2);
        at += 2;
        switch (token) {
        case 1: at += count(); break;                   // a name
        case 2: at += count() + 2; break;               // a string and the token ending it
        case 3: at += 4; break;                         // an integer
        case 5: at += 16; break;                        // a GUID
        case 6: at += count() * 4; break;               // a list of integers
        case 7: at += count() * floatBytes; break;      // a list of floats
        case 10: deepest = std::max(deepest, ++depth); break;
        case 11: depth -= depth > 0 ? 1 : 0; break;
        default: break;
        }
    }
    return deepest;
}

// The deepest record nesting of a binary FBX file: each record gives the offset of its end,
// and the records between its properties and that end are nested in it.
size_t fbxBinaryDepth(const std::string& s)
{
    const size_t version = littleEndian(s, 23, 4);
    const size_t header = version >= 7500 ? 25 : 13;
    const size_t width = version >= 7500 ? 8 : 4;
    std::vector<uint64_t> ends;     // the end offsets of the records the walk is inside
    size_t deepest = 0;
    uint64_t at = 27;
    for (;;) {
        if (!ends.empty() && at >= ends.back()) {
            at = ends.back();
            ends.pop_back();
            continue;
        }
        if (at > s.size() || s.size() - at < header)
            break;
        const uint64_t end = littleEndian(s, at, width);
        if (end == 0) {
            // The empty record that closes a list of nested records.
            if (ends.empty())
                break;
            at = ends.back();
            ends.pop_back();
            continue;
        }
        const uint64_t properties = littleEndian(s, at + 2 * width, width);
        const uint64_t body = at + header + uint64_t(uint8_t(s[at + header - 1])) + properties;
        if (end <= at || end > s.size() || body > end)
            break;      // damaged: Assimp refuses it itself
        deepest = std::max(deepest, ends.size() + 1);
        if (body < end) {
            ends.push_back(end);
            at = body;
        } else {
            at = end;
        }
    }
    return deepest;
}

// False, said, for a file whose nesting is too deep to hand to Assimp. bytes holds the file.
bool nestingWithinReach(const fs::path& input, const std::string& bytes)
{
    auto refuse = [&](const std::string& what, size_t depth) {
        if (depth <= kDeepestNesting)
            return true;
        error(what + " " + std::to_string(depth) + " levels deep, more than the " + std::to_string(kDeepestNesting) +
              " the tool reads (" + input.string() + ")");
        return false;
    };
    const std::string json = gltfJson(input, bytes);
    std::vector<JsonValue> values;
    if (!json.empty())
        return !parseJson(json, &values) || refuse("glTF node tree", gltfNodeDepth(values));
    if (bytes.size() >= 27 && bytes.compare(0, 21, "Kaydara FBX Binary  \0", 21) == 0)
        return refuse("FBX record nesting", fbxBinaryDepth(bytes));
    size_t first = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    first = bytes.find_first_not_of(" \t\r\n", first);
    if (first != std::string::npos && bytes[first] == '<')
        return refuse("XML nesting", xmlDepth(bytes));
    std::string extension = input.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool braces = (bytes.size() >= 12 && bytes.compare(0, 4, "xof ") == 0 && bytes.compare(8, 4, "txt ") == 0) ||
                        bytes.compare(0, 5, "; FBX") == 0 || bytes.compare(0, 19, "*3DSMAX_ASCIIEXPORT") == 0 ||
                        extension == ".fbx" || extension == ".ogex" || extension == ".ase";
    if (braces)
        return refuse("block nesting", braceDepth(bytes));
    if (bytes.size() >= 16 && bytes.compare(0, 4, "xof ") == 0 && bytes.compare(8, 4, "bin ") == 0)
        return refuse("block nesting", directXBinaryDepth(bytes));
    return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] glTF indices
// ---------------------------------------------------------------------------------------------

// Assimp drops a glTF triangle whose indices lie past its primitive's vertices without a word,
// so a damaged file came out as a mesh with a vertex or two and a status of success. The
// index accessors are read here first, from the buffers Assimp would read.

// The bytes of a "data:...;base64," URI's payload; false when it is not valid base64.
bool decodeBase64(std::string_view text, std::string* out)
{
    auto value = [](char c) {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+' || c == '-') return 62;
        if (c == '/' || c == '_') return 63;
        return -1;
    };
    out->clear();
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=')
            break;
        const int v = value(c);
        if (v < 0)
            return false;
        bits = (bits << 6) | unsigned(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out->push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return true;
}

// The binary chunk of a .glb file (the buffer without a uri); empty when there is none.
std::string_view glbBinaryChunk(const std::string& bytes)
{
    if (bytes.size() < 20 || bytes.compare(0, 4, "glTF") != 0 || littleEndian(bytes, 4, 4) != 2)
        return {};
    const uint64_t jsonEnd = 20 + littleEndian(bytes, 12, 4);
    if (jsonEnd + 8 > bytes.size() || bytes.compare(jsonEnd + 4, 4, "BIN\0", 4) != 0)
        return {};
    const uint64_t length = littleEndian(bytes, jsonEnd, 4);
    return length <= bytes.size() - jsonEnd - 8 ? std::string_view(bytes).substr(jsonEnd + 8, length) : std::string_view();
}

// False, said, for a glTF 2 file with a triangle index past its primitive's vertex count.
// Anything it cannot follow (a buffer it cannot read, ranges past a buffer's end, sparse
// accessors) is left to Assimp, which refuses what it cannot read.
bool gltfIndicesInRange(const fs::path& input, const std::string& bytes, ModelFolder& folder)
{
    const std::string json = gltfJson(input, bytes);
    std::vector<JsonValue> values;
    if (json.empty() || !parseJson(json, &values) || values.empty())
        return true;
    const JsonValue& root = values[0];
    const JsonValue* asset = jsonMember(values, root, "asset");
    const JsonValue* version = asset != nullptr ? jsonMember(values, *asset, "version") : nullptr;
    if (version == nullptr || version->kind != JsonValue::kString || version->text.rfind("2", 0) != 0)
        return true;
    auto element = [&](const char* list, const JsonValue* index) -> const JsonValue* {
        const JsonValue* array = jsonMember(values, root, list);
        if (array == nullptr || array->kind != JsonValue::kArray || index == nullptr ||
            index->kind != JsonValue::kNumber || index->number < 0 || index->number >= double(array->members.size()))
            return nullptr;
        return &values[array->members[size_t(index->number)].second];
    };
    auto number = [&](const JsonValue& object, const char* key, double fallback) {
        const JsonValue* v = jsonMember(values, object, key);
        return v != nullptr && v->kind == JsonValue::kNumber ? v->number : fallback;
    };
    std::map<size_t, std::string> buffers;   // read once each
    auto bufferBytes = [&](const JsonValue* index) -> const std::string* {
        const JsonValue* buffer = element("buffers", index);
        if (buffer == nullptr)
            return nullptr;
        const size_t key = size_t(index->number);
        auto known = buffers.find(key);
        if (known == buffers.end()) {
            std::string data;
            const JsonValue* uri = jsonMember(values, *buffer, "uri");
            if (uri == nullptr) {
                data = std::string(glbBinaryChunk(bytes));
            } else if (uri->kind == JsonValue::kString && uri->text.rfind("data:", 0) == 0) {
                const size_t comma = uri->text.find(";base64,");
                if (comma == std::string::npos || !decodeBase64(std::string_view(uri->text).substr(comma + 8), &data))
                    data.clear();
            } else if (uri->kind == JsonValue::kString) {
                const fs::path file = resolveInside(folder, (input.parent_path().empty() ? fs::path(".") : input.parent_path()) / uri->text);
                std::ifstream in(file, std::ios::binary);
                data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            known = buffers.emplace(key, std::move(data)).first;
        }
        return known->second.empty() ? nullptr : &known->second;
    };

    const JsonValue* meshes = jsonMember(values, root, "meshes");
    if (meshes == nullptr || meshes->kind != JsonValue::kArray)
        return true;
    for (size_t m = 0; m < meshes->members.size(); ++m) {
        const JsonValue* primitives = jsonMember(values, values[meshes->members[m].second], "primitives");
        if (primitives == nullptr || primitives->kind != JsonValue::kArray)
            continue;
        for (const auto& member : primitives->members) {
            const JsonValue& primitive = values[member.second];
            const JsonValue* attributes = jsonMember(values, primitive, "attributes");
            const JsonValue* positions = attributes ? element("accessors", jsonMember(values, *attributes, "POSITION")) : nullptr;
            const JsonValue* indices = element("accessors", jsonMember(values, primitive, "indices"));
            if (positions == nullptr || indices == nullptr || jsonMember(values, *indices, "sparse") != nullptr)
                continue;
            const double vertices = number(*positions, "count", 0);
            const JsonValue* view = element("bufferViews", jsonMember(values, *indices, "bufferView"));
            const double type = number(*indices, "componentType", 0);
            const size_t width = type == 5121 ? 1 : type == 5123 ? 2 : type == 5125 ? 4 : 0;
            const std::string* data = view != nullptr && width != 0 ? bufferBytes(jsonMember(values, *view, "buffer")) : nullptr;
            if (data == nullptr)
                continue;
            const std::string& buffer = *data;
            const double count = number(*indices, "count", 0);
            const double stride = std::max(number(*view, "byteStride", 0), double(width));
            const double start = number(*view, "byteOffset", 0) + number(*indices, "byteOffset", 0);
            if (count <= 0 || start < 0 || start + (count - 1) * stride + double(width) > double(buffer.size()))
                continue;
            for (size_t i = 0; i < size_t(count); ++i) {
                const uint64_t index = littleEndian(buffer, size_t(start) + i * size_t(stride), width);
                if (double(index) >= vertices) {
                    error("glTF mesh " + std::to_string(m) + ": index " + std::to_string(index) + " out of range of its " +
                          std::to_string(uint64_t(vertices)) + " vertices (" + input.string() + ")");
                    return false;
                }
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Archive size
// ---------------------------------------------------------------------------------------------

// Zip-based formats (3MF, zipped COLLADA, Quake 3 packs) are inflated by Assimp into memory,
// entry by entry, each into a buffer of the size its directory entry declares: a file of a
// megabyte can declare gigabytes, and a few of those exhaust memory or abort in an assertion.
// The declared sizes are added up before Assimp opens the file.
constexpr uint64_t kLargestInflatedArchive = uint64_t(256) << 20;

// The sum of the uncompressed sizes a zip archive's central directory declares; false when the
// file is no zip archive (or its directory cannot be found: then Assimp cannot open it either).
bool zipInflatedSize(const std::string& bytes, uint64_t* total)
{
    constexpr size_t kEndRecord = 22;
    if (bytes.size() < kEndRecord || bytes.compare(0, 2, "PK") != 0)
        return false;
    // The end record sits in the last 22 bytes plus a comment of at most 65535.
    size_t end = std::string::npos;
    const size_t lowest = bytes.size() > kEndRecord + 0xffff ? bytes.size() - kEndRecord - 0xffff : 0;
    for (size_t at = bytes.size() - kEndRecord + 1; at-- > lowest;) {
        if (bytes.compare(at, 4, "PK\x05\x06") == 0) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos)
        return false;
    uint64_t entries = littleEndian(bytes, end + 10, 2);
    uint64_t directory = littleEndian(bytes, end + 16, 4);
    // Zip64: the counts and offsets live in a record the locator before the end record names.
    if ((entries == 0xffff || directory == 0xffffffff) && end >= 20 && bytes.compare(end - 20, 4, "PK\x06\x07") == 0) {
        const uint64_t record = littleEndian(bytes, end - 20 + 8, 8);
        if (record > bytes.size() - 56 || bytes.compare(record, 4, "PK\x06\x06") != 0)
            return false;
        entries = littleEndian(bytes, record + 32, 8);
        directory = littleEndian(bytes, record + 48, 8);
    }
    *total = 0;
    size_t at = directory;
    for (uint64_t i = 0; i < entries; ++i) {
        if (at > bytes.size() || bytes.size() - at < 46 || bytes.compare(at, 4, "PK\x01\x02") != 0)
            return true;    // a damaged directory: what was read so far counts
        uint64_t size = littleEndian(bytes, at + 24, 4);
        const size_t nameLength = littleEndian(bytes, at + 28, 2);
        const size_t extraLength = littleEndian(bytes, at + 30, 2);
        const size_t commentLength = littleEndian(bytes, at + 32, 2);
        if (size == 0xffffffff) {
            // The 64-bit size is the first field of the zip64 extra block.
            size_t extra = at + 46 + nameLength;
            const size_t extraEnd = std::min(bytes.size(), extra + extraLength);
            while (extra + 4 <= extraEnd) {
                const uint64_t id = littleEndian(bytes, extra, 2);
                const size_t length = littleEndian(bytes, extra + 2, 2);
                if (id == 1 && length >= 8 && extra + 12 <= extraEnd) {
                    size = littleEndian(bytes, extra + 4, 8);
                    break;
                }
                extra += 4 + length;
            }
        }
        *total = size > UINT64_MAX - *total ? UINT64_MAX : *total + size;
        at += 46 + nameLength + extraLength + commentLength;
    }
    return true;
}

// False, said, for an archive that would inflate to more than the tool reads. bytes holds the
// file.
bool archiveWithinReach(const fs::path& input, const std::string& bytes)
{
    uint64_t total = 0;
    if (!zipInflatedSize(bytes, &total) || total <= kLargestInflatedArchive)
        return true;
    error("archive inflates to " + std::to_string(total >> 20) + " MiB, more than the " +
          std::to_string(kLargestInflatedArchive >> 20) + " MiB the tool reads (" + input.string() + ")");
    return false;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Output files
// ---------------------------------------------------------------------------------------------

// Creates path as a new file (never through a link or over an existing file) and writes the
// bytes of source into it, with the permissions a new file gets, not the source's.
bool copyIntoNewFile(const fs::path& source, const fs::path& path)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return false;
    }
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            ok = false;
            break;
        }
        for (ssize_t put = 0; put < got && ok;) {
            const ssize_t wrote = ::write(out, buffer + put, static_cast<size_t>(got - put));
            ok = wrote > 0;
            put += wrote > 0 ? wrote : 0;
        }
        if (!ok)
            break;
    }
    ::close(in);
    ok = ::close(out) == 0 && ok;
    return ok;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Names and ids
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

    // A file name: a taken one gets "-2", "-3", ... before its extension ("skin.jpg",
    // "skin-2.jpg"), since kiro tells a picture's format by the extension.
    std::string uniqueFile(const std::string& wanted)
    {
        const size_t dot = wanted.rfind('.');
        const bool hasExtension = dot != std::string::npos && dot > 0;
        const std::string stem = hasExtension ? wanted.substr(0, dot) : wanted;
        const std::string extension = hasExtension ? wanted.substr(dot) : std::string();
        std::string name = wanted;
        for (int k = 2; taken(name); ++k)
            name = stem + "-" + std::to_string(k) + extension;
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
// [SECTION] Polygons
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
// [SECTION] Matrices and numbers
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
// [SECTION] The importer
// ---------------------------------------------------------------------------------------------

struct Counts {
    size_t nodes = 0, meshes = 0, vertices = 0, triangles = 0, quads = 0, materials = 0;
    size_t lights = 0, cameras = 0, aims = 0, textures = 0;
};

class SceneImporter {
public:
    SceneImporter(const aiScene* scene, fs::path input, ModelFolder* folder, std::string dataDir, std::string name)
        : scene_(scene), input_(std::move(input)), folder_(folder), name_(std::move(name))
    {
        dir_ = dataDir + "/" + name_;
        files_.reserve("scene.txt");
    }
    ~SceneImporter();

    bool run();
    const Counts& counts() const { return counts_; }
    const std::string& directory() const { return dir_; }

private:
    std::string resourceName(const std::string& id) const { return name_ + "/" + id; }
    // A record id whose file "<id>.txt" is not used yet in the directory.
    std::string recordId(const std::string& wanted);

    void linkLightsAndCameras();
    void nameNodes(const aiNode* node);
    ks::Node convertTree();
    // The node's own part: name, transform (local, from the node it is stored under) and mesh.
    ks::Node beginNode(const aiNode* node, bool isRoot, const aiMatrix4x4& local);
    // The camera of a node stored with the given local matrix under the node frame (null for
    // the root). Nodes the node's parent must add after it (an aim node) go to *after; null
    // for the root.
    void attachCamera(const aiNode* node, const aiCamera* camera, const aiMatrix4x4& local, const aiNode* frame,
                      ks::Node* out, std::vector<ks::Node>* after);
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
    // The copy's file name; empty when the file is not found or, said, lies outside the
    // model's folder (then *refused is set).
    std::string copyTexture(const std::string& reference, bool* refused);
    std::string writeEmbeddedTexture(const aiTexture* texture, const std::string& reference);
    aiMatrix4x4 worldOf(const aiNode* node) const;
    float finite(float v, float fallback);
    // Where a file of the directory is written first: the new, private staging directory.
    std::string staged(const std::string& file) const { return staging_ + "/" + file; }
    bool write(const ks::Scene& scene);
    bool publish();

    const aiScene* scene_;
    fs::path input_;
    ModelFolder* folder_;
    std::string name_, dir_;
    std::string staging_;           // empty until made; removed with whatever is left in it
    std::vector<std::string> stagedFiles_;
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

ks::Node SceneImporter::beginNode(const aiNode* node, bool isRoot, const aiMatrix4x4& local)
{
    ks::Node out;
    const std::string& id = nodeIds_[node];
    out.name = resourceName(id);
    ++counts_.nodes;
    // Every node below the root carries a transform, identity or not: a node without one hands
    // its children the identity as their parent's world matrix, which would misplace the
    // cameras and lights under it. The root has no parent, so it needs one only when it moves.
    if (!isRoot || !isIdentity(local))
        out.transform = transform(id, local);
    out.mesh = meshFor(node);
    return out;
}

// The deepest level an imported node is stored at (the root is level 0): two less than the
// scene loader reads, leaving room for the carrier node a light or camera may add below it.
// The nodes below it are stored beside it, under its parent, each with the product of the
// matrices down to it, so that everything stays where it was.
constexpr int kDeepestNodeLevel = KiroSerialize::kMaxNodeDepth - 2;

// Converts the tree depth first with an explicit stack (a file may nest nodes thousands deep).
// Each node's children come first, then its light and camera carriers, then its aim node after
// it among its parent's children.
ks::Node SceneImporter::convertTree()
{
    constexpr size_t kNone = SIZE_MAX;
    struct Pending {
        const aiNode* source = nullptr;
        ks::Node out;
        aiMatrix4x4 local;              // from the node it is stored under
        const aiNode* frame = nullptr;  // the source node it is stored under; null for the root
        size_t parent = kNone;          // the entry that takes it as a child
        int level = 0;
        unsigned nextChild = 0;
        std::vector<ks::Node> after;
    };
    const aiNode* root = scene_->mRootNode;
    std::vector<Pending> stack(1);
    stack[0].source = root;
    stack[0].local = root->mTransformation;
    stack[0].out = beginNode(root, true, root->mTransformation);
    size_t movedUp = 0;
    ks::Node result;
    while (!stack.empty()) {
        const size_t top = stack.size() - 1;
        if (stack[top].nextChild < stack[top].source->mNumChildren) {
            Pending child;
            child.source = stack[top].source->mChildren[stack[top].nextChild++];
            if (stack[top].level < kDeepestNodeLevel) {
                child.local = child.source->mTransformation;
                child.frame = stack[top].source;
                child.parent = top;
                child.level = stack[top].level + 1;
            } else {
                child.local = stack[top].local * child.source->mTransformation;
                child.frame = stack[top].frame;
                child.parent = stack[top].parent;
                child.level = stack[top].level;
                ++movedUp;
            }
            child.out = beginNode(child.source, false, child.local);
            stack.push_back(std::move(child));
            continue;
        }
        Pending done = std::move(stack[top]);
        stack.pop_back();
        auto light = lightOf_.find(done.source);
        if (light != lightOf_.end())
            attachLight(done.source, light->second, &done.out);
        auto camera = cameraOf_.find(done.source);
        if (camera != cameraOf_.end())
            attachCamera(done.source, camera->second, done.local, done.frame, &done.out,
                         done.parent == kNone ? nullptr : &done.after);
        if (done.parent == kNone) {
            result = std::move(done.out);
            continue;
        }
        std::vector<ks::Node>& siblings = stack[done.parent].out.children;
        siblings.push_back(std::move(done.out));
        for (ks::Node& aim : done.after)
            siblings.push_back(std::move(aim));
    }
    if (movedUp > 0)
        warn("node tree deeper than the " + std::to_string(KiroSerialize::kMaxNodeDepth) +
             " levels the scene loader reads: " + std::to_string(movedUp) + " nodes below level " +
             std::to_string(kDeepestNodeLevel) + " moved up to it, each kept where it was (" + input_.string() + ")");
    return result;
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
void SceneImporter::attachCamera(const aiNode* node, const aiCamera* camera, const aiMatrix4x4& local,
                                 const aiNode* frame, ks::Node* out, std::vector<ks::Node>* after)
{
    ks::Camera* record = cameraRecord(camera);
    const std::string cameraName = camera->mName.C_Str();
    const aiVector3D offset = ownOffset(node, camera->mPosition);
    const bool offOrigin = !(offset == aiVector3D(0.0f, 0.0f, 0.0f));

    // The carrier's own matrix (from the frame its siblings live in) and that frame's world.
    ks::Node* carrier = out;
    std::vector<ks::Node>* carrierSiblings = after;
    aiMatrix4x4 carrierLocal = local;
    aiMatrix4x4 frameWorld = frame != nullptr ? worldOf(frame) : aiMatrix4x4();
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
// [SECTION] Textures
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
    bool refused = false;
    const aiTexture* embedded = scene_->GetEmbeddedTexture(path.C_Str());
    if (embedded != nullptr)
        file = writeEmbeddedTexture(embedded, reference);
    else
        file = copyTexture(reference, &refused);
    if (file.empty() && !refused)
        warn("texture not found, left out of " + materialName + " (" + reference + ")");
    const std::string slot = file.empty() ? "null" : name_ + "/" + file;
    textures_[reference] = slot;
    return slot;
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

std::string SceneImporter::copyTexture(const std::string& reference, bool* refused)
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
    // The first candidate inside the model's folder wins; one outside is refused only when
    // none inside is found.
    fs::path found, outside;
    std::error_code ec;
    for (const auto& [base, relative] : candidates) {
        if (relative.filename().empty())
            continue;
        const fs::path match = findIgnoringCase(base, relative);
        if (match.empty())
            continue;
        const fs::path resolved = fs::canonical(match, ec);
        if (ec)
            continue;
        if (resolved == folder_->input || isWithin(folder_->root, resolved)) {
            found = resolved;
            break;
        }
        if (outside.empty())
            outside = resolved;
    }
    if (found.empty()) {
        if (!outside.empty()) {
            resolveInside(*folder_, outside);   // says that it is left out
            *refused = true;
        }
        return std::string();
    }
    // Two references to one file ("./a.png" and "a.png") share one copy.
    auto copied = copiedFiles_.find(found.string());
    if (copied != copiedFiles_.end())
        return copied->second;
    const std::string file = files_.uniqueFile(sanitize(found.filename().string(), "texture"));
    if (!copyIntoNewFile(found, staged(file))) {
        error("cannot copy the texture (" + found.string() + " to " + dir_ + "/" + file + ")");
        return std::string();
    }
    stagedFiles_.push_back(file);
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
    const std::string file = files_.uniqueFile(stem + "." + extension);
    std::ofstream out(staged(file), std::ios::binary | std::ios::trunc);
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
    stagedFiles_.push_back(file);
    std::printf("%s: texture %s/%s (embedded %s)\n", kTool, name_.c_str(), file.c_str(), reference.c_str());
    ++counts_.textures;
    return file;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Conversion and writing
// ---------------------------------------------------------------------------------------------

SceneImporter::~SceneImporter()
{
    if (!staging_.empty()) {
        std::error_code ec;
        fs::remove_all(staging_, ec);
    }
}

// Every file is written into a new directory of its own inside the output directory, made
// private to this run, and moved into place when all are written: nothing is written through
// a link already in the output directory, and a link there is replaced, not followed.
bool SceneImporter::run()
{
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (!fs::is_directory(dir_, ec)) {
        error("cannot make the output directory (" + dir_ + ")");
        return false;
    }
    std::string pattern = dir_ + "/.scene-import-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        error("cannot make a directory to write in (" + pattern + ")");
        return false;
    }
    staging_ = pattern;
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
    scene.nodes.push_back(convertTree());
    if (nonFinite_ > 0)
        warn(std::to_string(nonFinite_) + " non-finite numbers replaced (the text format cannot hold them)");
    return write(scene);
}

bool SceneImporter::write(const ks::Scene& scene)
{
    bool ok = true;
    size_t records = 0;
    auto put = [&](const auto& list) {
        for (const auto& record : list) {
            const std::string file = fs::path(ks::Database::resourcePath(dir_ + "/scene.txt", record->name)).filename();
            if (!KiroSerialize::writeRecordFile(staged(file), *record)) {
                error("cannot write (" + dir_ + "/" + file + ")");
                ok = false;
            }
            stagedFiles_.push_back(file);
            ++records;
        }
    };
    put(transformRecords_);
    put(meshRecords_);
    put(materialRecords_);
    put(lightRecords_);
    put(cameraRecords_);
    if (!KiroSerialize::writeRecordFile(staged("scene.txt"), scene)) {
        error("cannot write (" + dir_ + "/scene.txt)");
        ok = false;
    }
    // The scene file last: it names the others.
    stagedFiles_.push_back("scene.txt");
    if (!ok || !publish())
        return false;
    std::printf("%s: wrote %s: scene.txt and %zu records\n", kTool, dir_.c_str(), records);
    return true;
}

// Moves the written files from the staging directory into the output directory. rename
// replaces whatever name is there, a symbolic link included, without following it.
bool SceneImporter::publish()
{
    for (const std::string& file : stagedFiles_) {
        const std::string target = dir_ + "/" + file;
        if (std::rename(staged(file).c_str(), target.c_str()) != 0) {
            error("cannot write (" + target + "): " + std::strerror(errno));
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The command line
// ---------------------------------------------------------------------------------------------

const char* kUsage =
    "usage: scene-import INPUT OUTPUT_DATA_DIR [--name NAME]\n"
    "  Converts INPUT, a scene file in any format Assimp reads (COLLADA, glTF, OBJ, FBX, ...),\n"
    "  into the scene database directory OUTPUT_DATA_DIR/NAME/, loadable as (NAME, \"scene\").\n"
    "  --name NAME   the database name and the prefix of every resource name (default: the\n"
    "                file name of INPUT); one token without '/' or whitespace\n"
    "  --help        prints this text\n"
    "  Exit status: 0 written, 1 unreadable input or unwritable output, 2 bad arguments.\n";

// What the crash handler writes: made before Assimp runs, since the handler may only write.
std::string crashLine;

void sayCrashAndExit(int)
{
    const ssize_t ignored = ::write(STDERR_FILENO, crashLine.data(), crashLine.size());
    (void)ignored;
    ::_exit(1);
}

// Assimp reads on a thread of its own with a large stack (reserved, touched only as deep as it
// goes), so that the nesting the pre-checks let through is far from its end.
constexpr size_t kImportStackBytes = size_t(256) << 20;

struct ImportJob {
    Assimp::Importer* importer = nullptr;
    std::string path;
    const aiScene* scene = nullptr;
};

void* runImport(void* argument)
{
    auto* job = static_cast<ImportJob*>(argument);
    // The crash handler runs on a stack of its own: the thread's may be used up.
    std::vector<char> handlerStack(size_t(1) << 16);
    stack_t alternate{};
    alternate.ss_sp = handlerStack.data();
    alternate.ss_size = handlerStack.size();
    ::sigaltstack(&alternate, nullptr);
    job->scene = job->importer->ReadFile(job->path, kImportFlags);
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    return nullptr;
}

// Assimp's ReadFile with kImportFlags. The pre-checks cover the nesting of what each format
// writes out in its own structure; references between flat records (a COLLADA node instancing
// the next, FBX connections, a Blender parent chain) can still make Assimp recurse past any
// stack. A crash inside Assimp is then said in one line instead of dying silently.
const aiScene* readScene(Assimp::Importer& importer, const fs::path& input)
{
    crashLine = std::string(kTool) + ": Assimp crashed reading the model, most likely a structure nested deeper "
                "than its stack allows (" + input.string() + ")\n";
    struct sigaction action {}, previousSegv {}, previousBus {};
    action.sa_handler = sayCrashAndExit;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, &previousSegv);
    ::sigaction(SIGBUS, &action, &previousBus);

    ImportJob job;
    job.importer = &importer;
    job.path = input.string();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_t thread;
    if (pthread_attr_setstacksize(&attributes, kImportStackBytes) == 0 &&
        pthread_create(&thread, &attributes, runImport, &job) == 0)
        pthread_join(thread, nullptr);
    else
        runImport(&job);    // no room for the large stack (an address-space limit): this one's
    pthread_attr_destroy(&attributes);

    ::sigaction(SIGSEGV, &previousSegv, nullptr);
    ::sigaction(SIGBUS, &previousBus, nullptr);
    return job.scene;
}

int usageError(const std::string& message)
{
    logMessage(kTool, "%s", message.c_str());
    std::fputs(kUsage, stderr);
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

    ModelFolder folder;
    if (!makeModelFolder(input, &folder)) {
        error("cannot resolve the input's folder (" + input.string() + ")");
        return 1;
    }
    // The checks Assimp's own reading needs first, on the file's bytes.
    std::string bytes;
    {
        std::ifstream in(input, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!nestingWithinReach(input, bytes) || !archiveWithinReach(input, bytes) ||
        !gltfIndicesInRange(input, bytes, folder))
        return 1;
    bytes = std::string();

    Assimp::Importer importer;
    importer.SetIOHandler(new ModelFolderIOSystem(&folder));
    // A file without geometry (only cameras or lights, or a bare skeleton) stays without: the
    // stand-in bone mesh Assimp would build for it is nothing the file holds.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
    const aiScene* scene = readScene(importer, input);
    if (scene == nullptr || scene->mRootNode == nullptr) {
        error("cannot read the scene (" + input.string() + "): " + importer.GetErrorString());
        return 1;
    }
    if ((scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0 && scene->mNumMeshes == 0)
        warn("the file holds no geometry (" + input.string() + ")");

    SceneImporter converter(scene, input, &folder, positional[1], name);
    if (!converter.run())
        return 1;
    const Counts& c = converter.counts();
    std::printf("%s: %s: %zu nodes, %zu meshes (%zu vertices, %zu triangles, %zu quads), %zu materials, "
                "%zu textures, %zu lights, %zu cameras (%zu with an aim node)\n",
                kTool, name.c_str(), c.nodes, c.meshes, c.vertices, c.triangles, c.quads, c.materials, c.textures,
                c.lights, c.cameras, c.aims);
    return 0;
}
