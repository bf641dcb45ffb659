#pragma once
// CoreServices odds: Gestalt for processor features and the up-time clock (the host clock of
// mach_time.h, so both agree).

#include <CoreFoundation/MacTypes.h>
#include <CoreServices/Debugging.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { gestaltUndefSelectorErr = -5551 };

// 'x86a': additional x86 features; bit 0 is SSE3.
enum { gestaltX86AdditionalFeatures = 0x78383661 /* 'x86a' */ };
enum { gestaltX86HasSSE3 = 0 };

// Only the selectors above are known; any other answers gestaltUndefSelectorErr.
OSErr Gestalt(OSType selector, SInt32* response);

typedef struct UnsignedWide {
    UInt32 lo;
    UInt32 hi;
} UnsignedWide;
typedef UnsignedWide AbsoluteTime;
typedef UnsignedWide Nanoseconds;

// Host time now, in host ticks.
AbsoluteTime UpTime(void);
Nanoseconds AbsoluteToNanoseconds(AbsoluteTime absoluteTime);
// Sixtieths of a second on the host clock since it started; wraps like a 32-bit counter.
UInt32 TickCount(void);

#ifdef __cplusplus
}
#endif
