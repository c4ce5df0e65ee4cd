// kiro_reference: one timeline slot of the demo drawn with the cheapest choices the picture
// allows, timed the way `kiro --bench` times its frames, so that kiro's figures can be read
// against a floor.
//
//     kiro_reference --slot tubes|pig|opening [--start MS] [--duration MS] [--fps N]
//                    [--shaders DIR] [--screenshot-at MS]
//
// Run from the directory that holds data/ (the build directory), like kiro. Each slot is the
// demo's own stretch of the timeline on the same fixed step (default 60 fps) in the same
// 1024 x 768 window, with the music value of the same offline music clock:
//   tubes    the blurred tubes (83500 to 90000 ms): ten display lists of the tube builder with
//            the layer's seed and control-point recipe, three 512 x 512 targets, two blur passes
//            and the screen quad, issued here directly, no material or target objects between
//   pig      the pig with the credits overlay (90000 to 100000 ms), kiro's own layers
//   opening  the scattered man (0 to 10500 ms), kiro's own layer
// --shaders names the directory the programs are read from (default data), so a leaner set of
// shaders can be timed against the same picture. --screenshot-at saves screenshot_0.tga of
// the first frame at or after that time, as kiro's --screenshot-at does; bench/reference.sh
// compares the two. The frame time is the wall time between the ends of two presents; the page
// faults are the process's minor faults over the timed frames (getrusage). One line of figures
// on stdout:
//     reference SLOT frames N median MS p99 MS faults_per_frame F settled_faults_per_frame S
// (S: the frames after the first 60, once the heap has grown to what the slot needs).
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/music_player.h"
#include "controllers/controller.h"
#include "controllers/spectrum_analyzer.h"
#include "effects/layer_background.h"
#include "effects/layer_manscatter.h"
#include "effects/layer_pig1.h"
#include "effects/tube_geometry.h"
#include "engine/demo_engine.h"
#include "engine/layer.h"
#include "math/mt19937.h"
#include "math/vec.h"
#include "platform/gl.h"
#include "platform/gl_window.h"
#include "render/shader.h"
#include "services/log.h"
#include "services/timer.h"

namespace {

constexpr uint32_t kTubeSeed = 53595766u;
constexpr int kTubes = 10;
constexpr int kControlPoints = 30;
constexpr float kTubeRadius = 0.02f;
constexpr int kTargetSize = 512;

// The tube slot's frame, call for call what the tubes layer gives the GL, with nothing between:
// no target objects saving and restoring the viewport, no material walking its passes.
class ReferenceTubes final : public Layer_Base {
public:
    explicit ReferenceTubes(ShaderManager* shaders) : shaders_(shaders) {}

    bool load(GL_TextureContainer*, ControllerList* controllers) override
    {
        MT19937 generator;
        generator.seed(kTubeSeed);
        Vec3 points[kControlPoints];
        for (GLuint& list : tubes_) {
            for (Vec3& point : points) {
                for (float* component : {&point.x, &point.y, &point.z}) {
                    const uint32_t n = generator.next();
                    *component = static_cast<float>((static_cast<double>(n % 1000u) - 500.0) / 100.0);
                }
            }
            list = buildTubeDisplayList(points, kControlPoints, kTubeRadius);
        }
        tubeProgram_ = shaders_->get("animByUv.vp", "animByUv.fp");
        blurPrograms_[0] = shaders_->get("standard.vp", "dof/blur1.fp");
        blurPrograms_[1] = shaders_->get("standard.vp", "dof/blur2.fp");
        if (!tubeProgram_ || !blurPrograms_[0] || !blurPrograms_[1])
            return false;
        timeLocation_ = glGetUniformLocationARB(tubeProgram_->program(), "time");
        for (int i = 0; i < 2; ++i)
            samplerLocations_[i] = glGetUniformLocationARB(blurPrograms_[i]->program(), "Framebuffer");

        for (int i = 0; i < 3; ++i) {
            glGenFramebuffersEXT(1, &framebuffers_[i]);
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffers_[i]);
            glGenTextures(1, &textures_[i]);
            glBindTexture(GL_TEXTURE_2D, textures_[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLfloat>(GL_CLAMP_TO_EDGE));
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLfloat>(GL_CLAMP_TO_EDGE));
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kTargetSize, kTargetSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, textures_[i], 0);
            glGenRenderbuffersEXT(1, &depth_[i]);
            glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, depth_[i]);
            glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, kTargetSize, kTargetSize);
            glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depth_[i]);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        // The window's viewport does not change during the run.
        glGetIntegerv(GL_VIEWPORT, viewport_);
        music_ = controllers ? controllers->find("musicman") : nullptr;
        return music_ != nullptr;
    }

    void render(float dt) override
    {
        const float m = music_->components[0];
        grow_ = grow_ + dt * 3.0f;
        spin_ = static_cast<float>(static_cast<double>(spin_) + static_cast<double>(spinSpeed_) *
                                                                    static_cast<double>(m) * 3.0 *
                                                                    static_cast<double>(dt) * 9.0);
        if (std::fabs(static_cast<double>(m) - 1.0) < 0.0001) {
            grow_ = 0.0f;
            spinSpeed_ = -spinSpeed_;
        }
        draw();
    }

    void warmUp() override
    {
        const float grow = grow_, spin = spin_, spinSpeed = spinSpeed_;
        draw();
        grow_ = grow;
        spin_ = spin;
        spinSpeed_ = spinSpeed;
    }

    void unload() override {}

