// Load-time and per-frame figures of the math module: a 30-point bezierPoint (the tube
// builder's curve size), MT19937 output, Matrix4::multiply.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "math/bezier.h"
#include "math/matrix4.h"
#include "math/mt19937.h"

static void BM_BezierPoint30(benchmark::State& state)
{
    std::vector<Vec3> points;
    MT19937 rng;
    rng.seed(1);
    for (int i = 0; i < 30; ++i) {
        // The remainder 0 to 1999 maps to -10.0 to 9.99 in steps of 0.01: 1234 gives 12.34 - 10 =
        // 2.34.
        const auto coordinate = [&rng] { return static_cast<float>(rng.next() % 2000u) / 100.0f - 10.0f; };
        // Separate statements fix the order of the draws; as arguments of one call their order
        // would be unspecified, and the curve could differ between compilers.
        const float x = coordinate();
        const float y = coordinate();
        const float z = coordinate();
        points.emplace_back(x, y, z);
    }
    float t = 0.0f;
    for (auto _ : state) {
        Vec3 p = bezierPoint(points.data(), static_cast<uint32_t>(points.size()), t);
        benchmark::DoNotOptimize(p);
        // The step is a power of two, so t reaches exactly 1.0 and the curve's end is evaluated
        // before the wrap to 0.
        t += 1.0f / 1024.0f;
        if (t > 1.0f)
            t = 0.0f;
    }
}
BENCHMARK(BM_BezierPoint30);

static void BM_MT19937Next(benchmark::State& state)
{
    MT19937 rng;
    rng.seed(5489);
    for (auto _ : state)
        benchmark::DoNotOptimize(rng.next());
    // One number per iteration, so the reported item rate is numbers per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MT19937Next);

static void BM_Matrix4Multiply(benchmark::State& state)
{
    Matrix4 a;
    a.setRotationX(30.0f);
    Matrix4 b;
    b.setRotationY(45.0f);
    Matrix4 out;
    for (auto _ : state) {
        a.multiply(out, b);
        // Marks the product as used, so the multiply cannot be dropped as dead code.
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Matrix4Multiply);
