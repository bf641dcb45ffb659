// The effect render benchmark: one value per platform effect unit, single-threaded and on every
// processor; the 'nsnd' unit is never opened; a unit that cannot be set up is logged as failed
// and the run goes on with the next.

#include "AudioUnitRenderCheck.h"
#include "PerformanceTestSupport.h"

#include <AUEffectBase.h>
#include <PerformanceControllerHooks.h>

#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/ComponentDispatch.h>
#include <sys/sysctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace
{

// Registers three small effect units in the process and runs the render benchmark over them: one
// that halves the level, one that refuses to open and one with the 'nsnd' subtype. The units count
// how often they are opened, and a recording controller installed as the performance controller
// collects the logged values, so a run can be judged by its log, its console text and the open
// counts. The second test skips the benchmark's outer function and drives the worker thread
// function itself, playing the coordinator's side of the two semaphores.
class HalfGain : public AUKernelBase
{
public:
    using AUKernelBase::AUKernelBase;
    void Process(
        const Float32* source, Float32* destination, UInt32 frames, UInt32 stride, bool& silence) override
    {
        // Only the destination and source positions are spaced by the stride; frames counts
        // samples of this one channel, so index i * stride steps over the samples of other
        // channels.
        for (UInt32 i = 0; i < frames; ++i)
            destination[i * stride] = source[i * stride] * 0.5f;
        silence = false;
    }
};

class SmallEffect : public AUEffectBase
{
public:
    using AUEffectBase::AUEffectBase;
    std::unique_ptr<AUKernelBase> CreateKernel() override { return std::make_unique<HalfGain>(*this); }
};

// Atomic because several benchmark workers may open a unit at the same time.
std::atomic<int> gOpensOfRefused { 0 };
std::atomic<int> gOpensOfSilent { 0 };

// Refuses to be opened: no module can be made of it.
ComponentResult refusingEntry(ComponentParameters* cp, Handle)
{
    if (cp->what == kComponentOpenSelect)
        ++gOpensOfRefused;
    // Opening returns an error, which makes the set-up fail, while closing succeeds so that
    // clean-up after the refused open reports no second error.
    return cp->what == kComponentCloseSelect ? ComponentResult(noErr) : ComponentResult(badComponentSelector);
}

// Stands for the platform's 'nsnd' unit, which must never be tested.
ComponentResult silentEntry(ComponentParameters* cp, Handle)
{
    if (cp->what == kComponentOpenSelect)
        ++gOpensOfSilent;
    return badComponentSelector;
}

void registerUnits()
{
    // The static initialiser runs once per process, so both tests can call this without
    // registering the units twice. The && chain makes one failed registration fail the whole
    // result.
    static const bool registered = [] {
        const ComponentDescription refused { kAudioUnitType_Effect, 'rfsd', kAudioUnitManufacturer_System, 0,
            0 };
        const ComponentDescription silent { kAudioUnitType_Effect, 'nsnd', kAudioUnitManufacturer_System, 0,
            0 };
        const ComponentDescription small { kAudioUnitType_Effect, 'smll', kAudioUnitManufacturer_System, 0,
            0 };
        return RegisterComponentWithNames(&refused, refusingEntry, "Refused unit", "")
            && RegisterComponentWithNames(&silent, silentEntry, "Silent unit", "")
            && RegisterComponentWithNames(&small, AUEntry<SmallEffect>, "Small gain", "Halves the level");
    }();
    ASSERT_TRUE(registered);
}

class RecordingController : public PerformanceControllerProtocol
{
public:
    bool performanceMonitoringEnabled() const override { return true; }
    bool dumpEngineTimes() const override { return false; }
    bool dumpPeaksManagerTimes() const override { return false; }
    void logItemKey(const QString& key, double value) override { logged.emplace_back(key, value); }
    // Has no lock, so values must not be logged from several threads at once.
    std::vector<std::pair<QString, double>> logged;
};

std::uint32_t activeProcessors()
{
    std::int32_t count = 0;
    size_t size = sizeof count;
    // The size is checked as well as the result, so a value of another width is not taken for the
    // count. On failure the answer is 1, which keeps the expected number of opens at one or more.
    const bool read = sysctlbyname("hw.activecpu", &count, &size, nullptr, 0) == 0 && size == sizeof count;
    return read && count > 0 ? std::uint32_t(count) : 1;
}

TEST(EffectRenderBenchmark, EachEffectLogsItsTimePerRenderAndAFailedOneDoesNotStopTheRun)
{
    registerUnits();
    const auto controller = std::make_shared<RecordingController>();
    // The benchmark reports through the installed controller, so this must precede the run; the
    // test removes it again at its end so that later tests do not log into it.
    InstallPerformanceController(controller);
    perftest::ConsoleCapture console;

    struct Case {
        bool multithreaded;
        const char* label;
        const char* failed;
    } cases[] = {
        { false, "render 32768 frames with Small gain (microseconds)",
            "render 32768 frames with Refused unit (microseconds) failed: error: Could not create module" },
        { true, "multithreaded render 32768 frames with Small gain (microseconds)",
            "multithreaded render 32768 frames with Refused unit (microseconds) failed: error: Could not "
            "create "
            "module" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        controller->logged.clear();
        // The open counter runs on across both cases, so only the difference belongs to this run.
        const int refusedBefore = gOpensOfRefused;
        const auto started = std::chrono::steady_clock::now();
        RunAudioUnitRenderTests(c.multithreaded);
        const double wallMicroseconds
            = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();

        ASSERT_EQ(controller->logged.size(), 1u) << "one value: the small gain's";
        EXPECT_EQ(controller->logged[0].first, c.label);
        // 1000 renders of 32768 frames, divided by 1000: a share of the whole run.
        EXPECT_GT(controller->logged[0].second, 0.0);
        // The wall time covers the set-up and the refused unit too, so it bounds the value from
        // above: a run of 2 seconds, or 2,000,000 microseconds, allows at most 2000 per render.
        EXPECT_LT(controller->logged[0].second, wallMicroseconds / 1000.0);
        EXPECT_TRUE(console.contains(c.failed)) << console.lines().join('\n').toStdString();
        // With 8 active processors the multithreaded run must show at least 8 refused opens, one
        // per worker.
        EXPECT_GE(gOpensOfRefused - refusedBefore, c.multithreaded ? int(activeProcessors()) : 1)
            << "every worker tried, failed and was still counted in";
    }
    EXPECT_EQ(gOpensOfSilent, 0) << "the 'nsnd' unit is never tested";
    InstallPerformanceController(nullptr);
}

TEST(EffectRenderBenchmark, TheRendersAreSharedAmongTheWorkers)
{
    registerUnits();
    AudioUnitRenderTestParams params;
    params.description = { kAudioUnitType_Effect, 'smll', kAudioUnitManufacturer_System, 0, 0 };
    params.framesPerRender = 512;
    params.rendersRemaining = 40;
    // Both semaphores start at zero, so every wait blocks until the other side has signalled.
    params.readySemaphore = new loop::CMachSemaphore(0);
    params.goSemaphore = new loop::CMachSemaphore(0);
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i)
        workers.emplace_back(AudioUnitRenderTestThread, &params);
    // Collects one signal per worker before any go signal is given, so rendering starts only when
    // all three have finished setting up.
    for (int i = 0; i < 3; ++i)
        params.readySemaphore->wait();
    for (int i = 0; i < 3; ++i)
        params.goSemaphore->signal();
    // The same semaphore is used a second time, now to report that each worker has finished.
    for (int i = 0; i < 3; ++i)
        params.readySemaphore->wait();
    // The workers hold a pointer to params on this stack frame, so they must have ended before it
    // is read below and goes away.
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(params.failure, "");
    // Each worker decrements before it looks at the result: 40 decrements give out renders, and
    // three more, one per worker, find none left, so 40 - 43 = -3.
    EXPECT_EQ(params.rendersRemaining.load(), -3) << "40 renders taken, then one look past the end each";
}

} // namespace
