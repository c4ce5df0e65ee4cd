// Vectors, Matrix4, bezierPoint, the scalar helpers and MT19937.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "math/bezier.h"
#include "math/matrix4.h"
#include "math/mt19937.h"
#include "math/vec.h"

namespace {

// M * p for a point with w = 1, in the column-vector convention of Matrix4.
Vec3 transformPoint(const Matrix4& m, const Vec3& p)
{
    // Elements are stored column by column, so the translation sits in m[12] to m[14]. The bottom
    // row (m[3], m[7], m[11], m[15]) is left out and nothing is divided by w, so tests that care
    // about that row check its elements directly.
    return Vec3(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}

// Element i is start + i/2 - i*i/8, so element 15 is start - 20.625 and the bottom row is not that
// of an affine matrix. With the starts used here, elements and their products are small multiples
// of powers of two, which float holds exactly. Products can therefore be compared without a
// tolerance.
Matrix4 sampleMatrix(float start)
{
    Matrix4 m;
    for (int i = 0; i < 16; ++i)
        m[static_cast<std::size_t>(i)] = start + static_cast<float>(i) * 0.5f - static_cast<float>(i * i) * 0.125f;
    return m;
}

// A tolerance of 0 demands equal values, yet still lets -0 match +0.
void expectVecNear(const Vec3& actual, const Vec3& expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void expectMatrixEq(const Matrix4& actual, const Matrix4& expected)
{
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(actual[i], expected[i]) << "element " << i;
}

}  // namespace

TEST(Vectors, DefaultsAreZeroAndVec4HasUnitW)
{
    const Vec3 v;
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    const Vec4 q;
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.y, 0.0f);
    EXPECT_EQ(q.z, 0.0f);
    EXPECT_EQ(q.w, 1.0f);
}

TEST(Vectors, ArithmeticIsComponentWise)
{
    const Vec3 a(1.0f, 2.0f, 3.0f);
    const Vec3 b(0.5f, -4.0f, 8.0f);
    expectVecNear(a + b, Vec3(1.5f, -2.0f, 11.0f), 0.0f);
    expectVecNear(a - b, Vec3(0.5f, 6.0f, -5.0f), 0.0f);
    expectVecNear(a * 2.0f, Vec3(2.0f, 4.0f, 6.0f), 0.0f);
    Vec3 c = a;
    c += b;
    expectVecNear(c, a + b, 0.0f);
}

// Swapping the operands flips the sign. In the last case x = 2*6 - 3*5 = -3, y = 3*4 - 1*6 = 6 and
// z = 1*5 - 2*4 = -3.
TEST(Vectors, CrossFollowsTheRightHandRule)
{
    expectVecNear(cross(Vec3(1, 0, 0), Vec3(0, 1, 0)), Vec3(0, 0, 1), 0.0f);
    expectVecNear(cross(Vec3(0, 1, 0), Vec3(1, 0, 0)), Vec3(0, 0, -1), 0.0f);
    expectVecNear(cross(Vec3(1, 2, 3), Vec3(4, 5, 6)), Vec3(-3, 6, -3), 0.0f);
}

TEST(Vectors, NormalizeReturnsTheFormerLength)
{
    Vec3 v(3.0f, 0.0f, 4.0f);
    EXPECT_FLOAT_EQ(v.normalize(), 5.0f);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);
}

TEST(Vectors, NormalizedLeavesItsArgumentAlone)
{
    const Vec3 v(0.0f, -2.0f, 0.0f);
    const Vec3 n = normalized(v);
    expectVecNear(n, Vec3(0.0f, -1.0f, 0.0f), 0.0f);
    expectVecNear(v, Vec3(0.0f, -2.0f, 0.0f), 0.0f);
}

