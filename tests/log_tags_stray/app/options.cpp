// The app floor speaks as its module or as the program: both pass the check.
#include "app/options.h"

#include "services/log.h"

void badValue() { logMessage("kiro", "bad value (%s)", "--fps"); }
void badName() { logMessage("options", "no such option (%s)", "--fast"); }
