// The demo's content through the real GL: every picture the build made decodes through DevIL
// into a texture of the expected size and holds what its layer relies on (black where it must
// be transparent or clamped, bright where it shows), both scene databases load through
// loadScene with every reference resolved and with the nodes the layers look up, and the scene
// renderer, with each scene's own camera and lights, shows the model lit and whole in frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl.h"
#include "render/texture.h"
#include "scenegraph/database.h"
#include "scenegraph/fx_scene.h"
#include "scenegraph/scene_renderer.h"
#include "support/gl_fixture.h"
#include "support/pig_alone.h"

using namespace KiroSceneGraph;

namespace {

const std::string kData = KIRO_DATA_DIR;

// RGB texels of the bound texture, top row first (texture row t = 0 is the picture's top row).
std::vector<uint8_t> texels(const Texture& t)
{
    std::vector<uint8_t> out(static_cast<size_t>(t.width()) * static_cast<size_t>(t.height()) * 3);
    t.bind();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    t.unbind();
    return out;
}

struct Picture {
    const char* name;
    int width, height;
};

const Picture kPictures[] = {
    {"creds.jpg", 1024, 512},    {"greets.jpg", 1024, 512},  {"zorivuvad.jpg", 1024, 512},
    {"piggytext.jpg", 1024, 512}, {"zembla.jpg", 1024, 512}, {"ring.jpg", 512, 512},
    {"partikel_2.jpg", 256, 256}, {"piggy.jpg", 512, 512},
};

class ContentPictures : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        container = std::make_unique<GL_TextureContainer>();
    }
    void TearDown() override
    {
        container.reset();
        GLTest::TearDown();
    }

    // The picture as the layers load it, and its texels.
    std::vector<uint8_t> load(const char* name, int* w, int* h)
    {
        Texture* t = container->load(kData + "/" + name, GL_REPEAT, GL_REPEAT, GL_LINEAR);
        if (!t)
            return {};
        *w = t->width();
        *h = t->height();
        return texels(*t);
    }

    std::unique_ptr<GL_TextureContainer> container;
};

int brightness(const std::vector<uint8_t>& px, int w, int x, int y)
{
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
    return std::max({px[i], px[i + 1], px[i + 2]});
}

