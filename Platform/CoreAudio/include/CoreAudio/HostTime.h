#pragma once
// Host time of the audio layer: the one host clock (nanoseconds, time base 1/1).

#include <CoreFoundation/MacTypes.h>
#include <mach/mach_time.h>
#pragma GCC system_header

#ifdef __cplusplus
extern "C" {
#endif

static inline UInt64 AudioGetCurrentHostTime(void)
{
    return mach_absolute_time();
}
static inline UInt64 AudioConvertHostTimeToNanos(UInt64 inHostTime)
{
    return inHostTime;
}
static inline UInt64 AudioConvertNanosToHostTime(UInt64 inNanos)
{
    return inNanos;
}
static inline Float64 AudioGetHostClockFrequency(void)
{
    return 1.0e9;
}

#ifdef __cplusplus
}
#endif
