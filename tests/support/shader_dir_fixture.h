// ShaderDirTest: a GL test with a ShaderManager reading from a directory of shader sources of
// its own, removed afterwards. The directory is named after the test so that the
// once-per-process stderr messages of one test do not hide those of another.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "support/gl_fixture.h"
#include "platform/gl.h"
#include "render/shader.h"

class ShaderDirTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("kiro-shader-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::create_directories(dir_);
        shaders_.setDataDirectory(dir_.string());
    }
    void TearDown() override
    {
        glUseProgramObjectARB(0);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        GLTest::TearDown();
    }

    // Writes name (with its folders) under the directory, replacing what was there.
    void write(const std::string& name, const std::string& text)
    {
        const std::filesystem::path path = dir_ / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    std::filesystem::path dir_;
    ShaderManager shaders_;
};
