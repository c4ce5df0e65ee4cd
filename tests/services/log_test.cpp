// The one log function and the assert for programmer mistakes.
#include <gtest/gtest.h>

#include <string>

#include "services/log.h"

TEST(Log, WritesOneLineWithTheModuleInFront)
{
    testing::internal::CaptureStderr();
    logMessage("shader", "cannot compile (%s:%d)", "data/pig.fp", 12);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shader: cannot compile (data/pig.fp:12)\n");
}

TEST(Log, CutsAnOverlongMessageButKeepsItOneLine)
{
    const std::string name(5000, 'x');
    testing::internal::CaptureStderr();
    logMessage("texture", "no such file (%s)", name.c_str());
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.rfind("texture: no such file (xxx", 0), 0u);
    EXPECT_LT(out.size(), name.size());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find('\n'), out.size() - 1);
}

TEST(LogDeathTest, AFailedAssertSaysWhatAndWhereAndAborts)
{
    const int layers = 0;
    EXPECT_DEATH(KIRO_ASSERT(layers > 0, "the engine needs a layer"),
                 "assertion failed: layers > 0 \\(the engine needs a layer\\) at .*log_test.cpp");
}
