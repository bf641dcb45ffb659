#pragma once
// The pattern of the movie benchmarks that race the outside tool: the tool's best time is measured
// first, then each iteration runs our side once (manual time), and the quickest run is reported
// against the tool's (counter ratio_to_ffmpeg). An exception skips the benchmark with its message.

#include "CException.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace moviebench
{

// setup() makes the fixtures and answers {the tool's best seconds, a callable that runs our side}.
template <class Setup> void raceAgainstFfmpeg(benchmark::State& state, Setup setup)
{
    try {
        auto [ffmpeg, run] = setup();
        double best = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            run();
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            best = best == 0 ? seconds : std::min(best, seconds);
        }
        state.counters["seconds"] = best;
        state.counters["ffmpeg_seconds"] = ffmpeg;
        state.counters["ratio_to_ffmpeg"] = best / ffmpeg;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    } catch (const rurize::CException& e) {
        state.SkipWithError(e.getMessage());
    }
}

} // namespace moviebench
