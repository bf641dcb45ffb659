/*
 * Checks Gregorian dates from two sides: which field combinations count as valid, and which
 * calendar fields an absolute time yields in a given zone. The first test runs a table of dates
 * through the validator with a choice of units. The second converts one instant twice, as UTC and
 * in a zone taken from the TZ variable, then passes the zoned result back to the validator.
 */
#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFTimeZone.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace
{

struct DateCase {
    CFGregorianDate date;
    CFOptionFlags units;
    bool valid;
};

TEST(CFGregorianDate, EachCheckedUnitMustBeInItsRange)
{
    // Rows sit on or just past a limit: second 59.5 passes and 60.0 fails; 2000 has a 29 February
    // and 1900 does not. With only the day unit set, month 13 is ignored and the day may go up to
    // 31.
    const DateCase cases[] = {
        { { 2024, 2, 29, 23, 59, 59.5 }, kCFGregorianAllUnits, true },
        { { 2023, 2, 29, 0, 0, 0 }, kCFGregorianAllUnits, false }, // not a leap year
        { { 1900, 2, 29, 0, 0, 0 }, kCFGregorianAllUnits, false }, // century rule
        { { 2000, 2, 29, 0, 0, 0 }, kCFGregorianAllUnits, true },
        { { 2007, 2, 30, 0, 0, 0 }, kCFGregorianAllUnits, false },
        { { 2007, 4, 31, 0, 0, 0 }, kCFGregorianAllUnits, false },
        { { 2007, 0, 1, 0, 0, 0 }, kCFGregorianAllUnits, false },
        { { 2007, 13, 1, 0, 0, 0 }, kCFGregorianAllUnits, false },
        { { 2007, 1, 0, 0, 0, 0 }, kCFGregorianAllUnits, false },
        { { 2007, 1, 1, 24, 0, 0 }, kCFGregorianAllUnits, false },
        { { 2007, 1, 1, -1, 0, 0 }, kCFGregorianAllUnits, false },
        { { 2007, 1, 1, 0, 60, 0 }, kCFGregorianAllUnits, false },
        { { 2007, 1, 1, 0, 0, 60.0 }, kCFGregorianAllUnits, false },
        { { 2007, 1, 1, 0, 0, -0.5 }, kCFGregorianAllUnits, false },
        // Units left out of the flags are not checked.
        { { 2007, 1, 1, 24, 0, 0 }, kCFGregorianUnitsYears | kCFGregorianUnitsMonths | kCFGregorianUnitsDays,
            true },
        { { 2007, 13, 31, 0, 0, 0 }, kCFGregorianUnitsDays, true },
        { { 2007, 13, 32, 0, 0, 0 }, kCFGregorianUnitsDays, false },
    };
    for (const DateCase& c : cases) {
        const CFGregorianDate& d = c.date;
        // The small fields are cast to int because they are char-sized and would otherwise print
        // as characters.
        EXPECT_EQ(bool(CFGregorianDateIsValid(d, c.units)), c.valid)
            << d.year << '-' << int(d.month) << '-' << int(d.day) << ' ' << int(d.hour) << ':'
            << int(d.minute) << ':' << d.second << " units " << c.units;
    }
}

} // namespace

TEST(CFGregorianDate, AnAbsoluteTimeReadsAsTheCalendarDateOfItsZone)
{
    // 2026-12-15 01:02:03.5 UTC.
    const CFAbsoluteTime at = 1797296523.5 - kCFAbsoluteTimeIntervalSince1970;
    // A null zone gives the fields in UTC.
    const CFGregorianDate utc = CFAbsoluteTimeGetGregorianDate(at, nullptr);
    EXPECT_EQ(utc.year, 2026);
    EXPECT_EQ(utc.month, 12);
    EXPECT_EQ(utc.day, 15);
    EXPECT_EQ(utc.hour, 1);
    EXPECT_EQ(utc.minute, 2);
    EXPECT_DOUBLE_EQ(utc.second, 3.5);

    // The system zone follows TZ: three hours ahead of UTC here.
    const char* saved = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer getenv returned; after this, saved is only
    // tested for null.
    const std::string old = saved ? saved : "";
    setenv("TZ", "UTC-3", 1);
    tzset();
    CFTimeZoneRef zone = CFTimeZoneCopySystem();
    ASSERT_NE(zone, nullptr);
    // 01:02 UTC plus three hours is 04:02, still on the 15th.
    const CFGregorianDate local = CFAbsoluteTimeGetGregorianDate(at, zone);
    CFRelease(zone);
    if (saved)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(local.day, 15);
    EXPECT_EQ(local.hour, 4);
    EXPECT_TRUE(CFGregorianDateIsValid(local, kCFGregorianAllUnits));
}
