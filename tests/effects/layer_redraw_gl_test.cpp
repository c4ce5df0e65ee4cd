// A held picture: every layer kind of the demo, after a few frames whose music values make its
// render(0) differ from its last frame (the level smoothing of the picture overlays and the pig,
// the beat that reverses the tubes' spin, the burst of the scattered man when the music is loud),
// redraws exactly the pixels of its last frame and keeps the state its next frame depends on.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "controllers/controller.h"
#include "effects/layer_background.h"
#include "effects/layer_blurlines.h"
#include "effects/layer_manscatter.h"
#include "effects/layer_pig1.h"
#include "platform/gl.h"
#include "render/texture.h"
#include "scenegraph/database.h"
#include "scenegraph/fx_scene.h"
#include "support/demo_data_fixture.h"
#include "support/gl_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace ks = KiroSceneGraph;

struct RedrawCase {
    const char* name;
    std::function<Layer_Base*()> make;
    std::vector<float> levels;      // the music value of each frame, one frame per value
    float dt;
    // What the next render of the layer depends on, as text (compared before and after).
    std::function<std::string(const Layer_Base&)> state;
};

std::string floats(std::initializer_list<float> values)
{
    std::ostringstream out;
    out.precision(9);
    for (float v : values)
        out << v << ' ';
    return out.str();
}

std::vector<float> repeated(float value, size_t count, float last)
{
    std::vector<float> levels(count, value);
    levels.push_back(last);
    return levels;
}

const std::vector<RedrawCase>& cases()
{
    static const std::vector<RedrawCase> list = {
        // 0.1 then 0.5: no sudden rise, so the last frame drew 0.1; render(0) would draw 0.5.
        {"picture overlay", [] { return new Layer_Background("data/creds.jpg", true); }, {0.1f, 0.5f}, 0.02f,
         [](const Layer_Base& l) {
             const auto& b = static_cast<const Layer_Background&>(l);
             return floats({b.lastLevel(), b.drawnLevel()});
         }},
        // A rise of 0.3 is drawn a frame late: render(0) would tip the pig further.
        {"pig", [] { return new Layer_Pig1(); }, repeated(0.2f, 10, 0.5f), 0.1f,
         [](const Layer_Base& l) {
             const auto& p = static_cast<const Layer_Pig1&>(l);
             std::string s = floats({p.phase(), p.ringFade(), p.lastLevel()});
             s.append(reinterpret_cast<const char*>(p.meshNode()->transform->world.m), sizeof(Matrix4::m));
             return s;
         }},
        // A beat ends the frames: render(0) would reverse the spin a second time.
        {"tubes", [] { return new Layer_BlurLines(53595766u); }, repeated(0.6f, 20, 1.0f), 1.0f / 60.0f,
         [](const Layer_Base& l) {
             const auto& t = static_cast<const Layer_BlurLines&>(l);
             return floats({t.grow(), t.spin(), t.spinSpeed()});
         }},
        // Loud frames: render(0) would spawn another burst.
        {"scattered man", [] { return new Layer_ManScatter(); }, repeated(0.7f, 10, 0.7f), 1.0f / 30.0f,
         [](const Layer_Base& l) {
             const auto& m = static_cast<const Layer_ManScatter&>(l);
             std::string s = floats({m.leftPosition().x, m.rightPosition().x,
                                     m.cameraTransform()->transform()->matrix.m[12]});
             s += std::to_string(m.drawnParticles()) + " " + std::to_string(m.freeCount()) + " " +
                  std::to_string(m.skippedSpawns());
             for (size_t i = 0; i < Layer_ManScatter::kParticleCount; ++i) {
                 const Vec4 p = m.particle(i);
                 s.append(reinterpret_cast<const char*>(&p), sizeof p);
             }
             return s;
         }},
    };
    return list;
}

class LayerRedraw : public DemoDataTest, public ::testing::WithParamInterface<RedrawCase> {
protected:
    // One picture as the engine draws it: cleared, inside a pushed identity model-view matrix.
    template <class Draw>
    static std::vector<uint8_t> picture(Draw draw)
    {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glPushMatrix();
        draw();
        glPopMatrix();
        return readPixels(0, 0, kWidth, kHeight);
    }

};

TEST_P(LayerRedraw, DrawsTheLastFrameAgainAndKeepsItsState)
{
    const RedrawCase& c = GetParam();
    // Layers live until the process ends, as the demo's do: the list is never destroyed, so
    // that they stay reachable there.
    static auto& kept = *new std::vector<Layer_Base*>();
    Layer_Base* layer = c.make();
    kept.push_back(layer);
    ASSERT_TRUE(layer->load(textures.get(), &controllers));
    std::vector<uint8_t> last;
    for (float level : c.levels) {
        music->set(level);
        last = picture([&] { layer->render(c.dt); });
    }
    const std::string before = c.state(*layer);
    const std::vector<uint8_t> held = picture([&] { layer->redraw(); });
    EXPECT_EQ(c.state(*layer), before) << "the redraw changed what the next frame depends on";
    size_t lit = 0, differing = 0;
    for (size_t i = 0; i < last.size(); i += 4) {
        lit += (last[i] | last[i + 1] | last[i + 2]) != 0;
        differing += std::memcmp(&last[i], &held[i], 3) != 0;
    }
    EXPECT_GT(lit, last.size() / 400) << "the last frame is black: the comparison would prove nothing";
    EXPECT_EQ(differing, 0u) << "pixels of the held picture that differ from the last frame";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    layer->unload();
}

void PrintTo(const RedrawCase& c, std::ostream* out)
{
    *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(EveryLayerKind, LayerRedraw, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<RedrawCase>& param) {
                             std::string name = param.param.name;
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

}  // namespace
