// The tube builder: a thin tube of 16 sides swept along the Bezier curve of a set of control
// points, with per-quad normals and three texture coordinates per vertex, compiled into a GL
// display list.
//
// The blurred-tubes layer builds its tubes once at load time. The geometry goes through a
// TubeVertexSink, so the same sweep can feed a display list (buildTubeDisplayList) or any other
// consumer (emitTube). Texture coordinates: s runs along the tube from about 0 to 1, t around
// the ring (0 to 16/15), r along the tube in segment units (about 20 x count at the end).
//
// GL state left behind by buildTubeDisplayList: none (a new display list, compiled, not
// executed). It must be called outside any other display list.
#pragma once

#include <cstdint>

#include "math/vec.h"
#include "platform/gl.h"

// Where the builder sends its quads: beginQuads once, then four vertices per quad, then
// endQuads once.
class TubeVertexSink {
public:
    virtual ~TubeVertexSink() = default;
    virtual void beginQuads() = 0;
    virtual void vertex(const Vec3& texCoord, const Vec3& normal, const Vec3& position) = 0;
    virtual void endQuads() = 0;
};

// Sweeps the tube of `count` control points and `radius` into the sink: segments 1 to
// 20 x count - 1 of the curve, 16 quads each. A count below 1 or null points emits no quad
// (beginQuads and endQuads are still called). Where the curve's frame is degenerate (the
// tangent parallel to the reference direction, or two equal points) the previous frame is kept,
// so every vertex is finite.
void emitTube(const Vec3* points, int32_t count, float radius, TubeVertexSink& sink);

// emitTube into a new display list (GL_QUADS, one glTexCoord3f, glNormal3fv and glVertex3f per
// vertex); returns the list's name.
GLuint buildTubeDisplayList(const Vec3* points, int32_t count, float radius);
