// Layer_Background: one picture of the data directory shown as a flat rectangle in front of the
// camera, mixed over what the layers before it drew (black leaves the image below, white covers
// it), optionally bobbing with the music level of the controller "musicman".
//
// The demo script creates the six picture overlays ("credits", "greetings", ...) and the engine
// loads, renders (and redraws, for a held picture) and unloads them. The texture belongs to the engine's GL_TextureContainer.
//
// GL state left behind by render and redraw: GL_TEXTURE_2D and GL_BLEND disabled, depth mask writable,
// GL_DEPTH_TEST disabled (whatever it was before), blend function (GL_SRC_COLOR,
// GL_ONE_MINUS_SRC_COLOR), no texture bound on the current unit, the model-view stack as before.
#pragma once

#include <string>

#include "engine/layer.h"

class Texture;
struct ControllerValue;

class Layer_Background : public Layer_Base {
public:
    // No GL work, no file access.
    Layer_Background(std::string imageFile, bool followMusic);

    // Loads the picture (GL_REPEAT, GL_LINEAR) through `textures`, resets the level and finds
    // "musicman". True exactly when the controller exists; a missing picture is not a failure.
    bool load(GL_TextureContainer* textures, ControllerList* controllers) override;
    // Draws the picture; dt is not used. A picture that failed to load is skipped.
    void render(float dt) override;
    // Draws the picture as render does and puts the two levels back.
    void warmUp() override;
    // Draws the picture at the level the last render drew it with (render(0) would draw the
    // music value it saw, which the smoothing shows one frame later).
    void redraw() override;
    // Nothing to give back: the texture belongs to the container.
    void unload() override;

    const std::string& imageFile() const { return imageFile_; }
    bool followMusic() const { return followMusic_; }
    // The music value the last render saw, and the level it drew with.
    float lastLevel() const { return lastLevel_; }
    float drawnLevel() const { return drawnLevel_; }
    const Texture* texture() const { return texture_; }

private:
    void drawAt(float level) const;

    Texture* texture_ = nullptr;
    std::string imageFile_;
    const ControllerValue* music_ = nullptr;
    float lastLevel_ = 0.0f;
    bool followMusic_ = false;
    float drawnLevel_ = 0.0f;
};
