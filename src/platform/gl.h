// The OpenGL headers as the whole system sees them: GLEW's loader (ARB shader objects,
// EXT framebuffer objects, multitexture) and GLU. Include this instead of any GL header.
#pragma once

#include <GL/glew.h>
#include <GL/glu.h>
