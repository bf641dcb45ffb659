#pragma once
// What the benchmarks of a running output share: the test output on the host clock, the device's
// pull thread and set-up record, CPU clocks and the length of a run.

#include "../Tests/OutputDeviceFixtures.h"
#include "OutputLog.h"
#include "ZRKNDevice.h"

#include <TestScratch.h>

#include <QuickTime/TimeBases.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

struct ZRKNDeviceTestAccess {
    static std::thread& pullThread(ZRKNDevice& d) { return d.m_dataPullThread; }
    static DeviceSetupInfo& setup(ZRKNDevice& d) { return d.m_appOutputSetup; }
};

namespace outputbench
{

constexpr double kFramePeriod29_97 = 1001.0 / 30000.0;

// The test output with the host clock in place of the stepped one, so the run paces itself.
class HostClockOutput final : public quicktime::TestVideoOutput
{
public:
    using TestVideoOutput::TestVideoOutput;
    Component clock() override { return quicktime::systemClock(kHostClockSubType); }
};

// A scratch home, no output log and the clocks registered, for the life of the object.
class QuietRun
{
public:
    QuietRun()
    {
        setenv("HOME", m_scratch.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_scratch.path().c_str(), 1);
        videomedia::setOutputLogSink([](const char*) {});
        DisposeTimeBase(NewTimeBase()); // registers the clocks
    }
    ~QuietRun() { videomedia::setOutputLogSink(nullptr); }
    QuietRun(const QuietRun&) = delete;
    QuietRun& operator=(const QuietRun&) = delete;
    const lwtest::ScratchDir& scratch() const { return m_scratch; }

private:
    lwtest::ScratchDir m_scratch;
};

// The times the thread gave up the processor of its own accord: each is one sleep and its wake-up.
inline long voluntarySwitches(pid_t tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

inline double cpuSeconds(clockid_t clock)
{
    timespec t {};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The measured part of a run: LW_OUTPUT_RUN_SECONDS, 60 unless set.
inline double runSeconds()
{
    const char* given = std::getenv("LW_OUTPUT_RUN_SECONDS");
    const double seconds = given ? std::atof(given) : 0;
    return seconds > 0 ? seconds : 60;
}

} // namespace outputbench
