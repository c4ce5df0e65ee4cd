// SceneRenderer with a real GL context: the view it sets (read back from the modelview matrix),
// the light state it leaves, the draw paths through materials (read back from pixels and GL
// feedback), and which transform sources the view and the geometry follow.
#include "support/scene_files.h"

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "render/material.h"
#include "render/texture.h"
#include "scenegraph/database.h"
#include "scenegraph/fx_scene.h"
#include "scenegraph/scene_renderer.h"

using namespace KiroSceneGraph;

namespace {

using Matrix = std::array<GLfloat, 16>;

// The result keeps GL's column-major order, so elements 12, 13 and 14 hold the translation. The
// tests call this after `render` returns, so they rely on the renderer leaving its view on the
// matrix stack.
Matrix modelview()
{
    Matrix m{};
    glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
    return m;
}

// The matrix gluLookAt makes from the identity.
Matrix lookAt(double ex, double ey, double ez, double cx, double cy, double cz)
{
    // Building the expected matrix between a push and a pop leaves the matrix under test
    // untouched. That matters because C++ does not fix the order in which `modelview()` and
    // `lookAt(...)` are evaluated as arguments of one call. The up vector is fixed at +y, so the
    // line from eye to centre must not be vertical.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    gluLookAt(ex, ey, ez, cx, cy, cz, 0, 1, 0);
    const Matrix m = modelview();
    glPopMatrix();
    return m;
}

void expectMatrixNear(const Matrix& actual, const Matrix& expected)
{
    // A failure names the element: 12 to 14 point to a wrong position, the upper 3x3 to a wrong
    // orientation.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "element " << i;
}

// Reads back what GL stored. For `GL_POSITION` that is the eye-space position, already multiplied
// by the modelview that was current when the light was set.
std::array<GLfloat, 4> lightParameter(GLenum light, GLenum parameter)
{
    std::array<GLfloat, 4> v{};
    glGetLightfv(light, parameter, v.data());
    return v;
}

// Window-space x of the first vertex drawn by `draw`, through GL feedback.
template <class Draw>
std::vector<GLfloat> feedbackVertices(Draw draw)
{
    // The buffer has to be registered before feedback mode is entered. A triangle takes 11 values:
    // the token, the vertex count and three times x, y, z.
    std::vector<GLfloat> buffer(4096);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    // Leaving feedback mode returns the number of values written, or a negative number if the
    // buffer overflowed. In that case the loop does not run and the result is empty, which the
    // callers' size checks catch.
    const GLint used = glRenderMode(GL_RENDER);
    std::vector<GLfloat> xs;
    for (GLint i = 0; i < used;) {
        // Collects x for each vertex of each polygon, in drawing order, so one unclipped triangle
        // gives three entries. `GL_3D` writes three values per vertex, hence the step of 3.
        if (buffer[i] == GL_POLYGON_TOKEN) {
            const int count = static_cast<int>(buffer[i + 1]);
            i += 2;
            for (int v = 0; v < count; ++v, i += 3)
                xs.push_back(buffer[i]);
        } else {
            // Anything outside a polygon record is passed over one value at a time.
            ++i;
        }
    }
    return xs;
}

// Records the light state it finds when its pass begins.
class ProbePass : public MaterialPass {
public:
    // The log is borrowed: it has to live as long as the pass can still be drawn.
    ProbePass(MaterialShader* owner, std::vector<std::string>* log) : MaterialPass(owner), log_(log) {}
    void begin() override
    {
        // The state is taken here, in the middle of a render, because the renderer switches the
        // lights off before it returns. Light 2 is recorded to show that no more lights are on
        // than the scene holds.
        log_->push_back("lighting " + std::to_string(int(glIsEnabled(GL_LIGHTING))) + " light0 " +
                        std::to_string(int(glIsEnabled(GL_LIGHT0))) + " light1 " +
                        std::to_string(int(glIsEnabled(GL_LIGHT1))) + " light2 " +
                        std::to_string(int(glIsEnabled(GL_LIGHT2))));
    }
    void end() override {}

private:
    std::vector<std::string>* log_;
};

class SceneRendererTest : public SceneFileTest {
protected:
    SceneRendererTest() : SceneFileTest("kiro-renderer", "R.dae") {}

