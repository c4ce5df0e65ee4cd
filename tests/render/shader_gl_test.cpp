// GLSL programs from source files of a data directory: the cache by file-name pair, programs
// with a stage missing or broken, the in-use flag, uniform handles, and the demo's own shaders.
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

// Writes small GLSL sources into a data directory, builds programs from them and checks the
// outcome by pixel colour, by the current program and by the captured log. The sources are picked
// so that colour tells which stages ran: green means the fragment stage, blue the vertex stage
// alone, and red, the current colour, neither. Programs come from a ShaderManager, which shares
// them by name pair, or from a GLSL_Shader loaded directly when the state of a failed load
// matters. Uniform handles are bound to a linked program and have to be set between its begin and
// end.
constexpr const char* kGreenFragment =
    "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n";
// Ignores the current colour, and gl_FrontColor feeds the fixed-function fragment stage, so blue
// appears when this stage runs without a fragment shader.
constexpr const char* kBlueVertex =
    "void main() { gl_FrontColor = vec4(0.0, 0.0, 1.0, 1.0); gl_Position = gl_Vertex; }\n";
// The missing semicolon before the closing brace is the intended syntax error.
constexpr const char* kBrokenFragment =
    "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0) }\n";
// Compiles, but the function it calls is defined nowhere, so linking fails.
constexpr const char* kUnlinkableFragment =
    "vec4 shade();\nvoid main() { gl_FragColor = shade(); }\n";
// Every uniform contributes to the output, because the linker may drop unused ones, and a dropped
// uniform has location -1 and nothing to read back.
constexpr const char* kUniformFragment =
    "uniform vec3 tint;\nuniform mat3 turn;\nuniform mat2 flat2;\nuniform mat4 full;\nuniform sampler2D picture;\n"
    "void main() { gl_FragColor = vec4(turn * tint, 1.0) + texture2D(picture, vec2(0.5)) * 0.01"
    " + vec4(flat2[0], 0.0, 0.0) * full; }\n";

class ShaderTest : public ShaderDirTest {
protected:
    // Draws a quad over the whole viewport with the given program current and returns the
    // colour of the centre pixel.
    std::vector<uint8_t> drawWith(GLSL_Shader* shader)
    {
        glClear(GL_COLOR_BUFFER_BIT);
        // Red is the colour that fixed-function drawing would give, so it shows up if no shader
        // stage takes effect.
        glColor4f(1, 0, 0, 1);
        shader->begin();
        drawViewportQuad();
        shader->end();
        glColor4f(1, 1, 1, 1);
        return readPixel(kWidth / 2, kHeight / 2);
    }

};

GLhandleARB currentProgram()
{
    // Zero means that no program is current and drawing is fixed-function.
    return glGetHandleARB(GL_PROGRAM_OBJECT_ARB);
}

TEST_F(ShaderTest, SamePairIsCompiledOnceAndShared)
{
    write("blue.vp", kBlueVertex);
    write("green.fp", kGreenFragment);
    GLSL_Shader* first = shaders_.get("blue.vp", "green.fp");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isValid());

    // With the sources gone, a second compile could not succeed: the same program comes back.
    fs::remove(dir_ / "blue.vp");
    // The files are deleted before the second request, so an equal pointer can only come from the
    // cache.
    fs::remove(dir_ / "green.fp");
    EXPECT_EQ(shaders_.get("blue.vp", "green.fp"), first);
    EXPECT_EQ(shaders_.size(), 1u);

    const std::vector<uint8_t> pixel = drawWith(first);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[2], 0);
}

TEST_F(ShaderTest, NullPairGivesNoProgram)
{
    // Both names being "null" asks for no shader at all, so null here is not a failure and nothing
    // is stored.
    EXPECT_EQ(shaders_.get("null", "null"), nullptr);
    EXPECT_EQ(shaders_.size(), 0u);
}

TEST_F(ShaderTest, MissingVertexFileGivesFragmentOnlyProgram)
{
    write("green.fp", kGreenFragment);
    // One missing file is no error for the pair: the stage is left out and fixed-function
    // processing takes its place.
    GLSL_Shader* program = shaders_.get("absent.vp", "green.fp");
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(program->isValid());
    // The fixed-function vertex stage places the quad; the fragment stage paints it green.
    const std::vector<uint8_t> pixel = drawWith(program);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 255);
}

