#include <CoreFoundation/CFDate.h>
#include <gtest/gtest.h>

namespace
{

struct DateCase {
    CFGregorianDate date;
    CFOptionFlags units;
    bool valid;
};

TEST(CFGregorianDate, EachCheckedUnitMustBeInItsRange)
{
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
        EXPECT_EQ(bool(CFGregorianDateIsValid(d, c.units)), c.valid)
            << d.year << '-' << int(d.month) << '-' << int(d.day) << ' ' << int(d.hour) << ':'
            << int(d.minute) << ':' << d.second << " units " << c.units;
    }
}

} // namespace