    void SetUp() override
    {
        SceneFileTest::SetUp();
        // A known perspective for tests that do not set their own. Modelview is left as the
        // current mode, so a test can call `glLoadIdentity` or `glTranslatef` directly to set the
        // caller's view.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(60.0, 4.0 / 3.0, 0.1, 100.0);
        glMatrixMode(GL_MODELVIEW);
        renderer_ = SceneRenderer::instance();
    }

    // Every scene here is complete: none falls back to defaults.
    FxScene* load(const std::string& sceneText)
    {
        // Hides the base class's `load` to add the check on fallbacks. It uses EXPECT, since
        // ASSERT cannot be used in a function that returns a value.
        FxScene* scene = SceneFileTest::load(sceneText);
        EXPECT_TRUE(Database::instance()->fallbacks().empty());
        return scene;
    }
    void cameraFiles() const
    {
        file("Cam-Camera", "R.dae/Cam-Camera 0 0 0");
        file("Cam1", "R.dae/Cam1 0 0 0");
        file("Cam2", "R.dae/Cam2 0 0 0");
    }

    SceneRenderer* renderer_ = nullptr;
};

}  // namespace

TEST_F(SceneRendererTest, DefaultPicksTheSmallestCameraName)
{
    // The scene below lists Cam2 first, so taking the first camera in file order would put the eye
    // at (0, 0, 5) instead of Cam1's (1, 2, 3).
    cameraFiles();
    file("X1", "R.dae/X1 " + translation(1, 2, 3));
    file("X2", "R.dae/X2 " + translation(0, 0, 5));
    FxScene* scene = load("R.dae/Scene 2\n"
                          "R.dae/Second 0 R.dae/X2 null null R.dae/Cam2 0\n"
                          "R.dae/First 0 R.dae/X1 null null R.dae/Cam1 0\n");
    renderer_->render(scene, "default");
    expectMatrixNear(modelview(), lookAt(1, 2, 3, 1, 2, 2));
    // An explicit name overrides the default choice and replaces the view left by the previous
    // render.
    renderer_->render(scene, "R.dae/Cam2");
    expectMatrixNear(modelview(), lookAt(0, 0, 5, 0, 0, 4));
}

TEST_F(SceneRendererTest, NoCameraLeavesTheCallersModelview)
{
    cameraFiles();
    file("X", "R.dae/X " + translation(1, 2, 3));
    // A translation combined with a rotation, so that a renderer which resets the modelview to
    // identity would be noticed.
    glLoadIdentity();
    glTranslatef(5, 6, 7);
    glRotatef(30, 0, 1, 0);
    const Matrix callers = modelview();

    FxScene* none = load("R.dae/Scene 1\nR.dae/Node 0 R.dae/X null null null 0\n");
    renderer_->render(none, "default");
    expectMatrixNear(modelview(), callers);

    // A camera name the scene does not hold sets no view either.
    FxScene* some = load("R.dae/Scene 1\nR.dae/Node 0 R.dae/X null null R.dae/Cam1 0\n");
    renderer_->render(some, "R.dae/NoSuchCamera");
    expectMatrixNear(modelview(), callers);
    // The scene does hold a camera, so the unchanged view comes from the name not matching, not
    // from an empty camera list.
    EXPECT_EQ(some->cameras.size(), 1u);
}

TEST_F(SceneRendererTest, CameraWithoutAimLooksDownItsWorldMinusZ)
{
    cameraFiles();
    file("X", "R.dae/X " + translation(1, 2, 3));
    // Rotated 90 degrees about y: its -z points along -x.
    file("Y", "R.dae/Y 0 0 -1 0  0 1 0 0  1 0 0 0  4 0 0 1");
    FxScene* scene = load("R.dae/Scene 1\nR.dae/C 0 R.dae/X null null R.dae/Cam-Camera 0\n");
    renderer_->render(scene, "default");
    expectMatrixNear(modelview(), lookAt(1, 2, 3, 1, 2, 2));

    FxScene* turned = load("R.dae/Scene 1\nR.dae/C 0 R.dae/Y null null R.dae/Cam-Camera 0\n");
    renderer_->render(turned, "default");
    // The file lists the matrix column by column: the third group, (1, 0, 0), is the node's z axis
    // and the last one puts the eye at (4, 0, 0). One step along -z therefore ends at (3, 0, 0).
    expectMatrixNear(modelview(), lookAt(4, 0, 0, 3, 0, 0));
}

