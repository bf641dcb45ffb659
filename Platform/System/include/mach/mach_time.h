#pragma once
// The host clock: CLOCK_MONOTONIC in nanoseconds, so the time base is always 1/1. Every layer
// (timers, audio device time stamps, MIDI time stamps) reads this one clock.

#include <mach/kern_return.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct mach_timebase_info {
    uint32_t numer;
    uint32_t denom;
};
typedef struct mach_timebase_info mach_timebase_info_data_t;
typedef struct mach_timebase_info* mach_timebase_info_t;

// Host time in ticks (nanoseconds here). Lock-free, allocation-free: safe on the render thread.
uint64_t mach_absolute_time(void);
// Fills numer/denom (1/1); KERN_INVALID_ARGUMENT for a null pointer.
kern_return_t mach_timebase_info(mach_timebase_info_t info);

#ifdef __cplusplus
}
#endif
