// Controller model: ControllerValue, Controller_Base and the owning ControllerList.
//
// A controller is a named source of an animated value, advanced once per frame. The entry point
// creates the ControllerList, adds the controllers and hands the list to the DemoEngine, which
// calls ControllerList::updateAll once per frame (after the window messages, before any layer
// draws). Layers call ControllerList::find once at load time and keep the returned value block,
// reading component 0 while drawing. The list owns its controllers and deletes them when it is
// destroyed. Single-threaded; no GL state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The value block layers read. Component 0 is the scalar output of every controller kind;
// count says how many components are meaningful.
struct ControllerValue {
    float components[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t count = 0;
};

class Controller_Base {
public:
    explicit Controller_Base(std::string name);
    // Virtual so that the ControllerList, which holds base pointers, destroys a kind whole.
    virtual ~Controller_Base() = default;
    Controller_Base(const Controller_Base&) = delete;
    Controller_Base& operator=(const Controller_Base&) = delete;

    // Computes the value for a frame of dt seconds. Called by tick, always with the untruncated
    // frame time.
    virtual void update(float dt) = 0;
    // Reacts to a trigger: a trigger time that fired in tick, or a spectrum analyser band that
    // was given this controller as its target.
    virtual void trigger() = 0;

    // The per-frame entry: adds dt to the elapsed time, truncated to whole milliseconds; fires at
    // most one trigger time (the next one, if the step crossed or reached it); then calls
    // update(dt).
    void tick(float dt);
    // Appends a trigger time in milliseconds; times are expected in ascending order.
    void addTriggerTime(uint32_t milliseconds);

    const std::string& name() const { return name_; }
    ControllerValue* value() { return &value_; }
    const ControllerValue* value() const { return &value_; }
    // True only after a tick in which a trigger time fired.
    bool triggered() const { return triggered_; }
    uint32_t triggerCount() const { return triggerCount_; }
    // Sum of the frame times given to tick, each truncated to whole milliseconds.
    uint32_t elapsed() const { return elapsed_; }

protected:
    ControllerValue value_;

private:
    bool triggered_ = false;
    uint32_t triggerCount_ = 0;
    uint32_t elapsed_ = 0;
    std::string name_;
    std::vector<uint32_t> triggerTimes_;
    uint32_t nextTrigger_ = 0;
};

class ControllerList {
public:
    ControllerList() = default;
    // Deletes every controller, in order of addition.
    ~ControllerList();
    ControllerList(const ControllerList&) = delete;
    ControllerList& operator=(const ControllerList&) = delete;

    // Appends the controller; the list owns it from then on. A null pointer, or one the list
    // already holds, is not added. Names are not checked for repeats.
    void add(Controller_Base* controller);
    // The value block of the first controller, in order of addition, whose name equals `name`
    // (exact, case-sensitive); null when there is none. Valid as long as the list lives.
    ControllerValue* find(const std::string& name);
    // The first controller, in order of addition, named `name`; null when there is none. For
    // wiring controllers together (a filter's inputs, an analyser band's target).
    Controller_Base* findController(const std::string& name);
    // Ticks every controller with dt seconds, in order of addition; returns how many there are.
    uint32_t updateAll(float dt);

    uint32_t size() const { return static_cast<uint32_t>(controllers_.size()); }

private:
    std::vector<Controller_Base*> controllers_;
};
