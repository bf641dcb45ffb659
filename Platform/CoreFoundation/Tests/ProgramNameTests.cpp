// The program's environment variables: the current spelling first, the older one when only that
// is set.

#include <CoreFoundation/ProgramName.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{

TEST(ProgramName, EnvironmentVariablesAnswerToBothSpellings)
{
    const std::string current = "LOOPWRIGHT_PROGRAM_NAME_TEST";
    const std::string older = "LW_PROGRAM_NAME_TEST";
    ::unsetenv(current.c_str());
    ::unsetenv(older.c_str());
    EXPECT_EQ(program::environment("PROGRAM_NAME_TEST"), nullptr);

    ::setenv(older.c_str(), "old", 1);
    ASSERT_NE(program::environment("PROGRAM_NAME_TEST"), nullptr);
    EXPECT_STREQ(program::environment("PROGRAM_NAME_TEST"), "old");

    ::setenv(current.c_str(), "new", 1);
    EXPECT_STREQ(program::environment("PROGRAM_NAME_TEST"), "new");

    ::unsetenv(current.c_str());
    ::unsetenv(older.c_str());
}

} // namespace
