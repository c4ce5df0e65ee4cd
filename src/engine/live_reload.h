// LiveReload: shaders, pictures and scenes taken in again while the demo plays, when their files
// change under the data directory or when asked (F5), for the people who make the demo.
//
// The program makes one for real-time play (not for --capture, --offline or the benches, unless
// --live asks), starts it on the engine once the loading phase is done, calls update from the
// engine's eventsHandled hook once a round, before the round's picture, and asks for the held
// picture through the pictureWanted hook while pictureOutdated is true; the window procedure
// calls requestReloadAll on F5. A change is taken in within the round that notices it, so the
// first picture drawn after that shows it; while the demo is paused (or in a gap of the
// timeline) the held picture is drawn again with the new content and the demo stays paused.
//
// - A shader file: every program of the ShaderManager that uses it is rebuilt in place
//   (GLSL_Shader::rebuild; layers and materials keep their pointers, uniform handles follow).
//   One that does not compile or link keeps running as it was, and the problem is told as
//   "live_reload: FILE:LINE: message".
// - A picture held by the engine's texture container or the process-wide one: decoded again
//   through the same checks as at load and uploaded into the same texture.
// - A scene record (a .txt file under <data>/NAME/): the Database forgets NAME's resources and
//   every layer whose load read NAME is unloaded and loaded again (DemoEngine::reloadSceneLayers),
//   then the forgotten resources are freed; the clock and the timeline stay where they are.
// A failure is told once for the reload that met it and kept, per program, picture or layer,
// until that one reloads cleanly; lastReloadError is the latest of those still failing ("" when
// none), for whatever shows it on screen. Each reload that worked is told in one line
// ("live_reload: shader reloaded (data/pig.fp)").
//
// Files are watched with FileWatch (services/file_watch.h: inotify, and why; the data
// directory followed by its name; a bounded share of a large move a round). A new directory at
// the data directory's name, or notices the kernel dropped, are taken in as F5 is. A batch of
// changed names is matched against an index of the programs' files and the held pictures made
// once for the batch, so a name kiro holds nothing of costs a hash lookup. A round in which
// nothing changed costs one read() and allocates nothing. Program thread only, with the GL
// context current. GL state: what the reloads leave (GLSL_Shader::rebuild, Texture::replace,
// the layers' load): the current program and the texture binding as found.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "services/file_watch.h"

class DemoEngine;
class GLSL_Shader;
class ShaderManager;

class LiveReload {
public:
    LiveReload() = default;
    LiveReload(const LiveReload&) = delete;
    LiveReload& operator=(const LiveReload&) = delete;

    // Reloads for the engine (not owned) from dataDirectory, through shaders (null =
    // ShaderManager::instance()), and watches that directory. True when the watch is open;
    // otherwise one line says why and only requestReloadAll works.
    bool start(DemoEngine* engine, const std::string& dataDirectory, ShaderManager* shaders = nullptr);
    void stop();
    bool started() const { return engine_ != nullptr; }
    bool watching() const { return watch_.isOpen(); }

    // Once a round, while the main loop runs: takes in the files whose change has settled and a
    // reload of everything asked for since the last round. True when anything was taken in.
    bool update();
    // F5: everything is taken in again at the next update.
    void requestReloadAll() { reloadAllRequested_ = true; }

    // Whether the picture on screen predates the last successful reload; cleared when a picture
    // (a new one or a held one) has been presented.
    bool pictureOutdated() const { return pictureOutdated_; }
    void picturePresented() { pictureOutdated_ = false; }

    // The latest failure still in force, one line as told on stderr; "" when none.
    const std::string& lastReloadError() const { return lastError_; }
    // Rounds that took something in since start, and the engine's picturesDrawn() in the last of
    // them: the index of the first new picture drawn with it.
    uint64_t reloads() const { return reloads_; }
    uint64_t lastReloadPicture() const { return lastReloadPicture_; }

    // Takes in these files (paths relative to the data directory) now, as update does with what
    // the watch hands out; files kiro holds nothing of are passed over. True when any was taken
    // in (reloaded or failed).
    bool reloadFiles(const std::vector<std::string>& files);
    // Every program, every held picture and every layer that loaded a scene, now.
    bool reloadAll();

private:
    struct Outcome {
        size_t reloaded = 0;
        size_t failed = 0;
    };
    Outcome reloadPrograms(const std::vector<GLSL_Shader*>& programs, std::vector<std::string>* told);
    Outcome reloadPicture(const std::string& path);
    Outcome reloadLayers(const std::string& databaseName);
    void fail(const std::string& key, const std::string& line);
    void succeed(const std::string& key);

    DemoEngine* engine_ = nullptr;
    ShaderManager* shaders_ = nullptr;
    std::string dataDirectory_;
    FileWatch watch_;
    std::vector<std::string> changed_;      // kept between rounds, so a round allocates nothing
    std::vector<std::pair<std::string, std::string>> failures_;    // key -> line, oldest first
    std::string lastError_;
    bool reloadAllRequested_ = false;
    bool pictureOutdated_ = false;
    uint64_t reloads_ = 0;
    uint64_t lastReloadPicture_ = 0;
};
