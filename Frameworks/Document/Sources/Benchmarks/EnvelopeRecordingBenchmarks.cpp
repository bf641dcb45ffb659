// A 10-minute pass of automation recorded at 100 values per second (at 120 beats per minute: a
// value every 0.02 beats over 1,200 beats) into an envelope that already holds 10,000 points
// spread over the same stretch, the playhead recording over them as it advances, as the playback
// framework drives it; then the end of the recording, with its thinning.
//
// The baseline, in the same run, is the same edit made on a bare sorted array of (position,
// value) pairs: each value inserted at its place and the points passed over erased, called
// through a function pointer the compiler cannot see through.
//
// Counters: share_of_playing (the pass's time over the 600 seconds of playing it covers; the
// real-time limit is 0.01), end_share_of_playing (the same for ending the recording, thinning
// included) and ratio_to_bare (pass time / bare array time).

#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LoopParameter.h"
#include "ZodiZerivazeriz.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace
{

constexpr int kExistingPoints = 10000;
constexpr int kValues = 60000; // 10 minutes at 100 values per second
constexpr double kBeatsPerValue = 0.02; // 100 values per second at 120 beats per minute
constexpr double kPassBeats = kValues * kBeatsPerValue;
constexpr double kPlayingSeconds = 600.0;

float recordedValue(int i)
{
    return 0.5f + 0.4f * float(std::sin(double(i) * 0.001));
}

using Pairs = std::vector<std::pair<double, float>>;
using BarePass = void (*)(Pairs&);

void barePass(Pairs& points)
{
    for (int i = 0; i < kValues; ++i) {
        const double position = 0.5 + i * kBeatsPerValue;
        const auto passedFrom
            = std::upper_bound(points.begin(), points.end(), std::make_pair(position - kBeatsPerValue, 2.0f));
        const auto passedTo = std::upper_bound(points.begin(), points.end(), std::make_pair(position, 2.0f));
        const auto at = points.erase(passedFrom, passedTo);
        points.insert(at, { position, recordedValue(i) });
    }
}

// Opaque to the optimiser.
BarePass volatile gBarePass = barePass;

std::shared_ptr<Envelope> envelopeWithExistingPoints()
{
    auto envelope = std::make_shared<Envelope>();
    envelope->setMinimumValue(0.0f);
    envelope->setMaximumValue(1.0f);
    envelope->setParameter(LoopParameter::parameterWithID(40, "Level", 0.5f, 0.0f, 1.0f, 0));
    for (int i = 0; i < kExistingPoints; ++i)
        envelope->appendObject(std::make_shared<EnvelopePoint>(
            i * (kPassBeats + 1.0) / kExistingPoints, 0, float(i % 10) / 10.0f));
    return envelope;
}

void RecordTenMinutePass(benchmark::State& state)
{
    // Thinning at the default sensitivity; nothing is written to the user's preferences.
    ZodiZerivazeriz::initializeDefaults();
    double passSeconds = 0, endSeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        std::shared_ptr<Envelope> envelope = envelopeWithExistingPoints();
        Pairs pairs;
        for (int i = 0; i < kExistingPoints; ++i)
            pairs.emplace_back(i * (kPassBeats + 1.0) / kExistingPoints, float(i % 10) / 10.0f);

        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kValues; ++i) {
            const double position = 0.5 + i * kBeatsPerValue;
            envelope->recordOverPointsUpToPosition(position);
            envelope->recordPointAtPosition(position, recordedValue(i));
        }
        const auto passEnd = std::chrono::steady_clock::now();
        envelope->endRecordingAtPosition(0.5 + kPassBeats);
        const auto end = std::chrono::steady_clock::now();
        const BarePass bare = gBarePass;
        bare(pairs);
        benchmark::DoNotOptimize(pairs.data());
        const auto bareEnd = std::chrono::steady_clock::now();

        const double seconds = std::chrono::duration<double>(passEnd - start).count();
        passSeconds += seconds;
        endSeconds += std::chrono::duration<double>(end - passEnd).count();
        bareSeconds += std::chrono::duration<double>(bareEnd - end).count();
        state.SetIterationTime(seconds);
        benchmark::DoNotOptimize(envelope->numberOfEnvelopePoints());
    }
    const double iterations = double(state.iterations());
    state.counters["share_of_playing"] = passSeconds / iterations / kPlayingSeconds;
    state.counters["end_share_of_playing"] = endSeconds / iterations / kPlayingSeconds;
    state.counters["ratio_to_bare"] = passSeconds / bareSeconds;
}

} // namespace

BENCHMARK(RecordTenMinutePass)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
