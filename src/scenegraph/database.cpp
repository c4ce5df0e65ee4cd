/*
 * Resolves resource names to shared objects, looking first among those already filed and otherwise
 * reading a text file beside the referring one. A newly read object is filed under the name its
 * own record gives, and one that cannot be filed is kept in unfiled_, so the raw pointers handed
 * out still have an owner. Forgetting a directory only parks its objects in forgotten_; they are
 * destroyed by releaseForgotten() or clear(), after which pointers to them dangle. Unreadable
 * files yield objects with default fields, logged up to a limit that reportUntoldFallbacks()
 * resets.
 */
#include "scenegraph/database.h"

#include <cstdio>

#include "scenegraph/archive.h"
#include "services/log.h"

namespace KiroSceneGraph {

namespace {

std::unique_ptr<Resource> createResource(int typeId)
{
    switch (typeId) {
    case kTypeTransform: return std::make_unique<Transform>();
    case kTypeMesh: return std::make_unique<Mesh>();
    case kTypeMaterial: return std::make_unique<Material>();
    case kTypeLight: return std::make_unique<Light>();
    case kTypeCamera: return std::make_unique<Camera>();
    default: return nullptr;
    }
}

// The downcasts rely on type() naming the concrete class, so a new type needs a case both here and
// in createResource().
void readRecord(KiroSerialize::InputSerializer& in, Resource& resource)
{
    switch (resource.type()) {
    case kTypeTransform: in.read(static_cast<Transform&>(resource)); break;
    case kTypeMesh: in.read(static_cast<Mesh&>(resource)); break;
    case kTypeMaterial: in.read(static_cast<Material&>(resource)); break;
    case kTypeLight: in.read(static_cast<Light&>(resource)); break;
    case kTypeCamera: in.read(static_cast<Camera&>(resource)); break;
    default: break;
    }
}

}  // namespace

Database::~Database()
{
    clear();
}

Database* Database::instance()
{
    // Allocated once and not deleted here, so its resources are not torn down during static
    // destruction at exit.
    static Database* database = new Database();
    return database;
}

// Drops the file part of referringFile and the first component of name: "data/room.txt" with
// "mesh/chair" gives "data/chair.txt".
std::string Database::resourcePath(const std::string& referringFile, const std::string& name)
{
    const size_t lastSlash = referringFile.rfind('/');
    const std::string directory = lastSlash == std::string::npos ? referringFile : referringFile.substr(0, lastSlash);
    const size_t firstSlash = name.find('/');
    const std::string id = firstSlash == std::string::npos ? name : name.substr(firstSlash + 1);
    return directory + "/" + id + ".txt";
}

// Tests just the part of the name that resourcePath() keeps, so the two must cut it alike:
// "a/../b" is refused for its remaining "../b".
bool Database::staysInItsDirectory(const std::string& name)
{
    const size_t firstSlash = name.find('/');
    return pathStaysInItsDirectory(firstSlash == std::string::npos ? name : name.substr(firstSlash + 1));
}

bool Database::pathStaysInItsDirectory(const std::string& path)
{
    if (path.empty() || path.front() == '/')
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        // Compares whole components, so "a/.." is refused while "a..b" passes.
        if (end - start == 2 && path.compare(start, 2, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

Resource* Database::get(const std::string& referringFile, const std::string& name, int typeId)
{
    if (name == "null")
        return nullptr;
    // A name filed under another type yields null without opening a file.
    if (Resource* filed = find(name))
        return filed->type() == typeId ? filed : nullptr;

    std::unique_ptr<Resource> resource = createResource(typeId);
    if (!resource)
        return nullptr;

    const std::string path = resourcePath(referringFile, name);
    if (!staysInItsDirectory(name)) {
        // Scene files are outside input: a name must not send the reader to files elsewhere.
        reportFallback("resource name leaves its scene directory, " + name + " left at defaults", path);
        // The caller still gets a default object rather than null; storing the path lets
        // forgetDirectory() find it.
        unfiled_.emplace_back(path, std::move(resource));
        return unfiled_.back().second.get();
    }
    {
        KiroSerialize::TextArchive archive(path, false);
        ++filesOpened_;
        KiroSerialize::InputSerializer in(archive);
        // Reading a mesh re-enters get() for its materials, relative to the mesh's own file.
        readRecord(in, *resource);
        const bool opened = archive.isOpen();
        const bool complete = archive.close();
        if (!opened && !archive.openFailure().empty())
            reportFallback(archive.openFailure() + ", " + name + " left at defaults", path);
        else if (!opened)
            reportFallback("missing resource file, " + name + " left at defaults", path);
        else if (!complete)
            reportFallback("resource record cut short or holding a bad token, " + name + " partly at defaults", path);
    }

    Resource* result = resource.get();
    // The key comes from the record, not from the requested name, so it can already be taken even
    // though find() missed above.
    const std::string key = result->name;
    if (insert(key, result)) {
        // The map owns the object now; without the release it would be deleted twice.
        resource.release();
        filedFrom_[key] = path;
    } else
        unfiled_.emplace_back(path, std::move(resource));
    return result;
}

bool Database::contains(const std::string& name) const
{
    return resources_.find(name) != resources_.end();
}

Resource* Database::find(const std::string& name) const
{
    const auto it = resources_.find(name);
    return it == resources_.end() ? nullptr : it->second.get();
}

// Takes ownership only when it returns true; on a null pointer or a taken name the caller keeps
// the resource.
bool Database::insert(const std::string& name, Resource* resource)
{
    if (!resource || contains(name))
        return false;
    resources_.emplace(name, std::unique_ptr<Resource>(resource));
    return true;
}

void Database::clear()
{
    resources_.clear();
    unfiled_.clear();
    filedFrom_.clear();
    forgotten_.clear();
    fallbacks_.clear();
    reportedPaths_.clear();
    fallbacksTold_ = 0;
    fallbacksUntold_ = 0;
    filesOpened_ = 0;
}

// Returns the number of filed resources moved, leaving unfiled ones out of the count. Resources
// added through insert() alone have no filedFrom_ entry and stay.
size_t Database::forgetDirectory(const std::string& directory)
{
    // The trailing slash keeps "data/a" from matching "data/ab/x.txt".
    const std::string prefix = directory + "/";
    const auto under = [&prefix](const std::string& path) { return path.compare(0, prefix.size(), prefix) == 0; };
    size_t forgotten = 0;
    for (auto it = filedFrom_.begin(); it != filedFrom_.end();) {
        if (!under(it->second)) {
            ++it;
            continue;
        }
        const auto filed = resources_.find(it->first);
        if (filed != resources_.end()) {
            forgotten_.push_back(std::move(filed->second));
            resources_.erase(filed);
            ++forgotten;
        }
        it = filedFrom_.erase(it);
    }
    for (auto it = unfiled_.begin(); it != unfiled_.end();) {
        if (under(it->first)) {
            forgotten_.push_back(std::move(it->second));
            it = unfiled_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = fallbacks_.begin(); it != fallbacks_.end();) {
        if (under(*it)) {
            // Lets the same path be reported again after a reload; it must precede the erase
            // below, which invalidates the iterator.
            reportedPaths_.erase(*it);
            it = fallbacks_.erase(it);
        } else {
            ++it;
        }
    }
    return forgotten;
}

size_t Database::releaseForgotten()
{
    const size_t released = forgotten_.size();
    forgotten_.clear();
    return released;
}

size_t Database::ownedResources() const
{
    return resources_.size() + unfiled_.size() + forgotten_.size();
}

void Database::reportFallback(const std::string& what, const std::string& path)
{
    // A path is reported once, however many references lead to it.
    if (!reportedPaths_.insert(path).second)
        return;
    fallbacks_.push_back(path);
    // Past the limit a path is still recorded in fallbacks_ but only counted for the log: three
    // paths too many leave fallbacksUntold_ at 3.
    if (fallbacksTold_ == kFallbackLinesPerLoad) {
        ++fallbacksUntold_;
        return;
    }
    ++fallbacksTold_;
    logMessage("database", "%s (%s)", what.c_str(), path.c_str());
}

// Call at the end of a load: it logs the suppressed count and restores the full line allowance,
// while reported paths stay remembered.
void Database::reportUntoldFallbacks(const std::string& where)
{
    if (fallbacksUntold_ > 0) {
        logMessage("database", "%zu more fallback%s to defaults not told (%s)", fallbacksUntold_,
                   fallbacksUntold_ == 1 ? "" : "s", where.c_str());
    }
    fallbacksTold_ = 0;
    fallbacksUntold_ = 0;
}

}  // namespace KiroSceneGraph
