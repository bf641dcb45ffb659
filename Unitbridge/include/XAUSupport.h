#pragma once
// Small exports of the library that hosts may call.

#include <CoreFoundation/MacTypes.h>

extern "C" {
// Whether the process runs translated for another processor; asked once per process (never here).
Boolean XAURunningInRosetta(void);
// Reports a failed assertion: writes it to standard output and shows an alert ("Resume",
// "Debugger", and "Don't show again" with a show-count or "Stop" without one). showCount may be
// null (always shown; "Stop" ends the process), -1 (shown every time) or a number of times to show
// it; "Don't show again" sets it to 0.
void dbgHandleAssert(const char* expression, const char* location, SInt32* showCount);
}