// The aim is found by name: the camera node is `R.dae/C` and its sibling is `R.dae/C_aim`. The aim
// replaces the direction given by the camera's own rotation.
TEST_F(SceneRendererTest, CameraWithAnAimLooksAtIt)
{
    cameraFiles();
    file("X", "R.dae/X " + translation(0, 5, 5));
    file("A", "R.dae/A " + translation(2, 0, 0));
    file("P", "R.dae/P " + translation(0, 0, 1));
    // The aim sits at the world origin: its parent's translation is cancelled by its own.
    FxScene* scene = load("R.dae/Scene 1\n"
                          "R.dae/Rig 0 null null null null 2\n"
                          "  R.dae/C 0 R.dae/X null null R.dae/Cam-Camera 0\n"
                          "  R.dae/C_aim 0 null null null null 0\n");
    // Neither the rig nor the aim has a transform here, so the target is the world origin.
    renderer_->render(scene, "default");
    expectMatrixNear(modelview(), lookAt(0, 5, 5, 0, 0, 0));

    FxScene* moved = load("R.dae/Scene 1\n"
                          "R.dae/Rig 0 R.dae/P null null null 2\n"
                          "  R.dae/C 0 R.dae/X null null R.dae/Cam-Camera 0\n"
                          "  R.dae/C_aim 0 R.dae/A null null null 0\n");
    renderer_->render(moved, "default");
    // Both ends include the rig's shift of (0, 0, 1): the eye goes from (0, 5, 5) to (0, 5, 6) and
    // the aim from (2, 0, 0) to (2, 0, 1). Using local positions would miss the last unit in z.
    expectMatrixNear(modelview(), lookAt(0, 5, 6, 2, 0, 1));
}

TEST_F(SceneRendererTest, LightsInNameOrderWithColourTimesIntensity)
{
    cameraFiles();
    file("L1", "R.dae/L1 0 0.5 0.5 0.5 1 2 0 0");
    file("L2", "R.dae/L2 0 0.25 0.5 1 0.5 1 0 0");
    file("X", "R.dae/X " + translation(3, 4, 5));
    file("CX", "R.dae/CX " + translation(0, 0, 10));
    file("M", "R.dae/M 3 0 0 0 1 0 0 0 1 0 0 0 1 0 null 3 0 1 2 0 0");
    // L2 is listed before L1, so assigning GL lights in file order would swap the two and fail the
    // diffuse checks below.
    FxScene* scene = load("R.dae/Scene 3\n"
                          "R.dae/B 0 R.dae/X null R.dae/L2 null 0\n"
                          "R.dae/A 0 null R.dae/M R.dae/L1 null 0\n"
                          "R.dae/C 0 R.dae/CX null null R.dae/Cam1 0\n");
    // Gives light 2 a known state, so the later checks on it show whether the renderer switched it
    // on.
    glDisable(GL_LIGHT2);
    renderer_->render(scene, "default");
    EXPECT_EQ(renderer_->lightCount(), 2);

    // L1 has colour (0.5, 0.5, 0.5, 1) and intensity 2, which gives (1, 1, 1, 2). Alpha is scaled
    // too, and GL stores the 2 without clamping it.
    const auto diffuse0 = lightParameter(GL_LIGHT0, GL_DIFFUSE);
    EXPECT_FLOAT_EQ(diffuse0[0], 1.0f);
    EXPECT_FLOAT_EQ(diffuse0[1], 1.0f);
    EXPECT_FLOAT_EQ(diffuse0[2], 1.0f);
    EXPECT_FLOAT_EQ(diffuse0[3], 2.0f);
    const auto diffuse1 = lightParameter(GL_LIGHT1, GL_DIFFUSE);
    EXPECT_FLOAT_EQ(diffuse1[0], 0.25f);
    EXPECT_FLOAT_EQ(diffuse1[2], 1.0f);
    EXPECT_FLOAT_EQ(diffuse1[3], 0.5f);

    // Positions are stored in eye space: through the view from (0, 0, 10) towards -z, which
    // moves points by (0, 0, -10). L1's node has no transform: the world origin.
    const auto position0 = lightParameter(GL_LIGHT0, GL_POSITION);
    EXPECT_NEAR(position0[0], 0.0f, 1e-5f);
    EXPECT_NEAR(position0[2], -10.0f, 1e-5f);
    // A w of 1 makes this a positional light; 0 would make it directional.
    EXPECT_FLOAT_EQ(position0[3], 1.0f);
    const auto position1 = lightParameter(GL_LIGHT1, GL_POSITION);
    EXPECT_NEAR(position1[0], 3.0f, 1e-5f);
    EXPECT_NEAR(position1[1], 4.0f, 1e-5f);
    // World z 5 seen from z 10 is 5 - 10 = -5.
    EXPECT_NEAR(position1[2], -5.0f, 1e-5f);

    // Afterwards the lights and lighting are off again; no third light was touched.
    EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT1));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT2));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));

    // While the geometry is drawn, lighting and both lights are on.
    std::vector<std::string> states;
    MaterialShader probe;
    probe.addPass(new ProbePass(&probe, &states));
    // Node A carries the only mesh, and the probe shader has one pass, so exactly one log entry is
    // expected. The mesh file names no material, which is why the test attaches one.
    FxSurface* surface = scene->findNode("R.dae/A")->mesh->surfaces[0].get();
    surface->setMaterial(new FxMaterial());
    surface->material->shader = &probe;
    renderer_->render(scene, "default");
    EXPECT_EQ(states, (std::vector<std::string>{"lighting 1 light0 1 light1 1 light2 0"}));
    // The probe is a local and ends with this function, while the fixture still holds the scene,
    // so the material must let go of it first.
    surface->material->shader = nullptr;
}

