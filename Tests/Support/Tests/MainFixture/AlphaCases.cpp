// One of the two files of the executable the test main's tests run.
#include <gtest/gtest.h>

TEST(Alpha, One) { }
TEST(Alpha, Two) { }
