#include "controllers/controller.h"

#include <algorithm>
#include <utility>

Controller_Base::Controller_Base(std::string name) : name_(std::move(name)) {}

namespace {

// dt * 1000 in double, truncated toward zero. The product is taken in double from the float
// frame time, so 0.009f (just below 9 ms in binary) gives 8 ms; that is the clock's rounding
// point. A negative or NaN frame time adds nothing and one beyond the 32-bit range adds the
// largest step, where a plain conversion would be undefined.
uint32_t frameMilliseconds(float dt)
{
    const double ms = static_cast<double>(dt) * 1000.0;
    if (!(ms > 0.0))
        return 0;
    if (ms >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(ms);
}

}  // namespace

void Controller_Base::tick(float dt)
{
    triggered_ = false;
    const uint32_t previous = elapsed_;
    elapsed_ += frameMilliseconds(dt);
    if (nextTrigger_ < triggerTimes_.size()) {
        const uint32_t t = triggerTimes_[nextTrigger_];
        if (previous <= t && elapsed_ >= t) {
            trigger();
            triggered_ = true;
            ++triggerCount_;
            ++nextTrigger_;
        }
    }
    update(dt);
}

void Controller_Base::addTriggerTime(uint32_t milliseconds) { triggerTimes_.push_back(milliseconds); }

ControllerList::~ControllerList()
{
    for (Controller_Base* controller : controllers_)
        delete controller;
    controllers_.clear();
}

void ControllerList::add(Controller_Base* controller)
{
    // A second add of the same controller would make the destructor delete it twice.
    if (controller == nullptr || std::find(controllers_.begin(), controllers_.end(), controller) != controllers_.end())
        return;
    controllers_.push_back(controller);
}

ControllerValue* ControllerList::find(const std::string& name)
{
    Controller_Base* controller = findController(name);
    return controller != nullptr ? controller->value() : nullptr;
}

Controller_Base* ControllerList::findController(const std::string& name)
{
    for (Controller_Base* controller : controllers_) {
        if (controller->name() == name)
            return controller;
    }
    return nullptr;
}

uint32_t ControllerList::updateAll(float dt)
{
    for (Controller_Base* controller : controllers_)
        controller->tick(dt);
    return size();
}
