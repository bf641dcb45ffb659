/*
 * Represents a moment as a double counting seconds from the start of 2001 UTC, and converts to and
 * from Unix time by adding or subtracting a fixed offset. Date objects are immutable, so they need
 * no lock. The Gregorian check at the end stands apart and works on plain fields.
 */
#include "CFRuntime.h"

#include <CoreFoundation/CFDate.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

extern "C" {
const CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;
const CFTimeInterval kCFAbsoluteTimeIntervalSince1904 = 3061152000.0;

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Unix time 978307201 with 500000000 nanoseconds gives 1 + 0.5 = 1.5.
    return static_cast<double>(now.tv_sec) - kCFAbsoluteTimeIntervalSince1970
        + static_cast<double>(now.tv_nsec) * 1e-9;
}
}

struct __CFDate : cf::Object {
    static CFTypeID staticTypeID()
    {
        static const CFTypeID id = cf::registerType("CFDate");
        return id;
    }
    explicit __CFDate(CFAbsoluteTime t)
        : cf::Object(staticTypeID())
        , time(t)
    {
    }

    bool equal(const cf::Object& other) const override
    {
        // Exact comparison, without tolerance; hash() therefore works on the bits of the same
        // double.
        return time == static_cast<const __CFDate&>(other).time;
    }
    CFHashCode hash() const override
    {
        double normalized = time == 0 ? 0.0 : time; // -0.0 equals 0.0
        CFHashCode bits;
        std::memcpy(&bits, &normalized, sizeof bits);
        return bits;
    }
    std::string describe() const override
    {
        // "2001-01-01 00:00:00 +0000"; times beyond what time_t and tm hold print as seconds.
        const double unixSeconds = std::floor(time + kCFAbsoluteTimeIntervalSince1970);
        char text[64];
        // Tested before the cast below, because converting NaN, infinity or a number out of range
        // to an integer is undefined. The floor above matters before 1970: -0.5 must become -1,
        // that is 23:59:59, while a cast alone would give 0.
        if (std::isfinite(unixSeconds) && std::fabs(unixSeconds) < 1e15) {
            const auto t = static_cast<time_t>(unixSeconds);
            tm parts {};
            if (gmtime_r(&t, &parts)
                && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts) > 0)
                return text;
        }
        // Seventeen significant digits identify a double exactly.
        std::snprintf(text, sizeof text, "%.17g", time);
        return text;
    }

    const CFAbsoluteTime time;
};

extern "C" {

CFTypeID CFDateGetTypeID(void)
{
    return __CFDate::staticTypeID();
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at)
{
    return new __CFDate(at);
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate)
{
    const __CFDate* d = cf::as<__CFDate>(theDate);
    return d ? d->time : 0.0;
}

Boolean CFGregorianDateIsValid(CFGregorianDate gdate, CFOptionFlags unitFlags)
{
    static const int kDaysInMonth[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool monthInRange = gdate.month >= 1 && gdate.month <= 12;
    // Only fields named in unitFlags are judged; the rest may hold anything.
    if ((unitFlags & kCFGregorianUnitsMonths) && !monthInRange)
        return false;
    if (unitFlags & kCFGregorianUnitsDays) {
        const SInt32 y = gdate.year;
        // 2000 and 2024 are leap years, 1900 is not.
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // A bad month gets this far only if months were not asked for. The range test then keeps
        // the table index within 0 to 11, and up to 31 days are allowed.
        const int days
            = monthInRange ? kDaysInMonth[gdate.month - 1] + (gdate.month == 2 && leap ? 1 : 0) : 31;
        if (gdate.day < 1 || gdate.day > days)
            return false;
    }
    if ((unitFlags & kCFGregorianUnitsHours) && (gdate.hour < 0 || gdate.hour > 23))
        return false;
    if ((unitFlags & kCFGregorianUnitsMinutes) && (gdate.minute < 0 || gdate.minute > 59))
        return false;
    // Phrased as a negated range so that NaN, which fails both comparisons, is refused.
    if ((unitFlags & kCFGregorianUnitsSeconds) && !(gdate.second >= 0.0 && gdate.second < 60.0))
        return false;
    return true;
}

} // extern "C"
