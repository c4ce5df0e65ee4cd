/*
 * Turns changed file names, or a request for everything, into rebuilt programs, refreshed textures
 * and reloaded scene layers while the engine runs. update polls the watch and hands over either to
 * reloadFiles with the changed names or to reloadAll. Both go through reloadPrograms,
 * reloadPicture and reloadLayers, which return counts and report each result to fail or succeed,
 * the two that keep failures_ and lastError_ in step. start has to come first: while engine_ is
 * null, update, reloadFiles and reloadAll return false and touch nothing.
 */
#include "engine/live_reload.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "engine/demo_engine.h"
#include "render/image_header.h"
#include "render/shader.h"
#include "render/texture.h"
#include "scenegraph/database.h"
#include "services/log.h"

namespace {

bool endsWith(const std::string& text, const char* suffix)
{
    // The size test has to come first: with a text shorter than the suffix the unsigned
    // subtraction would wrap and compare would throw out_of_range.
    const std::string tail(suffix);
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool isPictureName(const std::string& name)
{
    // Judged by the name alone; the file is not opened here.
    return imageFormatOfName(name) != ImageFormat::Unsupported;
}

// A path as a lookup key: absolute and lexically normal ("data/./dof//blur1.fp" and
// "data/dof/blur1.fp" are one key), without touching the file system.
std::string pathKey(const std::filesystem::path& cwd, const std::string& path)
{
    // With cwd "/demo", "data/./a.fp" becomes "/demo/data/a.fp"; an absolute path ignores cwd.
    // Both sides of a lookup must be built with the same cwd, so reloadFiles reads it once.
    const std::filesystem::path p(path);
    return (p.is_relative() ? cwd / p : p).lexically_normal().string();
}

// The same path with its links resolved, so that a file reached through a link inside the data
// directory is found under its real name; "" when it cannot be resolved.
std::string resolvedKey(const std::string& path)
{
    std::error_code error;
    // weakly_canonical accepts a path whose last parts do not exist, and the error_code overload
    // reports failure without throwing.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? std::string() : resolved.string();
}

// Both names go into the key, so two programs that share one fragment file fail and recover
// independently of each other.
std::string programKey(const GLSL_Shader* program)
{
    return "program " + program->vertexName() + " - " + program->fragmentName();
}

}  // namespace

bool LiveReload::start(DemoEngine* engine, const std::string& dataDirectory, ShaderManager* shaders)
{
    // Clears failures, counters and pending requests, so start can be called again on a running
    // object.
    stop();
    // Set before the watch is opened and kept if that fails: started() is then true while
    // watching() is false, and update still serves requestReloadAll.
    engine_ = engine;
    dataDirectory_ = dataDirectory;
    shaders_ = shaders != nullptr ? shaders : ShaderManager::instance();
    changed_.reserve(64);
    std::string problem;
    if (!watch_.open(dataDirectory, &problem)) {
        logMessage("live_reload", "cannot watch the data directory, F5 still reloads (%s: %s)", dataDirectory.c_str(),
                   problem.c_str());
        return false;
    }
    return true;
}

void LiveReload::stop()
{
    watch_.close();
    // A null engine_ is what marks the object as stopped. dataDirectory_ and shaders_ keep their
    // old values, which start overwrites.
    engine_ = nullptr;
    changed_.clear();
    failures_.clear();
    lastError_.clear();
    reloadAllRequested_ = false;
    pictureOutdated_ = false;
    reloads_ = 0;
    lastReloadPicture_ = 0;
}

bool LiveReload::update()
{
    if (engine_ == nullptr)
        return false;
    watch_.poll(&changed_);
    // Notices lost, or a new data directory at the name: which files changed is unknown, or
    // all of them did; everything is taken in again, told in one line.
    if (watch_.takeLostNotices() || watch_.takeRootReplaced())
        reloadAllRequested_ = true;
    if (!reloadAllRequested_ && changed_.empty())
        return false;

    bool took = false;
    if (reloadAllRequested_) {
        // Lowered before the work, so a request made during the reload is kept for the next round.
        reloadAllRequested_ = false;
        took = reloadAll();
    } else {
        took = reloadFiles(changed_);
    }
    // Cleared on both paths: a full reload supersedes the single names, which would otherwise be
    // taken in a second time next round.
    changed_.clear();
    if (took) {
        ++reloads_;
        // Read before this round's picture is drawn, so the count of pictures so far is the index
        // of the next one: after pictures 0 to 119 it is 120.
        lastReloadPicture_ = engine_->picturesDrawn();
    }
    return took;
}

void LiveReload::fail(const std::string& key, const std::string& line)
{
    // A key has at most one entry, and a repeated failure moves to the back. With A and B failing,
    // a new failure of A leaves B, A, so the back entry is the one lastError_ shows.
    const auto it = std::find_if(failures_.begin(), failures_.end(), [&key](const auto& f) { return f.first == key; });
    if (it != failures_.end())
        failures_.erase(it);
    failures_.emplace_back(key, line);
    lastError_ = line;
}

void LiveReload::succeed(const std::string& key)
{
    const auto it = std::find_if(failures_.begin(), failures_.end(), [&key](const auto& f) { return f.first == key; });
    // Something that was not failing changes nothing, so an unrelated success does not wipe the
    // error on show.
    if (it == failures_.end())
        return;
    failures_.erase(it);
    // Falls back to the latest failure left: with A then B failing, a clean B shows A's line
    // again, and a clean A after that shows none.
    lastError_ = failures_.empty() ? std::string() : failures_.back().second;
}

LiveReload::Outcome LiveReload::reloadPrograms(const std::vector<GLSL_Shader*>& programs,
                                               std::vector<std::string>* told)
{
    Outcome outcome;
    for (GLSL_Shader* program : programs) {
        std::string problem;
        if (program->rebuild(&problem)) {
            succeed(programKey(program));
            ++outcome.reloaded;
            continue;
        }
        ++outcome.failed;
        const std::string line = "live_reload: " + problem;
        // Recorded for each program even when the line was already told, because each one has to
        // reload cleanly before its own entry goes.
        fail(programKey(program), line);
        // A broken file that two programs share is one problem: told once.
        if (std::find(told->begin(), told->end(), line) == told->end()) {
            told->push_back(line);
            logMessage("live_reload", "%s", problem.c_str());
        }
    }
    return outcome;
}

LiveReload::Outcome LiveReload::reloadPicture(const std::string& path)
{
    Outcome outcome;
    // The same file may be held by both containers, so both are tried and the counts can reach 2.
    GL_TextureContainer* const containers[2] = {engine_->textures(), GL_TextureContainer::instance()};
    for (GL_TextureContainer* container : containers) {
        if (container == nullptr)
            continue;
        std::string problem;
        switch (container->reloadFile(path, &problem)) {
        case GL_TextureContainer::Reload::NotHeld: break;
        case GL_TextureContainer::Reload::Reloaded: ++outcome.reloaded; break;
        case GL_TextureContainer::Reload::Failed:
            // The post-increment lets only the first failure through, so a file failing in both
            // containers is logged once.
            if (outcome.failed++ == 0) {
                logMessage("live_reload", "%s (%s)", problem.c_str(), path.c_str());
                fail("picture " + path, "live_reload: " + problem + " (" + path + ")");
            }
            break;
        }
    }
    // A success in one container does not clear the entry while the other failed, and a picture
    // held by neither leaves its entry alone.
    if (outcome.reloaded > 0 && outcome.failed == 0)
        succeed("picture " + path);
    return outcome;
}

LiveReload::Outcome LiveReload::reloadLayers(const std::string& databaseName)
{
    std::vector<std::string> reloaded;
    std::vector<std::string> failed;
    engine_->reloadSceneLayers(databaseName, &reloaded, &failed);
    Outcome outcome;
    for (const std::string& layer : reloaded) {
        // A layer counts as failed when its name is in both lists the engine filled, otherwise as
        // reloaded.
        if (std::find(failed.begin(), failed.end(), layer) != failed.end()) {
            ++outcome.failed;
            logMessage("live_reload", "layer failed to reload (%s)", layer.c_str());
            fail("layer " + layer, "live_reload: layer failed to reload (" + layer + ")");
        } else {
            ++outcome.reloaded;
            succeed("layer " + layer);
        }
    }
    return outcome;
}

bool LiveReload::reloadFiles(const std::vector<std::string>& files)
{
    if (engine_ == nullptr)
        return false;
    // What kiro holds, indexed once for the batch: a changed name is then one lookup, with no
    // file system call of its own (a folder of many files moved in costs no realpath each).
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    std::unordered_map<std::string, std::vector<GLSL_Shader*>> programsByFile;
    for (GLSL_Shader* program : shaders_->programs()) {
        for (const std::string* name : {&program->vertexName(), &program->fragmentName()}) {
            // "null" stands in place of a file name here, so there is no path to index.
            if (*name == "null")
                continue;
            const std::string path = program->dataDirectory() + "/" + *name;
            // Indexed under the name as written and under the resolved one, since a changed file
            // is looked up by pathKey only. Without links both keys are usually equal, and the
            // find below keeps the program from being listed twice.
            for (const std::string& key : {pathKey(cwd, path), resolvedKey(path)}) {
                std::vector<GLSL_Shader*>& users = programsByFile[key];
                if (std::find(users.begin(), users.end(), program) == users.end())
                    users.push_back(program);
            }
        }
    }
    std::unordered_set<std::string> heldPictures;
    for (GL_TextureContainer* container : {engine_->textures(), GL_TextureContainer::instance()}) {
        if (container == nullptr)
            continue;
        for (const GL_TextureContainer::t_container_item& item : container->items()) {
            heldPictures.insert(pathKey(cwd, item.fileName));
            heldPictures.insert(resolvedKey(item.fileName));
        }
    }

    std::vector<GLSL_Shader*> programs;
    std::vector<std::string> shaderFiles;
    std::vector<std::string> pictures;
    std::set<std::string> scenes;
    for (const std::string& file : files) {
        const std::string path = dataDirectory_ + "/" + file;
        const std::string key = pathKey(cwd, path);
        const auto users = programsByFile.find(key);
        // The index decides before the extension does: a file some program uses is treated as a
        // shader whatever its name ends in.
        if (users != programsByFile.end()) {
            shaderFiles.push_back(path);
            for (GLSL_Shader* program : users->second) {
                // A program whose vertex and fragment files both changed is rebuilt once.
                if (std::find(programs.begin(), programs.end(), program) == programs.end())
                    programs.push_back(program);
            }
        } else if (isPictureName(file)) {
            if (heldPictures.count(key) > 0)
                pictures.push_back(path);
        } else if (file.find('/') != std::string::npos && endsWith(file, ".txt")) {
            // The first folder names the scene: "pig/a.txt" and "pig/sub/b.txt" both give "pig",
            // which the set keeps once. A .txt directly in the data directory has no slash and is
            // passed over.
            scenes.insert(file.substr(0, file.find('/')));
        }
    }

    bool took = false;
    std::vector<std::string> told;
    const Outcome shaders = reloadPrograms(programs, &told);
    // Failures count as taken in too, so update counts the round even if nothing compiled.
    took = took || shaders.reloaded + shaders.failed > 0;
    // The outcome covers the whole batch and does not say which file failed, so one failing
    // program holds back the success lines of all its shader files.
    if (shaders.failed == 0) {
        for (const std::string& path : shaderFiles)
            logMessage("live_reload", "shader reloaded (%s)", path.c_str());
    }
    for (const std::string& path : pictures) {
        const Outcome picture = reloadPicture(path);
        took = took || picture.reloaded + picture.failed > 0;
        if (picture.reloaded > 0 && picture.failed == 0)
            logMessage("live_reload", "picture reloaded (%s)", path.c_str());
    }
    KiroSceneGraph::Database* const database = KiroSceneGraph::Database::instance();
    for (const std::string& scene : scenes) {
        // Must come before the layers load, or they would be handed the resources the database
        // still holds.
        database->forgetDirectory(database->dataDirectory() + "/" + scene);
        const Outcome layers = reloadLayers(scene);
        // The layers that pointed at the old resources have loaded the new ones.
        database->releaseForgotten();
        took = took || layers.reloaded + layers.failed > 0;
        if (layers.reloaded > 0)
            logMessage("live_reload", "scene reloaded, %zu layer%s (%s/%s)", layers.reloaded, layers.reloaded == 1 ? "" : "s",
                       dataDirectory_.c_str(), scene.c_str());
    }
    if (took)
        pictureOutdated_ = true;
    return took;
}

bool LiveReload::reloadAll()
{
    if (engine_ == nullptr)
        return false;
    std::vector<std::string> told;
    const Outcome programs = reloadPrograms(shaders_->programs(), &told);

    Outcome pictures;
    std::vector<std::string> paths;
    GL_TextureContainer* const containers[2] = {engine_->textures(), GL_TextureContainer::instance()};
    for (GL_TextureContainer* container : containers) {
        if (container == nullptr)
            continue;
        for (const GL_TextureContainer::t_container_item& item : container->items()) {
            // reloadPicture already visits both containers, so a name held by both is listed once.
            // Collecting first also means no container is being iterated while its textures are
            // reloaded.
            if (std::find(paths.begin(), paths.end(), item.fileName) == paths.end())
                paths.push_back(item.fileName);
        }
    }
    for (const std::string& path : paths) {
        const Outcome one = reloadPicture(path);
        // Counts files, not textures: a file refreshed in both containers adds 1, and one that
        // worked in one and failed in the other counts only as failed.
        pictures.reloaded += one.reloaded > 0 && one.failed == 0 ? 1 : 0;
        pictures.failed += one.failed > 0 ? 1 : 0;
    }

    std::vector<std::string> scenes;
    for (const DemoEngine::layer_info& info : engine_->layers()) {
        for (const std::string& scene : info.scenes) {
            if (std::find(scenes.begin(), scenes.end(), scene) == scenes.end())
                scenes.push_back(scene);
        }
    }
    KiroSceneGraph::Database* const database = KiroSceneGraph::Database::instance();
    // All scenes are forgotten before the single reloadLayers call, so a layer reading two of them
    // finds both fresh in one load.
    for (const std::string& scene : scenes)
        database->forgetDirectory(database->dataDirectory() + "/" + scene);
    // Every layer that read a scene, once, even one that read several.
    const Outcome layers = reloadLayers("");
    database->releaseForgotten();

    logMessage("live_reload", "everything reloaded, %zu of %zu programs, %zu of %zu pictures, %zu of %zu layers",
               programs.reloaded, programs.reloaded + programs.failed, pictures.reloaded,
               pictures.reloaded + pictures.failed, layers.reloaded, layers.reloaded + layers.failed);
    pictureOutdated_ = true;
    // True even if every item failed, so update counts the round as a reload.
    return true;
}