TEST_F(SceneRendererTest, SceneWithoutLightsLeavesLightingAsItWas)
{
    file("X", "R.dae/X " + translation(0, 0, 0));
    FxScene* scene = load("R.dae/Scene 1\nR.dae/N 0 R.dae/X null null null 0\n");
    // Both starting states are tried: a renderer that ends by disabling lighting fails the first
    // check, one that ends by enabling it fails the second.
    glEnable(GL_LIGHTING);
    renderer_->render(scene, "default");
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    glDisable(GL_LIGHTING);
    renderer_->render(scene, "default");
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_EQ(renderer_->lightCount(), 0);
}

TEST_F(SceneRendererTest, MoreLightsThanTheGLOffersAreSkipped)
{
    GLint maxLights = 0;
    glGetIntegerv(GL_MAX_LIGHTS, &maxLights);
    ASSERT_GE(maxLights, 8);
    // Three more than fit, so the renderer has to stop at the limit. Setting a light past it would
    // raise a GL error, which the `glGetError` check below would report.
    const int count = maxLights + 3;
    std::string sceneText = "R.dae/Scene " + std::to_string(count) + "\n";
    for (int i = 0; i < count; ++i) {
        // Zero-padded so name order is number order.
        char id[16];
        std::snprintf(id, sizeof id, "L%03d", i);
        // Each light is white with intensity i + 1, so the diffuse value in a GL light tells which
        // scene light landed there.
        file(id, std::string("R.dae/") + id + " 0 1 1 1 1 " + std::to_string(i + 1) + " 0 0");
        sceneText += std::string("R.dae/N") + id + " 0 null null R.dae/" + id + " null 0\n";
    }
    FxScene* scene = load(sceneText);
    // All the lights are loaded; the cut happens only when rendering.
    ASSERT_EQ(scene->lights.size(), size_t(count));
    renderer_->render(scene, "default");
    EXPECT_EQ(renderer_->lightCount(), maxLights);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The last light the GL has holds the last light that fitted.
    const auto diffuse = lightParameter(static_cast<GLenum>(GL_LIGHT0 + maxLights - 1), GL_DIFFUSE);
    // With eight GL lights, the last slot is index 7 and holds L007, whose intensity is 8.
    EXPECT_FLOAT_EQ(diffuse[0], float(maxLights));
    for (int i = 0; i < maxLights; ++i)
        EXPECT_FALSE(glIsEnabled(static_cast<GLenum>(GL_LIGHT0 + i)));
}

namespace {

// Adds its colour into the frame buffer while its pass is on, and counts its calls.
class AddColourPass : public MaterialPass {
public:
    AddColourPass(MaterialShader* owner, float r, float g, float b, std::vector<std::string>* log, std::string tag)
        : MaterialPass(owner), r_(r), g_(g), b_(b), log_(log), tag_(std::move(tag))
    {
    }
    void begin() override
    {
        log_->push_back("begin " + tag_);
        // Additive blending makes the pixel a sum over the draws, so a missing or repeated draw
        // changes the final colour.
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        glColor4f(r_, g_, b_, 1.0f);
    }
    void end() override
    {
        log_->push_back("end " + tag_);
        // Back to black with blending off, so a draw outside a pass cannot add colour.
        glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
        glDisable(GL_BLEND);
    }

private:
    float r_, g_, b_;
    std::vector<std::string>* log_;
    std::string tag_;
};

}  // namespace

