// An offline bounce of eight 60 s stereo one-shots (tones and noises made with sox at 44.1 kHz),
// each on its own engine track, pulled block by block and written into a 16-bit stereo WAV file,
// against `sox -m` mixing the same eight files into a WAV file, in the same run; and sixteen such
// tracks, each through a gain insert and a post-fader send into one send bus, against `sox -m` of
// the sixteen files at the same gains. Runs take turns; "time_ratio_to_sox" compares the best of
// each (target: at most 1.5).

#include "Tests/EngineTestSupport.h"
#include "Tests/OneShotBounce.h"

#include "AUEffectBase.h"
#include "CException.h"
#include "TestGenerator.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

constexpr double kSeconds = 60.0;
constexpr const char* kSounds[] = { "sine 220 sine 330", "square 110", "triangle 440", "sawtooth 55",
    "pinknoise", "whitenoise", "sine 100-8000", "brownnoise" };

// The RMS level of the file at path, in dBFS, as sox measures it over both channels.
double rmsDecibels(const std::string& path)
{
    const std::string stats = lwtest::commandOutput("sox '" + path + "' -n remix - stats 2>&1");
    const auto at = stats.find("RMS lev dB");
    if (at == std::string::npos)
        throw std::runtime_error("no level in:\n" + stats);
    return std::stod(stats.substr(at + 10));
}

// Checks the bounce's level above sox's mix (a bounce that lost a track or read silence misses
// it) and reports the best times' ratio.
void report(benchmark::State& state, const std::string& bounced, const std::string& mixed, double expectedDb,
    double bestBounce, double bestSox)
{
    const double level = rmsDecibels(bounced) - rmsDecibels(mixed);
    state.counters["level_above_sox_db"] = level;
    if (!(std::fabs(level - expectedDb) < 0.5))
        throw std::runtime_error("the bounce is " + std::to_string(level) + " dB above sox's mix");
    if (bestSox > 0) {
        state.counters["time_ratio_to_sox"] = bestBounce / bestSox;
        state.counters["sox_ms"] = bestSox * 1e3;
    }
}

