// The generic pull of 60 s of a sixteen-row model in blocks of 512 frames, against the engine's own
// manual pull (manualPullABuffer) of the same range on the same engine in the same run. Both serve
// the caches' requests before each block and run a tick every 0.05 s of audio, as an offline
// client does. Target: at most 1.2 times the manual pull's time. Also reported in multiples of
// real time.
#include "../Tests/FixedDelegate.h"
#include "BenchmarkApplication.h"
#include "CReWire.h"
#include "Configuration.h"
#include "GenericPull.h"
#include "MiddleMan.h"
#include "MiddleManProtocol.h"
#include "MiddleManSequencer.h"
#include "MiddlemanThread.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CDiskCache.h>
#include <CEngine.h>
#include <CException.h>
#include <CFileAudioSource.h>
#include <CNSExceptionBridge.h>
#include <CSRSampleCache.h>
#include <CSampleCache.h>
#include <ConfigurationServices.h>
#include <Envelope.h>
#include <EnvelopePoint.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <PreferenceKeys.h>
#include <RowInstance.h>
#include <ZodiZerivazeriz.h>

#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <CoreAudio/NullDevice.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Sets the length of the generated files, the pulled range and the real-time figure together. The
// section length is derived from it as well, so this one value scales the whole run.
constexpr double kSeconds = 60.0;
constexpr int kRows = 16;
constexpr long kBlock = 512;
constexpr double kRate = 44100.0; // the model's own rate: no conversion on either path

// The scratch folder is created on the first call and lives until the process exits, so files
// placed in it remain there for later repetitions.
const fs::path& folder()
{
    static const lwtest::ScratchDir dir;
    return dir.path();
}

const std::vector<std::string>& sources()
{
    // The lambda runs once, on the first call. Later calls return the same paths, so repeated runs
    // do not generate the sixteen files again.
    static const std::vector<std::string> paths = [] {
        const char* synths[] = { "sine 110", "sine 220-880", "pinknoise", "square 55" };
        std::vector<std::string> made;
        for (int i = 0; i < kRows; ++i) {
            const std::string p = (folder() / ("row" + std::to_string(i) + ".wav")).string();
            // The four synth settings repeat every fourth row, so rows 0, 4, 8 and 12 all carry
            // the 110 Hz sine. At a volume of 0.05 each, sixteen rows summed at unity gain reach
            // at most 16 * 0.05 = 0.8, which stays below full scale.
            lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + p + "' synth " + std::to_string(kSeconds)
                + " " + synths[i % 4] + " vol 0.05 2>&1");
            made.push_back(p);
        }
        return made;
    }();
    return paths;
}

void ensureApplication()
{
    // The process id makes the name differ between benchmark processes running at the same time.
    // It is set before the application is prepared.
    CReWireIPCServer::setMemoryName("/tmp/ReWireMemory bench " + std::to_string(getpid()));
    mmbench::ensureApplication();
}

void serviceCaches()
{
    // Both timed loops call this, so the cost of serving the caches falls on both sides of the
    // ratio.
    loop::CSRSampleCache::instance()->serviceRequestsNow();
    loop::CSampleCache::instance()->serviceRequestsNow();
    loop::CDiskCache::instance()->serviceRequestsNow();
}

struct Ticker {
    MiddleMan& middleMan;
    double sinceTick = 0.0;
    void advance(double frames)
    {
        // Time is counted in audio frames, not by the clock. A block of 512 frames adds 512 /
        // 44100 = 0.0116 s, so the first tick comes with the fifth block, at 0.0580 s.
        sinceTick += frames / kRate;
        if (sinceTick >= 0.05) {
            // Subtracting the period keeps the remainder. After the first tick 0.0080 s is left
            // over, so the next one comes after four more blocks and the average rate holds. A
            // call runs at most one tick, so one advance should stay under 0.05 s, which is 2205
            // frames.
            sinceTick -= 0.05;
            middleMan.thread()->threadRunOnce();
        }
    }
};