TEST(ScalarHelpers, Factorial)
{
    struct Case {
        uint32_t n;
        float expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // 35! is about 1.03e40, beyond the float maximum of about 3.4e38, so infinity starts there.
    // UINT32_MAX also demands an end to the work: a 32-bit counter tested with i <= n would never
    // stop.
    const Case cases[] = {{0, 1.0f}, {1, 1.0f}, {5, 120.0f}, {9, 362880.0f}, {35, inf}, {36, inf}, {UINT32_MAX, inf}};
    for (const Case& c : cases)
        EXPECT_EQ(factorial(c.n), c.expected) << "n = " << c.n;
    // 34! ~ 2.95e38 is the last one below the float maximum.
    EXPECT_TRUE(std::isfinite(factorial(34)));
    // 33! is only about 8.7e36, so this bound catches a product that stops one factor early.
    EXPECT_GT(factorial(34), 2.9e38f);
}

TEST(ScalarHelpers, PowFollowsTheCLibraryConventions)
{
    EXPECT_EQ(powFloat(0.0f, 0.0f), 1.0f);
    EXPECT_EQ(powFloat(0.0f, 3.0f), 0.0f);
    EXPECT_EQ(powFloat(-2.0f, 3.0f), -8.0f);
    EXPECT_EQ(powFloat(2.0f, -1.0f), 0.5f);
}

TEST(ScalarHelpers, TrigonometryAndRootRoundOnceToFloat)
{
    // The double result rounded to float; single-precision functions may differ in the last bit.
    EXPECT_EQ(cosFloat(0.0f), 1.0f);
    // This float lies about 4e-8 above pi/2. The sine there is short of 1 by roughly 1e-15, which
    // rounds to exactly 1 in float.
    EXPECT_EQ(sinFloat(1.5707964f), 1.0f);
    EXPECT_EQ(sqrtFloat(2.0f), static_cast<float>(std::sqrt(2.0)));
    EXPECT_EQ(sinFloat(3.1415927f), static_cast<float>(std::sin(static_cast<double>(3.1415927f))));
    // The float nearest to pi is too large by about 8.74e-8, and near pi the sine is the negative
    // of that excess, so the result is not zero.
    EXPECT_NEAR(sinFloat(3.1415927f), -8.742278e-8f, 1e-13f);
}

TEST(Matrix4Test, DefaultIsIdentityInGLOrder)
{
    const Matrix4 m;
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], (i % 5 == 0) ? 1.0f : 0.0f) << "element " << i;
}

TEST(Matrix4Test, RotationYTakesZOntoX)
{
    // Starting from a filled matrix rather than the identity makes any element the setter leaves
    // untouched show up below.
    Matrix4 m = sampleMatrix(7.0f);
    m.setRotationY(90.0f);
    expectVecNear(transformPoint(m, Vec3(0, 0, 1)), Vec3(1, 0, 0), 1e-6f);
    expectVecNear(transformPoint(m, Vec3(1, 0, 0)), Vec3(0, 0, -1), 1e-6f);
    // The rotation axis must stay exact. The other two directions get a tolerance because 90
    // degrees in float radians is not quite pi/2, which leaves a cosine near 4e-8 instead of 0.
    expectVecNear(transformPoint(m, Vec3(0, 1, 0)), Vec3(0, 1, 0), 0.0f);
    // Every element was overwritten, the translation and the bottom row included.
    EXPECT_EQ(m[12], 0.0f);
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(m[15], 1.0f);
}

TEST(Matrix4Test, RotationXTakesYOntoZ)
{
    Matrix4 m = sampleMatrix(-3.0f);
    m.setRotationX(90.0f);
    expectVecNear(transformPoint(m, Vec3(0, 1, 0)), Vec3(0, 0, 1), 1e-6f);
    expectVecNear(transformPoint(m, Vec3(0, 0, 1)), Vec3(0, -1, 0), 1e-6f);
    expectVecNear(transformPoint(m, Vec3(1, 0, 0)), Vec3(1, 0, 0), 0.0f);
    EXPECT_EQ(m[13], 0.0f);
    EXPECT_EQ(m[7], 0.0f);
    EXPECT_EQ(m[15], 1.0f);
}

TEST(Matrix4Test, RotationUsesTheSinglePrecisionDegreeConstant)
{
    Matrix4 m;
    m.setRotationX(30.0f);
    // The product is rounded to float before the sine and cosine are taken. The comparisons are
    // exact, so a setter that converts degrees in double could miss by the last bit.
    const float a = 30.0f * 0.017453292f;
    EXPECT_EQ(m[5], cosFloat(a));
    EXPECT_EQ(m[6], sinFloat(a));
    EXPECT_EQ(m[9], -sinFloat(a));
    EXPECT_EQ(m[10], cosFloat(a));
}

