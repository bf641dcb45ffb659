#pragma once
// Processor counts for sizing parallel work.

#include <CoreFoundation/MacTypes.h>

typedef unsigned long ItemCount;

extern "C" {
// The processors the system is configured with (sysctl "hw.ncpu").
ItemCount MPProcessors(void);
// The processors this process may run on (its affinity mask); at least 1.
ItemCount MPProcessorsScheduled(void);
}
