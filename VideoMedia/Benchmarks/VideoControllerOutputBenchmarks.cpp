// External play through the video controller: a 29.97 movie playing on the test output on the host
// clock, with the engine's mix of a one-row model on the null audio device for the sound. Over
// LW_OUTPUT_RUN_SECONDS (60 unless set) after a warm-up:
// - dropped_ratio: pulls the controller answered without a frame, over all pulls (target at most
//   0.001);
// - pull_cpu_ratio: the thread CPU time of the controller's answer to a pull (frame hand-over, the
//   engine's render of one frame of sound and its 16-bit conversion) over the frame period (target
//   at most 0.03);
// - pull_thread_cpu_ratio: the same for the whole pull thread (device and controller), for scale.

#include "../Tests/ControllerDocumentFixtures.h"
#include "OutputRunSupport.h"
#include "VideoController.h"
#include "ZRKNAudioBuffer.h"
#include "ZRKNDevices.h"
#include "ZRKNOutputData.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CFileAudioSource.h>
#include <CNSExceptionBridge.h>
#include <CReWire.h>
#include <Configuration.h>
#include <ConfigurationServices.h>
#include <LoopPattern.h>
#include <LoopSequence.h>
#include <MiddleMan.h>
#include <PlaybackVideoController.h>
#include <RowInstance.h>
#include <VideoSection.h>
#include <VideoSource.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Event.h>
#include <RurizeTestSupport.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace
{

using namespace outputbench;

constexpr double kWarmUpSeconds = 3.0;

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "video-output-benchmarks";
    static char* argv[] = { name, nullptr };
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
    // The sound pull publishes through shared memory: a name of this process's own.
    CReWireIPCServer::setMemoryName("/tmp/ReWireMemory video-output bench " + std::to_string(getpid()));
    if (!QApplication::instance())
        new QApplication(argc, argv); // lives until exit
    InstallCNSExceptionBridge();
    InstallConfigurationServices();
    ZodiZerivazeriz::initializeDefaults();
}

// What the pull thread spends in the controller's answer, counted while `counting` is set.
struct PullMeter {
    std::atomic<bool> counting { false };
    std::atomic<long> pulls { 0 };
    std::atomic<long> cpuNanos { 0 };
    std::atomic<int> soundPeak { 0 };
};
PullMeter gMeter;
ZRKNDevice* gMeasuredDevice = nullptr;

long threadCpuNanos()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return long(t.tv_sec) * 1'000'000'000L + t.tv_nsec;
}

int peakOf(const ZRKNOutputData& slot)
{
    const auto audio = slot.audioBuffer();
    const AudioBufferList* list = audio ? audio->bufferList() : nullptr;
    if (!list || list->mNumberBuffers == 0 || !list->mBuffers[0].mData || audio->bufferIsSilent())
        return 0;
    const auto* samples = static_cast<const SInt16*>(list->mBuffers[0].mData);
    const size_t count
        = std::min<size_t>(size_t(audio->samplesThisVideoFrame()) * list->mBuffers[0].mNumberChannels,
            list->mBuffers[0].mDataByteSize / sizeof(SInt16));
    int peak = 0;
    for (size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(int(samples[i])));
    return peak;
}

// Runs on the pull thread before its first pull: wraps the controller's pull in a thread-CPU clock.
void measurePulls()
{
    DeviceSetupInfo& setup = ZRKNDeviceTestAccess::setup(*gMeasuredDevice);
    auto controllerPull = std::move(setup.pull);
    setup.pull = [controllerPull = std::move(controllerPull)](const std::shared_ptr<ZRKNOutputData>& slot) {
        const long before = threadCpuNanos();
        if (controllerPull)
            controllerPull(slot);
        const long spent = threadCpuNanos() - before;
        if (!gMeter.counting.load(std::memory_order_relaxed))
            return;
        gMeter.pulls.fetch_add(1, std::memory_order_relaxed);
        gMeter.cpuNanos.fetch_add(spent, std::memory_order_relaxed);
        if (const int peak = peakOf(*slot); peak > gMeter.soundPeak.load(std::memory_order_relaxed))
            gMeter.soundPeak.store(peak, std::memory_order_relaxed);
    };
}

