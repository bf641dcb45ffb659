#pragma once
// The calling thread's progress task as core code reaches it, without Qt. Each function acts on
// the current thread's task and does nothing (answering false or 0) when the thread has none.

#include <cstdint>

bool LongRunningTaskBeginSubtask();
void LongRunningTaskEndSubtask();
void LongRunningTaskSetSubtaskWeight(float weight);
bool LongRunningTaskIsCancelled();
void LongRunningTaskRunModalSession();
void LongRunningTaskSetFractionComplete(float fraction);
// A movie progress procedure: for the percent-update message (1) sets the fraction to
// percentDone / 65536 and runs the session. Always answers 0, so a cancel does not stop the
// movie operation; the exporter checks LongRunningTaskIsCancelled itself.
std::int16_t LongRunningTaskMovieProgressProc(
    void* movie, std::int16_t message, std::int16_t operation, std::int32_t percentDone, long refCon);