// The loudest sample of a block's first channel: both paths must render sound for the ratio to mean anything.
float peakOf(const float* samples, long frames)
{
    // An empty or negative frame count yields 0, which leaves the caller's running maximum
    // unchanged.
    float peak = 0.0f;
    for (long i = 0; i < frames; ++i)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

double pullThrough(GenericPull& pull, Configuration& configuration, MiddleMan& middleMan, float& peak)
{
    // Starting the pull and pausing the transport both happen before the clock is read, so only
    // the block loop is timed.
    pull.startAtRate(long(kRate), 2, kBlock);
    configuration.pauseTransport();
    Ticker ticker { middleMan };
    const auto start = Clock::now();
    // The range is 60 * 44100 = 2646000 frames, which is not a multiple of 512. The loop therefore
    // makes 5168 pulls and runs 16 frames past the end.
    for (long done = 0; done < long(kSeconds * kRate); done += kBlock) {
        serviceCaches();
        pull.pullThisManySamples(kBlock);
        peak = std::max(peak, peakOf(pull.getBufferForChannelIndex(0), kBlock));
        ticker.advance(kBlock);
    }
    // The time is taken before the transport is paused and the pull stopped, which keeps the
    // teardown out of the result.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    configuration.pauseTransport();
    pull.stop();
    return seconds;
}

double pullManually(
    loop::CEngine& engine, Configuration& configuration, MiddleMan& middleMan, LoopModel* model, float& peak)
{
    configuration.sendTempoChangeList();
    engine.setExportSampleRate(kRate);
    // The bounce range is given in beats, so the seconds go through the model's tempo map. At 120
    // beats a minute, 60 s become 120 beats.
    engine.setBounceRange(0.0, model->secondsToBeats(kSeconds, 0.0));
    engine.setOfflineBounce(true, 0, false, true);
    middleMan.postNonRealTime(true, model);
    middleMan.prerollSequencer(model, 0.0);
    middleMan.postSequencerStart();
    // Spins without sleeping until prerolling is over. This comes before the clock is read, so the
    // wait is not part of the measured time.
    while (middleMan.thread()->sequencer()->prerolling()) { }
    // One tick is run by hand here because the Ticker below starts from zero and gives its first
    // tick only after 0.05 s of audio.
    middleMan.thread()->threadRunOnce();
    std::vector<float> block[2] = { std::vector<float>(1024), std::vector<float>(1024) };
    // An AudioBufferList is declared with a single buffer and extended by allocation, so the
    // storage for two channels is sized in bytes and must outlive the list pointer.
    std::vector<std::byte> listBytes(AudioBufferListByteSize(2));
    auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
    Ticker ticker { middleMan };
    double position = 0.0;
    const auto start = Clock::now();
    for (bool more = true; more;) {
        serviceCaches();
        // The list is filled in again on each pass, so that every call gets two full 1024-frame
        // buffers whatever the previous call left in it.
        list->mNumberBuffers = 2;
        for (int c = 0; c < 2; ++c)
            list->mBuffers[c] = AudioBuffer { 1, UInt32(1024 * sizeof(float)), block[c].data() };
        // The number of frames rendered is the advance of the position, which drives both the tick
        // and the peak scan. The scan is capped at 1024, the size of the buffers.
        const double before = position;
        more = engine.manualPullABuffer(0, &position, list);
        ticker.advance(position - before);
        peak = std::max(peak, peakOf(block[0].data(), long(std::min(1024.0, position - before))));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // From here the setup is undone: the sequencer stop is followed by a tick, then non-real-time
    // mode and the offline bounce are switched off. The generic pull uses the same engine straight
    // afterwards.
    middleMan.postSequencerStop();
    middleMan.thread()->threadRunOnce();
    middleMan.postNonRealTime(false, model);
    engine.setOfflineBounce(false, 0, false, true);
    return seconds;
}

void BM_GenericPullOfSixteenRowsForAMinute(benchmark::State& state)
{
    try {
        ensureApplication();
        AudioNullDeviceSetStepping(true);
        std::shared_ptr<MiddleMan> middleMan = MiddleMan::create();
        std::shared_ptr<Configuration> configuration = Configuration::create();
        configuration->setMiddleMan(middleMan);
        middleMan->setConfiguration(configuration.get());
        middleMan->thread()->operateNonRealTime(true);

        auto model = std::make_shared<LoopModel>();
        model->createPattern(QStringLiteral("Main"), 0);
        model->setTempo(120.0f);
        model->tempoEnvelope()->envelopePointAtIndex(0)->setValue(120.0f);
        model->updateTempoMap();
        std::vector<std::shared_ptr<AudioSection>> sections;
        for (int i = 0; i < kRows; ++i) {
            model->createRowWithName(QStringLiteral("Row %1").arg(i), std::uint32_t(i));
            auto source = AudioSource::initWithAudioSourceRef(loop::CFileAudioSource::create(
                lwtest::fileURL(sources()[std::size_t(i)]), 0, false, false, false, false));
            // At 120 beats a minute a second holds two beats, so kSeconds * 2.0 = 120 beats covers
            // the whole 60 s. A different tempo needs a different factor.
            sections.push_back(std::make_shared<AudioSection>(source, 0.0, kSeconds * 2.0));
            model->patternAtIndex(0)->rowInstanceAtIndex(std::uint32_t(i))->addObject(sections.back());
        }
        configuration->setCurrentModel(model.get());
        if (double(model->sampleRate()) != kRate)
            throw std::runtime_error("the model does not run at the files' rate");
        auto delegate = std::make_shared<mmtest::FixedDelegate>();
        delegate->config = configuration;
        delegate->mm = middleMan;
        InstallMiddleManProtocol(delegate);
        GenericPull pull;
        // Through a pointer the compiler cannot see through, as the video layer reaches the pull.
        double (*volatile pullRun)(GenericPull&, Configuration&, MiddleMan&, float&) = &pullThrough;

        // Zero stands for no measurement yet, so the first run is taken as it is and later ones
        // only if they are shorter.
        double bestManual = 0, bestPull = 0;
        float manualPeak = 0.0f, pullPeak = 0.0f;
        for (auto _ : state) {
            auto* engine = dynamic_cast<loop::CEngine*>(configuration->getEngine().get());
            if (!engine)
                throw std::runtime_error("no engine");
            const double manual = pullManually(*engine, *configuration, *middleMan, model.get(), manualPeak);
            bestManual = bestManual == 0 ? manual : std::min(bestManual, manual);
            const double pulled = pullRun(pull, *configuration, *middleMan, pullPeak);
            // Only the generic pull's time is reported as the benchmark's own time. The manual
            // pull appears in the counters alone.
            state.SetIterationTime(pulled);
            bestPull = bestPull == 0 ? pulled : std::min(bestPull, pulled);
        }
        state.counters["manual_pull_seconds"] = bestManual;
        // For example, a pull of 0.6 s against a manual 0.5 s gives a ratio of 1.2 and 60 / 0.6 =
        // 100 times real time.
        state.counters["ratio_to_manual_pull"] = bestPull / bestManual;
        state.counters["times_real_time"] = kSeconds / bestPull;
        state.counters["manual_peak"] = manualPeak;
        state.counters["pull_peak"] = pullPeak;
        // The protocol is uninstalled before the delegate is released. The delegate holds
        // references to the configuration and the middleman, so it goes before either of them.
        InstallMiddleManProtocol(nullptr);
        delegate.reset();
        configuration->setCurrentModel(nullptr);
        configuration.reset();
        middleMan.reset();
        AudioNullDeviceSetStepping(false);
    } catch (const rurize::CException& e) {
        state.SkipWithError(e.getMessage());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
// Manual time makes the framework use the value passed to SetIterationTime. Each of the three
// repetitions calls the function anew and so builds its own model and engine.
BENCHMARK(BM_GenericPullOfSixteenRowsForAMinute)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);

} // namespace