private:
    void targetBegin(int i)
    {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffers_[i]);
        glViewport(0, 0, kTargetSize, kTargetSize);
    }
    void targetEnd()
    {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    }
    static void screenQuad()
    {
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        gluOrtho2D(0.0, 1.0, 0.0, 1.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        glBegin(GL_QUADS);
        glMultiTexCoord2f(GL_TEXTURE0, 0.0f, 0.0f);
        glVertex2f(0.0f, 0.0f);
        glMultiTexCoord2f(GL_TEXTURE0, 1.0f, 0.0f);
        glVertex2f(1.0f, 0.0f);
        glMultiTexCoord2f(GL_TEXTURE0, 1.0f, 1.0f);
        glVertex2f(1.0f, 1.0f);
        glMultiTexCoord2f(GL_TEXTURE0, 0.0f, 1.0f);
        glVertex2f(0.0f, 1.0f);
        glEnd();
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
    }

    void draw()
    {
        targetBegin(0);
        glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glTranslatef(0.0f, 0.0f, -5.0f);
        glRotatef(spin_, 1.0f, 0.0f, 0.0f);
        glRotatef(spin_ * 0.5f, 0.0f, 1.0f, 0.0f);
        glColor3f(1.0f, 0.0f, 0.0f);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        const GLfloat lightPosition[4] = {0.0f, 1.0f, 0.0f, 1.0f};
        glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);
        glUseProgramObjectARB(tubeProgram_->program());
        for (int i = 0; i < kTubes; ++i) {
            const float t = std::max(grow_ * 0.5f - static_cast<float>(i) * 0.05f, 0.0f);
            glUniform1fvARB(timeLocation_, 1, &t);
            glCallList(tubes_[i]);
        }
        glUseProgramObjectARB(0);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glDisable(GL_LIGHT0);
        targetEnd();

        // Lines -> A (blur1), A -> B (blur2).
        for (int pass = 0; pass < 2; ++pass) {
            targetBegin(pass + 1);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, textures_[pass]);
            glUseProgramObjectARB(blurPrograms_[pass]->program());
            glUniform1iARB(samplerLocations_[pass], 0);
            screenQuad();
            targetEnd();
            glDisable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, 0);
            glUseProgramObjectARB(0);
        }

        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, textures_[2]);
        screenQuad();
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }

    ShaderManager* shaders_;
    GLSL_Shader* tubeProgram_ = nullptr;
    GLSL_Shader* blurPrograms_[2] = {};
    GLint timeLocation_ = -1;
    GLint samplerLocations_[2] = {-1, -1};
    GLuint tubes_[kTubes] = {};
    GLuint framebuffers_[3] = {};
    GLuint textures_[3] = {};
    GLuint depth_[3] = {};
    GLint viewport_[4] = {};
    float grow_ = 0.0f;
    float spin_ = 0.0f;
    float spinSpeed_ = 3.0f;
    const ControllerValue* music_ = nullptr;
};

struct Slot {
    const char* name;
    uint32_t startMs;
    uint32_t endMs;
};
constexpr Slot kSlots[] = {{"tubes", 83500, 90000}, {"pig", 90000, 100000}, {"opening", 0, 10500}};

// What the frame hooks note: the end of every present, and the faults up to then.
struct Timing {
    GLWindow* window = nullptr;
    uint32_t endMs = 0;
    uint32_t shotMs = UINT32_MAX;
    bool shotTaken = false;
    bool reachedEnd = false;
    std::vector<double> frameMs;
    std::chrono::steady_clock::time_point lastPresent;
    long firstFaults = -1;
    long settledFaults = -1;
    long lastFaults = 0;
};

// The first frames of a slot are where the heap still grows to what the slot needs; the
// settled figure counts the frames after them (as bench/reference/slot_faults.py does).
constexpr size_t kSettleFrames = 60;

long minorFaults()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void onRunStarted(void* user)
{
    Timing* timing = static_cast<Timing*>(user);
    timing->lastPresent = std::chrono::steady_clock::now();
    timing->firstFaults = minorFaults();
}

void onFrameDrawn(void* user, const DemoFrame& frame)
{
    Timing* timing = static_cast<Timing*>(user);
    if (!timing->shotTaken && frame.timeMs >= timing->shotMs) {
        timing->window->screenshot();
        timing->shotTaken = true;
    }
}

