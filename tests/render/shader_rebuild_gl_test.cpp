// GLSL_Shader::rebuild, as live reload uses it: the same object with a new GL program, uniform
// handles that follow it to the new program's locations, a broken source that leaves the last
// good program running with one line naming the file and the line, and the manager finding the
// programs of a file however its path is spelled.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "render/shader.h"
#include "support/gl_fixture.h"
#include "support/shader_dir_fixture.h"
#include "support/log_recorder.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kVertex = "void main() { gl_Position = gl_Vertex; }\n";
// One uniform the handle is bound to, after another one; the rebuilt source drops the other
// and adds two more before it, so the bound uniform's location moves. The others are used (the
// compiler would drop them otherwise) but stay 0, so they change no colour.
constexpr const char* kTwoUniforms =
    "uniform vec4 first;\nuniform vec4 colour;\n"
    "void main() { gl_FragColor = colour + first * 0.001; }\n";
constexpr const char* kMovedUniform =
    "uniform vec4 zeta;\nuniform vec4 alpha;\nuniform vec4 colour;\n"
    "void main() { gl_FragColor = colour + (zeta + alpha) * 0.001; }\n";
constexpr const char* kBrokenOnLine4 =
    "uniform vec4 colour;\n\nvoid main()\n{ gl_FragColor = colour + ; }\n";

class ShaderRebuildTest : public ShaderDirTest {
protected:
    void SetUp() override
    {
        ShaderDirTest::SetUp();
        write("plain.vp", kVertex);
        write("colour.fp", kTwoUniforms);
    }

    // The colour of the centre pixel of a quad over the viewport drawn with the program, after
    // the handle set the colour.
    std::vector<uint8_t> drawWith(GLSL_Shader* shader, const UniformVector& colour, const float rgba[4])
    {
        glClear(GL_COLOR_BUFFER_BIT);
        shader->begin();
        colour.set(rgba);
        drawViewportQuad();
        shader->end();
        return readPixel(kWidth / 2, kHeight / 2);
    }

};

TEST_F(ShaderRebuildTest, TheSameObjectGetsANewProgramAndItsHandlesFollow)
{
    GLSL_Shader* const shader = shaders_.get("plain.vp", "colour.fp");
    ASSERT_NE(shader, nullptr);
    UniformVector colour;
    colour.bind(shader, "colour", 4);
    const GLint oldLocation = colour.location();
    const GLhandleARB oldProgram = shader->program();

    write("colour.fp", kMovedUniform);
    std::string problem = "untouched";
    ASSERT_TRUE(shader->rebuild(&problem)) << problem;
    EXPECT_EQ(problem, "untouched");
    EXPECT_EQ(shaders_.get("plain.vp", "colour.fp"), shader);
    EXPECT_NE(shader->program(), oldProgram);
    EXPECT_EQ(shader->generation(), 1u);
    EXPECT_EQ(glIsProgram(oldProgram), GL_FALSE) << "the old program object is deleted";

    // The handle looks its uniform up in the new program; where it was before is not where it is.
    const GLint newLocation = glGetUniformLocationARB(shader->program(), "colour");
    ASSERT_GE(newLocation, 0);
    ASSERT_NE(newLocation, oldLocation) << "the sources must move the uniform for this test to mean anything";
    EXPECT_EQ(colour.location(), newLocation);
    const float magenta[4] = {1.0f, 0.0f, 1.0f, 1.0f};
    EXPECT_EQ(drawWith(shader, colour, magenta), (std::vector<uint8_t>{255, 0, 255, 255}));
}

