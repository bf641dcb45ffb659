/*
 * Measures elapsed time on the host clock. A start and stop pair brackets a run and adds its ticks
 * to a total, so several runs sum up until a reset; the getters turn ticks into nanoseconds and
 * scale from there. The conversion ratio belongs to the process and is fetched on first use, so
 * the static calls work without a timer object.
 */
#include "CTimer.h"

#include <mach/mach_time.h>

#include <atomic>

namespace
{

// The time base is read once; zero numerator means "not read yet".
std::atomic<std::uint32_t> gNumer { 0 };
std::atomic<std::uint32_t> gDenom { 1 };

void ensureTimeBase()
{
    if (gNumer.load(std::memory_order_acquire) != 0)
        return;
    mach_timebase_info_data_t info { 1, 1 };
    mach_timebase_info(&info);
    gDenom.store(info.denom != 0 ? info.denom : 1, std::memory_order_relaxed);
    // Stored last, with release order: a thread whose acquire load sees a non-zero numerator also
    // sees the denominator. Two threads may both get here; they store the same values.
    gNumer.store(info.numer != 0 ? info.numer : 1, std::memory_order_release);
}

} // namespace

double CTimer::ticksToNanoseconds(std::uint64_t ticks)
{
    ensureTimeBase();
    const double numer = gNumer.load(std::memory_order_acquire);
    const double denom = gDenom.load(std::memory_order_relaxed);
    // With a time base of 125/3, 24 ticks give 24 / 3 * 125 = 1000 ns.
    return double(ticks) / denom * numer;
}

CTimer::CTimer()
{
    ensureTimeBase();
}

void CTimer::reset()
{
    m_start = m_stop = m_accumulated = 0;
    m_running = false;
}

void CTimer::start()
{
    if (m_running)
        return;
    m_start = mach_absolute_time();
    m_running = true;
}

void CTimer::stop()
{
    if (!m_running)
        return;
    m_stop = mach_absolute_time();
    m_accumulated += m_stop - m_start;
    m_running = false;
}

std::uint64_t CTimer::getElapsedTicks() const
{
    return m_running ? m_accumulated + (mach_absolute_time() - m_start) : m_accumulated;
}

double CTimer::getElapsedNanoseconds() const
{
    return ticksToNanoseconds(getElapsedTicks());
}
double CTimer::getElapsedMicroseconds() const
{
    return getElapsedNanoseconds() * 0.001;
}
double CTimer::getElapsedMilliseconds() const
{
    return getElapsedNanoseconds() * 0.000001;
}
double CTimer::getElapsedSeconds() const
{
    return getElapsedNanoseconds() * 0.000000001;
}

double CTimer::getLastRunSeconds() const
{
    // Before the first start both stamps are 0, so the result is 0.
    const std::uint64_t run = m_running ? mach_absolute_time() - m_start : m_stop - m_start;
    return ticksToNanoseconds(run) * 0.000000001;
}

double CTimer::getHostTimeNanoseconds()
{
    return ticksToNanoseconds(mach_absolute_time());
}
double CTimer::getHostTimeMicroseconds()
{
    return getHostTimeNanoseconds() * 0.001;
}
double CTimer::getHostTimeSeconds()
{
    return getHostTimeNanoseconds() * 0.000000001;
}
