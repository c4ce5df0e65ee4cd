// SceneFileTest: a GL test with a scratch data directory of scene record files, the fixture of
// the runtime scene's tests (fx_scene_gl_test.cpp) and SceneRenderer's
// (scene_renderer_gl_test.cpp).
//
// The fixture makes a scratch directory named after prefix (support/scratch_directory.h), removed
// with the fixture; SetUp makes the archive's folder in it, empties the Database and points it
// there; TearDown deletes the loaded scene, empties the Database and points it back at "data". A test writes the records it needs with file() and loads
// its scene record with load(). GL state: as GLTest leaves it.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "scenegraph/database.h"
#include "scenegraph/fx_scene.h"
#include "support/gl_fixture.h"
#include "support/scratch_directory.h"

class SceneFileTest : public GLTest {
protected:
    // prefix: the start of the directory's name; archive: the folder the records live in and
    // their names start with ("T.dae", say).
    SceneFileTest(const std::string& prefix, std::string archive)
        : scratch_(prefix), dataDir_(scratch_.path().string()), archive_(std::move(archive))
    {
    }

    void SetUp() override
    {
        GLTest::SetUp();
        std::filesystem::create_directories(dataDir_ + "/" + archive_);
        KiroSceneGraph::Database::instance()->clear();
        KiroSceneGraph::Database::instance()->setDataDirectory(dataDir_);
    }
    void TearDown() override
    {
        scene_.reset();
        KiroSceneGraph::Database::instance()->clear();
        KiroSceneGraph::Database::instance()->setDataDirectory("data");
        GLTest::TearDown();
    }

    // Writes <archive>/<id>.txt.
    void file(const std::string& id, const std::string& text) const
    {
        std::ofstream(dataDir_ + "/" + archive_ + "/" + id + ".txt", std::ios::binary) << text;
    }
    // Writes the scene record "scene" and loads it; the fixture owns the scene.
    KiroSceneGraph::FxScene* load(const std::string& sceneText)
    {
        file("scene", sceneText);
        scene_.reset(KiroSceneGraph::loadScene(archive_, "scene"));
        return scene_.get();
    }

    // A transform record's matrix (column-major, as the records hold it) moving by (x, y, z).
    static std::string translation(float x, float y, float z)
    {
        return "1 0 0 0 0 1 0 0 0 0 1 0 " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) +
               " 1";
    }

    const ScratchDirectory scratch_;
    const std::string dataDir_;
    std::unique_ptr<KiroSceneGraph::FxScene> scene_;

private:
    const std::string archive_;
};