TEST_F(ShaderRebuildTest, ABrokenSourceKeepsTheLastGoodProgramAndNamesTheFileAndLine)
{
    GLSL_Shader* const shader = shaders_.get("plain.vp", "colour.fp");
    ASSERT_NE(shader, nullptr);
    UniformVector colour;
    colour.bind(shader, "colour", 4);
    const GLhandleARB good = shader->program();

    write("colour.fp", kBrokenOnLine4);
    LogRecorder logged;
    std::string problem;
    EXPECT_FALSE(shader->rebuild(&problem));
    EXPECT_EQ(logged.text(), "") << "rebuild tells nothing itself";
    const std::string where = (dir_ / "colour.fp").string() + ":4: ";
    EXPECT_EQ(problem.rfind(where, 0), 0u) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << "one line: " << problem;
    EXPECT_GT(problem.size(), where.size()) << "the driver's message follows";
    EXPECT_EQ(shader->program(), good);
    EXPECT_EQ(shader->generation(), 0u);
    EXPECT_TRUE(shader->isValid());
    const float yellow[4] = {1.0f, 1.0f, 0.0f, 1.0f};
    EXPECT_EQ(drawWith(shader, colour, yellow), (std::vector<uint8_t>{255, 255, 0, 255}));
}

// A rebuild needs every stage the program runs with: the file of either one deleted fails it,
// names that file, and the last good program (both stages) keeps drawing.
TEST_F(ShaderRebuildTest, AStageWhoseFileIsGoneFailsTheRebuildAndKeepsTheLastGoodProgram)
{
    for (const char* gone : {"colour.fp", "plain.vp"}) {
        SCOPED_TRACE(gone);
        ShaderManager shaders;
        shaders.setDataDirectory(dir_.string());
        write("plain.vp", kVertex);
        write("colour.fp", kTwoUniforms);
        GLSL_Shader* const shader = shaders.get("plain.vp", "colour.fp");
        ASSERT_NE(shader, nullptr);
        UniformVector colour;
        colour.bind(shader, "colour", 4);
        const GLhandleARB good = shader->program();

        fs::remove(dir_ / gone);
        std::string problem;
        EXPECT_FALSE(shader->rebuild(&problem));
        EXPECT_EQ(problem.rfind((dir_ / gone).string() + ": ", 0), 0u) << problem;
        EXPECT_EQ(shader->program(), good);
        EXPECT_EQ(shader->generation(), 0u);
        // The fragment stage still runs: the uniform's colour reaches the picture.
        const float cyan[4] = {0.0f, 1.0f, 1.0f, 1.0f};
        EXPECT_EQ(drawWith(shader, colour, cyan), (std::vector<uint8_t>{0, 255, 255, 255}));
    }
}

TEST_F(ShaderRebuildTest, AProgramInUseIsReplacedAsTheCurrentOne)
{
    GLSL_Shader* const shader = shaders_.get("plain.vp", "colour.fp");
    ASSERT_NE(shader, nullptr);
    shader->begin();
    write("colour.fp", kMovedUniform);
    ASSERT_TRUE(shader->rebuild());
    EXPECT_EQ(glGetHandleARB(GL_PROGRAM_OBJECT_ARB), shader->program());
    shader->end();
    EXPECT_EQ(glGetHandleARB(GL_PROGRAM_OBJECT_ARB), 0u);
}

TEST_F(ShaderRebuildTest, TheManagerFindsTheProgramsOfAFileHoweverItIsSpelled)
{
    write("other.fp", kMovedUniform);
    GLSL_Shader* const a = shaders_.get("plain.vp", "colour.fp");
    GLSL_Shader* const b = shaders_.get("plain.vp", "other.fp");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(shaders_.programsUsing((dir_ / "plain.vp").string()), (std::vector<GLSL_Shader*>{a, b}));
    EXPECT_EQ(shaders_.programsUsing((dir_ / "." / "colour.fp").string()), (std::vector<GLSL_Shader*>{a}));
    EXPECT_EQ(shaders_.programsUsing((dir_ / "colour.fp~").string()), (std::vector<GLSL_Shader*>{}));
    EXPECT_EQ(shaders_.programs().size(), 2u);
}

}  // namespace