TEST_F(ContentPictures, EveryPictureDecodesAtItsPowerOfTwoSize)
{
    for (const Picture& p : kPictures) {
        int w = 0, h = 0;
        std::vector<uint8_t> px = load(p.name, &w, &h);
        ASSERT_FALSE(px.empty()) << p.name;
        EXPECT_EQ(w, p.width) << p.name;
        EXPECT_EQ(h, p.height) << p.name;
        EXPECT_GT(*std::max_element(px.begin(), px.end()), 200) << p.name << " is not bright anywhere";
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The overlays blend black as transparent and bob up and down with the music, so their
// corners are black and their text lies in the band that stays on screen (12 % to 74 % of the
// height).
TEST_F(ContentPictures, OverlayTextStaysInsideTheBandThatIsAlwaysOnScreen)
{
    for (const char* name : {"creds.jpg", "greets.jpg", "piggytext.jpg"}) {
        int w = 0, h = 0;
        std::vector<uint8_t> px = load(name, &w, &h);
        ASSERT_FALSE(px.empty()) << name;
        int inside = 0, outside = 0;
        for (int y = 0; y < h; ++y) {
            bool inBand = y >= h * 12 / 100 && y < h * 74 / 100;
            for (int x = 0; x < w; ++x) {
                int b = brightness(px, w, x, y);
                if (b > 200 && inBand)
                    ++inside;
                if (b > 48 && !inBand)
                    ++outside;
            }
        }
        EXPECT_GT(inside, 2000) << name;
        EXPECT_EQ(outside, 0) << name;
        EXPECT_LT(brightness(px, w, 0, 0) + brightness(px, w, w - 1, h - 1), 8) << name;
    }
}

// The pig's floor clamps the ring picture at its edges, so the whole border must be black;
// the ring is bright along each of the four half axes from the centre and dark in the middle.
TEST_F(ContentPictures, RingIsBrightOnABlackBorder)
{
    int w = 0, h = 0;
    std::vector<uint8_t> px = load("ring.jpg", &w, &h);
    ASSERT_FALSE(px.empty());
    int border = 0;
    for (int i = 0; i < w; ++i) {
        for (int y : {0, 1, h - 2, h - 1})
            border = std::max(border, brightness(px, w, i, y));
        for (int x : {0, 1, w - 2, w - 1})
            border = std::max(border, brightness(px, w, x, i));
    }
    EXPECT_EQ(border, 0);
    struct Axis {
        const char* name;
        int dx, dy;
    };
    for (const Axis& axis : {Axis{"right", 1, 0}, Axis{"left", -1, 0}, Axis{"up", 0, 1}, Axis{"down", 0, -1}}) {
        int brightest = 0;
        for (int step = 0; step < w / 2 - 1; ++step)
            brightest = std::max(brightest, brightness(px, w, w / 2 + axis.dx * step, h / 2 + axis.dy * step));
        EXPECT_GT(brightest, 220) << "no bright ring to the " << axis.name;
    }
    EXPECT_LT(brightness(px, w, w / 2, h / 2), 40);
}

TEST_F(ContentPictures, GlowIsWhiteInTheMiddleAndBlackAtTheEdges)
{
    int w = 0, h = 0;
    std::vector<uint8_t> px = load("partikel_2.jpg", &w, &h);
    ASSERT_FALSE(px.empty());
    EXPECT_GT(brightness(px, w, w / 2, h / 2), 240);
    EXPECT_LT(brightness(px, w, 0, h / 2) + brightness(px, w, w / 2, 0) + brightness(px, w, 0, 0), 6);
}

// ---------------------------------------------------------------------------------------------
// Scenes
// ---------------------------------------------------------------------------------------------

class ContentScenes : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        Database::instance()->clear();
        Database::instance()->setDataDirectory(kData);
    }
    void TearDown() override
    {
        Database::instance()->clear();
        Database::instance()->setDataDirectory("data");
        GLTest::TearDown();
    }

    // Draws the scene with its own first camera and lights under the window's projection, and
    // returns the share of lit pixels in the frame and along its border.
    static void renderShares(FxScene* scene, double* frameShare, double* borderShare, double* meanLit)
    {
        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(45.0, static_cast<double>(kWidth) / kHeight, 0.1f, 100.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        SceneRenderer::instance()->render(scene, "default");
        glDisable(GL_DEPTH_TEST);
        std::vector<uint8_t> px = readPixels(0, 0, kWidth, kHeight);
        size_t lit = 0, edge = 0, edgeCount = 0;
        double sum = 0.0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* p = &px[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4];
                int b = std::max({p[0], p[1], p[2]});
                bool isLit = b > 24;
                bool onEdge = x < 2 || y < 2 || x >= kWidth - 2 || y >= kHeight - 2;
                if (isLit) {
                    ++lit;
                    sum += b;
                }
                if (onEdge) {
                    ++edgeCount;
                    if (isLit)
                        ++edge;
                }
            }
        }
        *frameShare = static_cast<double>(lit) / (kWidth * kHeight);
        *borderShare = static_cast<double>(edge) / static_cast<double>(edgeCount);
        *meanLit = lit ? sum / static_cast<double>(lit) : 0.0;
    }
};

TEST_F(ContentScenes, PigLoadsWithWhatItsLayerLooksUp)
{
    std::unique_ptr<FxScene> scene(loadScene("Pig.dae", "scene"));
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(Database::instance()->fallbacks().empty()) << Database::instance()->fallbacks().front();
    FxNode* root = scene->findNode("Pig.dae/Scene");
    ASSERT_NE(root, nullptr);
    FxNode* model = root->findChild("Pig.dae/ZBrushPolyMesh3D_defa");
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->hasTransform());
    ASSERT_TRUE(model->hasMesh());
    ASSERT_FALSE(model->mesh->surfaces.empty());
    ASSERT_NE(model->mesh->surfaces[0]->material, nullptr);
    EXPECT_NE(model->mesh->surfaces[0]->material->diffuse, nullptr);
    ASSERT_NE(scene->firstCamera(), nullptr);
    EXPECT_NE(scene->firstCamera()->aim, nullptr);
    EXPECT_EQ(scene->lights.size(), 2u);

    double frame = 0, border = 0, mean = 0;
    {
        const PigAlone stageOut(scene.get());
        ASSERT_EQ(stageOut.held(), 2u) << "no floor or backdrop node";
        renderShares(scene.get(), &frame, &border, &mean);
    }
    // Framed small, in the lower middle, so that the overlays fit around it.
    EXPECT_GT(frame, 0.03) << "the pig is too small or not drawn";
    EXPECT_LT(frame, 0.6);
    EXPECT_EQ(border, 0.0) << "the pig is cut by the frame";
    EXPECT_GT(mean, 80.0) << "the pig is barely lit";
}

