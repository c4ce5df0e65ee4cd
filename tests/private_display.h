// PrivateDisplay lives beside ChildProcess in child_process.h: the server is one of the children
// a test starts.
#pragma once

#include "child_process.h"
