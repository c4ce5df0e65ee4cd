// A layer whose lines carry a short name of its own instead of its module's: the check refuses it.
#include "effects/layer_manscatter.h"

#include "services/log.h"

void noCamera() { logMessage("manscatter", "no camera (%s)", "ManScattered.dae/Camera-Camera"); }
