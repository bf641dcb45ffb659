/*
 * Checks ElapsedTimeReporter against real sleeps, once through the line it writes to stderr and
 * once through the seconds it returns.
 */
#include "ElapsedTimeReporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

namespace
{

using namespace std::chrono_literals;

// The reporter must be local to the scenario: it reports when its life ends, which has to happen
// before the capture is collected.
std::string stderrOf(void (*scenario)())
{
    testing::internal::CaptureStderr();
    scenario();
    return testing::internal::GetCapturedStderr();
}

TEST(ElapsedTimeReporterTests, ReportsOnlyLivesBeyondTheThresholdWhenEnabled)
{
    const std::string reported = stderrOf([] {
        loop::ElapsedTimeReporter reporter("loading", true, 0.5);
        std::this_thread::sleep_for(750ms);
    });
    std::smatch match;
    ASSERT_TRUE(std::regex_match(reported, match, std::regex("loading - took ([0-9.e+-]+) seconds\n")))
        << reported;
    EXPECT_GE(std::stod(match[1]), 0.75);
    EXPECT_LT(std::stod(match[1]), 5.0);

    EXPECT_EQ(stderrOf([] {
        loop::ElapsedTimeReporter reporter("disabled", false, 0.0);
        std::this_thread::sleep_for(20ms);
    }),
        "");
    EXPECT_EQ(stderrOf([] { loop::ElapsedTimeReporter reporter("quick", true, 60.0); }), "");
}

TEST(ElapsedTimeReporterTests, RestartCountsFromTheRestart)
{
    loop::ElapsedTimeReporter reporter("restarted", false, 0.0);
    std::this_thread::sleep_for(400ms);
    EXPECT_GE(reporter.elapsedSeconds(), 0.4);
    // Without a new start the next reading would be at least 0.4 + 0.05 = 0.45 seconds and break
    // the upper limit of 0.4.
    reporter.restart();
    std::this_thread::sleep_for(50ms);
    EXPECT_GE(reporter.elapsedSeconds(), 0.05);
    EXPECT_LT(reporter.elapsedSeconds(), 0.4);
}

} // namespace
