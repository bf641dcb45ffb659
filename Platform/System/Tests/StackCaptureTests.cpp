#include <CoreServices/StackCapture.h>

#include <gtest/gtest.h>

#include <thread>

void stackCaptureTestHere();
void stackCaptureTestTwoDeep();

// Not inlined and not static, so each has a frame of its own and an exported name.
[[gnu::noinline]] void stackCaptureTestHere()
{
    StackCapture::StashAwayStack();
    asm volatile("" ::: "memory");
}

[[gnu::noinline]] void stackCaptureTestTwoDeep()
{
    stackCaptureTestHere();
    asm volatile("" ::: "memory");
}

TEST(StackCaptureTests, KeepsTheCallersFramesInnermostFirstUntilTheNextCapture)
{
    stackCaptureTestTwoDeep();
    const auto symbols = StackCapture::StashedAwayStackSymbols();
    ASSERT_GE(symbols.size(), 3u);
    // Test executables export their symbols, so the frames are named.
    EXPECT_NE(symbols[0].find("stackCaptureTestHere"), std::string::npos) << symbols[0];
    EXPECT_NE(symbols[1].find("stackCaptureTestTwoDeep"), std::string::npos) << symbols[1];
    EXPECT_EQ(symbols[0].find("StashAwayStack"), std::string::npos) << symbols[0];

    // Asking again symbolises the same kept stack.
    EXPECT_EQ(StackCapture::StashedAwayStackSymbols(), symbols);

    // A capture on another thread replaces it.
    std::thread([] { stackCaptureTestHere(); }).join();
    const auto other = StackCapture::StashedAwayStackSymbols();
    ASSERT_FALSE(other.empty());
    EXPECT_NE(other[0].find("stackCaptureTestHere"), std::string::npos);
    EXPECT_NE(other, symbols);
}