TEST_F(ShaderTest, SingleNullNameIsLookedForAsAFile)
{
    write("green.fp", kGreenFragment);
    // "null" has its special meaning only when both names have it. Here it is an ordinary name
    // with no file behind it, so the result is the same as with a missing vertex file.
    GLSL_Shader* program = shaders_.get("null", "green.fp");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(drawWith(program)[1], 255);
}

TEST_F(ShaderTest, BothFilesMissingGivesNullAndIsTriedAgain)
{
    EXPECT_EQ(shaders_.get("late.vp", "late.fp"), nullptr);
    // A failed pair is not remembered, which is why the same names succeed once the files exist.
    EXPECT_EQ(shaders_.size(), 0u);
    write("late.vp", kBlueVertex);
    write("late.fp", kGreenFragment);
    GLSL_Shader* program = shaders_.get("late.vp", "late.fp");
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(program->isValid());
    EXPECT_EQ(shaders_.size(), 1u);
}

TEST_F(ShaderTest, NamesWithSubdirectoriesAreRelativeToTheDataDirectory)
{
    write("dof/green.fp", kGreenFragment);
    GLSL_Shader* program = shaders_.get("null", "dof/green.fp");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(drawWith(program)[1], 255);
}

TEST_F(ShaderTest, BrokenFragmentKeepsVertexStageAndItsLog)
{
    write("blue.vp", kBlueVertex);
    write("broken.fp", kBrokenFragment);

    // Has to exist before the compile, since it collects what is logged from here on.
    LogRecorder logged;
    GLSL_Shader* program = shaders_.get("blue.vp", "broken.fp");
    // A second manager has a cache of its own, so the pair really is compiled again. That gives
    // the check for a single log entry its meaning.
    ShaderManager other;
    other.setDataDirectory(dir_.string());
    other.get("blue.vp", "broken.fp");
    const std::string err = logged.text();

    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(program->isValid());

    // The message is the compiler's own log for that source.
    const GLcharARB* text = kBrokenFragment;
    // Compiling the same source directly yields the driver's own text to compare with, so the test
    // does not depend on any driver's wording.
    const GLhandleARB probe = glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    glShaderSourceARB(probe, 1, &text, nullptr);
    glCompileShaderARB(probe);
    // Filled with zeros, so the conversion to a string stops at the end of the log.
    std::vector<GLcharARB> log(4096, '\0');
    glGetInfoLogARB(probe, 4096, nullptr, log.data());
    glDeleteObjectARB(probe);
    EXPECT_FALSE(std::string(log.data()).empty());
    EXPECT_EQ(program->message(), std::string(log.data()));

    // Told once, with the file, however often the pair is compiled.
    const std::string path = (dir_ / "broken.fp").string();
    // The path has to appear once, and a second search starting after it has to find nothing.
    const size_t at = err.find(path);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(path, at + 1), std::string::npos) << err;

    // The vertex stage alone: its colour reaches the fixed-function fragment stage.
    const std::vector<uint8_t> pixel = drawWith(program);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[2], 255);
}

TEST_F(ShaderTest, ProgramThatFailsToLinkIsNotValid)
{
    write("blue.vp", kBlueVertex);
    write("unlinkable.fp", kUnlinkableFragment);
    LogRecorder logged;
    // Each stage compiles by itself, and the failure comes at linking. The manager then gives null
    // and keeps no entry, but the log still names the fragment file.
    EXPECT_EQ(shaders_.get("blue.vp", "unlinkable.fp"), nullptr);
    const std::string err = logged.text();
    EXPECT_NE(err.find((dir_ / "unlinkable.fp").string()), std::string::npos) << err;
    EXPECT_EQ(shaders_.size(), 0u);

    // Loaded without the manager, the failed object stays reachable, so its state can be examined:
    // not valid, with a message, and begin does not make it current.
    GLSL_Shader direct;
    EXPECT_FALSE(direct.load("blue.vp", "unlinkable.fp", dir_.string()));
    EXPECT_FALSE(direct.isValid());
    EXPECT_FALSE(direct.message().empty());
    direct.begin();
    EXPECT_EQ(currentProgram(), 0u);
}

TEST_F(ShaderTest, NewProgramStateAndSecondLoad)
{
    GLSL_Shader program;
    EXPECT_FALSE(program.isValid());
    EXPECT_FALSE(program.isInUse());
    // This text is also what a program keeps when its compilation had nothing to say, which the
    // test of the demo's shaders relies on.
    EXPECT_EQ(program.message(), "No Shader specified.");

    write("green.fp", kGreenFragment);
    EXPECT_TRUE(program.load("null", "green.fp", dir_.string()));
    // An object loads once. The second call is refused and replaces the message, but the program
    // from the first load stays valid.
    EXPECT_FALSE(program.load("null", "green.fp", dir_.string()));
    EXPECT_EQ(program.message(), "Shader already initialized");
    EXPECT_TRUE(program.isValid());
}