void BounceEightOneMinuteOneShotsAgainstSoxMix(benchmark::State& state)
{
    try {
        enginetest::useNullDeviceAt44100();
        const lwtest::ScratchDir dir;
        std::vector<std::string> paths;
        std::string inputs;
        for (const char* sound : kSounds) {
            paths.push_back((dir / ("one-shot-" + std::to_string(paths.size()) + ".wav")).string());
            lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + paths.back() + "' synth "
                + std::to_string(int(kSeconds)) + " " + sound + " vol 0.1 2>&1");
            inputs += " '" + paths.back() + "'";
        }
        const std::string bounced = (dir / "bounce.wav").string();
        const std::string mixed = (dir / "mix.wav").string();

        double bestBounce = 0, bestSox = 0;
        for (auto _ : state) {
            const double sox = lwtest::bestCommandSeconds("sox -m" + inputs + " '" + mixed + "' 2>&1");
            const auto start = std::chrono::steady_clock::now();
            const std::int64_t frames = bouncetest::bounceOneShots(paths, kSeconds, 44100.0, bounced);
            const double bounce
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (frames != std::int64_t(kSeconds * 44100.0))
                throw std::runtime_error("the bounce wrote " + std::to_string(frames) + " frames");
            state.SetIterationTime(bounce);
            bestBounce = bestBounce == 0 ? bounce : std::min(bestBounce, bounce);
            bestSox = bestSox == 0 ? sox : std::min(bestSox, sox);
        }
        // sox -m scales each input by 1/8, the bounce sums at unity: 18.06 dB between them.
        report(state, bounced, mixed, 18.06, bestBounce, bestSox);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    } catch (const rurize::CException& error) {
        state.SkipWithError(error.getMessage());
    }
}
BENCHMARK(BounceEightOneMinuteOneShotsAgainstSoxMix)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// A gain insert: one linear gain parameter.
class GainUnit : public AUEffectBase
{
public:
    explicit GainUnit(ComponentInstance instance)
        : AUEffectBase(instance)
    {
        GetElement(kAudioUnitScope_Global, 0).SetParameter(0, 1.0f);
    }
    std::unique_ptr<AUKernelBase> CreateKernel() override { return std::make_unique<Kernel>(*this); }
    OSStatus DescribeParameter(AudioUnitScope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override
    {
        info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
        info.maxValue = 4.0f;
        info.unit = kAudioUnitParameterUnit_LinearGain;
        std::snprintf(info.name, sizeof info.name, "gain");
        return id == 0 ? OSStatus(noErr) : OSStatus(kAudioUnitErr_InvalidParameter);
    }

private:
    class Kernel : public AUKernelBase
    {
    public:
        using AUKernelBase::AUKernelBase;
        void Process(
            const Float32* source, Float32* destination, UInt32 frames, UInt32 stride, bool& silence) override
        {
            Float32 gain = 1.0f;
            mOwner.GetParameter(0, kAudioUnitScope_Global, 0, gain);
            for (UInt32 i = 0; i < frames; ++i)
                destination[i * stride] = source[i * stride] * gain;
            silence = false;
        }
    };
};

ComponentDescription gainUnit()
{
    static const ComponentDescription description { kAudioUnitType_Effect, 'gain', lwtest::kTestManufacturer,
        0, 0 };
    static const bool registered
        = RegisterComponentWithNames(&description, AUEntry<GainUnit>, "Gain", "A linear gain") != nullptr;
    (void)registered;
    return description;
}

void BounceSixteenTracksWithInsertsAndSendsAgainstSoxMix(benchmark::State& state)
{
    try {
        enginetest::useNullDeviceAt44100();
        const ComponentDescription gain = gainUnit();
        const lwtest::ScratchDir dir;
        std::vector<std::string> paths;
        std::vector<float> gains;
        std::string inputs;
        for (int i = 0; i < 16; ++i) {
            paths.push_back((dir / ("one-shot-" + std::to_string(i) + ".wav")).string());
            lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + paths.back() + "' synth "
                + std::to_string(int(kSeconds)) + " " + kSounds[i % 8] + " vol 0.05 2>&1");
            gains.push_back(0.5f + 0.05f * float(i));
            inputs += " -v " + std::to_string(gains.back()) + " '" + paths.back() + "'";
        }
        const std::string bounced = (dir / "bounce.wav").string();
        const std::string mixed = (dir / "mix.wav").string();
        const double beats = kSeconds * bouncetest::kBeatsPerSecond;

        double bestBounce = 0, bestSox = 0;
        for (auto _ : state) {
            const double sox = lwtest::bestCommandSeconds(
                "sox -m" + inputs + " -b 32 -e floating-point '" + mixed + "' 2>&1");
            std::vector<loop::CSequencedObjectRef> sections; // outlive the engine's tracks
            bouncetest::OfflineBounce engine(beats, 44100.0);
            loop::IEngineTrackBaseRef sendBus = engine.engine().newSendBus(2, engine.bus());
            sendBus->setPannerUIMode('2chn'); // as the playback framework does
            std::vector<std::pair<loop::CEngineTrack*, loop::IEngineSendRef>> sends;
            for (std::size_t i = 0; i < paths.size(); ++i) {
                loop::CEngineTrack& track = engine.newTrack();
                sections.push_back(bouncetest::oneShotSectionOf(paths[i], beats));
                track.newAudioSection(sections.back());
                track.cueAudioSection(sections.back(), 0.0, 0.0, 0.0, false, 1.0, 1.0, 0.0);
                const loop::IEngineInsertRef insert = track.newEffectAtChainEnd(&gain);
                dynamic_cast<loop::IEngineEffect&>(*insert).getParameter(0)->setCurrentValue(gains[i]);
                sends.emplace_back(&track, track.newSendAtChainEnd(sendBus));
                sends.back().second->getParameter(4)->setCurrentValue(1.0f); // post-fader
            }
            const auto start = std::chrono::steady_clock::now();
            const std::int64_t frames = engine.pullInto(bounced, true);
            const double bounce
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            for (auto& [track, send] : sends)
                track->deleteSend(send);
            engine.engine().deleteSendBus(sendBus);
            if (frames != std::int64_t(kSeconds * 44100.0))
                throw std::runtime_error("the bounce wrote " + std::to_string(frames) + " frames");
            state.SetIterationTime(bounce);
            bestBounce = bestBounce == 0 ? bounce : std::min(bestBounce, bounce);
            bestSox = bestSox == 0 ? sox : std::min(bestSox, sox);
        }
        // Every track is heard twice, through its own strip and through the send bus, each time
        // at its insert's gain: 6.02 dB above sox's mix at the same gains.
        report(state, bounced, mixed, 6.02, bestBounce, bestSox);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    } catch (const rurize::CException& error) {
        state.SkipWithError(error.getMessage());
    }
}
BENCHMARK(BounceSixteenTracksWithInsertsAndSendsAgainstSoxMix)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

} // namespace
