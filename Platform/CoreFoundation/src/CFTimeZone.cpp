/*
 * Breaks an absolute time into calendar fields with the C library. The zone object carries no
 * data, so it serves only as a marker: with one the fields are local time, without one they are
 * UTC.
 */
#include "CFRuntime.h"

#include <CoreFoundation/CFTimeZone.h>

#include <cmath>
#include <ctime>

// The system time zone: the C library's local time, looked up at each conversion.
struct __CFTimeZone : cf::Object {
    static CFTypeID staticTypeID()
    {
        static const CFTypeID id = cf::registerType("CFTimeZone");
        return id;
    }
    __CFTimeZone()
        : cf::Object(staticTypeID())
    {
    }
    bool equal(const cf::Object&) const override { return true; }
    CFHashCode hash() const override { return 1; }
    std::string describe() const override { return "system time zone"; }
};

extern "C" {

CFTimeZoneRef CFTimeZoneCopySystem(void)
{
    return new __CFTimeZone;
}

CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime at, CFTimeZoneRef tz)
{
    CFGregorianDate date {};
    // Rounds down, not toward zero, so the fraction is never negative: half a second before 1970
    // floors to -1 and reads as second 59.5.
    const double unixSeconds = std::floor(at + kCFAbsoluteTimeIntervalSince1970);
    // NaN and infinity cannot be cast to time_t; they and huge values yield the all-zero date.
    if (!std::isfinite(unixSeconds) || std::fabs(unixSeconds) >= 1e15)
        return date;
    const auto t = static_cast<time_t>(unixSeconds);
    tm parts {};
    const bool converted
        = cf::as<__CFTimeZone>(tz) ? localtime_r(&t, &parts) != nullptr : gmtime_r(&t, &parts) != nullptr;
    if (!converted)
        return date;
    date.year = SInt32(parts.tm_year) + 1900;
    date.month = SInt8(parts.tm_mon + 1);
    date.day = SInt8(parts.tm_mday);
    date.hour = SInt8(parts.tm_hour);
    date.minute = SInt8(parts.tm_min);
    date.second = double(parts.tm_sec) + (at + kCFAbsoluteTimeIntervalSince1970 - unixSeconds);
    return date;
}

} // extern "C"
