// The demo script: the controllers, the layers and the timeline of the demo.
//
// Everything the demo shows and when is written here, in two tables: the layers in loading
// order (name and how to make the object) and the timeline entries (layer name, track, start
// and end in ms). The timeline file of the data directory (engine/timeline.h), when there
// is one, takes the place of the built-in timeline; the shipped file holds the same entries.
// writeDemoScript is steps 4 to 6 of the program entry: it creates the
// controllers, hands the list to the engine, creates and registers the layers and writes the
// timeline. Layers are made once with new and never deleted. No GL work happens here; the
// layers load later, in DemoEngine::load.
#pragma once

#include <cstdint>
#include <string>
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
// list to the engine, registers a new object for every layer of demoLayers and adds the entries
// of the data directory's timeline file, or, when there is none or it is broken, every entry
// of demoTimeline (an entry whose layer is not registered is left out, as addEntry does). A
// broken file is told in one line, "timeline: FILE:LINE: what", also put in *timelineProblem
// (when given) without its module tag.
void writeDemoScript(DemoEngine& engine, ControllerList& controllers, MusicPlayer& music,
                     std::string* timelineProblem = nullptr);
