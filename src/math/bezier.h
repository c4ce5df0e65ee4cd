// bezierPoint: evaluation of a Bezier curve of any number of Vec3 control points.
//
// Used while building geometry at load time (the tube builder), never per frame. Pure function,
// no state, no GL state.
#pragma once

#include <cstdint>

#include "math/vec.h"

// The point at parameter t of the Bezier curve (Bernstein form) with the n control points at
// `points`. n = 0 gives (0, 0, 0); t = 0 gives the first point and t = 1 the last, up to float
// rounding.
Vec3 bezierPoint(const Vec3* points, uint32_t n, float t);