void onFramePresented(void* user, const DemoFrame& frame)
{
    Timing* timing = static_cast<Timing*>(user);
    const auto now = std::chrono::steady_clock::now();
    timing->frameMs.push_back(std::chrono::duration<double, std::milli>(now - timing->lastPresent).count());
    timing->lastPresent = now;
    timing->lastFaults = minorFaults();
    if (timing->frameMs.size() == kSettleFrames)
        timing->settledFaults = timing->lastFaults;
    timing->reachedEnd = timing->reachedEnd || frame.timeMs >= timing->endMs;
}

// The frame that reaches the end is the last: the engine stops at the start of the next round.
bool onStopWanted(void* user)
{
    return static_cast<const Timing*>(user)->reachedEnd;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

void noEvents(const platform::Event&) {}

int usage()
{
    std::fputs("usage: kiro_reference --slot tubes|pig|opening [--start MS] [--duration MS] [--fps N]\n"
               "                      [--shaders DIR] [--screenshot-at MS]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const Slot* slot = nullptr;
    uint32_t startMs = UINT32_MAX;
    uint32_t durationMs = 0;
    uint32_t shotMs = UINT32_MAX;
    int fps = 60;
    std::string shaderDirectory = "data";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--slot") {
            for (const Slot& s : kSlots)
                if (std::strcmp(s.name, value) == 0)
                    slot = &s;
        } else if (name == "--start") {
            startMs = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        } else if (name == "--duration") {
            durationMs = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        } else if (name == "--fps") {
            fps = std::atoi(value);
        } else if (name == "--shaders") {
            shaderDirectory = value;
        } else if (name == "--screenshot-at") {
            shotMs = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        } else {
            return usage();
        }
    }
    if (slot == nullptr || fps <= 0 || argc % 2 == 0)
        return usage();
    if (startMs == UINT32_MAX || startMs < slot->startMs || startMs >= slot->endMs)
        startMs = slot->startMs;
    const uint32_t endMs = durationMs > 0 ? std::min(slot->endMs, startMs + durationMs) : slot->endMs;

    // kiro's allocator policy (src/app/main.cpp), before anything allocates.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);

    DemoEngine engine;
    GLWindow window;
    MusicPlayer music;
    FixedStepClock clock(fps);
    engine.setClock(&clock);
    music.initOffline(&engine.timer());
    music.open("data/olv.mp3");
    if (!window.create(1024, 768, 0, false, noEvents, "KIRO reference")) {
        logMessage("kiro_reference", "no window with an OpenGL context");
        return 1;
    }
    window.setPresentPacing(false);

    ControllerList controllers;
    auto* musicman = new Controller_SpectrumAnalyzer("musicman", &music);
    musicman->configure(0, 1.0f, 1.0f, 0, 64, nullptr);
    controllers.add(musicman);
    engine.setControllers(&controllers);
    ShaderManager::instance()->setDataDirectory(shaderDirectory);

    ReferenceTubes tubes(ShaderManager::instance());
    Layer_Pig1 pig;
    Layer_Background credits("data/creds.jpg", true);
    Layer_ManScatter man;
    const std::string name = slot->name;
    if (name == "tubes") {
        engine.addLayer(&tubes, "blurlines");
        engine.addEntry("blurlines", 0, slot->startMs, slot->endMs);
    } else if (name == "pig") {
        engine.addLayer(&pig, "pig1");
        engine.addLayer(&credits, "credits");
        engine.addEntry("pig1", 0, slot->startMs, slot->endMs);
        engine.addEntry("credits", 1, slot->startMs, slot->endMs);
    } else {
        engine.addLayer(&man, "man1");
        engine.addEntry("man1", 0, slot->startMs, slot->endMs);
    }

    Timing timing;
    timing.window = &window;
    timing.endMs = endMs;
    timing.shotMs = shotMs;
    DemoFrameHooks hooks;
    hooks.user = &timing;
    hooks.runStarted = onRunStarted;
    hooks.frameDrawn = onFrameDrawn;
    hooks.framePresented = onFramePresented;
    hooks.stopWanted = onStopWanted;
    engine.setFrameHooks(hooks);

    if (!engine.load(window.windowHandle(), nullptr)) {
        logMessage("kiro_reference", "the slot's layers did not load");
        window.destroy();
        return 1;
    }
    engine.setStartTime(startMs);
    music.setTime(static_cast<int32_t>(startMs));
    music.play();
    engine.run(window.windowHandle());
    music.stop();
    music.close();
    engine.setFrameHooks({});
    window.destroy();

    const size_t frames = timing.frameMs.size();
    const double faults = frames > 0 && timing.firstFaults >= 0
                              ? static_cast<double>(timing.lastFaults - timing.firstFaults) / static_cast<double>(frames)
                              : 0.0;
    const double settled =
        frames > kSettleFrames && timing.settledFaults >= 0
            ? static_cast<double>(timing.lastFaults - timing.settledFaults) / static_cast<double>(frames - kSettleFrames)
            : faults;
    std::printf("reference %s frames %zu median %.3f p99 %.3f faults_per_frame %.2f settled_faults_per_frame %.2f\n",
                slot->name, frames, percentile(timing.frameMs, 0.5), percentile(timing.frameMs, 0.99), faults,
                settled);
    return frames > 0 ? 0 : 1;
}