// Keeps the main thread serving its queue, as the program's event loop does, for that long.
void runEventLoopFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_ExternalPlayThroughTheController(benchmark::State& state)
{
    const QuietRun run;
    ensureApplication();
    const double seconds = runSeconds();
    const std::string length = std::to_string(int(seconds + kWarmUpSeconds + 15));
    const std::string moviePath = (run.scratch().path() / "movie.mov").string();
    const std::string tonePath = (run.scratch().path() / "tone.wav").string();
    lwtest::commandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x486:rate=30000/1001:d="
        + length + " -c:v mpeg4 -q:v 5 '" + moviePath + "' 2>&1");
    lwtest::commandOutput(
        "sox -n -r 44100 -c 2 -b 16 '" + tonePath + "' synth " + length + " sine 1000 vol 0.5 2>&1");

    auto provider = std::make_shared<HostClockOutput>(modes({ mode(1, "NTSC", 720, 486, kRate29_97) }));
    RegisteredOutput output('Bvid', kTestMaker, provider);
    AppKit::setApplicationActiveForTesting(true);

    auto middleMan = MiddleMan::create();
    auto configuration = Configuration::create();
    configuration->setMiddleMan(middleMan);
    middleMan->setConfiguration(configuration.get());
    auto delegate = std::make_shared<FakeDelegate>();
    delegate->config = configuration;
    delegate->mm = middleMan;
    InstallMiddleManProtocol(delegate);

    auto document = std::make_shared<FakeDocument>();
    LoopModel& model = *document->m_model;
    model.createPattern(QStringLiteral("Main"), 0);
    model.createRowWithName(QStringLiteral("Tone"), 0);
    const double beats = std::stod(length) * 2.0; // 120 beats per minute
    model.patternAtIndex(0)->rowInstanceAtIndex(0)->addObject(
        std::make_shared<AudioSection>(AudioSource::initWithAudioSourceRef(loop::CFileAudioSource::create(
                                           lwtest::fileURL(tonePath), 0, false, false, false, false)),
            0.0, beats));
    model.videoSequence()->addObject(std::make_shared<VideoSection>(
        VideoSource::initWithPath(QString::fromStdString(moviePath)), 0.0, std::stod(length)));
    configuration->setCurrentModel(&model);

    for (auto _ : state) {
        auto controller = std::make_shared<VideoController>();
        InstallPlaybackVideoController([controller] { return controller; });
        controller->bindToDocument(document);
        auto device = ZRKNDevice::deviceValidatedForComponent(output.component(), 1);
        if (!controller->movie() || !device) {
            state.SkipWithError("no movie or no device");
            break;
        }
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(device);
        gMeasuredDevice = device.get();
        ZRKNDevice::setStartupHook(&measurePulls);
        controller->setExternalVideoEnabled(true); // starts the output
        configuration->pauseTransport(); // plays the model and the controller
        runEventLoopFor(kWarmUpSeconds);

        clockid_t pullClock {};
        const bool running = device->inUse() && controller->isPlaying()
            && pthread_getcpuclockid(ZRKNDeviceTestAccess::pullThread(*device).native_handle(), &pullClock)
                == 0;
        double elapsed = 0, threadCpu = 0;
        int dropped = 0, deviceDropped = 0;
        if (running) {
            const int droppedBefore = controller->videoPullsDropped();
            const int deviceDroppedBefore = controller->frameworkDroppedFrames();
            const double threadCpuBefore = cpuSeconds(pullClock);
            const auto start = std::chrono::steady_clock::now();
            gMeter.counting = true;
            runEventLoopFor(seconds);
            gMeter.counting = false;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            threadCpu = cpuSeconds(pullClock) - threadCpuBefore;
            dropped = controller->videoPullsDropped() - droppedBefore;
            deviceDropped = controller->frameworkDroppedFrames() - deviceDroppedBefore;
        }
        const bool stillRunning = running && device->inUse();
        configuration->pauseTransport();
        controller->setExternalVideoEnabled(false); // stops the output
        ZRKNDevice::setStartupHook(nullptr);
        gMeasuredDevice = nullptr;
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr);
        InstallPlaybackVideoController({});
        controller.reset();
        if (!stillRunning) {
            state.SkipWithError(running ? "the output stopped during the run" : "the output did not play");
            break;
        }

        const double pulls = double(gMeter.pulls.exchange(0));
        const double deviceFrames = elapsed / kFramePeriod29_97;
        state.counters["pulls_per_frame"] = pulls / deviceFrames;
        state.counters["dropped_ratio"] = pulls > 0 ? dropped / pulls : 1.0;
        state.counters["device_dropped"] = deviceDropped;
        const double pullCpuSeconds = pulls > 0 ? double(gMeter.cpuNanos.exchange(0)) * 1e-9 / pulls : 0;
        state.counters["pull_cpu_us"] = pullCpuSeconds * 1e6;
        state.counters["pull_cpu_ratio"] = pullCpuSeconds / kFramePeriod29_97;
        state.counters["pull_thread_cpu_ratio"] = threadCpu / deviceFrames / kFramePeriod29_97;
        state.counters["sound_peak"] = gMeter.soundPeak.exchange(0);
        state.counters["run_s"] = elapsed;
    }
    configuration->setCurrentModel(nullptr);
    InstallMiddleManProtocol(nullptr);
    configuration.reset();
    middleMan.reset();
    AppKit::setApplicationActiveForTesting(std::nullopt);
}

BENCHMARK(BM_ExternalPlayThroughTheController)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
