// The host clock and task semaphores sit on audio and disk paths: how much one call costs.

#include <mach/mach.h>

#include <benchmark/benchmark.h>

static void HostClockRead(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(mach_absolute_time());
}
BENCHMARK(HostClockRead);

static void SemaphoreSignalThenTryWait(benchmark::State& state)
{
    semaphore_t semaphore = SEMAPHORE_NULL;
    semaphore_create(mach_task_self(), &semaphore, SYNC_POLICY_FIFO, 0);
    for (auto _ : state) {
        semaphore_signal(semaphore);
        benchmark::DoNotOptimize(semaphore_timedwait(semaphore, mach_timespec_t { 0, 0 }));
    }
    semaphore_destroy(mach_task_self(), semaphore);
}
BENCHMARK(SemaphoreSignalThenTryWait);
