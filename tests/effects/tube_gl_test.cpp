// The tube builder: the quads it emits (captured through a vertex sink), the geometry they
// describe, degenerate curves, and the display list replaying exactly what the sink saw.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effects/tube_geometry.h"
#include "math/bezier.h"
#include "math/mt19937.h"
#include "support/feedback.h"
#include "support/gl_fixture.h"

namespace {

struct Captured {
    Vec3 tex, normal, position;
};

class CaptureSink final : public TubeVertexSink {
public:
    void beginQuads() override { ++begins; }
    void vertex(const Vec3& texCoord, const Vec3& normal, const Vec3& position) override
    {
        vertices.push_back({texCoord, normal, position});
    }
    void endQuads() override { ++ends; }

    int begins = 0;
    int ends = 0;
    std::vector<Captured> vertices;
};

constexpr int kSides = 16;

float length(const Vec3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

bool finite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

std::vector<Vec3> randomPoints(uint32_t seed, int count)
{
    MT19937 generator;
    generator.seed(seed);
    std::vector<Vec3> points(static_cast<size_t>(count));
    auto coordinate = [&] { return static_cast<float>(generator.next() % 1000u) / 100.0f - 5.0f; };
    for (Vec3& p : points) {
        p.x = coordinate();
        p.y = coordinate();
        p.z = coordinate();
    }
    return points;
}

CaptureSink sweep(const std::vector<Vec3>& points, float radius)
{
    CaptureSink sink;
    emitTube(points.data(), static_cast<int32_t>(points.size()), radius, sink);
    return sink;
}

// The centre of a ring is the mean of its 16 evenly spaced vertices. `corner` picks which
// vertex of each quad lies on the ring: 0 for the ring at the start of a segment, 3 for the
// ring at its end (both at the lower angle of their quad).
Vec3 ringCentre(const std::vector<Captured>& vertices, size_t segment, size_t corner)
{
    Vec3 sum;
    for (size_t side = 0; side < kSides; ++side)
        sum += vertices[(segment * kSides + side) * 4 + corner].position;
    return sum * (1.0f / kSides);
}

// Every vertex lies at the radius from its ring's centre; every quad's one normal has unit
// length and points from the start ring's centre to the quad's first vertex.
void expectTubeShape(const std::vector<Captured>& vertices, float radius, float tolerance)
{
    ASSERT_EQ(vertices.size() % (kSides * 4), 0u);
    const size_t segments = vertices.size() / (kSides * 4);
    for (size_t segment = 0; segment < segments; ++segment) {
        const Vec3 start = ringCentre(vertices, segment, 0);
        const Vec3 end = ringCentre(vertices, segment, 3);
        for (size_t side = 0; side < kSides; ++side) {
            const Captured* quad = &vertices[(segment * kSides + side) * 4];
            for (int k = 0; k < 4; ++k) {
                ASSERT_TRUE(finite(quad[k].position)) << segment << "/" << side;
                EXPECT_EQ(quad[k].normal.x, quad[0].normal.x);
                EXPECT_EQ(quad[k].normal.y, quad[0].normal.y);
                EXPECT_EQ(quad[k].normal.z, quad[0].normal.z);
                const Vec3 centre = k < 2 ? start : end;
                ASSERT_NEAR(length(quad[k].position - centre), radius, tolerance) << segment << "/" << side << "/" << k;
            }
            ASSERT_NEAR(length(quad[0].normal), 1.0f, 1e-5f);
            const Vec3 outward = (quad[0].position - start) * (1.0f / radius);
            ASSERT_NEAR(quad[0].normal.x, outward.x, 50 * tolerance / radius) << segment << "/" << side;
            ASSERT_NEAR(quad[0].normal.y, outward.y, 50 * tolerance / radius) << segment << "/" << side;
            ASSERT_NEAR(quad[0].normal.z, outward.z, 50 * tolerance / radius) << segment << "/" << side;
        }
    }
}

TEST(TubeGeometry, ThirtyPointsGiveTheFullQuadCount)
{
    const CaptureSink sink = sweep(randomPoints(53595766u, 30), 0.02f);
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.ends, 1);
    EXPECT_EQ(sink.vertices.size(), 38336u);
    EXPECT_EQ(sink.vertices.size() / 4, 9584u);
}

TEST(TubeGeometry, QuadsFormARingOfTheRadiusAroundTheCurve)
{
    const std::vector<Vec3> points = randomPoints(7u, 30);
    const CaptureSink sink = sweep(points, 0.02f);
    expectTubeShape(sink.vertices, 0.02f, 2e-6f);

    // The rings follow the curve: the first one sits on it at the first drawn parameter, and
    // each segment starts where the previous one ended.
    const Vec3 onCurve = bezierPoint(points.data(), 30, 1.0f / 599.0f);
    const Vec3 first = ringCentre(sink.vertices, 0, 0);
    EXPECT_LT(length(first - onCurve), 1e-4f);
    const size_t segments = sink.vertices.size() / (kSides * 4);
    for (size_t segment = 1; segment < segments; ++segment)
        ASSERT_LT(length(ringCentre(sink.vertices, segment, 0) - ringCentre(sink.vertices, segment - 1, 3)), 1e-4f)
            << segment;
}

TEST(TubeGeometry, TextureCoordinatesRunAlongAndAroundTheTube)
{
    const CaptureSink sink = sweep(randomPoints(11u, 30), 0.02f);
    const Captured& first = sink.vertices.front();
    EXPECT_NEAR(first.tex.x, 1.0f / 600.0f, 1e-7f);
    EXPECT_NEAR(first.tex.z, 600.0f / 599.0f, 1e-6f);
    // Around the ring: the higher value at the lower angle of the quad.
    EXPECT_NEAR(first.tex.y, 1.0f / 15.0f, 1e-6f);
    EXPECT_NEAR(sink.vertices[1].tex.y, 0.0f, 1e-7f);
    // The far end: s close to 1, r close to 600 segments, the ring coordinate up to 16/15.
    const Captured& last = sink.vertices.back();
    EXPECT_NEAR(last.tex.x, 1.0f, 1e-5f);
    EXPECT_NEAR(last.tex.z, 600.0f * 600.0f / 599.0f, 1e-2f);
    float highest = 0.0f;
    for (const Captured& v : sink.vertices)
        highest = std::max(highest, v.tex.y);
    EXPECT_NEAR(highest, 16.0f / 15.0f, 1e-5f);
}

TEST(TubeGeometry, DegenerateCurvesGiveFiniteTubes)
{
    struct Case {
        const char* what;
        std::vector<Vec3> points;
    };
    std::vector<Vec3> throughOrigin;
    std::vector<Vec3> allEqual;
    std::vector<Vec3> partlyRadial;
    std::vector<Vec3> nearlyEqual(29, Vec3(1.0f, 2.0f, 3.0f));
    nearlyEqual.push_back(Vec3(1.0f, 2.001f, 3.0f));
    for (int k = 0; k < 30; ++k) {
        const float f = static_cast<float>(k) * 0.25f + 0.5f;
        throughOrigin.push_back(Vec3(f, f, f));
        allEqual.push_back(Vec3(1.0f, 2.0f, 3.0f));
        // Bends in the plane z = 0, then runs straight away from the origin along x.
        partlyRadial.push_back(k < 10 ? Vec3(cosFloat(f), sinFloat(f), 0.5f) : Vec3(f, 0.0f, 0.0f));
    }
    const Case cases[] = {{"line through the origin", throughOrigin},
                          {"equal points", allEqual},
                          {"one point", {Vec3(0.5f, -1.0f, 2.0f)}},
                          {"partly radial", partlyRadial},
                          {"nearly equal points", nearlyEqual}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CaptureSink sink = sweep(c.points, 0.02f);
        EXPECT_EQ(sink.vertices.size(), static_cast<size_t>(20 * c.points.size() - 1) * kSides * 4);
        for (const Captured& v : sink.vertices) {
            ASSERT_TRUE(finite(v.position));
            ASSERT_TRUE(finite(v.normal));
            ASSERT_TRUE(finite(v.tex));
        }
        expectTubeShape(sink.vertices, 0.02f, 1e-5f);
    }
}

TEST(TubeGeometry, ZeroRadiusStillHasUnitNormals)
{
    const CaptureSink sink = sweep(randomPoints(3u, 4), 0.0f);
    ASSERT_FALSE(sink.vertices.empty());
    for (const Captured& v : sink.vertices) {
        ASSERT_TRUE(finite(v.normal));
        ASSERT_NEAR(length(v.normal), 1.0f, 1e-5f);
    }
}

TEST(TubeGeometry, NoPointsGiveNoQuads)
{
    for (int32_t count : {0, -3}) {
        CaptureSink sink;
        const Vec3 point(1, 1, 1);
        emitTube(&point, count, 0.02f, sink);
        EXPECT_TRUE(sink.vertices.empty()) << count;
        EXPECT_EQ(sink.begins, 1);
        EXPECT_EQ(sink.ends, 1);
    }
    CaptureSink sink;
    emitTube(nullptr, 30, 0.02f, sink);
    EXPECT_TRUE(sink.vertices.empty());
}

using TubeDisplayListTest = GLTest;

// What the display list draws, under lighting so that the normals reach the colours, is
// exactly what the sink captured, drawn by hand with the same calls.
TEST_F(TubeDisplayListTest, ListReplaysTheSweep)
{
    const std::vector<Vec3> points = randomPoints(99u, 3);
    const CaptureSink sink = sweep(points, 0.05f);
    ASSERT_FALSE(sink.vertices.empty());

    const float normalBefore[3] = {0.0f, 0.0f, 1.0f};
    glNormal3fv(normalBefore);
    const GLuint list = buildTubeDisplayList(points.data(), 3, 0.05f);
    ASSERT_NE(list, 0u);
    EXPECT_TRUE(glIsList(list));
    // Compiling executes nothing: the current normal is untouched and nothing was drawn.
    float normal[3] = {};
    glGetFloatv(GL_CURRENT_NORMAL, normal);
    EXPECT_EQ(normal[2], 1.0f);
    EXPECT_EQ(readPixel(kWidth / 2, kHeight / 2), (std::vector<uint8_t>{0, 0, 0, 0}));

    glMatrixMode(GL_PROJECTION);
    glOrtho(-8, 8, -8, 8, -8, 8);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const auto fromList = captureFeedback([&] { glCallList(list); }, 1 << 20);
    const auto byHand = captureFeedback(
        [&] {
            glBegin(GL_QUADS);
            for (const Captured& v : sink.vertices) {
                glTexCoord3f(v.tex.x, v.tex.y, v.tex.z);
                glNormal3f(v.normal.x, v.normal.y, v.normal.z);
                glVertex3f(v.position.x, v.position.y, v.position.z);
            }
            glEnd();
        },
        1 << 20);
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    glDeleteLists(list, 1);

    ASSERT_FALSE(fromList.empty());
    ASSERT_EQ(fromList.size(), byHand.size());
    for (size_t i = 0; i < fromList.size(); ++i) {
        ASSERT_EQ(fromList[i].size(), byHand[i].size());
        for (size_t k = 0; k < fromList[i].size(); ++k) {
            const FeedbackVertex& a = fromList[i][k];
            const FeedbackVertex& b = byHand[i][k];
            ASSERT_EQ(a.x, b.x);
            ASSERT_EQ(a.y, b.y);
            ASSERT_EQ(a.r, b.r);
            ASSERT_EQ(a.g, b.g);
            ASSERT_EQ(a.s, b.s);
            ASSERT_EQ(a.t, b.t);
            ASSERT_EQ(a.p, b.p);
        }
    }
}

}  // namespace
