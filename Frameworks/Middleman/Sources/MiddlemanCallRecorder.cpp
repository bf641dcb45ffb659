/*
 * Keeps one process-wide callback and runs it with the mutex held, so a recorder must not install
 * or record from within itself.
 */
#include "MiddlemanCallRecorder.h"

#include <mutex>

namespace
{
std::mutex gRecorderMutex;
MiddlemanCallRecorder gRecorder;
} // namespace

void InstallMiddlemanCallRecorder(MiddlemanCallRecorder recorder)
{
    const std::lock_guard<std::mutex> guard(gRecorderMutex);
    gRecorder = std::move(recorder);
}

void recordMiddlemanCall(const QString& call, double value)
{
    const std::lock_guard<std::mutex> guard(gRecorderMutex);
    if (gRecorder)
        gRecorder(call, value);
}