// The pig's stage fills the frame at 4:3 and at 16:9: the upper part (where the frame was a
// black void before the backdrop) shows the dim backdrop, neither black nor bright, and so do
// the sides of the wide frame; the floor fills the lower part around the pig.
TEST_F(ContentScenes, PigStageFillsTheFrameAtEveryAspect)
{
    std::unique_ptr<FxScene> scene(loadScene("Pig.dae", "scene"));
    ASSERT_NE(scene, nullptr);
    struct Aspect {
        const char* name;
        int height;  // of a band kWidth wide, in the window
    };
    for (const Aspect& a : {Aspect{"4:3", kWidth * 3 / 4}, Aspect{"16:9", kWidth * 9 / 16}}) {
        SCOPED_TRACE(a.name);
        ASSERT_LE(a.height, kHeight);
        glViewport(0, 0, kWidth, a.height);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(45.0, static_cast<double>(kWidth) / a.height, 0.1f, 100.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        SceneRenderer::instance()->render(scene.get(), "default");
        glDisable(GL_DEPTH_TEST);
        const std::vector<uint8_t> px = readPixels(0, 0, kWidth, a.height);
        // Share of near-black pixels and mean luma (0..255) over rows y0..y1 (counted from the
        // bottom) and columns x0..x1.
        auto measure = [&](int x0, int x1, int y0, int y1, double* black, double* luma) {
            size_t dark = 0, count = 0;
            double sum = 0.0;
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const uint8_t* p = &px[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4];
                    const double l = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
                    dark += l < 6.0;
                    sum += l;
                    ++count;
                }
            }
            *black = static_cast<double>(dark) / static_cast<double>(count);
            *luma = sum / static_cast<double>(count);
        };
        double black = 0, luma = 0;
        measure(0, kWidth, a.height * 55 / 100, a.height, &black, &luma);
        EXPECT_LT(black, 0.02) << "the upper frame is a void";
        EXPECT_GT(luma, 15.0) << "the backdrop is too dark to see on a projector";
        EXPECT_LT(luma, 90.0) << "the backdrop is not dim";
        for (int x0 : {0, kWidth * 9 / 10}) {
            // Black only in the floor's seams and the far hills' shadow.
            measure(x0, x0 + kWidth / 10, 0, a.height, &black, &luma);
            EXPECT_LT(black, 0.15) << "a side of the frame is black from x " << x0;
            EXPECT_GT(luma, 12.0) << "a side of the frame is dark from x " << x0;
        }
        measure(0, kWidth, 0, a.height / 4, &black, &luma);
        EXPECT_LT(black, 0.2) << "no floor in the lower frame";
        EXPECT_GT(luma, 12.0) << "the floor is too dark";
    }
}

TEST_F(ContentScenes, ScatteredFigureLoadsWithWhatItsLayerLooksUp)
{
    std::unique_ptr<FxScene> scene(loadScene("ManScattered.dae", "scene"));
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(Database::instance()->fallbacks().empty()) << Database::instance()->fallbacks().front();
    FxNode* root = scene->findNode("ManScattered.dae/Scene");
    ASSERT_NE(root, nullptr);
    FxNode* model = root->findChild("ManScattered.dae/ZBrushPolyMesh3D_None");
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->hasMesh());
    ASSERT_FALSE(model->mesh->surfaces.empty());
    FxNode* camera = scene->findCamera("ManScattered.dae/Camera-Camera");
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(camera->hasTransform());
    EXPECT_NE(camera->aim, nullptr);
    EXPECT_EQ(scene->firstCamera(), camera);
    EXPECT_EQ(scene->lights.size(), 2u);

    double frame = 0, border = 0, mean = 0;
    renderShares(scene.get(), &frame, &border, &mean);
    EXPECT_GT(frame, 0.015) << "the figure is too small or not drawn";
    EXPECT_LT(frame, 0.5);
    EXPECT_EQ(border, 0.0) << "the figure is cut by the frame";
    EXPECT_GT(mean, 60.0) << "the figure is barely lit";
}

}  // namespace
