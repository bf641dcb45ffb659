// The time marker on a replaced host clock, the translation check and assertion reports with a
// fake alert.

#include "XAUSupport.h"
#include "XAUTimeMarker.h"

#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFUserNotification.h>
#include <CoreFoundation/UserNotificationPresenter.h>
#include <CoreServices/HostClockSeam.h>

#include <gtest/gtest.h>

#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{

// Nanoseconds, moved by hand, so elapsed times in the test are exact.
std::uint64_t g_hostNanos = 0;
std::uint64_t testHostClock()
{
    return g_hostNanos;
}

long g_timeOfDayShift = 0; // seconds the test moved the time of day by

} // namespace

// The time of day, replaced for the whole process the same way, so a test can set it back
// without touching the system's clock.
extern "C" int gettimeofday(struct timeval* tv, void*)
{
    // Read through clock_gettime, because calling gettimeofday here would call this function
    // again. The shift is in whole seconds, so the microseconds stay true.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tv->tv_sec = now.tv_sec + g_timeOfDayShift;
    tv->tv_usec = now.tv_nsec / 1000;
    return 0;
}

namespace
{

TEST(XAUTimeMarker, MeasuresOnTheHostClockWhateverTheTimeOfDay)
{
    // Replaced before the marker is constructed, because the constructor already takes the first
    // reading.
    hostclock::replaceForTesting(&testHostClock);
    g_hostNanos = 1'000'000'000'000ull;
    XAUTimeMarker marker;
    EXPECT_EQ(0.0f, marker.secondsSinceMarker());
    g_timeOfDayShift = -3600; // the time of day is set back an hour
    // 1.5 s on the host clock against an hour back on the other: a marker that used the time of
    // day would give a negative result.
    g_hostNanos += 1'500'000'000ull;
    EXPECT_FLOAT_EQ(1.5f, marker.secondsSinceMarker());
    marker.setMarker();
    EXPECT_EQ(0.0f, marker.secondsSinceMarker());
    g_timeOfDayShift = 0;
    // The replacement is process-wide, so it has to be undone for the tests that follow.
    hostclock::replaceForTesting(nullptr);
}

TEST(XAUSupport, ThisSystemRunsNatively)
{
    EXPECT_FALSE(XAURunningInRosetta());
}

struct Alert {
    std::string header, message, third;
};
std::vector<Alert> g_alerts;
std::vector<CFOptionFlags> g_answers; // taken from the front; Resume when none is left

std::string utf8(CFStringRef s)
{
    // Zeroed first, so a null string comes back as an empty one.
    char buffer[4096] = {};
    if (s)
        CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

// Records the texts, then answers from the queue. The other button's title is kept because it
// changes with the show count: "Don't show again" with one, "Stop" without.
CFOptionFlags fakeAlert(
    CFTimeInterval, CFStringRef header, CFStringRef message, CFStringRef, CFStringRef, CFStringRef other)
{
    g_alerts.push_back({ utf8(header), utf8(message), utf8(other) });
    if (g_answers.empty())
        return kCFUserNotificationDefaultResponse;
    const CFOptionFlags answer = g_answers.front();
    g_answers.erase(g_answers.begin());
    return answer;
}

// Installs the fake for one scope and empties both lists, so answers must be queued after it is
// constructed.
struct FakeAlerts {
    FakeAlerts()
    {
        g_alerts.clear();
        g_answers.clear();
        usernotification::InstallPresenter(&fakeAlert);
    }
    ~FakeAlerts() { usernotification::InstallPresenter(nullptr); }
};

TEST(XAUSupport, AssertionsAreShownAsManyTimesAsAsked)
{
    // A positive count is used up by showing: 2 gives two alerts for three failures and ends at 0.
    // -1 has no limit until the third button sets it to 0, here at the second alert.
    struct Case {
        SInt32 showCount;
        std::vector<CFOptionFlags> answers;
        size_t failures;
        size_t shown;
        SInt32 countAfter;
    } cases[] = {
        { 2, {}, 3, 2, 0 },
        { -1, {}, 4, 4, -1 },
        { -1, { kCFUserNotificationDefaultResponse, kCFUserNotificationOtherResponse }, 4, 2, 0 },
        { 0, {}, 2, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.showCount);
        FakeAlerts alerts;
        g_answers = c.answers;
        SInt32 count = c.showCount;
        for (size_t i = 0; i < c.failures; ++i)
            dbgHandleAssert("x > 0", "Cache.cpp:12", &count);
        EXPECT_EQ(c.shown, g_alerts.size());
        EXPECT_EQ(c.countAfter, count);
        for (const Alert& a : g_alerts) {
            EXPECT_EQ("Assertion failed", a.header);
            EXPECT_EQ("ASSERT(x > 0) in Cache.cpp:12 failed.\n", a.message);
            EXPECT_EQ("Don't show again", a.third);
        }
    }
}

TEST(XAUSupport, StopEndsTheProcessWithoutAShowCount)
{
    // Stop ends the process it is pressed in, so it is pressed in a child and judged by the exit
    // status: 1 from Stop, 0 or 3 if the report returned.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FakeAlerts alerts;
        g_answers = { kCFUserNotificationOtherResponse };
        dbgHandleAssert("ready", "Child.cpp:1", nullptr);
        _exit(g_alerts.size() == 1 && g_alerts[0].third == "Stop" ? 0 : 3); // not reached when Stop ends it
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
}

TEST(XAUSupport, WithoutAnAlertTheReportAnswersAsForTheTimeout)
{
    // With no presenter installed the report must return without blocking, and must not take the
    // missing answer for "Don't show again", which would set the count to 0.
    SInt32 count = -1;
    dbgHandleAssert("quiet", "Here.cpp:3", &count);
    EXPECT_EQ(-1, count);
}

} // namespace
