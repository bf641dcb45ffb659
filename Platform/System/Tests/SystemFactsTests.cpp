/*
 * Compares the system facts given by sysctl, Gestalt and the Multiprocessing calls with what Linux
 * and the compiler's CPU check report on the same machine. No expected count or size is fixed, so
 * the tests hold on different hardware. Refusals are checked by return value and error code.
 */
#include <CoreServices/CoreServices.h>
#include <sys/sysctl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <unistd.h>

TEST(SystemFacts, ProcessorCountMatchesSysconf)
{
    int cpus = 0;
    size_t len = sizeof cpus;
    ASSERT_EQ(sysctlbyname("hw.ncpu", &cpus, &len, nullptr, 0), 0);
    EXPECT_EQ(cpus, sysconf(_SC_NPROCESSORS_CONF));

    // The same fact asked by number instead of by name must give the same answer.
    int mib[2] = { CTL_HW, HW_NCPU };
    int viaMib = 0;
    len = sizeof viaMib;
    ASSERT_EQ(sysctl(mib, 2, &viaMib, &len, nullptr, 0), 0);
    EXPECT_EQ(viaMib, cpus);
}

TEST(SystemFacts, MemorySizeIsSixtyFourBitAndPhysmemIsClamped)
{
    size_t len = 0;
    // With a null buffer the call only reports the size needed, which is then passed on for the
    // real read.
    ASSERT_EQ(sysctlbyname("hw.memsize", nullptr, &len, nullptr, 0), 0);
    EXPECT_EQ(len, 8u);
    uint64_t memsize = 0;
    ASSERT_EQ(sysctlbyname("hw.memsize", &memsize, &len, nullptr, 0), 0);
    EXPECT_EQ(memsize, uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE)));

    int physmem = 0;
    len = sizeof physmem;
    ASSERT_EQ(sysctlbyname("hw.physmem", &physmem, &len, nullptr, 0), 0);
    EXPECT_GT(physmem, 0);
    // This older value is a 32-bit int, so it stops at the largest one: 8 GiB, 8589934592 bytes,
    // is reported as 2147483647.
    EXPECT_EQ(uint64_t(physmem), std::min<uint64_t>(memsize, INT32_MAX));
}

TEST(SystemFacts, RefusesUnknownNamesWritesAndShortBuffers)
{
    int value = 0;
    size_t len = sizeof value;
    errno = 0;
    EXPECT_EQ(sysctlbyname("hw.nosuchthing", &value, &len, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    // Passing a new value makes this a write, which is refused even for a known name.
    EXPECT_EQ(sysctlbyname("hw.ncpu", &value, &len, &value, sizeof value), -1);
    EXPECT_EQ(errno, EPERM);
    char small[2];
    // Two bytes cannot hold the int, so the call must fail instead of cutting the value.
    len = sizeof small;
    EXPECT_EQ(sysctlbyname("hw.ncpu", small, &len, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
}

TEST(SystemFacts, NativeProcessAnswersOne)
{
    int native = 0;
    size_t len = sizeof native;
    ASSERT_EQ(sysctlbyname("sysctl.proc_native", &native, &len, nullptr, 0), 0);
    EXPECT_EQ(native, 1);
}

TEST(SystemFacts, GestaltAnswersSse3AndRefusesOtherSelectors)
{
    SInt32 features = -1;
    ASSERT_EQ(Gestalt(gestaltX86AdditionalFeatures, &features), noErr);
    __builtin_cpu_init();
    // Moves the SSE3 bit to the lowest place, so both sides are 0 or 1.
    EXPECT_EQ((features >> gestaltX86HasSSE3) & 1, __builtin_cpu_supports("sse3") ? 1 : 0);
    EXPECT_EQ(Gestalt(0x73797376 /* 'sysv' */, &features), gestaltUndefSelectorErr);
}

#include <CoreServices/Multiprocessing.h>

#include <sched.h>

TEST(SystemFacts, ScheduledProcessorsFollowTheAffinityMask)
{
    EXPECT_EQ(MPProcessors(), ItemCount(sysconf(_SC_NPROCESSORS_CONF)));
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(MPProcessorsScheduled(), ItemCount(CPU_COUNT(&original)));
    int first = 0;
    // Ends because a running thread is allowed at least one processor.
    while (!CPU_ISSET(first, &original))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(MPProcessorsScheduled(), 1u);
    // Restores the mask, or later tests on this thread would stay bound to one processor.
    sched_setaffinity(0, sizeof original, &original);
}
