// GarmentLoading: the demo's loading screen, one full-screen picture that slides out to the
// right as the layers load.
//
// The program entry creates one and hands it to DemoEngine::load, which draws it once before
// each layer with the progress i / n. The picture (zorivuvad.jpg in the data directory) belongs
// to the GL_TextureContainer passed to load. The strip uncovered on the left stays black because the
// engine clears the frame before each picture.
//
// GL state left behind by draw: the projection matrix as before the call, matrix mode
// GL_MODELVIEW (its matrix untouched), depth writes on, GL_TEXTURE_2D and GL_DEPTH_TEST off, no
// texture bound, current colour white.
#pragma once

#include <string>
#include <utility>

#include "engine/layer.h"
#include "services/data_directory.h"

class Texture;

class GarmentLoading : public LoadingScreen, public Layer_Base {
public:
    // In the data directory.
    static constexpr const char* kPictureFile = "zorivuvad.jpg";

    // No GL work and no file access; the picture is read by load.
    explicit GarmentLoading(std::string pictureFile = dataFile(kPictureFile)) : pictureFile_(std::move(pictureFile)) {}
    ~GarmentLoading() override = default;

    // Loads the picture through textures (repeat wrap, linear filter). True also when the
    // picture is missing: the screen then draws nothing but the cleared frame. The controller
    // list is not used.
    bool load(GL_TextureContainer* textures, ControllerList* controllers) override;
    // Draws the picture one screen wide and high with its left edge at progress x the screen
    // width, its first row at the top.
    void draw(float progress) override;

    // The same operations through the layer interface; the time step is taken as the progress.
    void render(float dt) override { draw(dt); }
    void unload() override {}

    const Texture* picture() const { return picture_; }

private:
    std::string pictureFile_;
    Texture* picture_ = nullptr;    // owned by the container given to load
};
