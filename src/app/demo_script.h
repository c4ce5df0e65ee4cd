// The demo script: the controllers, the layers and the timeline of the demo.
//
// Everything the demo shows and when is written here, in two tables: the layers in loading
// order (name and how to make the object) and the timeline entries (layer name, track, start
// and end in ms). writeDemoScript is steps 4 to 6 of the program entry: it creates the
// controllers, hands the list to the engine, creates and registers the layers and writes the
// timeline. Layers are made once with new and never deleted. No GL work happens here; the
// layers load later, in DemoEngine::load.
#pragma once

#include <cstdint>
#include <vector>

class ControllerList;
class DemoEngine;
class Layer_Base;
class MusicPlayer;

struct DemoLayer {
    const char* name;
    Layer_Base* (*create)();
};

struct DemoEntry {
    const char* layer;
    uint32_t track;
    uint32_t startMs;
    uint32_t endMs;
};

// The layers, in registration (and loading) order.
const std::vector<DemoLayer>& demoLayers();
// The timeline entries, in the order they are added.
const std::vector<DemoEntry>& demoTimeline();

// Adds the demo's controllers to controllers (the spectrum analyser reads music), hands the
// list to the engine, registers a new object for every layer of demoLayers and adds every entry
// of demoTimeline (an entry whose layer is not registered is left out, as addEntry does).
void writeDemoScript(DemoEngine& engine, ControllerList& controllers, MusicPlayer& music);