TEST(Matrix4Test, IdentityOnEitherSideLeavesAMatrixUnchanged)
{
    const Matrix4 a = sampleMatrix(1.25f);
    const Matrix4 identity;
    Matrix4 out;
    a.multiply(out, identity);
    expectMatrixEq(out, a);
    identity.multiply(out, a);
    expectMatrixEq(out, a);
}

TEST(Matrix4Test, MultiplyPutsThisOnTheLeft)
{
    // Translation T by (5, 0, 0) and rotation R about y by 90 degrees: T * R rotates first.
    Matrix4 t;
    t[12] = 5.0f;
    Matrix4 r;
    r.setRotationY(90.0f);
    Matrix4 tr;
    t.multiply(tr, r);
    // R takes (0, 0, 1) to (1, 0, 0), then T adds 5 to x.
    expectVecNear(transformPoint(tr, Vec3(0, 0, 1)), Vec3(6, 0, 0), 1e-6f);
    Matrix4 rt;
    r.multiply(rt, t);
    // Here T acts first and gives (5, 0, 1); R then moves z onto x and x onto -z, giving (1, 0,
    // -5).
    expectVecNear(transformPoint(rt, Vec3(0, 0, 1)), Vec3(1, 0, -5), 1e-6f);
}

TEST(Matrix4Test, MultiplyIntoItsOwnOperands)
{
    const Matrix4 a = sampleMatrix(0.5f);
    const Matrix4 b = sampleMatrix(-2.0f);
    Matrix4 expected;
    a.multiply(expected, b);
    // The product differs from both operands, so a product written in place would show.
    ASSERT_NE(expected[0], a[0]);
    // Worked out, expected[0] is 22.125, against 0.5 in a and -2 in b.
    ASSERT_NE(expected[0], b[0]);

    // The three blocks alias the output with the left operand, with the right one, and with both.
    // Writing elements before all inputs are read would corrupt later sums.
    Matrix4 left = a;
    left.multiply(left, b);
    expectMatrixEq(left, expected);

    Matrix4 right = b;
    a.multiply(right, right);
    expectMatrixEq(right, expected);

    Matrix4 square = a;
    Matrix4 squareExpected;
    a.multiply(squareExpected, a);
    square.multiply(square, square);
    expectMatrixEq(square, squareExpected);
}

TEST(Bezier, TwoPointsAreALerp)
{
    const Vec3 points[] = {Vec3(1.0f, -2.0f, 4.0f), Vec3(5.0f, 6.0f, -8.0f)};
    expectVecNear(bezierPoint(points, 2, 0.25f), points[0] * 0.75f + points[1] * 0.25f, 1e-6f);
    expectVecNear(bezierPoint(points, 2, 0.5f), Vec3(3.0f, 2.0f, -2.0f), 1e-6f);
}

TEST(Bezier, HitsItsEndPoints)
{
    for (uint32_t n : {2u, 3u, 4u, 10u, 30u}) {
        std::vector<Vec3> points;
        for (uint32_t i = 0; i < n; ++i) {
            const float f = static_cast<float>(i);
            points.emplace_back(f * 1.5f - 3.0f, f * f * 0.25f, 10.0f - f);
        }
        // At t = 0 only the first point's weight is nonzero, and it contains 0 to the power 0,
        // which has to count as 1. At t = 1 the same holds for the last point.
        expectVecNear(bezierPoint(points.data(), n, 0.0f), points.front(), 0.0f);
        expectVecNear(bezierPoint(points.data(), n, 1.0f), points.back(), 0.0f);
    }
}

TEST(Bezier, QuadraticMatchesTheClosedForm)
{
    const Vec3 p[] = {Vec3(0, 0, 0), Vec3(1, 2, 0), Vec3(4, 0, -1)};
    const float t = 0.3f;
    const float u = 1.0f - t;
    // For t = 0.3 the weights are 0.49, 0.42 and 0.09, so the point is about (0.78, 0.84, -0.09).
    const Vec3 expected = p[0] * (u * u) + p[1] * (2.0f * u * t) + p[2] * (t * t);
    expectVecNear(bezierPoint(p, 3, t), expected, 1e-6f);
}

