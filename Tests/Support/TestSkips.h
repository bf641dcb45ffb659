// Skips that are a test's own design: the machine lacks a processor feature, large-file tests were
// not asked for, an entry point only a parent test starts. They stay skips in a strict run (see
// TestMain.cpp), where any other skip (a missing tool, a server that did not start) fails.
#pragma once

namespace lwtest
{
inline constexpr char kDesignSkipMark[] = "[by design] ";
}

// Skips the test for a reason that is its own design; the stream takes the reason.
#define LW_DESIGN_SKIP() GTEST_SKIP() << ::lwtest::kDesignSkipMark
