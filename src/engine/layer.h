// Layer_Base and LoadingScreen: the two interfaces every effect and the loading screen implement.
//
// DemoEngine (engine/demo_engine.h) loads, renders, redraws and unloads the layers registered
// with it and draws the loading screen while they load; the effects floor implements both interfaces. This
// header is all an effect needs of the engine floor.
#pragma once

class ControllerList;
class GL_TextureContainer;

// A visual effect. Layers are never deleted through this interface (they live until the process
// ends), hence the protected non-virtual destructor.
class Layer_Base {
public:
    // Once per registered layer, in registration order, during DemoEngine::load. False means the
    // layer failed and the loading phase fails.
    virtual bool load(GL_TextureContainer* textures, ControllerList* controllers) = 0;
    // Once per frame in which one of the layer's entries is active. dt is the last timer step in
    // seconds (the same value the controllers got this frame). Called with matrix mode
    // GL_MODELVIEW and a pushed identity model-view matrix.
    virtual void render(float dt) = 0;
    // Once per registered layer, in registration order, from DemoEngine::stop.
    virtual void unload() = 0;
    // At the end of a successful loading phase, once for every timeline slot the layer is
    // drawn in, under the same conditions as render (after the layers of lower tracks, into the
    // window's back buffer, which the engine clears afterwards and never presents). Draws every
    // GL program and state combination render uses, so that the driver builds them during
    // loading rather than in the layer's first frame, and leaves the layer's own state (its
    // clocks, particles, levels) as it found it. The default draws nothing.
    virtual void warmUp() {}
    // Draws the picture of the last render once more, under the same conditions as render,
    // changing nothing the next render depends on. The engine calls it for a held picture (a
    // screenshot asked for while paused, in a gap of the timeline or as the demo stops), which
    // must look like the frame on screen and leave the demo as it was. The default calls
    // render(0), which is right for a layer whose render(0) changes none of its state.
    virtual void redraw() { render(0.0f); }
    // Loads the layer again because content it read changed (the live reload: a scene record
    // was saved), with the engine's texture container and controllers. False as load. The
    // default unloads and loads, starting the effect over; a layer with animation state of its
    // own (phases, levels, particles) keeps it wherever the new content still has what that
    // state belongs to, so that the effect goes on from where it was.
    virtual bool reload(GL_TextureContainer* textures, ControllerList* controllers)
    {
        unload();
        return load(textures, controllers);
    }

protected:
    Layer_Base() = default;
    Layer_Base(const Layer_Base&) = default;
    Layer_Base& operator=(const Layer_Base&) = default;
    ~Layer_Base() = default;
};

// The picture shown while the layers load.
class LoadingScreen {
public:
    virtual ~LoadingScreen() = default;
    // Once, before any layer loads; false makes the loading phase fail.
    virtual bool load(GL_TextureContainer* textures, ControllerList* controllers) = 0;
    // Once before each layer loads, with progress i / n in (0, 1]. The engine has cleared the
    // frame and loaded the identity into GL_MODELVIEW; it presents the frame afterwards.
    virtual void draw(float progress) = 0;
};
