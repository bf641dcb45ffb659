// Adding 1,000 markers of mixed units (beats, seconds and sample frames) in random order, one by
// one, as the tagging window adds a file's sync points, to a container at 120 beats per minute
// and 44.1 kHz; against inserting the same sort positions one by one into a sorted
// std::vector<double> (std::upper_bound and insert) in the same run, called through a function
// pointer the compiler cannot see through.
//
// Counters: container_milliseconds and vector_milliseconds (one run of 1,000 additions each),
// ratio_to_vector (container / vector) and share_of_display_frame (the container's time over one
// 60 Hz frame, 16.7 ms, within which a file's sync points should appear).

#include "CMarkerContainer.h"
#include "LoopMarkerContainer.h"
#include "LoopTimeMapper.h"
#include "ZodiZerivazeriz.h"

#include <CNSExceptionBridge.h>
#include <TimelineMarker.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace
{

constexpr int kMarkers = 1000;
constexpr double kDisplayFrameSeconds = 1.0 / 60.0;

using InsertAll = void (*)(std::vector<double>&, const std::vector<double>&);

void insertSorted(std::vector<double>& sorted, const std::vector<double>& positions)
{
    for (const double position : positions)
        sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), position), position);
}

// Opaque to the optimiser.
InsertAll volatile gInsertSorted = insertSorted;

void BM_AddMixedMarkersOneByOne(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    InstallCNSExceptionBridge();
    ZodiZerivazeriz::initializeDefaults();
    auto mapper = std::make_shared<LoopTimeMapper>();
    mapper->setTempo(120.0f);
    mapper->updateTempoMap();
    auto container = std::make_shared<LoopMarkerContainer>(mapper);

    // Up to 10 minutes, in random order.
    std::mt19937 random(9);
    std::uniform_real_distribution<double> seconds(0.0, 600.0);
    std::vector<std::shared_ptr<TimelineMarker>> markers;
    std::vector<double> positions;
    for (int i = 0; i < kMarkers; ++i) {
        auto marker = std::make_shared<TimelineMarker>();
        const std::uint8_t unit = std::uint8_t(loop::kSecondsMarkerUnit + i % 3);
        marker->setMarkerUnit(unit);
        marker->setMarkerContainer(container.get());
        marker->setPositionInSeconds(seconds(random));
        positions.push_back(container->markerContainerRef()->sortPosition(*marker->markerRef()));
        markers.push_back(std::move(marker));
    }

    std::chrono::duration<double> containerTime {};
    std::chrono::duration<double> vectorTime {};
    std::int64_t runs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto& marker : markers)
            container->addMarker(marker);
        const auto added = Clock::now();
        std::vector<double> sorted;
        gInsertSorted(sorted, positions);
        const auto end = Clock::now();
        benchmark::DoNotOptimize(sorted.data());
        containerTime += added - start;
        vectorTime += end - added;
        ++runs;
        state.PauseTiming();
        container->clearAllMarkers();
        state.ResumeTiming();
    }
    if (runs == 0 || vectorTime.count() <= 0.0)
        return;
    state.counters["container_milliseconds"] = containerTime.count() * 1e3 / double(runs);
    state.counters["vector_milliseconds"] = vectorTime.count() * 1e3 / double(runs);
    state.counters["ratio_to_vector"] = containerTime / vectorTime;
    state.counters["share_of_display_frame"] = containerTime.count() / double(runs) / kDisplayFrameSeconds;
}
BENCHMARK(BM_AddMixedMarkersOneByOne)->Unit(benchmark::kMillisecond);

} // namespace
