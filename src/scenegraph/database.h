// Database: the process-wide registry of the shared scene resources (transforms, meshes,
// materials, lights, cameras), filed by name and loaded from their own text files on first
// reference.
//
// The InputSerializer calls Database::get for every reference it reads; the scene loader and
// the scene layers reach resources through it. The Database owns every resource it made,
// filed or not, until clear() (the process never calls it; tests do) or, for the resources of
// a scene directory live reload read again, until releaseForgotten(). Single-threaded: get
// re-enters itself while a mesh reads its materials. No GL state.
//
// File rule: a resource named "<source>/<id>" referred to from the file "<dir>/<file>" lives in
// "<dir>/<id>.txt"; a name without "/" is the id as a whole, and a referring file name without
// "/" is the directory as a whole.
//
// A reference that falls back to defaults (its file is missing, or its record is cut short or
// holds a bad token) is listed once in fallbacks(), so that content checks can fail on it, and
// told on stderr: the first few of a scene load line by line, the rest in one counting line at
// the end of the load.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "scenegraph/resources.h"

namespace KiroSceneGraph {

class Database {
public:
    Database() = default;
    virtual ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The process-wide instance, made empty on first use and never destroyed.
    static Database* instance();

    // The resource named `name` of the given type id, loading it relative to referringFile on
    // first reference. Null for "null", for a type id that is no shared resource (5, 7, 8 and
    // anything unknown: no file is opened), and for a name filed with another type. A missing
    // or unreadable file still gives a new resource with defaults, filed under its default name
    // if that is free.
    Resource* get(const std::string& referringFile, const std::string& name, int typeId);

    bool contains(const std::string& name) const;
    // The resource filed under exactly this name, or null.
    Resource* find(const std::string& name) const;
    // Files `resource` under `name` and takes ownership of it, when no entry of that name
    // exists (true). Otherwise the first entry stays, nothing changes and the caller keeps
    // ownership (false). A null resource is not filed.
    bool insert(const std::string& name, Resource* resource);
    // Deletes every resource the Database owns, empties the map and forgets the fallbacks.
    void clear();
    // Takes every resource that get() read from a file under directory (spelled as get() built
    // the path: "<data directory>/Pig.dae") out of the index, so that the next reference reads
    // its file again, and forgets the fallbacks of files there, so that they are told again.
    // Resources read from there but not filed (their own name was taken) go with them. The
    // resources themselves live on until releaseForgotten() or clear(): runtime scenes built
    // from them may still point at them. Returns how many filed ones were taken out. Live
    // reload calls it before it loads a changed scene's layers again.
    size_t forgetDirectory(const std::string& directory);
    // Deletes the resources forgetDirectory took out; returns how many. Only once nothing points
    // at them: live reload calls it after every layer that read the directory has been unloaded
    // and loaded again (a resource only refers to others of its own directory).
    size_t releaseForgotten();
    size_t size() const { return resources_.size(); }
    // Every resource the Database owns now: filed, unfiled and forgotten.
    size_t ownedResources() const;

    // The path of the file that holds `name` when referred to from referringFile.
    static std::string resourcePath(const std::string& referringFile, const std::string& name);

    // The directory loadScene and the scene materials read from: "data" unless set.
    const std::string& dataDirectory() const { return dataDirectory_; }
    void setDataDirectory(const std::string& directory) { dataDirectory_ = directory; }

    // Files (paths) that fell back to defaults since the last clear(), each listed once.
    const std::vector<std::string>& fallbacks() const { return fallbacks_; }
    // False for a name whose id is empty, absolute or has a ".." component: its file would lie
    // outside the referring file's directory, so it is not opened.
    static bool staysInItsDirectory(const std::string& name);
    // The same rule for a path taken whole (a material's texture or shader name): false when it
    // is empty, absolute or has a ".." component.
    static bool pathStaysInItsDirectory(const std::string& path);

    // Lines reportFallback writes between two reportUntoldFallbacks calls; further fallbacks
    // are listed and counted, not told.
    static constexpr size_t kFallbackLinesPerLoad = 20;
    // Lists a fallback once per path; says so on stderr unless kFallbackLinesPerLoad lines have
    // been told since the last reportUntoldFallbacks. `what` tells what happened.
    void reportFallback(const std::string& what, const std::string& path);
    // Says in one line how many fallbacks went untold, if any, naming `where` (the scene file),
    // and starts the next count. loadScene calls it when its scene is built.
    void reportUntoldFallbacks(const std::string& where);
    // Record files get() has opened (or tried to) since the last clear().
    uint64_t filesOpened() const { return filesOpened_; }

private:
    std::map<std::string, std::unique_ptr<Resource>> resources_;
    // Resources handed out but not filed, because their record's own name was taken already.
    // Each with the file it was read from.
    std::vector<std::pair<std::string, std::unique_ptr<Resource>>> unfiled_;
    std::map<std::string, std::string> filedFrom_;     // name -> the file get() read it from
    // Resources taken out of the index by forgetDirectory, alive until releaseForgotten().
    std::vector<std::unique_ptr<Resource>> forgotten_;
    std::vector<std::string> fallbacks_;
    std::unordered_set<std::string> reportedPaths_;    // the paths in fallbacks_
    size_t fallbacksTold_ = 0;      // since the last reportUntoldFallbacks
    size_t fallbacksUntold_ = 0;
    std::string dataDirectory_ = "data";
    uint64_t filesOpened_ = 0;
};

}  // namespace KiroSceneGraph
