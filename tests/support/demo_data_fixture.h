// DemoDataTest: a GL test that loads layers from the demo's own data/, as the program does.
//
// The working directory is the build directory (the layers read "data/..." relative to it) and
// the scene Database reads from data/, both put back afterwards; the projection is the window's
// 45-degree perspective. The layers get a texture container of their own and a controller list
// holding one "musicman" whose value the test sets: the music is the test's input.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "controllers/controller.h"
#include "support/gl_fixture.h"
#include "support/layer_frame.h"
#include "platform/gl.h"
#include "render/texture.h"
#include "scenegraph/database.h"

class DemoDataTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(KIRO_BINARY_DIR);
        ASSERT_TRUE(std::filesystem::exists("data/ManScattered.dae/scene.txt")) << "the content tools have not run";
        previousDatabaseDir_ = KiroSceneGraph::Database::instance()->dataDirectory();
        KiroSceneGraph::Database::instance()->setDataDirectory("data");
        music = new MusicController();
        controllers.add(music);
        textures = std::make_unique<GL_TextureContainer>();
        glMatrixMode(GL_PROJECTION);
        gluPerspective(45.0, static_cast<double>(kWidth) / kHeight, 0.1, 100.0);
        glMatrixMode(GL_MODELVIEW);
    }
    void TearDown() override
    {
        textures.reset();
        KiroSceneGraph::Database::instance()->setDataDirectory(previousDatabaseDir_);
        if (!previousDir_.empty())
            std::filesystem::current_path(previousDir_);
        GLTest::TearDown();
    }

    ControllerList controllers;
    MusicController* music = nullptr;      // owned by controllers
    std::unique_ptr<GL_TextureContainer> textures;

private:
    std::filesystem::path previousDir_;
    std::string previousDatabaseDir_;
};