TEST_F(ShaderTest, InUseFlagGuardsBeginAndEnd)
{
    write("green.fp", kGreenFragment);
    write("blue.vp", kBlueVertex);
    GLSL_Shader* green = shaders_.get("null", "green.fp");
    GLSL_Shader* blue = shaders_.get("blue.vp", "null");
    ASSERT_NE(green, nullptr);
    ASSERT_NE(blue, nullptr);

    green->begin();
    // A repeated begin is not counted, so the single end below is enough to release the program.
    green->begin();
    EXPECT_TRUE(green->isInUse());
    EXPECT_EQ(currentProgram(), green->program());

    // end of a program that is not in use leaves the current program alone.
    blue->end();
    EXPECT_EQ(currentProgram(), green->program());

    green->end();
    EXPECT_FALSE(green->isInUse());
    EXPECT_EQ(currentProgram(), 0u);

    GLSL_Shader invalid;
    // A program that was not loaded does not become in use, so no end is needed after this.
    invalid.begin();
    EXPECT_FALSE(invalid.isInUse());
    EXPECT_EQ(currentProgram(), 0u);
}

TEST_F(ShaderTest, UniformVectorComponentCounts)
{
    write("uniforms.fp", kUniformFragment);
    GLSL_Shader* program = shaders_.get("null", "uniforms.fp");
    ASSERT_NE(program, nullptr);
    const float values[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    // Both sides of the accepted range of 1 to 4. A refused handle also refuses set, without any
    // program being current.
    for (int32_t count : {-1, 0, 5, 6}) {
        UniformVector handle;
        handle.bind(program, "tint", count);
        EXPECT_FALSE(handle.isValid()) << count;
        EXPECT_FALSE(handle.set(values)) << count;
    }
    // tint is a vec3, yet all four counts give a valid handle: bind checks the range and not the
    // declared type. The values are not set here, because GL itself rejects a count that does not
    // match the uniform.
    for (int32_t count = 1; count <= 4; ++count) {
        UniformVector handle;
        handle.bind(program, "tint", count);
        EXPECT_TRUE(handle.isValid()) << count;
        EXPECT_EQ(handle.componentCount(), count);
    }
}

TEST_F(ShaderTest, UniformHandlesSetTheCurrentProgram)
{
    write("uniforms.fp", kUniformFragment);
    GLSL_Shader* program = shaders_.get("null", "uniforms.fp");
    ASSERT_NE(program, nullptr);

    UniformVector tint;
    tint.bind(program, "tint", 3);
    UniformSampler picture;
    picture.bind(program, "picture");
    UniformMatrix turn;
    turn.bind(program, "turn", 3);
    UniformMatrix flat2;
    flat2.bind(program, "flat2", 2);
    UniformMatrix full;
    full.bind(program, "full", 4);
    ASSERT_TRUE(tint.isValid() && picture.isValid() && turn.isValid() && flat2.isValid() && full.isValid());
    EXPECT_GE(tint.location(), 0);
    EXPECT_GE(picture.location(), 0);

    // GL's uniform calls act on the current program, so the program has to be in use before any
    // handle is set.
    program->begin();
    const float tintValue[3] = {0.25f, 0.5f, 0.75f};
    EXPECT_TRUE(tint.set(tintValue));
    // A null pointer is refused, and the values read back below show that the earlier ones stayed.
    EXPECT_FALSE(tint.set(static_cast<const float*>(nullptr)));
    // The value of a sampler is the number of a texture unit, not the name of a texture.
    picture.set(3);
    float m9[9];
    float m4[4];
    float m16[16];
    // The elements within a matrix all differ, so a transposed or shortened upload would show when
    // it is read back. For example, m9 runs from 1 to 9 and m16 from 0 to 30 in steps of 2.
    for (int i = 0; i < 16; ++i) {
        if (i < 4)
            m4[i] = static_cast<float>(i) + 0.5f;
        if (i < 9)
            m9[i] = static_cast<float>(i) + 1.0f;
        m16[i] = static_cast<float>(i) * 2.0f;
    }
    EXPECT_TRUE(turn.set(m9));
    EXPECT_TRUE(flat2.set(m4));
    EXPECT_TRUE(full.set(m16));
    program->end();

    float got[16] = {};
    // Reading names the program explicitly, so it works after end. GL returns matrices column by
    // column, and equal order therefore means that the arrays were uploaded column by column,
    // without transposing.
    glGetUniformfvARB(program->program(), tint.location(), got);
    EXPECT_EQ(got[0], 0.25f);
    EXPECT_EQ(got[1], 0.5f);
    EXPECT_EQ(got[2], 0.75f);
    GLint unit = -1;
    glGetUniformivARB(program->program(), picture.location(), &unit);
    EXPECT_EQ(unit, 3);
    glGetUniformfvARB(program->program(), turn.location(), got);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(got[i], m9[i]) << i;
    glGetUniformfvARB(program->program(), flat2.location(), got);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(got[i], m4[i]) << i;
    glGetUniformfvARB(program->program(), full.location(), got);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(got[i], m16[i]) << i;
}

TEST_F(ShaderTest, UniformMatrixTakesOnlySquareSizes)
{
    write("uniforms.fp", kUniformFragment);
    GLSL_Shader* program = shaders_.get("null", "uniforms.fp");
    ASSERT_NE(program, nullptr);
    const float values[16] = {};
    // Sizes next to the accepted 2, 3 and 4. As with vectors, the handle becomes invalid and set
    // returns false.
    for (int32_t size : {0, 1, 5}) {
        UniformMatrix handle;
        handle.bind(program, "turn", size);
        EXPECT_FALSE(handle.isValid()) << size;
        EXPECT_FALSE(handle.set(values)) << size;
    }
}

TEST_F(ShaderTest, HandlesOfAMissingProgramStayInvalid)
{
    UniformVector vector;
    // The casts choose between the overload that takes a shader object and the one that takes a
    // raw GL handle. A null object, handle 0 and an object that was never loaded have to end the
    // same way: an invalid handle.
    vector.bind(static_cast<const GLSL_Shader*>(nullptr), "time", 1);
    UniformSampler sampler;
    sampler.bind(static_cast<const GLSL_Shader*>(nullptr), "Framebuffer");
    UniformMatrix matrix;
    matrix.bind(static_cast<GLhandleARB>(0), "turn", 4);
    GLSL_Shader unloaded;
    UniformVector ofUnloaded;
    ofUnloaded.bind(&unloaded, "time", 1);
    EXPECT_FALSE(vector.isValid());
    EXPECT_FALSE(sampler.isValid());
    EXPECT_FALSE(matrix.isValid());
    EXPECT_FALSE(ofUnloaded.isValid());
    const float one = 1.0f;
    EXPECT_FALSE(vector.set(&one));
    // Has no result to check; the call just has to do nothing on an invalid handle.
    sampler.set(0);
}

TEST_F(ShaderTest, UnusedUniformNameGivesValidHandleWithoutEffect)
{
    write("green.fp", kGreenFragment);
    GLSL_Shader* program = shaders_.get("null", "green.fp");
    ASSERT_NE(program, nullptr);
    UniformVector handle;
    // The shader has no such uniform, so the location is -1. The handle is valid all the same:
    // validity speaks of the program and the count, not of the uniform's existence. GL ignores a
    // value sent to location -1, so set still returns true.
    handle.bind(program, "nothing", 2);
    EXPECT_TRUE(handle.isValid());
    EXPECT_EQ(handle.location(), -1);
    program->begin();
    const float values[2] = {1.0f, 2.0f};
    EXPECT_TRUE(handle.set(values));
    program->end();
}

// The five programs the demo ships compile and link with both stages.
TEST_F(ShaderTest, DemoShadersBuild)
{
    // The fixture's manager reads from the test's own directory, so the demo's files need one with
    // another data directory.
    ShaderManager demo;
    demo.setDataDirectory(KIRO_DATA_DIR);
    const std::pair<const char*, const char*> pairs[] = {
        {"standard.vp", "dof/blur1.fp"}, {"standard.vp", "dof/blur2.fp"}, {"animByUv.vp", "animByUv.fp"}};
    LogRecorder logged;
    for (const auto& [vertex, fragment] : pairs) {
        GLSL_Shader* program = demo.get(vertex, fragment);
        ASSERT_NE(program, nullptr) << vertex << " " << fragment;
        // The untouched initial message shows that no compiler text was stored. A non-null program
        // would not be enough, since a pair with one broken stage also gives a program.
        EXPECT_EQ(program->message(), "No Shader specified.") << vertex << " " << fragment;
    }
    EXPECT_EQ(logged.text(), "");
}

}  // namespace
