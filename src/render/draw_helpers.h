// Immediate-mode drawing helpers: the few textured rectangles the effects draw.
//
// Called while drawing a frame by the blurred-tubes layer (drawScreenQuad), the picture layers
// (drawInsetQuad) and the scattered-man scene (drawBillboard, drawTiledQuad). They draw with the
// texture, colour, blending and program state the caller set.
//
// GL state left behind:
// - drawScreenQuad: projection matrix as before, model-view matrix replaced by the identity
//   (the caller's is lost), matrix mode GL_MODELVIEW, depth test off, current colour white,
//   current texture coordinates of units 0 to 2 at (0, 1).
// - drawBillboard: model-view matrix as before, matrix mode GL_MODELVIEW.
// - drawInsetQuad, drawTiledQuad: no matrix, colour or enable state changed.
// Each leaves the current texture coordinate at that of its last corner.
#pragma once

#include "math/vec.h"

// A quad from lowerLeft to upperRight in screen coordinates running from 0 to 1 across the
// viewport, drawn in `colour` with texture coordinates (0, 0) to (1, 1) on units 0, 1 and 2.
void drawScreenQuad(Vec2 lowerLeft, Vec2 upperRight, Vec4 colour);

// A square of side 2 x size centred on (x, y, z), facing the viewer, with texture coordinates
// u from 0 to 1 left to right and v from -1 (bottom) to 0 (top).
void drawBillboard(float x, float y, float z, float size);

// A width x height quad centred on the origin in the z = 0 plane showing the texture cropped
// by `inset` on every side, the texture's first row at the top edge.
void drawInsetQuad(float width, float height, float inset);

// The same quad with the texture repeated uExtent times across (with repeating textures).
void drawTiledQuad(float width, float height, float uExtent);
