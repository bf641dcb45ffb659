// The engine's exception: its fields, its three printed reports and the reporting switch.

#include "QZError.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Turns the reporting switch on for one test and back off afterwards.
struct ReportingOn {
    // The switch is a static shared by all tests. The destructor turns it off even when an
    // assertion leaves the test early, which the test that requires it off relies on.
    ReportingOn() { QZError::sReportingEnabled = true; }
    ~ReportingOn() { QZError::sReportingEnabled = false; }
};

// The 16-bit return type is the point here: the status has to widen to the exception's status
// field.
OSErr MissingComponent()
{
    return -2005;
}

void OpenMissing()
{
    QZ_THROW_IF_ERROR(MissingComponent());
}

} // namespace

TEST(QZError, PrintsNothingWhileTheSwitchIsOff)
{
    ASSERT_FALSE(QZError::sReportingEnabled);
    testing::internal::CaptureStderr();
    try {
        QZ_REQUIRE(1 + 1 == 3);
    } catch (const QZError& error) {
        EXPECT_EQ(error.mStatus, -50);
        EXPECT_STREQ(error.mExpression, "1 + 1 == 3");
        EXPECT_NE(error.mLine, 0u);
        // The rethrow is caught here, inside the capture, so the check for empty output covers
        // both the throw and the rethrow.
        try {
            QZ_RETHROW(error);
        } catch (const QZError&) {
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(QZError, PrintsEachReportFormWhileTheSwitchIsOn)
{
    ReportingOn on;
    struct Case {
        UInt32 line;
        const char* rethrowFile;
        UInt32 rethrowLine;
        const char* report;
    };
    // A line of 0 selects the short form even when a rethrow place is given, as the first case
    // does.
    const Case cases[] = {
        { 0, "b.cpp", 9, "QZError: \"x != NULL\" (error: -108)\n" }, // no location: short form
        { 12, nullptr, 0, "QZError: \"x != NULL\" (error: -108, file: \"a.cpp\", line: 12)\n" },
        { 12, "b.cpp", 9,
            "QZError: \"x != NULL\" (error: -108, file: \"a.cpp\", line: 12) (re-thrown at file: "
            "\"b.cpp\", line: 9)\n" },
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // Constructing the exception prints the report by itself while the switch is on.
        const QZError error(-108, "x != NULL", "a.cpp", c.line);
        const std::string atThrow = testing::internal::GetCapturedStderr();
        // The other cases carry a rethrow place, which the first throw cannot print yet.
        if (c.rethrowLine == 0) {
            EXPECT_EQ(atThrow, c.report);
        }
        testing::internal::CaptureStderr();
        // This constructor takes the line before the file, while Report takes the file before the
        // line.
        const QZError rethrown(error, c.rethrowLine, c.rethrowFile);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report) << c.line;
        testing::internal::CaptureStderr();
        error.Report(c.rethrowFile, c.rethrowLine);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report) << c.line;
    }
}

TEST(QZError, RethrowKeepsTheFirstThrowsFields)
{
    try {
        try {
            throw QZError(-10868, "::AudioUnitSetProperty(unit)", "first.cpp", 41);
        } catch (const QZError& caught) {
            // The rethrow happens at another place, yet the fields checked below must still be
            // those given to the first throw.
            QZ_RETHROW(caught);
        }
    } catch (const QZError& error) {
        EXPECT_EQ(error.mStatus, -10868);
        EXPECT_STREQ(error.mExpression, "::AudioUnitSetProperty(unit)");
        EXPECT_STREQ(error.mFile, "first.cpp");
        EXPECT_EQ(error.mLine, 41u);
    }
}

TEST(QZError, SixteenBitStatusArrivesSignExtended)
{
    try {
        OpenMissing();
        FAIL() << "no throw";
    } catch (const QZError& error) {
        // Widened without its sign, the 16-bit pattern of -2005 would arrive as 63531.
        EXPECT_EQ(error.mStatus, -2005);
        EXPECT_STREQ(error.mExpression, "MissingComponent()");
    }
}
