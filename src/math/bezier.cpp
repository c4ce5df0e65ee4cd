#include "math/bezier.h"

#include <cmath>

namespace {

// The Bernstein weight of control point i of a curve of degree `degree` at t, with
// oneMinusT = 1 - t already rounded to float. The factorials and powers come from the float
// helpers and are combined in double: the weights, and so the curve points, depend on exactly
// these rounding points.
double bernsteinWeight(uint32_t degree, uint32_t i, float t, float oneMinusT)
{
    const double powers = static_cast<double>(powFloat(oneMinusT, static_cast<float>(degree - i))) *
                          static_cast<double>(powFloat(t, static_cast<float>(i)));
    const float degreeFactorial = factorial(degree);
    if (!std::isinf(degreeFactorial)) {
        return static_cast<double>(degreeFactorial) * powers / static_cast<double>(factorial(i)) /
               static_cast<double>(factorial(degree - i));
    }
    // From degree 35 on, degree! overflows float and the quotient above would be inf / inf =
    // NaN. The binomial coefficient is formed in double instead, as a running product that
    // stays exact as long as it fits 53 bits and finite up to degree 1029.
    const uint32_t k = i < degree - i ? i : degree - i;
    double binomial = 1.0;
    for (uint32_t j = 1; j <= k; ++j)
        binomial = binomial * static_cast<double>(degree - k + j) / static_cast<double>(j);
    return binomial * powers;
}

}  // namespace

Vec3 bezierPoint(const Vec3* points, uint32_t n, float t)
{
    Vec3 result;
    if (n == 0 || points == nullptr)
        return result;
    const uint32_t degree = n - 1;
    const float oneMinusT = 1.0f - t;
    // Each weight depends only on its index, so it is formed right where it is used instead of
    // in a separate array: the sums are the same and the call allocates nothing.
    for (uint32_t i = 0; i < n; ++i) {
        const float w = static_cast<float>(bernsteinWeight(degree, i, t, oneMinusT));
        result += points[i] * w;
    }
    return result;
}
