#pragma once
// Points in time as seconds since 2001-01-01 00:00:00 UTC (the absolute reference date).

#include <CoreFoundation/CFBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;

// Seconds from 1970-01-01 and from 1904-01-01 to the reference date.
extern const CFTimeInterval kCFAbsoluteTimeIntervalSince1970;
extern const CFTimeInterval kCFAbsoluteTimeIntervalSince1904;

// The wall-clock time now.
CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);

typedef const struct __CFDate* CFDateRef;

CFTypeID CFDateGetTypeID(void);
CFDateRef CFDateCreate(CFAllocatorRef allocator, CFAbsoluteTime at);
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate);

// A calendar date and time of day in the proleptic Gregorian calendar.
typedef struct {
    SInt32 year;
    SInt8 month; // 1 ... 12
    SInt8 day; // 1 ... days of the month
    SInt8 hour; // 0 ... 23
    SInt8 minute; // 0 ... 59
    double second; // 0 ... < 60
} CFGregorianDate;

typedef CFOptionFlags CFGregorianUnitFlags;
enum {
    kCFGregorianUnitsYears = (1UL << 0),
    kCFGregorianUnitsMonths = (1UL << 1),
    kCFGregorianUnitsDays = (1UL << 2),
    kCFGregorianUnitsHours = (1UL << 3),
    kCFGregorianUnitsMinutes = (1UL << 4),
    kCFGregorianUnitsSeconds = (1UL << 5),
    kCFGregorianAllUnits = 0x00FFFFFF
};

// Whether each unit named in unitFlags is in its range; the day is checked against the length
// of its month in its year (leap years included), or against 31 when the month is out of range.
Boolean CFGregorianDateIsValid(CFGregorianDate gdate, CFOptionFlags unitFlags);

#ifdef __cplusplus
}
#endif
