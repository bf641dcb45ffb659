// The preview's start latency: device cycles (and time) from startPreviewWithTempo to the first
// non-silent frame at the stepping null device, against the same latency of the engine's preview
// track cued directly through the engine's interface, on the same engine in the same run.

#include "MatchMaker.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CCoreAudioFileWriter.h>
#include <CDiskCache.h>
#include <CFileAudioSource.h>
#include <CNSExceptionBridge.h>
#include <CSRSampleCache.h>
#include <CSampleCache.h>
#include <IEngine.h>
#include <IEngineTrack.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <PreferenceKeys.h>
#include <RowInstance.h>
#include <ZodiZerivazeriz.h>

#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <AudioToolbox/AudioToolbox.h>
#include <CoreAudio/NullDevice.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// One cycle at 44100 Hz lasts 512 / 44100 s, about 11.6 ms. The host time steps below are worked
// out from this size and must change with it.
constexpr UInt32 kCycleFrames = 512;
// Bounds the search for sound: 400 cycles are about 4.6 s of audio, so a silent start ends the
// loop instead of hanging it.
constexpr int kCycleLimit = 400;

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "preview-benchmarks";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv); // lives until exit
    InstallCNSExceptionBridge();
    setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
    // The defaults are set up first and the two volumes written afterwards, so both paths run with
    // these values. The fixed sound threshold in cyclesToSound depends on the level that results.
    ZodiZerivazeriz::initializeDefaults();
    ZodiZerivazeriz::setFloat(0.0f, kPreviewVolumeKey);
    ZodiZerivazeriz::setFloat(0.0f, kMasterVolumeKey);
}

// Four seconds of a stereo 440 Hz sine, tagged as a loop of 8 beats with root note A.
std::string taggedLoop(const lwtest::ScratchDir& scratch)
{
    const std::string path = (scratch.path() / "loop.aif").string();
    lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 4 sine 440 vol 0.5 2>&1");
    AudioStreamBasicDescription format {};
    // Describes the samples sox has just written: AIFF holds big-endian integers, and two channels
    // of 16 bits make 4 bytes a frame. In linear PCM a packet is one frame, so both byte counts
    // are equal.
    format.mSampleRate = 44100;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags
        = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsPacked;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 16;
    format.mBytesPerFrame = format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    loop::BasicInfo info;
    info.version = 1;
    // Eight beats over four seconds is 120 beats a minute, the same tempo at which the benchmark
    // starts both previews.
    info.numberOfBeats = 8;
    info.rootNote = 57;
    info.loopType = loop::BasicInfo::kLoop;
    loop::CCoreAudioFileWriterRef writer(
        new loop::CCoreAudioFileWriter(lwtest::fileURL(path), kAudioFileAIFFType, format, false));
    writer->writeBasicInfo(info);
    return path;
}

// Steps the device until its first channel plays something above -40 dB, serving the caches
// before each cycle as the read-ahead would. The cycles it took, or kCycleLimit.
int cyclesToSound(std::uint64_t& hostTime)
{
    std::vector<Float32> left(kCycleFrames);
    for (int cycle = 0; cycle < kCycleLimit; ++cycle) {
        loop::CSRSampleCache::instance()->serviceRequestsNow();
        loop::CSampleCache::instance()->serviceRequestsNow();
        loop::CDiskCache::instance()->serviceRequestsNow();
        // This is 512 / 44100 s in nanoseconds, one cycle's duration. The caller owns the clock,
        // so host time keeps rising from one search to the next and never starts over.
        hostTime += 11'609'977ULL;
        AudioNullDeviceStep(kCycleFrames, hostTime);
        AudioNullDeviceCopyLastOutput(0, left.data(), kCycleFrames);
        // An amplitude of 0.01 is -40 dB, as 20 * log10(0.01) = -40. One frame above it in either
        // direction is enough, and the count starts at 1 for sound in the very first cycle.
        for (Float32 x : left)
            if (std::fabs(x) > 0.01f)
                return cycle + 1;
    }
    return kCycleLimit;
}

