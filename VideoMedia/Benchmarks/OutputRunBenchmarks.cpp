// The data-pull thread of an output running on the test output at 29.97 on the real host clock:
// its CPU time per device frame as a ratio to the frame period (counter cpu_ratio, target at most
// 0.02) and its wake-ups per second against the frame rate (counter wakeups_per_frame, target
// from 1 to 1.1). The run lasts LW_OUTPUT_RUN_SECONDS (60 unless set) after a warm-up.

#include "OutputRunSupport.h"
#include "ZRKNDevices.h"
#include "ZRKNOutputData.h"
#include "ZRKNVideoBuffer.h"

#include <CoreServices/MacMemory.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <thread>

namespace
{

using namespace outputbench;

// The application: the same prepared frame for every pull, so that the thread's time is the
// output's own. Records which thread pulls.
struct MinimalApplication {
    std::shared_ptr<ZRKNVideoBuffer> frame;
    std::atomic<pid_t> pullThreadID = 0;

    DeviceSetupInfo setup(ImageDescriptionHandle description)
    {
        DeviceSetupInfo info;
        info.pull = [this](const std::shared_ptr<ZRKNOutputData>& slot) {
            if (!pullThreadID.load(std::memory_order_relaxed))
                pullThreadID = gettid();
            slot->setVideoBuffer(frame);
            slot->setSrcFrameNumber(slot->framePullCount());
        };
        info.videoBufferDone = [](const std::shared_ptr<ZRKNVideoBuffer>&) {};
        info.outputHalting = [](SInt16) {};
        info.imageDescriptionHandle = description;
        info.framebase = 30;
        info.ntscrate = true;
        // No sound: only the pictures pace the run.
        info.desiredAudioFormat.mFormatID = 'none';
        info.desiredAudioFormat.mSampleRate = 48000;
        return info;
    }
};

void BM_DataPullThread(benchmark::State& state)
{
    const QuietRun run;
    constexpr double kFramePeriod = kFramePeriod29_97;
    const double seconds = runSeconds();
    auto provider = std::make_shared<HostClockOutput>(modes({ mode(1, "NTSC", 720, 486, kRate29_97) }));
    RegisteredOutput output('Bnch', kTestMaker, provider);
    ImageDescriptionHandle description = ZRKNVideoBuffer::imageDescriptionForPixelType('2vuy', 720, 486);

    for (auto _ : state) {
        MinimalApplication app;
        app.frame = ZRKNVideoBuffer::bufferForImageDescription(description);
        std::memset(app.frame->baseAddress(), 0x80, size_t(app.frame->dataSize()));
        auto device = ZRKNDevice::deviceValidatedForComponent(output.component(), 1);
        if (!device) {
            state.SkipWithError("the test output gave no device");
            break;
        }
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(device);
        const DeviceSetupInfo setup = app.setup(description);
        device->useDevice(&setup);
        // Past the start-up and the first pass of black frames.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        clockid_t clock {};
        const pid_t tid = app.pullThreadID.load();
        if (!device->inUse() || !tid
            || pthread_getcpuclockid(ZRKNDeviceTestAccess::pullThread(*device).native_handle(), &clock)
                != 0) {
            state.SkipWithError("the output did not run");
            device->useDevice(nullptr);
            break;
        }

        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds(clock);
        const long switchesStart = voluntarySwitches(tid);
        const size_t framesStart = provider->frames().size();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double cpu = cpuSeconds(clock) - cpuStart;
        const long switches = voluntarySwitches(tid) - switchesStart;
        const size_t framesDrawn = provider->frames().size() - framesStart;
        const double elapsed
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool stillRunning = device->inUse();
        device->useDevice(nullptr);
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr);
        if (!stillRunning) {
            state.SkipWithError("the output stopped during the run");
            break;
        }

        const double deviceFrames = elapsed / kFramePeriod;
        state.counters["cpu_us_per_frame"] = cpu / deviceFrames * 1e6;
        state.counters["cpu_ratio"] = cpu / deviceFrames / kFramePeriod;
        state.counters["wakeups_per_s"] = double(switches) / elapsed;
        state.counters["wakeups_per_frame"] = double(switches) / deviceFrames;
        state.counters["frames_drawn_per_frame"] = double(framesDrawn) / deviceFrames;
        state.counters["run_s"] = elapsed;
    }
    DisposeHandle(reinterpret_cast<Handle>(description));
}

BENCHMARK(BM_DataPullThread)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
