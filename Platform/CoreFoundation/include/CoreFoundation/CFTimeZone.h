#pragma once
// The system time zone, and absolute times read as calendar dates in a zone.

#include <CoreFoundation/CFDate.h>

#ifdef __cplusplus
extern "C" {
#endif

// The system's time zone, as the C library's local time sees it (TZ, else /etc/localtime).
typedef const struct __CFTimeZone* CFTimeZoneRef;
// The caller releases it.
CFTimeZoneRef CFTimeZoneCopySystem(void);
// The date and time of day of at in tz (null: UTC); all zero when at is beyond the calendar.
CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime at, CFTimeZoneRef tz);

#ifdef __cplusplus
}
#endif
