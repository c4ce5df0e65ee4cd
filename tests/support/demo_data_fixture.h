// The GL fixtures of the tests that use the demo's own data, as the program does:
//
// BuildDirectoryTest: a GL test whose working directory is the build directory, where the data
// directory is (the demo script, the layers and the music read "data/..." relative to it), put
// back afterwards.
//
// DemoDataTest: a BuildDirectoryTest that loads layers, with the scene Database reading from
// data/ (put back afterwards) and the window's 45-degree perspective as the projection. The
// layers get a texture container of their own and a controller list holding one "musicman"
// whose value the test sets: the music is the test's input. The viewport is the whole window
// unless the test draws into the window's band, as the demo does (useWindowBand).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "controllers/controller.h"
#include "platform/gl.h"
#include "platform/gl_window.h"
#include "render/texture.h"
#include "scenegraph/database.h"
#include "support/gl_fixture.h"
#include "support/layer_frame.h"

class BuildDirectoryTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(KIRO_BINARY_DIR);
    }
    void TearDown() override
    {
        if (!previousDir_.empty())
            std::filesystem::current_path(previousDir_);
        GLTest::TearDown();
    }

private:
    std::filesystem::path previousDir_;
};

class DemoDataTest : public BuildDirectoryTest {
protected:
    void SetUp() override
    {
        BuildDirectoryTest::SetUp();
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
        if (!previousDatabaseDir_.empty())
            KiroSceneGraph::Database::instance()->setDataDirectory(previousDatabaseDir_);
        BuildDirectoryTest::TearDown();
    }

    // From now on the viewport is the window's band (0.9 of its height), as the demo sets it.
    void useWindowBand()
    {
        band = viewportBand(kHeight, 0.9f);
        glViewport(0, band.y, kWidth, band.height);
    }
    // The RGBA pixels of the band, bottom row first.
    std::vector<uint8_t> bandPixels() const { return readPixels(0, band.y, kWidth, band.height); }

    ControllerList controllers;
    MusicController* music = nullptr;      // owned by controllers
    std::unique_ptr<GL_TextureContainer> textures;
    ViewportBand band{0, kHeight};

private:
    std::string previousDatabaseDir_;
};
