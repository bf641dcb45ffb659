// A 30 s stereo loop of 60 beats, one transient per beat, played through the stretch feeder
// offline in 512-frame blocks at 0.8 and 1.25 times its tempo, against `rubberband -R` (its
// real-time mode) stretching the same file by the same ratios, in the same run. Runs take turns;
// "time_ratio_to_rubberband" compares the best of each over both ratios (target: at most 1.0).

#include "CStretchFeeder.h"
#include "Tests/FeederTestSupport.h"
#include "Tests/StretchLoopFiles.h"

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

// The rate, length and beat count belong together: 60 beats in 30 s put a beat every 22050 frames,
// which the transient positions below rely on.
constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kSeconds = 30;
constexpr std::uint32_t kBeats = 60; // 120 BPM
constexpr std::uint32_t kBlockFrames = 512;
constexpr double kTempoRatios[] = { 0.8, 1.25 };

// Renders the whole loop once at 120 BPM times tempoRatio and returns the wall-clock seconds of
// the block loop alone; loading and feeder setup happen before the clock starts. Throws if the
// loop is not stretchable or the output is near silent, so no time is reported for work that was
// not done.
double feederSeconds(const std::string& path, double tempoRatio)
{
    feedertest::FakeTrack track;
    // 0.8 asks for 96 BPM and 1.25 for 150 BPM.
    track.tempo.change([&](loop::TrackTempo& tempo) { tempo.tempo = float(120.0 * tempoRatio); });
    const stretchtest::StretchFeederRef feeder
        = stretchtest::stretchFeeder(stretchtest::sectionOf(path), &track);
    if (!feeder->isStretchable())
        throw std::runtime_error("the loop did not load for stretching");
    std::vector<float> left(kBlockFrames), right(kBlockFrames);
    float* buffers[] = { left.data(), right.data() };
    // A slower tempo lasts longer: 1323000 source frames become 1653750 at 0.8 and 1058400 at
    // 1.25. The last block is rendered whole, so the loop may run a little past this count.
    const auto frames = std::uint64_t(kSeconds * kRate / tempoRatio);
    float peak = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t t = 0; t < frames; t += kBlockFrames) {
        feeder->render(double(t), 2, kBlockFrames, buffers);
        // Two samples a block are enough to detect sound and add next to nothing to the timed
        // work.
        peak = std::max({ peak, std::fabs(left[0]), std::fabs(right[kBlockFrames - 1]) });
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!(peak > 0.01f))
        throw std::runtime_error("the feeder rendered silence");
    return seconds;
}

void Render30SecondStereoLoopAtTwoTempiAgainstRubberband(benchmark::State& state)
{
    try {
        const lwtest::ScratchDir dir;
        const std::string path = (dir / "loop.aif").string();
        const std::string stretched = (dir / "stretched.wav").string();
        lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth " + std::to_string(kSeconds)
            + " pluck A2 pluck E3 tremolo 2 90 2>&1");
        std::vector<std::uint32_t> transients;
        // Beat 1 falls at frame 22050 and beat 59 at 1300950; multiplying before halving keeps the
        // positions exact.
        for (std::uint32_t beat = 0; beat < kBeats; ++beat)
            transients.push_back(beat * kRate / 2);
        stretchtest::describeLoop(path, 2, kBeats, transients);

        double bestFeeder = 0, bestRubberband = 0;
        for (auto _ : state) {
            double feeder = 0, rubberband = 0;
            for (double ratio : kTempoRatios) {
                // The -t option takes a duration ratio, the inverse of the tempo ratio: 0.8
                // becomes 1.25.
                rubberband += lwtest::bestCommandSeconds("rubberband -R -q -t " + std::to_string(1.0 / ratio)
                    + " '" + path + "' '" + stretched + "' > /dev/null 2>&1");
                feeder += feederSeconds(path, ratio);
            }
            // Only the feeder's time, summed over both ratios, counts as the iteration's time.
            state.SetIterationTime(feeder);
            // Zero means no run has been recorded yet, so the first run sets each best.
            bestFeeder = bestFeeder == 0 ? feeder : std::min(bestFeeder, feeder);
            bestRubberband = bestRubberband == 0 ? rubberband : std::min(bestRubberband, rubberband);
        }
        if (bestRubberband > 0)
            state.counters["time_ratio_to_rubberband"] = bestFeeder / bestRubberband;
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    } catch (const rurize::CException& error) {
        state.SkipWithError(error.getMessage());
    }
}
BENCHMARK(Render30SecondStereoLoopAtTwoTempiAgainstRubberband)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

} // namespace
