// The host clock shared by every layer: CLOCK_MONOTONIC nanoseconds, time base 1/1.

#include <CoreServices/CoreServices.h>
#include <CoreServices/HostClockSeam.h>
#include <mach/mach_time.h>

#include <atomic>
#include <time.h>

namespace
{
// Null selects the real clock.
std::atomic<hostclock::Source> g_replacement { nullptr };
} // namespace

void hostclock::replaceForTesting(Source source) noexcept
{
    g_replacement.store(source);
}

extern "C" uint64_t mach_absolute_time(void)
{
    // One load serves both the test and the call, so a concurrent reset to null cannot slip in
    // between.
    if (const hostclock::Source replacement = g_replacement.load(std::memory_order_relaxed))
        return replacement();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

extern "C" kern_return_t mach_timebase_info(mach_timebase_info_t info)
{
    if (info == nullptr)
        return KERN_INVALID_ARGUMENT;
    // The ratio 1/1 tells callers that ticks need no conversion.
    info->numer = 1;
    info->denom = 1;
    return KERN_SUCCESS;
}

// Splits the 64-bit count into halves; the full value is hi * 2^32 + lo.
extern "C" AbsoluteTime UpTime(void)
{
    const uint64_t ticks = mach_absolute_time();
    AbsoluteTime result;
    result.lo = static_cast<UInt32>(ticks & 0xFFFFFFFFu);
    result.hi = static_cast<UInt32>(ticks >> 32);
    return result;
}

extern "C" Nanoseconds AbsoluteToNanoseconds(AbsoluteTime absoluteTime)
{
    // Ticks are nanoseconds already.
    return absoluteTime;
}

extern "C" UInt32 TickCount(void)
{
    // Whole sixtieths, computed in two steps so the product cannot overflow.
    const uint64_t ns = mach_absolute_time();
    // At 1,500,000,000 ns this gives 1 second and a rest of 500,000,000, so 60 + 30 = 90 ticks.
    // The result wraps at 32 bits.
    const uint64_t seconds = ns / 1000000000ULL;
    const uint64_t rest = ns % 1000000000ULL;
    return static_cast<UInt32>(seconds * 60 + rest * 60 / 1000000000ULL);
}