TEST_F(SceneRendererTest, TwoPassesDrawTwiceEachBetweenItsBeginAndEnd)
{
    // A quad filling the view at the origin; no camera, so the caller's identity view holds.
    file("M", "R.dae/M 4 -1 -1 0 1 -1 0 1 1 0 -1 1 0 0 0 1 3 null 4 0 1 2 3 0 0");
    FxScene* scene = load("R.dae/Scene 1\nR.dae/N 0 null R.dae/M null null 0\n");
    // With both matrices at identity, the quad's corners at -1 and 1 are the edges of the view, so
    // the centre pixel is covered.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    std::vector<std::string> log;
    MaterialShader shader;
    // Each pass has its own channel: 0.25 of 255 is about 64 in red and 0.5 is about 128 in green.
    // Drawing the first pass twice would give red 128 instead.
    shader.addPass(new AddColourPass(&shader, 0.25f, 0.0f, 0.0f, &log, "0"));
    shader.addPass(new AddColourPass(&shader, 0.0f, 0.5f, 0.0f, &log, "1"));
    FxSurface* surface = scene->findNode("R.dae/N")->mesh->surfaces[0].get();
    auto* material = new FxMaterial();
    material->shader = &shader;
    surface->setMaterial(material);

    // Colour outside the passes is black: only draws inside begin / end add colour.
    glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
    renderer_->render(scene, "default");
    const std::vector<uint8_t> pixel = readPixel(kWidth / 2, kHeight / 2);
    EXPECT_NEAR(pixel[0], 64, 2);
    EXPECT_NEAR(pixel[1], 128, 2);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_EQ(log, (std::vector<std::string>{"begin 0", "end 0", "begin 1", "end 1"}));

    // A material shader without passes draws nothing.
    MaterialShader empty;
    material->shader = &empty;
    // The earlier colours are cleared and the current colour is white, so any draw at all would
    // show in the red channel.
    glClear(GL_COLOR_BUFFER_BIT);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    renderer_->render(scene, "default");
    EXPECT_EQ(readPixel(kWidth / 2, kHeight / 2)[0], 0);
    material->shader = nullptr;     // the scene must not outlive the shaders on the stack
    scene_.reset();
}

TEST_F(SceneRendererTest, DiffuseTexturePathLeavesTexturingOffAndTheTextureBound)
{
    {
        const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0};
        const uint8_t pixel[3] = {0, 0, 255};   // blue-green-red: red
        // Binary mode keeps the bytes unchanged, and the enclosing block closes the stream, so the
        // file is complete on disk before the scene is loaded.
        std::ofstream out(dataDir_ + "/red.tga", std::ios::binary);
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        out.write(reinterpret_cast<const char*>(pixel), sizeof pixel);
    }
    file("Red", "R.dae/Red 0 0 0 0 1 1 1 1 0 0 0 0 0 0 0 0 0 red.tga null null null null null null null");
    file("M", "R.dae/M 4 -1 -1 0 1 -1 0 1 1 0 -1 1 0 0 1 0 0 1 3 R.dae/Red 4 0 1 2 3 0 4 0 0 0 0");
    FxScene* scene = load("R.dae/Scene 1\nR.dae/N 0 null R.dae/M null null 0\n");
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    FxMaterial* material = scene->findNode("R.dae/N")->mesh->surfaces[0]->material;
    ASSERT_NE(material, nullptr);
    ASSERT_NE(material->diffuse, nullptr);

    renderer_->render(scene, "default");
    const std::vector<uint8_t> pixel = readPixel(kWidth / 2, kHeight / 2);
    EXPECT_GT(pixel[0], 200);
    // Low green is what tells the red texture from an untextured white quad, which would also pass
    // the check on red.
    EXPECT_LT(pixel[1], 50);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), material->diffuse->name());
    // The renderer leaves the texture bound, so the test unbinds it to keep it out of later GL
    // work.
    glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(SceneRendererTest, SourceMatrixWithoutUpdateTransformMovesGeometryNotTheCamera)
{
    cameraFiles();
    file("CX", "R.dae/CX " + translation(0, 0, 10));
    file("BX", "R.dae/BX " + translation(0, 0, 0));
    file("M", "R.dae/M 3 0 0 0 1 0 0 0 1 0 0 0 1 0 null 3 0 1 2 0 0");
    FxScene* scene = load("R.dae/Scene 2\n"
                          "R.dae/Cam 0 R.dae/CX null null R.dae/Cam-Camera 0\n"
                          "R.dae/Box 0 R.dae/BX R.dae/M null null 0\n");
    FxNode* cam = scene->findNode("R.dae/Cam");
    FxNode* box = scene->findNode("R.dae/Box");
    auto drawnX = [&] { return feedbackVertices([&] { renderer_->render(scene, "default"); }); };

    const std::vector<GLfloat> before = drawnX();
    ASSERT_EQ(before.size(), 3u);
    // Element 12 is the x translation. Writing it directly changes the source matrix without the
    // `updateTransform` call that the view depends on.
    cam->transform->transform()->matrix[12] = 3.0f;
    box->transform->transform()->matrix[12] = 1.0f;
    const std::vector<GLfloat> after = drawnX();
    ASSERT_EQ(after.size(), 3u);
    // The box moved right by one unit seen from the unmoved camera.
    EXPECT_GT(after[0], before[0] + 10.0f);
    expectMatrixNear(modelview(), lookAt(0, 0, 10, 0, 0, 9));

    // Only now does the camera pick up the 3 written above, and the view moves with it.
    cam->updateTransform();
    renderer_->render(scene, "default");
    expectMatrixNear(modelview(), lookAt(3, 0, 10, 3, 0, 9));
}

