/*
 * Gives callers processor counts that are at least 1. The scheduled count reads the calling
 * thread's affinity mask and falls back to the configured count when the mask cannot be read.
 */
#include <CoreServices/Multiprocessing.h>

#include <sys/sysctl.h>

#include <sched.h>

extern "C" ItemCount MPProcessors(void)
{
    int count = 0;
    size_t size = sizeof count;
    if (sysctlbyname("hw.ncpu", &count, &size, nullptr, 0) != 0 || count < 1)
        return 1;
    return ItemCount(count);
}

extern "C" ItemCount MPProcessorsScheduled(void)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return MPProcessors();
    const int count = CPU_COUNT(&set);
    return count < 1 ? 1 : ItemCount(count);
}
