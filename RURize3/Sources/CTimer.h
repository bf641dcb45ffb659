#pragma once
// Stopwatch on the host clock (mach_absolute_time). A plain value owned by one thread; start,
// stop and reads take one clock read, no lock and no allocation.

#include <cstdint>

class CTimer
{
public:
    CTimer();
    ~CTimer() = default;

    void reset();
    bool isRunning() const { return m_running; }
    // Starting a running timer or stopping a stopped one changes nothing.
    void start();
    void stop();

    // Finished runs plus the current one, in host ticks.
    std::uint64_t getElapsedTicks() const;
    double getElapsedSeconds() const;
    double getElapsedMilliseconds() const;
    double getElapsedMicroseconds() const;
    double getElapsedNanoseconds() const;
    // The current run while running, else the last finished run.
    double getLastRunSeconds() const;

    static double getHostTimeSeconds();
    static double getHostTimeMicroseconds();
    static double getHostTimeNanoseconds();

    // Host ticks converted with the process's time base.
    static double ticksToNanoseconds(std::uint64_t ticks);

private:
    std::uint64_t m_start = 0;
    std::uint64_t m_stop = 0;
    std::uint64_t m_accumulated = 0;
    bool m_running = false;
};
