// A render header that reaches up into the app floor: the floor check must refuse it.
#pragma once
#include "app/options.h"
