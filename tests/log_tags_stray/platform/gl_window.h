// A header that says its lines under another module's name: the check refuses it.
#pragma once

#include "services/log.h"

inline void noWindow() { logMessage("window", "no window of %d x %d pixels", 1024, 768); }
