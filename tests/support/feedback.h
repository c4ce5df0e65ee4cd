// Capturing what the GL draws in feedback mode: every polygon vertex after transformation, in
// window coordinates, with its colour and texture coordinate (unit 0). Used by the tests of the
// drawing helpers and of the tube builder.
#pragma once

#include <functional>
#include <vector>

#include "platform/gl.h"

struct FeedbackVertex {
    float x, y, z;      // window coordinates (z in the depth range)
    float r, g, b, a;
    float s, t, p, q;
};

// One polygon as the GL reported it; quads may arrive split into triangles.
using FeedbackPolygon = std::vector<FeedbackVertex>;

// Runs draw in feedback mode and returns the polygons it produced. capacity is in floats.
inline std::vector<FeedbackPolygon> captureFeedback(const std::function<void()>& draw, size_t capacity = 1 << 16)
{
    std::vector<GLfloat> buffer(capacity);
    glFeedbackBuffer(static_cast<GLsizei>(capacity), GL_3D_COLOR_TEXTURE, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint used = glRenderMode(GL_RENDER);
    std::vector<FeedbackPolygon> polygons;
    for (GLint i = 0; i < used;) {
        const GLint token = static_cast<GLint>(buffer[static_cast<size_t>(i++)]);
        if (token == GL_POLYGON_TOKEN) {
            const GLint count = static_cast<GLint>(buffer[static_cast<size_t>(i++)]);
            FeedbackPolygon polygon;
            for (GLint v = 0; v < count; ++v) {
                const GLfloat* f = &buffer[static_cast<size_t>(i)];
                polygon.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]});
                i += 11;
            }
            polygons.push_back(polygon);
        } else if (token == GL_PASS_THROUGH_TOKEN) {
            ++i;
        } else {
            break;  // points and lines are not drawn by the code under test
        }
    }
    return polygons;
}
