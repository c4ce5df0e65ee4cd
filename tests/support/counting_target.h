// CountingTarget: a controller that only counts its triggers, for the tests of what triggers a
// target (a spectrum analyser band's, for one). Header-only.
#pragma once

#include "controllers/controller.h"

class CountingTarget : public Controller_Base {
public:
    CountingTarget() : Controller_Base("target") {}
    void update(float) override {}
    void trigger() override { ++triggers; }
    int triggers = 0;
};
