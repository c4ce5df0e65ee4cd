// The shader cache without any GL context: the ("null", "null") pair must be answered without a
// single GL call (the entry points are not even loaded here, so a call would crash).
#include <gtest/gtest.h>

#include "render/shader.h"

TEST(ShaderCacheWithoutGL, NullPairTouchesNoGL)
{
    ShaderManager shaders;
    EXPECT_EQ(shaders.get("null", "null"), nullptr);
    EXPECT_EQ(shaders.size(), 0u);
    EXPECT_EQ(ShaderManager::instance()->get("null", "null"), nullptr);
}

TEST(ShaderCacheWithoutGL, UnboundHandlesAreInvalid)
{
    UniformVector vector;
    UniformSampler sampler;
    UniformMatrix matrix;
    const float values[16] = {};
    EXPECT_FALSE(vector.isValid());
    EXPECT_FALSE(vector.set(values));
    EXPECT_FALSE(sampler.isValid());
    sampler.set(1);
    EXPECT_FALSE(matrix.isValid());
    EXPECT_FALSE(matrix.set(values));
    vector.bind(static_cast<GLhandleARB>(7), "time", 0);
    EXPECT_FALSE(vector.isValid());
}
