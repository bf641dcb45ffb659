// An offline bounce of eight 60 s stereo one-shots (tones and noises made with sox at 44.1 kHz),
// each on its own engine track, pulled block by block and written into a 16-bit stereo WAV file,
// against `sox -m` mixing the same eight files into a WAV file, in the same run. Runs take turns;
// "time_ratio_to_sox" compares the best of each (target: at most 1.5).

#include "Tests/EngineTestSupport.h"
#include "Tests/OneShotBounce.h"

#include "CException.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
        // sox -m scales each input by 1/8, the bounce sums at unity: a bounce that lost a track or
        // read silence misses the 18.06 dB between them.
        const double gain = rmsDecibels(bounced) - rmsDecibels(mixed);
        if (!(std::fabs(gain - 18.06) < 0.5))
            throw std::runtime_error("the bounce is " + std::to_string(gain) + " dB above sox's mix");
        if (bestSox > 0) {
            state.counters["time_ratio_to_sox"] = bestBounce / bestSox;
            state.counters["sox_ms"] = bestSox * 1e3;
        }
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

} // namespace