// A few cycles for a stop to reach the device.
void settle(std::uint64_t& hostTime)
{
    // Eight cycles are 4096 frames, about 93 ms. The host time moves on exactly as it does during
    // a search, but the output is not examined.
    for (int cycle = 0; cycle < 8; ++cycle) {
        hostTime += 11'609'977ULL;
        AudioNullDeviceStep(kCycleFrames, hostTime);
    }
}

void BM_PreviewStartToFirstSound(benchmark::State& state)
{
    ensureApplication();
    lwtest::ScratchDir scratch;
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(taggedLoop(scratch)));
    const std::string rowPath = (scratch.path() / "row.wav").string();
    lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + rowPath + "' synth 1 sine 440 2>&1");
    auto rowSource = AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(lwtest::fileURL(rowPath), 0, false, false, false, false));
    auto model = std::make_shared<LoopModel>();
    model->createPattern(QStringLiteral("Main"), 0);
    model->createRowWithName(QStringLiteral("Preview"), 0);
    model->patternAtIndex(0)->rowInstanceAtIndex(0)->addObject(
        std::make_shared<AudioSection>(rowSource, 0.0, 4.0));

    // Stepping is switched on before the engine is made, so the device moves only through the
    // AudioNullDeviceStep calls here and a latency can be counted in whole cycles.
    AudioNullDeviceSetStepping(true);
    std::uint64_t hostTime = 1'000'000'000ULL;
    double previewCycles = 0, directCycles = 0, previewSeconds = 0, directSeconds = 0;
    {
        // The inner block ends the life of the MatchMaker and the engine reference before stepping
        // is switched off after a full run.
        MatchMaker matchMaker;
        matchMaker.newModel(model.get());
        loop::IEngineRef engine = matchMaker.getEngine();
        // Loading the preview is part of the condition and is tried only if there is an engine.
        // Everything below relies on both having succeeded.
        if (!engine || !matchMaker.setPreview(url)) {
            state.SkipWithError("no engine or no preview");
            AudioNullDeviceSetStepping(false);
            return;
        }
        // Taken once, after the preview is set, and reused in every iteration. The direct path
        // therefore plays the very section the MatchMaker plays.
        const loop::CSequencedObjectRef section(matchMaker.previewAudioSection()->sectionRef());
        for (auto _ : state) {
            auto start = Clock::now();
            matchMaker.startPreviewWithTempo(120.0f, 69, false);
            previewCycles += cyclesToSound(hostTime);
            previewSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            // Stopping and settling come after the time is taken. Without the settling, sound left
            // over from this start could be taken for the first sound of the direct one, which
            // would then seem to need a single cycle.
            matchMaker.stopPreview();
            settle(hostTime);

            // The same section cued directly on the engine's preview track.
            start = Clock::now();
            // Fetching the track and cueing the section lie inside the timed span, because they
            // are part of what a direct start costs.
            loop::IEngineTrackRef track(engine->getPreviewTrack(section));
            track->cueAudioSection(section, 0.0, 0.0, 0.0, false, 1.0, 1.0, -1.0);
            engine->startPreviewPlay(120.0f);
            directCycles += cyclesToSound(hostTime);
            directSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            engine->stopPreviewPlay();
            settle(hostTime);
        }
        // The preview is cleared while its engine still exists, and only then is the model
        // unbound.
        matchMaker.setPreview(QUrl());
        matchMaker.newModel(nullptr);
    }
    AudioNullDeviceSetStepping(false);
    const double n = double(state.iterations());
    state.counters["preview_cycles"] = previewCycles / n;
    state.counters["direct_cycles"] = directCycles / n;
    // A ratio of totals: 60 cycles against 40 give 1.5, whatever the number of iterations. The
    // cycle counts follow the simulated device, while the times below also include the work done
    // by the processor.
    state.counters["ratio_cycles"] = previewCycles / directCycles;
    state.counters["preview_ms"] = previewSeconds / n * 1e3;
    state.counters["direct_ms"] = directSeconds / n * 1e3;
    state.counters["ratio_time"] = previewSeconds / directSeconds;
}
// Twenty starts of each kind alternate on one engine, so the averages cover the same conditions.
// The framework's own time also includes the stops and the settling.
BENCHMARK(BM_PreviewStartToFirstSound)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
