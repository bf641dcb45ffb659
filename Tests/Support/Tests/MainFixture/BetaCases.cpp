// The other file: a plain test, one that skips for a missing tool when asked to, and one that
// skips by its design.
#include <TestSkips.h>

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Beta, Plain) { }

TEST(Beta, SkipsForAMissingTool)
{
    if (std::getenv("LW_FIXTURE_SKIP"))
        GTEST_SKIP() << "the fixture tool is not installed";
}

TEST(Beta, SkipsByDesign)
{
    LW_DESIGN_SKIP() << "started by its parent test";
}
