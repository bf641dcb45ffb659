#pragma once
// Time bases and the clocks they follow. A time base starts at 0 when it is given its master
// clock and then runs at its rate (16.16) against that clock; rate 0 holds it where it stands.
// Clocks are components of type 'clok': 'soun' the host clock, 'caou' the default output
// device's sample clock, 'step' a clock that moves only when a test steps it. Any thread.

#include <QuickTime/MovieReading.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { clockComponentType = 'clok' };
enum { kHostClockSubType = 'soun', kOutputDeviceClockSubType = 'caou', kSteppedClockSubType = 'step' };
enum { kClockGetTimeSelect = 1 }; // argument 0: TimeRecord* (value and scale)

// Reads the clock; badComponentInstance for something that is no clock.
ComponentResult ClockGetTime(ComponentInstance clock, TimeRecord* out);

// Null when there is no memory.
TimeBase NewTimeBase(void);
void DisposeTimeBase(TimeBase tb);
// Opens an instance of clockMeister (closed with the time base); the time base starts at 0 now.
// slaveZero is not supported and must be null.
void SetTimeBaseMasterClock(TimeBase slave, Component clockMeister, const TimeRecord* slaveZero);
void SetTimeBaseRate(TimeBase tb, Fixed r);
Fixed GetTimeBaseRate(TimeBase tb);
// The time in scale s, truncated to 32 bits; tr, when given, receives the whole value.
TimeValue GetTimeBaseTime(TimeBase tb, TimeScale s, TimeRecord* tr);

// Our own: waits until the time base reaches time t in scale s. A rate change or a step of the
// stepped clock re-evaluates the wait; on the stepped clock no real time is waited for.
// *cancel (may be null; read atomically, so set it with an atomic store) is checked at every wake;
// TimeBaseWakeWaiters wakes every wait.
// Answers true when the time was reached, false when cancelled.
Boolean TimeBaseWaitUntil(TimeBase tb, TimeValue64 t, TimeScale s, const Boolean* cancel);
void TimeBaseWakeWaiters(void);

// Our own: moves the stepped clock on by nanoseconds and wakes the waits on it.
void SteppedClockAdvance(UInt64 nanoseconds);

#ifdef __cplusplus
}
#endif
