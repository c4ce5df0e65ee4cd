// ShaderDirTest: a GL test with a ShaderManager reading from a directory of shader sources of
// its own (a ScratchDirectory), removed afterwards. Each test's directory has a name of its own,
// so that the once-per-process stderr messages of one test do not hide those of another.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "platform/gl.h"
#include "render/shader.h"
#include "support/gl_fixture.h"
#include "support/scratch_directory.h"

class ShaderDirTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        shaders_.setDataDirectory(dir_.string());
    }
    void TearDown() override
    {
        glUseProgramObjectARB(0);
        GLTest::TearDown();
    }

    // Writes name (with its folders) under the directory, replacing what was there.
    void write(const std::string& name, const std::string& text)
    {
        const std::filesystem::path path = dir_ / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    const ScratchDirectory scratch_{"kiro-shader"};
    const std::filesystem::path dir_ = scratch_.path();
    ShaderManager shaders_;
};