TEST_F(SceneRendererTest, LightWithoutTransformSitsAtTheViewOrigin)
{
    file("L", "R.dae/L 0 1 1 1 1 1 0 0");
    FxScene* scene = load("R.dae/Scene 1\nR.dae/N 0 null null R.dae/L null 0\n");
    glLoadIdentity();
    // With no camera in the scene, this matrix stays in force as the view. GL multiplies a light's
    // position by the modelview, so the world origin is stored as (1, 2, 3).
    glTranslatef(1, 2, 3);
    renderer_->render(scene, "default");
    const auto position = lightParameter(GL_LIGHT0, GL_POSITION);
    EXPECT_NEAR(position[0], 1.0f, 1e-5f);
    EXPECT_NEAR(position[1], 2.0f, 1e-5f);
    EXPECT_NEAR(position[2], 3.0f, 1e-5f);
    EXPECT_FLOAT_EQ(position[3], 1.0f);
}

TEST_F(SceneRendererTest, TreeDeeperThanTheModelviewStackDrawsInPlace)
{
    GLint maxDepth = 0;
    glGetIntegerv(GL_MAX_MODELVIEW_STACK_DEPTH, &maxDepth);
    // One `glPushMatrix` per level would overflow a stack this size, raising a GL error and
    // putting the leaf in the wrong place. With a stack of 32 the tree has 52 levels.
    const int levels = maxDepth + 20;
    ASSERT_LT(levels, 256);
    // Each level moves 0.01 along x; the leaf carries a triangle.
    file("Step", "R.dae/Step " + translation(0.01f, 0, 0));
    file("M", "R.dae/M 3 0 0 0 1 0 0 0 1 0 0 0 1 0 null 3 0 1 2 0 0");
    std::string text = "R.dae/Scene 1\n";
    // Builds a single chain: each node declares one child, except the last, which declares none
    // and holds the mesh.
    for (int i = 0; i < levels; ++i) {
        const bool leaf = i + 1 == levels;
        text += "R.dae/N" + std::to_string(i) + " 0 R.dae/Step " + (leaf ? "R.dae/M" : "null") + " null null " +
                (leaf ? "0" : "1") + "\n";
    }
    FxScene* scene = load(text);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A flat projection makes window x linear in world x. For 52 levels the first vertex is at
    // 0.52, which is (0.52 + 2) / 4 = 0.63 of the width.
    glOrtho(-2, 2, -2, 2, -2, 2);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const std::vector<GLfloat> xs = feedbackVertices([&] { renderer_->render(scene, "default"); });
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ASSERT_EQ(xs.size(), 3u);
    // Window x of the first vertex: the accumulated shift, levels * 0.01, over the 4-unit view.
    const float expected = (float(levels) * 0.01f + 2.0f) / 4.0f * float(kWidth);
    EXPECT_NEAR(xs[0], expected, 0.5f);
    // The caller's identity matrix is back after the draw, and the depth of 1 below means nothing
    // was left pushed.
    expectMatrixNear(modelview(), Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);
}