TEST(Bezier, DegenerateCounts)
{
    // With no points the pointer must not be read; the result is the zero vector.
    expectVecNear(bezierPoint(nullptr, 0, 0.5f), Vec3(), 0.0f);
    const Vec3 one(2.0f, 3.0f, 4.0f);
    expectVecNear(bezierPoint(&one, 1, 0.7f), one, 0.0f);
}

TEST(Bezier, WeightsSumToOneForLongCurves)
{
    // Equal control points give that point everywhere. From 36 points on the degree's factorial
    // is infinite in float; the curve must still come out finite and right.
    for (uint32_t n : {30u, 35u, 36u, 60u}) {
        // The degree is n - 1, so 35 points still use the finite 34! and 36 points are the first
        // to reach 35!.
        const std::vector<Vec3> points(n, Vec3(1.0f, -2.0f, 0.5f));
        for (float t : {0.0f, 0.2f, 0.5f, 0.9f, 1.0f}) {
            const Vec3 p = bezierPoint(points.data(), n, t);
            EXPECT_NEAR(p.x, 1.0f, 1e-4f) << "n = " << n << ", t = " << t;
            EXPECT_NEAR(p.y, -2.0f, 2e-4f) << "n = " << n << ", t = " << t;
            EXPECT_NEAR(p.z, 0.5f, 1e-4f) << "n = " << n << ", t = " << t;
        }
    }
}

TEST(Bezier, LinearControlPointsGiveALinearCurve)
{
    // Evenly spaced control points on a line: the curve moves along it at constant speed.
    const uint32_t n = 40;
    // The degree is 39, again past the finite factorials. At t = 0.25 the expected x is 0.25 * 39
    // = 9.75.
    std::vector<Vec3> points;
    for (uint32_t i = 0; i < n; ++i)
        points.emplace_back(static_cast<float>(i), 0.0f, 0.0f);
    for (float t : {0.1f, 0.25f, 0.75f})
        EXPECT_NEAR(bezierPoint(points.data(), n, t).x, t * static_cast<float>(n - 1), 1e-3f) << "t = " << t;
}

TEST(MT19937Test, MatchesTheStandardLibrary)
{
    for (uint32_t seed : {5489u, 53595766u, 362776u, 1000u, 0u, 0xFFFFFFFFu}) {
        MT19937 ours;
        ours.seed(seed);
        std::mt19937 reference(seed);
        // The generator refills its state every 624 outputs, so 20000 outputs cross 32 refills.
        // Both generators advance once per turn, and the assertion stops at the first mismatch
        // because everything after it would probably differ too.
        for (int i = 0; i < 20000; ++i) {
            const uint32_t expected = static_cast<uint32_t>(reference());
            ASSERT_EQ(ours.next(), expected) << "seed " << seed << ", output " << i;
        }
    }
}

TEST(MT19937Test, UnseededEqualsSeed5489)
{
    MT19937 unseeded;
    MT19937 seeded;
    seeded.seed(5489);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(unseeded.next(), seeded.next()) << "output " << i;
}

TEST(MT19937Test, TenThousandthOutputOfTheDefaultSeed)
{
    MT19937 rng;
    rng.seed(5489);
    uint32_t value = 0;
    for (int i = 0; i < 10000; ++i)
        value = rng.next();
    // The C++ standard prescribes this value for the 10000th output of a default-seeded
    // std::mt19937, so the check needs no reference generator.
    EXPECT_EQ(value, 4123659995u);
}

TEST(MT19937Test, ReseedingRestartsTheSequence)
{
    MT19937 rng;
    rng.seed(362776);
    const uint32_t first = rng.next();
    // Together with the first output this makes 701 draws, past the 624-word block. Reseeding must
    // therefore restore the state words as well as the read position.
    for (int i = 0; i < 700; ++i)
        rng.next();
    rng.seed(362776);
    EXPECT_EQ(rng.next(), first);
}
