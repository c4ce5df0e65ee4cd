#include "effects/tube_geometry.h"

#include <cmath>

#include "math/bezier.h"
#include "services/load_profile.h"

namespace {

constexpr int32_t kSides = 16;
constexpr int32_t kSegmentsPerPoint = 20;
constexpr float kAngleStep = 0.3926991f;      // 2 pi / 16
constexpr float kRingTexStep = 0.06666667f;   // 1 / 15

struct Frame {
    Vec3 normal;
    Vec3 binormal;
};

bool isFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

double lengthOf(const Vec3& v)
{
    const double x = v.x, y = v.y, z = v.z;
    return std::sqrt(x * x + y * y + z * z);
}

// Vec3::normalize sums the squares in float, which for components below about 1e-19 fall into
// the denormal range and give a vector visibly shorter than 1; such vectors are scaled in
// double instead. Every other vector gets exactly Vec3::normalize's result.
Vec3 unit(Vec3 v, double length)
{
    if (v.x * v.x + v.y * v.y + v.z * v.z > 1e-30f) {
        v.normalize();
        return v;
    }
    const double f = 1.0 / length;
    return Vec3(static_cast<float>(v.x * f), static_cast<float>(v.y * f), static_cast<float>(v.z * f));
}

// Any unit frame perpendicular to the tangent, for a degenerate frame with no earlier one to
// fall back on. A zero tangent (all points equal) gets the x and y axes.
Frame frameAround(const Vec3& tangent)
{
    const float ax = std::fabs(tangent.x);
    const float ay = std::fabs(tangent.y);
    const float az = std::fabs(tangent.z);
    const Vec3 axis = (ax <= ay && ax <= az) ? Vec3(1.0f, 0.0f, 0.0f)
                      : (ay <= az)           ? Vec3(0.0f, 1.0f, 0.0f)
                                             : Vec3(0.0f, 0.0f, 1.0f);
    const Vec3 binormal = cross(tangent, axis);
    const Vec3 normal = cross(binormal, tangent);
    const double binormalLength = lengthOf(binormal);
    const double normalLength = lengthOf(normal);
    if (!(binormalLength > 0.0) || !(normalLength > 0.0) || !std::isfinite(normalLength))
        return Frame{Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f)};
    return Frame{unit(normal, normalLength), unit(binormal, binormalLength)};
}

// The frame at `from` towards `to`: the reference direction is the sum of the two positions,
// so the frame turns with the curve's position around the origin. When the tangent is (nearly)
// parallel to the reference, or from == to, the cross products vanish or hold only rounding
// noise, and normalising them would divide by zero or point anywhere; the last good frame is
// kept instead. "Nearly" is an angle below 1e-6 radians, where float positions no longer
// determine the direction.
Frame frameAt(const Vec3& from, const Vec3& to, const Frame* lastGood)
{
    const Vec3 tangent = to - from;
    const Vec3 reference = to + from;
    const Vec3 binormal = cross(tangent, reference);
    const Vec3 normal = cross(binormal, tangent);
    const double binormalLength = lengthOf(binormal);
    const double normalLength = lengthOf(normal);
    const bool degenerate = !(binormalLength > 1e-6 * lengthOf(tangent) * lengthOf(reference)) ||
                            !(normalLength > 0.0) || !std::isfinite(binormalLength) || !std::isfinite(normalLength);
    if (degenerate)
        return lastGood != nullptr ? *lastGood : frameAround(tangent);
    return Frame{unit(normal, normalLength), unit(binormal, binormalLength)};
}

Vec3 ringOffset(const Frame& frame, float radius, float angle)
{
    return frame.normal * (radius * cosFloat(angle)) + frame.binormal * (radius * sinFloat(angle));
}

class DisplayListSink final : public TubeVertexSink {
public:
    void beginQuads() override { glBegin(GL_QUADS); }
    void vertex(const Vec3& texCoord, const Vec3& normal, const Vec3& position) override
    {
        const GLfloat n[3] = {normal.x, normal.y, normal.z};
        glTexCoord3f(texCoord.x, texCoord.y, texCoord.z);
        glNormal3fv(n);
        glVertex3f(position.x, position.y, position.z);
    }
    void endQuads() override { glEnd(); }
};

}  // namespace

void emitTube(const Vec3* points, int32_t count, float radius, TubeVertexSink& sink)
{
    sink.beginQuads();
    if (points == nullptr || count < 1) {
        sink.endQuads();
        return;
    }
    const uint32_t n = static_cast<uint32_t>(count);
    const int32_t segments = kSegmentsPerPoint * count;
    const float segmentsF = static_cast<float>(segments);
    const float dt = static_cast<float>(1.0 / static_cast<double>(segments - 1));
    const float ds = static_cast<float>(1.0 / static_cast<double>(segments));

    Frame lastGood{};
    bool haveLastGood = false;
    for (int32_t i = 1; i < segments; ++i) {
        const float t = static_cast<float>(static_cast<double>(i) * static_cast<double>(dt));
        const float s = static_cast<float>(static_cast<double>(i) * static_cast<double>(ds));
        const float t1 = t + dt;
        const float t2 = t1 + dt;
        const Vec3 p0 = bezierPoint(points, n, t);
        const Vec3 p1 = bezierPoint(points, n, t1);
        const Vec3 p2 = bezierPoint(points, n, t2);

        const Frame frame0 = frameAt(p0, p1, haveLastGood ? &lastGood : nullptr);
        const Frame frame1 = frameAt(p1, p2, &frame0);
        lastGood = frame1;
        haveLastGood = true;

        const Vec3 texNear(s, 0.0f, segmentsF * t);
        const Vec3 texFar(s + ds, 0.0f, segmentsF * t1);
        for (int32_t j = 0; j < kSides; ++j) {
            const float a0 = static_cast<float>(j) * kAngleStep;
            const float a1 = a0 + kAngleStep;
            const float c0 = static_cast<float>(j) * kRingTexStep;
            const float c1 = c0 + kRingTexStep;
            const Vec3 e00 = ringOffset(frame0, radius, a0);
            const Vec3 e01 = ringOffset(frame0, radius, a1);
            const Vec3 e10 = ringOffset(frame1, radius, a0);
            const Vec3 e11 = ringOffset(frame1, radius, a1);

            // One normal for the whole quad: flat shading per quad. A zero radius has no offset
            // to take the direction from, so the ring direction itself is used.
            Vec3 normal = normalized(e00);
            if (!isFinite(normal))
                normal = normalized(ringOffset(frame0, 1.0f, a0));

            sink.vertex(Vec3(texNear.x, c1, texNear.z), normal, p0 + e00);
            sink.vertex(Vec3(texNear.x, c0, texNear.z), normal, p0 + e01);
            sink.vertex(Vec3(texFar.x, c0, texFar.z), normal, p1 + e11);
            sink.vertex(Vec3(texFar.x, c1, texFar.z), normal, p1 + e10);
        }
    }
    sink.endQuads();
}

GLuint buildTubeDisplayList(const Vec3* points, int32_t count, float radius)
{
    const LoadSpan span(LoadKind::Tube);
    const GLuint list = glGenLists(1);
    glNewList(list, GL_COMPILE);
    DisplayListSink sink;
    emitTube(points, count, radius, sink);
    glEndList();
    return list;
}
